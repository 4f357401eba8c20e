// Input streams (package 0x22): a read callback with its context, an internal buffer and a list of
// pushed-back chunks, which are read before anything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

inline constexpr uint32_t kStreamTag = 0x10574EA8u;
inline constexpr uint32_t kStreamEnd = 0x10220049u;
inline constexpr uint32_t kStreamInvalidArg = 0x90220001u;
inline constexpr uint32_t kStreamNoMemory = 0x90220002u;
inline constexpr uint32_t kStreamWrongTag = 0x90220321u;
inline constexpr uint32_t kStreamNoSource = 0x90220052u;

// Reads up to size bytes into destination and writes the count. End of data: a count of 0 (or
// the status kStreamEnd). Any failure status is passed on to the reader unchanged.
using XrtStreamReadFn = Status (*)(void* context, void* destination, size_t size,
                                   size_t* out_count);

struct XrtStream;

// Creates a stream over a read callback (NULL: a stream that only yields pushed-back bytes) with
// an internal buffer of buffer_size bytes (0: a default size).
Status xrt_stream_create(XrtStreamReadFn read, void* context, size_t buffer_size,
                         XrtStream** out_stream);
// Creates a stream over a caller's memory block (not copied; it must outlive the stream).
Status xrt_stream_create_memory(const void* bytes, size_t size, XrtStream** out_stream);
// Reads up to size bytes: pushed-back chunks first, then the internal buffer, then the callback.
// With some bytes read it succeeds (and marks the end when the source is exhausted); with none
// and the end reached it returns kStreamEnd. kStreamNoSource when nothing is pushed back and there
// is no read callback. A failure of the source (or of the internal buffer) after some bytes were
// read is returned by the next read, not this one. out_count receives the number of bytes read.
Status xrt_stream_read(XrtStream* stream, void* destination, size_t size, size_t* out_count);
// Pushes count bytes back in front of the stream (copied); they are read next, in order.
Status xrt_stream_unread(XrtStream* stream, const void* bytes, size_t count);
// Frees the stream; NULL accepted.
Status xrt_stream_destroy(XrtStream* stream);

}  // namespace orvex
