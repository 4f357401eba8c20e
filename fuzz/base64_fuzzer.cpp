// Fuzz target of the manager's base64 decoder, reached as a package reaches it: serial_decode of
// "_quor_serialization_interface". The input bytes (cut at the first NUL) are decoded as text, and
// the input bytes themselves are encoded and decoded back. Aborts when a successful decode does
// not re-encode to the text it was given (the decoder accepts only canonical text), when the
// canonical encoding of any bytes does not decode to those bytes, on a status other than invalid
// data for a refused text, on outputs written by a failed decode, on decoded bytes that are not
// NUL-terminated, when a failed allocation is not reported as such, and on a leaked block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

uint8_t* const kUntouchedBytes = reinterpret_cast<uint8_t*>(0x1);
constexpr size_t kUntouchedLength = 0xA5A5A5;

// The serialization table, taken once from a manager that stays up for the whole run.
const quor_serialization_interface_t* serialization() {
  static const quor_serialization_interface_t* const table = [] {
    quor_manager_config_t config;
    quor_manager_config_init(&config);
    quor_manager_context_t* context = nullptr;
    const void* found = nullptr;
    if (quor_manager_create(&config, &context) != 0 ||
        context->get_interface(QUOR_IFACE_SERIALIZATION, 0, 0, &found) != 0) {
      return static_cast<const quor_serialization_interface_t*>(nullptr);
    }
    return static_cast<const quor_serialization_interface_t*>(found);
  }();
  return table;
}

// Reference encoder: RFC 4648, standard alphabet, '=' padding.
std::string encode(const uint8_t* bytes, size_t length) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < length; i += 3) {
    const size_t present = length - i < 3 ? length - i : 3;
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (present > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (present > 2) group |= bytes[i + 2];
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += present > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += present > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  return text;
}

// Decodes text from a block of exactly its size, so that a read past the NUL is caught. Returns
// the status; on success the bytes are in *out.
quor_status_t decode(const std::string& text, std::string* out) {
  const size_t size = text.size() + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text.c_str(), size);
  uint8_t* bytes = kUntouchedBytes;
  size_t length = kUntouchedLength;
  const quor_status_t status = serialization()->serial_decode(copy.get(), &bytes, &length);
  if (status != 0) {
    check(bytes == kUntouchedBytes && length == kUntouchedLength);
    return status;
  }
  check(bytes != nullptr && bytes != kUntouchedBytes);
  check(length == text.size() / 4 * 3 - (text.size() >= 1 && text.back() == '=' ? 1 : 0) -
                      (text.size() >= 2 && text[text.size() - 2] == '=' ? 1 : 0));
  check(bytes[length] == 0);
  out->assign(reinterpret_cast<const char*>(bytes), length);
  check(serialization()->serial_free(bytes) == 0);
  return status;
}

// The same decode with its allocation failing: out of memory, nothing written, nothing held.
void decode_without_memory(const std::string& text) {
  uint8_t* bytes = kUntouchedBytes;
  size_t length = kUntouchedLength;
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  const quor_status_t status = serialization()->serial_decode(text.c_str(), &bytes, &length);
  quor_manager_testing_alloc_reset();
  check(status == QUOR_MANAGER_E_NO_MEMORY);
  check(bytes == kUntouchedBytes && length == kUntouchedLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(serialization() != nullptr);
  const uint64_t live = quor_manager_testing_live_blocks();

  // The input as text: decoded only when canonical, and then it re-encodes to itself.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));
  std::string bytes;
  const quor_status_t status = decode(text, &bytes);
  if (status == 0) {
    check(encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == text);
    decode_without_memory(text);
  } else {
    check(status == QUOR_MANAGER_E_INVALID_DATA);
  }

  // The input as bytes: their canonical encoding decodes back to them.
  const std::string encoded = encode(data, size);
  std::string decoded;
  check(decode(encoded, &decoded) == 0);
  check(decoded.size() == size && (size == 0 || std::memcmp(decoded.data(), data, size) == 0));

  check(quor_manager_testing_live_blocks() == live);
  return 0;
}
