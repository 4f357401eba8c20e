// Serialization service: strict RFC 4648 base64 decoding (standard alphabet, '=' padding), and
// the list manager table (release only).
//
// Strict on purpose: the decoded bytes feed lookups, and a lenient decoder would turn a damaged
// text into different bytes instead of an error. Refused with QUOR_MANAGER_E_INVALID_DATA: any
// character outside the alphabet (whitespace and line breaks included), the URL-safe alphabet, a
// length that is not a multiple of 4 (missing padding), '=' anywhere but in the last one or two
// positions, and non-zero bits in the unused low bits of the last symbol before the padding
// (non-canonical encodings). The empty text decodes to zero bytes.
#include <cstring>

#include "quor_manager.h"
#include "quor_manager_internal.h"

namespace orvex::manager {
namespace {

// Value of a base64 symbol, or -1.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

quor_status_t serial_release(const quor_serialization_interface_t* table) {
  if (table != serialization_table()) return QUOR_MANAGER_E_INVALID_ARG;
  return table_released(Service::kSerialization);
}

quor_status_t serial_decode(const char* text, uint8_t** out_bytes, size_t* out_length) {
  if (text == nullptr || out_bytes == nullptr || out_length == nullptr) {
    return QUOR_MANAGER_E_INVALID_ARG;
  }
  size_t length = std::strlen(text);
  if (length % 4 != 0) return QUOR_MANAGER_E_INVALID_DATA;
  size_t padding = 0;
  if (length >= 4) {
    if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
  }
  size_t symbols = length - padding;
  for (size_t i = 0; i < symbols; ++i) {
    if (symbol_value(text[i]) < 0) return QUOR_MANAGER_E_INVALID_DATA;
  }
  if (padding != 0) {
    // Unused bits of the last symbol must be zero: 4 bits with "==", 2 bits with "=".
    int last = symbol_value(text[symbols - 1]);
    int unused_mask = padding == 2 ? 0x0F : 0x03;
    if ((last & unused_mask) != 0) return QUOR_MANAGER_E_INVALID_DATA;
  }

  size_t decoded = length / 4 * 3 - padding;
  auto* bytes = static_cast<uint8_t*>(quor_mem_alloc(decoded + 1));
  if (bytes == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
  size_t out = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t group = 0;
    size_t present = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      group <<= 6;
      if (i + j < symbols) {
        group |= static_cast<uint32_t>(symbol_value(c));
        ++present;
      }
    }
    // present symbols carry present * 6 bits: 4 give 3 bytes, 3 give 2, 2 give 1.
    bytes[out++] = static_cast<uint8_t>(group >> 16);
    if (present >= 3) bytes[out++] = static_cast<uint8_t>(group >> 8);
    if (present == 4) bytes[out++] = static_cast<uint8_t>(group);
  }
  bytes[decoded] = 0;
  *out_bytes = bytes;
  *out_length = decoded;
  return 0;
}

quor_status_t serial_free(uint8_t* bytes) {
  quor_mem_free(bytes);
  return 0;
}

constexpr quor_serialization_interface_t kSerializationTable = {
    serial_release,
    serial_decode,
    serial_free,
};

quor_status_t list_release(const quor_listmanager_interface_t* table) {
  if (table != listmanager_table()) return QUOR_MANAGER_E_INVALID_ARG;
  return table_released(Service::kList);
}

constexpr quor_listmanager_interface_t kListManagerTable = {list_release};

}  // namespace

const quor_serialization_interface_t* serialization_table() { return &kSerializationTable; }
const quor_listmanager_interface_t* listmanager_table() { return &kListManagerTable; }

}  // namespace orvex::manager
