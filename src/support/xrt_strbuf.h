// Growable string buffer (package 0x05). The text is always NUL-terminated. A buffer is either
// allocated with its own storage, or placed over caller storage (the header at its start, the
// remainder as the initial, not-owned text storage) and moved to heap storage when it outgrows it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

struct XrtStrbuf {
  uint32_t length;        // bytes before the NUL
  uint32_t capacity;      // bytes of storage, NUL included
  char* text;             // storage; NULL while an allocated buffer has none
  uint8_t header_owned;   // the header was allocated by create
  uint8_t storage_owned;  // text was allocated by this buffer
};

// Smallest caller storage a buffer can be placed over: the header plus one byte of text.
inline constexpr size_t kStrbufMinStorage = sizeof(XrtStrbuf) + alignof(XrtStrbuf) + 1;

inline constexpr uint32_t kStrbufInvalidArg = 0x90050001u;
inline constexpr uint32_t kStrbufNoMemory = 0x90050002u;

// With storage NULL: allocates a buffer with size + 1 bytes of owned text storage (none when size
// is 0). With storage: places the buffer over the caller's size bytes (at least
// kStrbufMinStorage; the header is aligned inside them), destroy then frees only heap storage.
// kStrbufInvalidArg when out_buffer is NULL or the storage is too small, kStrbufNoMemory when
// out of memory.
Status xrt_strbuf_create(XrtStrbuf** out_buffer, void* storage, size_t size);
// Append a text (NULL appends nothing), at most n code points of a text, or n raw bytes. Storage
// grows to twice the needed size when too small. On failure the buffer is unchanged.
Status xrt_strbuf_append(XrtStrbuf* buffer, const char* text);
Status xrt_strbuf_append_chars(XrtStrbuf* buffer, const char* text, size_t n);
Status xrt_strbuf_append_bytes(XrtStrbuf* buffer, const void* bytes, size_t n);
// Appends formatted text (see xrt_format). kStrbufNoMemory when the buffer could not grow; the
// buffer then keeps its previous text.
Status xrt_strbuf_printf(XrtStrbuf* buffer, const char* format, ...);
// The text (never NULL: "" when empty) and its size including the NUL, 0 when empty. Either out
// parameter may be NULL.
Status xrt_strbuf_get(const XrtStrbuf* buffer, const char** out_text, size_t* out_size);
// Hands the text to the caller as owned memory (free with xrt_string_free; a copy when the
// storage was not owned) and leaves the buffer empty. An empty buffer hands out an allocated "".
// out_size (may be NULL) as for get.
Status xrt_strbuf_detach(XrtStrbuf* buffer, char** out_text, size_t* out_size);
// Empties the buffer, keeping its storage.
Status xrt_strbuf_clear(XrtStrbuf* buffer);
// Makes room for additional bytes after the text (the NUL not counted), growing as append does.
Status xrt_strbuf_reserve(XrtStrbuf* buffer, size_t additional);
// Cuts the text back to length bytes (nothing happens when it is not longer).
Status xrt_strbuf_truncate(XrtStrbuf* buffer, size_t length);
// Frees what the buffer owns; NULL accepted.
Status xrt_strbuf_destroy(XrtStrbuf* buffer);

}  // namespace orvex
