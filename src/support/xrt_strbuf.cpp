// Growable string buffer over owned heap storage or over caller storage.
#include "support/xrt_strbuf.h"

#include <cstring>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_utf8.h"

namespace orvex {

namespace {

// Builds NUL-terminated text in a header plus a block of storage that begins on the heap or inside
// a block lent by the caller. Two ownership flags in the header steer the rest: growth replaces
// lent storage with heap storage and sets storage_owned, detach gives owned storage away and
// clears the flag, and destroy frees according to both flags. The public appends meet in
// append_raw, which asks reserve for room before it touches the text. A buffer that has grown
// needs destroy even if its header lies in caller memory.
constexpr const char* kUnit = "xrt_strbuf";
constexpr uint32_t kMaxCapacity = 0xFFFFFFFFu;

// Makes room for additional bytes after the text (the NUL not counted): the storage grows to
// twice the needed size, moving caller storage to owned heap storage.
Status reserve(XrtStrbuf* buffer, size_t additional) {
  // The count includes the terminator, so a buffer without storage (capacity 0) needs at least 1
  // byte and goes on to allocate. With length 10 and 5 more bytes, needed is 16: a capacity of 16
  // is enough, while 15 grows to 32.
  size_t needed = static_cast<size_t>(buffer->length) + additional + 1;
  if (needed <= buffer->capacity) return kOk;
  // The size is doubled below, so the limit is half the maximum: needed is at most 0x7FFFFFFF past
  // this point and needed * 2 still fits the 32-bit capacity field.
  if (additional > kMaxCapacity / 2 || needed > kMaxCapacity / 2) {
    ORVEX_FAIL(kStrbufNoMemory).ignore();
    return kStrbufNoMemory;
  }
  size_t capacity = needed * 2;
  char* storage = nullptr;
  if (buffer->storage_owned != 0) {
    storage = static_cast<char*>(mem_realloc(buffer->text, capacity));
  } else {
    // Lent storage is not a heap block of this buffer, so it cannot be reallocated; the text is
    // copied out and the old block stays with its owner. A buffer with no storage yet comes here
    // too, with nothing to copy.
    storage = static_cast<char*>(mem_alloc(capacity));
    if (storage != nullptr) {
      if (buffer->text != nullptr) std::memcpy(storage, buffer->text, buffer->length);
      storage[buffer->length] = '\0';
    }
  }
  if (storage == nullptr) {
    ORVEX_FAIL(kStrbufNoMemory).ignore();
    return kStrbufNoMemory;
  }
  buffer->text = storage;
  buffer->capacity = static_cast<uint32_t>(capacity);
  buffer->storage_owned = 1;
  return kOk;
}

// An n of 0 succeeds before bytes is looked at, which is what lets a NULL text append nothing;
// NULL with a nonzero n is an error.
Status append_raw(XrtStrbuf* buffer, const void* bytes, size_t n) {
  if (buffer == nullptr) {
    ORVEX_FAIL(kStrbufInvalidArg).ignore();
    return kStrbufInvalidArg;
  }
  if (n == 0) return kOk;
  if (bytes == nullptr) {
    ORVEX_FAIL(kStrbufInvalidArg).ignore();
    return kStrbufInvalidArg;
  }
  Status status = reserve(buffer, n);
  if (!status.ok()) return status;
  std::memcpy(buffer->text + buffer->length, bytes, n);
  buffer->length += static_cast<uint32_t>(n);
  buffer->text[buffer->length] = '\0';
  return kOk;
}

}  // namespace

Status xrt_strbuf_create(XrtStrbuf** out_buffer, void* storage, size_t size) {
  if (out_buffer == nullptr) {
    ORVEX_FAIL(kStrbufInvalidArg).ignore();
    return kStrbufInvalidArg;
  }
  if (storage != nullptr) {
    // The header goes at the first aligned address of the caller's block, the text after it.
    uintptr_t start = reinterpret_cast<uintptr_t>(storage);
    // Rounds up to the header's alignment. With an alignment of 8, a block at 0x1003 gives 0x1008
    // and 5 skipped bytes; the size check then asks for those 5, the header and one byte for the
    // terminator.
    uintptr_t aligned = (start + alignof(XrtStrbuf) - 1) & ~(uintptr_t{alignof(XrtStrbuf)} - 1);
    size_t skipped = static_cast<size_t>(aligned - start);
    if (size < skipped + sizeof(XrtStrbuf) + 1) {
      ORVEX_FAIL(kStrbufInvalidArg).ignore();
      return kStrbufInvalidArg;
    }
    size_t text_size = size - skipped - sizeof(XrtStrbuf);
    if (text_size > kMaxCapacity) text_size = kMaxCapacity;
    // Value initialization leaves both ownership flags 0, so destroy frees neither header nor text
    // while they lie in the caller's block.
    XrtStrbuf* buffer = new (static_cast<char*>(storage) + skipped) XrtStrbuf{};
    buffer->text = reinterpret_cast<char*>(buffer + 1);
    buffer->capacity = static_cast<uint32_t>(text_size);
    buffer->text[0] = '\0';
    *out_buffer = buffer;
    return kOk;
  }
  if (size >= kMaxCapacity / 2) {
    ORVEX_FAIL(kStrbufNoMemory).ignore();
    return kStrbufNoMemory;
  }
  XrtStrbuf* buffer = create<XrtStrbuf>();
  if (buffer == nullptr) {
    ORVEX_FAIL(kStrbufNoMemory).ignore();
    return kStrbufNoMemory;
  }
  buffer->header_owned = 1;
  if (size != 0) {
    buffer->text = static_cast<char*>(mem_alloc(size + 1));
    if (buffer->text == nullptr) {
      destroy(buffer);
      ORVEX_FAIL(kStrbufNoMemory).ignore();
      return kStrbufNoMemory;
    }
    buffer->text[0] = '\0';
    buffer->capacity = static_cast<uint32_t>(size + 1);
    buffer->storage_owned = 1;
  }
  *out_buffer = buffer;
  return kOk;
}

Status xrt_strbuf_reserve(XrtStrbuf* buffer, size_t additional) {
  if (buffer == nullptr) {
    ORVEX_FAIL(kStrbufInvalidArg).ignore();
    return kStrbufInvalidArg;
  }
  return reserve(buffer, additional);
}

Status xrt_strbuf_append(XrtStrbuf* buffer, const char* text) {
  return append_raw(buffer, text, text == nullptr ? 0 : std::strlen(text));
}

Status xrt_strbuf_append_chars(XrtStrbuf* buffer, const char* text, size_t n) {
  if (text == nullptr) return append_raw(buffer, nullptr, 0);
  // Whole characters only; an invalid sequence ends the part taken.
  size_t used = utf8::valid_prefix_length(reinterpret_cast<const unsigned char*>(text), n,
                                          static_cast<size_t>(-1));
  return append_raw(buffer, text, used);
}

Status xrt_strbuf_append_bytes(XrtStrbuf* buffer, const void* bytes, size_t n) {
  return append_raw(buffer, bytes, n);
}

Status xrt_strbuf_get(const XrtStrbuf* buffer, const char** out_text, size_t* out_size) {
  if (buffer == nullptr) {
    ORVEX_FAIL(kStrbufInvalidArg).ignore();
    return kStrbufInvalidArg;
  }
  if (out_text != nullptr) *out_text = buffer->text != nullptr ? buffer->text : "";
  if (out_size != nullptr) *out_size = buffer->length == 0 ? 0 : buffer->length + size_t{1};
  return kOk;
}

Status xrt_strbuf_detach(XrtStrbuf* buffer, char** out_text, size_t* out_size) {
  if (buffer == nullptr || out_text == nullptr) {
    ORVEX_FAIL(kStrbufInvalidArg).ignore();
    return kStrbufInvalidArg;
  }
  size_t length = buffer->length;
  char* text = nullptr;
  // Owned storage is handed over without a copy, and the header forgets it so that destroy does
  // not free the caller's text; the next append allocates anew.
  if (buffer->storage_owned != 0) {
    text = buffer->text;
    buffer->text = nullptr;
    buffer->capacity = 0;
    buffer->storage_owned = 0;
  } else {
    // Lent storage cannot be given away, and a buffer without storage has none to give, so a new
    // block is made. The buffer keeps its lent storage for further appends.
    text = static_cast<char*>(mem_alloc(length + 1));
    if (text == nullptr) {
      ORVEX_FAIL(kStrbufNoMemory).ignore();
      return kStrbufNoMemory;
    }
    if (length != 0) std::memcpy(text, buffer->text, length);
    text[length] = '\0';
    if (buffer->text != nullptr) buffer->text[0] = '\0';
  }
  buffer->length = 0;
  *out_text = text;
  if (out_size != nullptr) *out_size = length == 0 ? 0 : length + 1;
  return kOk;
}

Status xrt_strbuf_clear(XrtStrbuf* buffer) {
  if (buffer == nullptr) {
    ORVEX_FAIL(kStrbufInvalidArg).ignore();
    return kStrbufInvalidArg;
  }
  buffer->length = 0;
  if (buffer->text != nullptr) buffer->text[0] = '\0';
  return kOk;
}

Status xrt_strbuf_truncate(XrtStrbuf* buffer, size_t length) {
  if (buffer == nullptr) {
    ORVEX_FAIL(kStrbufInvalidArg).ignore();
    return kStrbufInvalidArg;
  }
  // A length below the current one implies that text exists, so no NULL test is needed.
  if (length < buffer->length) {
    buffer->length = static_cast<uint32_t>(length);
    buffer->text[length] = '\0';
  }
  return kOk;
}

Status xrt_strbuf_destroy(XrtStrbuf* buffer) {
  if (buffer == nullptr) return kOk;
  // The text goes before the header, which holds the pointer to it. Clearing the fields matters
  // for a header in caller memory, which outlives this call: a second destroy then frees nothing.
  if (buffer->storage_owned != 0) mem_free(buffer->text);
  buffer->text = nullptr;
  buffer->storage_owned = 0;
  if (buffer->header_owned != 0) destroy(buffer);
  return kOk;
}

}  // namespace orvex
