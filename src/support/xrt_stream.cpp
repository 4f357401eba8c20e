// Input streams with push-back.
#include "support/xrt_stream.h"

#include <cstring>

#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"

namespace orvex {

namespace {

// Serves bytes to a reader from three places in a fixed order: chunks the reader pushed back, what
// is left in the internal buffer, and then a read callback. The callback is asked once the first
// two are drained, which keeps the bytes in order, and at_end stops further calls to it without
// holding back pushed-back bytes. A memory block takes the same path, through read_memory with the
// stream as its own context. Read, unread and destroy test the tag before they use a stream.
constexpr const char* kUnit = "xrt_stream";
constexpr size_t kDefaultBufferSize = 4096;

// A pushed-back chunk; its bytes follow the header in the same allocation.
struct Chunk {
  Chunk* next;
  size_t size;
  size_t offset;  // bytes already read again
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};

}  // namespace

struct XrtStream {
  uint32_t tag;
  XrtStreamReadFn read;
  void* context;
  unsigned char* buffer;  // internal buffer (allocated on first use)
  size_t capacity;
  size_t start;   // first unread byte of the buffer
  size_t end;     // end of the filled part of the buffer
  Chunk* pushed;  // pushed-back chunks, the one to read first at the front
  bool at_end;
  // Source of a memory stream.
  const unsigned char* memory;
  size_t memory_size;
  size_t memory_position;
};

namespace {

// Takes the line from its caller, so the failure is reported at the public method that was called
// and not at this helper.
Status check(uint32_t line, const XrtStream* stream) {
  if (stream == nullptr) return fail_at(kUnit, line, kStreamInvalidArg);
  if (stream->tag != kStreamTag) return fail_at(kUnit, line, kStreamWrongTag);
  return kOk;
}

Status read_memory(void* context, void* destination, size_t size, size_t* out_count) {
  auto* stream = static_cast<XrtStream*>(context);
  // The position stays within memory_size because count is capped by what is left. Once nothing is
  // left the count is 0, which the reader takes as the end.
  size_t left = stream->memory_size - stream->memory_position;
  size_t count = size < left ? size : left;
  if (count != 0) std::memcpy(destination, stream->memory + stream->memory_position, count);
  stream->memory_position += count;
  *out_count = count;
  return kOk;
}

Status new_stream(XrtStreamReadFn read, void* context, size_t buffer_size, XrtStream** out_stream) {
  if (out_stream == nullptr) return ORVEX_FAIL(kStreamInvalidArg);
  auto* stream = static_cast<XrtStream*>(mem_alloc(sizeof(XrtStream)));
  if (stream == nullptr) return ORVEX_FAIL(kStreamNoMemory);
  *stream = XrtStream{};
  stream->tag = kStreamTag;
  stream->read = read;
  stream->context = context;
  stream->capacity = buffer_size;
  *out_stream = stream;
  return kOk;
}

}  // namespace

Status xrt_stream_create(XrtStreamReadFn read, void* context, size_t buffer_size,
                         XrtStream** out_stream) {
  // Replacing 0 here matters: a capacity of 0 would turn buffering off, which is how memory
  // streams work.
  return new_stream(read, context, buffer_size == 0 ? kDefaultBufferSize : buffer_size, out_stream);
}

Status xrt_stream_create_memory(const void* bytes, size_t size, XrtStream** out_stream) {
  if (bytes == nullptr && size != 0) return ORVEX_FAIL(kStreamInvalidArg);
  XrtStream* stream = nullptr;
  // The memory is read directly into the caller's destination: no internal buffer.
  Status status = new_stream(read_memory, nullptr, 0, &stream);
  if (!status.ok()) return status;
  // The context is the stream itself, whose address is not known until new_stream has allocated
  // it, so it is filled in afterwards.
  stream->context = stream;
  stream->memory = static_cast<const unsigned char*>(bytes);
  stream->memory_size = size;
  *out_stream = stream;
  return kOk;
}

Status xrt_stream_read(XrtStream* stream, void* destination, size_t size, size_t* out_count) {
  Status status = check(__LINE__, stream);
  if (!status.ok()) return status;
  if (out_count == nullptr || (destination == nullptr && size != 0)) {
    return ORVEX_FAIL(kStreamInvalidArg);
  }
  auto* out = static_cast<unsigned char*>(destination);
  size_t count = 0;

  while (count < size && stream->pushed != nullptr) {
    Chunk* chunk = stream->pushed;
    // A chunk may be taken in several reads; offset remembers how far it got, and the chunk is
    // freed once its last byte is out.
    size_t take = chunk->size - chunk->offset;
    if (take > size - count) take = size - count;
    std::memcpy(out + count, chunk->bytes() + chunk->offset, take);
    chunk->offset += take;
    count += take;
    if (chunk->offset == chunk->size) {
      stream->pushed = chunk->next;
      mem_free(chunk);
    }
  }

  if (count < size && stream->start < stream->end) {
    size_t take = stream->end - stream->start;
    if (take > size - count) take = size - count;
    std::memcpy(out + count, stream->buffer + stream->start, take);
    stream->start += take;
    count += take;
  }

  // Reaching this with count below size means that chunks and buffer are empty, so source bytes
  // cannot overtake older ones.
  if (count < size && !stream->at_end) {
    if (stream->read == nullptr) {
      if (count == 0) return ORVEX_FAIL(kStreamNoSource);
    } else {
      while (count < size && !stream->at_end) {
        size_t want = size - count;
        // A request at least as large as the buffer goes straight to the destination, which saves
        // a copy. With a capacity of 4096 and 5000 bytes wanted, a callback that gives 3000 leaves
        // 2000 wanted, so the next round fills the buffer instead. A memory stream has capacity 0
        // and so reads directly each time.
        bool direct = want >= stream->capacity;
        // A failure after some bytes were taken hands those out first: they are no longer in the
        // stream, and the source is asked again (and fails again) on the next read.
        if (!direct && stream->buffer == nullptr) {
          stream->buffer = static_cast<unsigned char*>(mem_alloc(stream->capacity));
          if (stream->buffer == nullptr) {
            if (count != 0) break;
            return ORVEX_FAIL(kStreamNoMemory);
          }
        }
        size_t got = 0;
        status = direct ? stream->read(stream->context, out + count, want, &got)
                        : stream->read(stream->context, stream->buffer, stream->capacity, &got);
        if (status == kStreamEnd) {
          stream->at_end = true;
          // A count reported along with kStreamEnd is dropped, so that status and a plain count of
          // 0 end the loop in the same way.
          got = 0;
        } else if (!status.ok()) {
          if (count != 0) break;
          return ORVEX_FAIL(status);
        }
        if (got == 0) {
          stream->at_end = true;
          break;
        }
        if (direct) {
          count += got;
        } else {
          size_t take = got < want ? got : want;
          std::memcpy(out + count, stream->buffer, take);
          // The buffer was empty before this fill, so both marks are set afresh. With 10 bytes
          // wanted and 100 received, bytes 10 to 99 wait for the next read.
          stream->start = take;
          stream->end = got;
          count += take;
        }
      }
    }
  }

  // A request for 0 bytes is not an end of data: it succeeds with a count of 0.
  if (count == 0 && size != 0) {
    *out_count = 0;
    return kStreamEnd;
  }
  *out_count = count;
  return kOk;
}

Status xrt_stream_unread(XrtStream* stream, const void* bytes, size_t count) {
  Status status = check(__LINE__, stream);
  if (!status.ok()) return status;
  if (count == 0) return kOk;
  if (bytes == nullptr || count > static_cast<size_t>(-1) - sizeof(Chunk)) {
    return ORVEX_FAIL(kStreamInvalidArg);
  }
  auto* chunk = static_cast<Chunk*>(mem_alloc(sizeof(Chunk) + count));
  if (chunk == nullptr) return ORVEX_FAIL(kStreamNoMemory);
  // The newest chunk goes to the front. Pushing back "cd" and then "ab" makes the next read give
  // "abcd".
  chunk->next = stream->pushed;
  chunk->size = count;
  chunk->offset = 0;
  std::memcpy(chunk->bytes(), bytes, count);
  stream->pushed = chunk;
  return kOk;
}

Status xrt_stream_destroy(XrtStream* stream) {
  if (stream == nullptr) return kOk;
  Status status = check(__LINE__, stream);
  if (!status.ok()) return status;
  while (stream->pushed != nullptr) {
    Chunk* next = stream->pushed->next;
    mem_free(stream->pushed);
    stream->pushed = next;
  }
  mem_free(stream->buffer);
  stream->tag = 0;
  mem_free(stream);
  return kOk;
}

}  // namespace orvex
