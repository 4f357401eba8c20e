// Input streams: order of pushed-back chunks, buffer and callback; end of data; bad handles.
#include "support/xrt_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "manager/quor_manager_testing.h"

namespace orvex {
namespace {

// Reads streams fed by a callback, by a memory block or by nothing but pushed-back bytes. A Source
// acts as the callback's context: it deals out its text in small pieces, counts how often it is
// asked and ends in a way the test selects. Data is expected in a fixed order, first the
// pushed-back chunks, then the internal buffer, then the source. The outputs start with marker
// values, which shows when a failing read leaves them alone. A Source must outlive the stream that
// points to it.
class StreamTest : public ::testing::Test {
 protected:
  testing::TestManager manager_;
};

// A source handing out a text in pieces of at most `piece` bytes, then an end or a failure.
struct Source {
  std::string text;
  size_t piece = 3;
  size_t position = 0;
  uint32_t end_status = 0;  // returned once the text is exhausted (0: a count of 0)
  // Lets a test prove that a read was served without going back to the source.
  int calls = 0;
};

// Hands out the smallest of the requested size, the text left and piece: a request for 5 bytes
// with piece 3 gets 3. Once the text is used up, it reports a count of 0 together with end_status.
Status read_source(void* context, void* destination, size_t size, size_t* out_count) {
  auto* source = static_cast<Source*>(context);
  ++source->calls;
  size_t left = source->text.size() - source->position;
  if (left == 0) {
    *out_count = 0;
    return source->end_status;
  }
  size_t count = std::min({size, left, source->piece});
  std::memcpy(destination, source->text.data() + source->position, count);
  source->position += count;
  *out_count = count;
  return kOk;
}

// Collects data until kStreamEnd and leaves that status out of the result. Any other failure is
// recorded and ends the loop, so a broken stream cannot keep it running. The chunk must not exceed
// the 64 bytes of the local buffer.
std::string read_all(XrtStream* stream, size_t chunk) {
  std::string all;
  char buffer[64];
  for (;;) {
    size_t count = 0;
    Status status = xrt_stream_read(stream, buffer, chunk, &count);
    if (status == kStreamEnd) break;
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    if (!status.ok()) break;
    all.append(buffer, count);
  }
  return all;
}

TEST_F(StreamTest, ReadsEverythingThroughTheBuffer) {
  // The buffer sizes cover none at all, sizes just below and above the source's piece of 3, and
  // one larger than the whole text.
  for (size_t buffer_size : {size_t{0}, size_t{1}, size_t{4}, size_t{100}}) {
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{64}}) {
      // end_status stays 0 here, so the source signals its end by a successful call with a count
      // of 0, which the stream turns into kStreamEnd.
      Source source{"the quick brown fox jumps over the lazy dog"};
      XrtStream* stream = nullptr;
      ASSERT_OK(xrt_stream_create(read_source, &source, buffer_size, &stream));
      EXPECT_EQ(read_all(stream, chunk), source.text) << buffer_size << "/" << chunk;
      // Once at the end, it stays there without asking the source again.
      int calls = source.calls;
      char byte = 0;
      // The 7 must be overwritten: reaching the end sets the count to 0, whereas the failures
      // tested further down leave it as it was.
      size_t count = 7;
      EXPECT_STATUS(xrt_stream_read(stream, &byte, 1, &count), kStreamEnd);
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(source.calls, calls);
      ASSERT_OK(xrt_stream_destroy(stream));
    }
  }
}

TEST_F(StreamTest, EndWithSomeBytesSucceedsThenReportsTheEnd) {
  Source source{"abc"};
  source.piece = 10;
  source.end_status = kStreamEnd;
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create(read_source, &source, 16, &stream));
  char buffer[10];
  size_t count = 0;
  // Ten bytes are wanted and three arrive before the source reports its end. The read still
  // succeeds with 3, and kStreamEnd is held back for the next call.
  ASSERT_OK(xrt_stream_read(stream, buffer, sizeof(buffer), &count));
  EXPECT_EQ(std::string(buffer, count), "abc");
  EXPECT_STATUS(xrt_stream_read(stream, buffer, sizeof(buffer), &count), kStreamEnd);
  ASSERT_OK(xrt_stream_destroy(stream));
}

TEST_F(StreamTest, PushedBackBytesComeFirstInOrder) {
  const char text[] = "0123456789";
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create_memory(text, 10, &stream));
  char buffer[4];
  size_t count = 0;
  ASSERT_OK(xrt_stream_read(stream, buffer, 4, &count));
  EXPECT_EQ(std::string(buffer, count), "0123");
  // Chunks stack up, last in first out, while the bytes within a chunk keep their order. The reads
  // below give "xy", then "23", then the untouched "456789".
  ASSERT_OK(xrt_stream_unread(stream, "23", 2));
  ASSERT_OK(xrt_stream_unread(stream, "xy", 2));  // pushed last, read first
  EXPECT_EQ(read_all(stream, 3), "xy23456789");
  // After the end, pushed-back bytes are still read.
  ASSERT_OK(xrt_stream_unread(stream, "!", 1));
  EXPECT_EQ(read_all(stream, 3), "!");
  ASSERT_OK(xrt_stream_unread(stream, "kept", 4));
  ASSERT_OK(xrt_stream_destroy(stream));  // frees the unread chunk
}

TEST_F(StreamTest, BufferedBytesAreReadBeforeTheSource) {
  Source source{"abcdefghij"};
  // A piece of 10 exceeds the buffer size of 8, so it is the buffer that limits the first fetch.
  source.piece = 10;
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create(read_source, &source, 8, &stream));
  char buffer[10];
  size_t count = 0;
  ASSERT_OK(xrt_stream_read(stream, buffer, 2, &count));  // fills the buffer with 8
  EXPECT_EQ(std::string(buffer, count), "ab");
  EXPECT_EQ(source.calls, 1);
  ASSERT_OK(xrt_stream_unread(stream, "B", 1));
  // One read joins three places: the pushed-back "B", the six buffered bytes "cdefgh" and "ij"
  // from the source, 9 bytes in all.
  ASSERT_OK(xrt_stream_read(stream, buffer, 10, &count));
  EXPECT_EQ(std::string(buffer, count), "Bcdefghij");
  ASSERT_OK(xrt_stream_destroy(stream));
}

TEST_F(StreamTest, WithoutASourceOnlyPushedBytesAreRead) {
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create(nullptr, nullptr, 0, &stream));
  char buffer[8];
  size_t count = 99;
  // A stream without a source reports kStreamNoSource instead of kStreamEnd and does not touch the
  // count.
  EXPECT_STATUS(xrt_stream_read(stream, buffer, 8, &count), kStreamNoSource);
  EXPECT_EQ(count, 99u);
  ASSERT_OK(xrt_stream_unread(stream, "ab", 2));
  // Eight bytes are asked for and two exist; a short read counts as success, and the missing
  // source is reported by the next call.
  ASSERT_OK(xrt_stream_read(stream, buffer, 8, &count));
  EXPECT_EQ(std::string(buffer, count), "ab");
  EXPECT_STATUS(xrt_stream_read(stream, buffer, 8, &count), kStreamNoSource);
  ASSERT_OK(xrt_stream_destroy(stream));
}

TEST_F(StreamTest, SourceFailuresArePassedOn) {
  Source source{""};
  // An arbitrary failure status that has to come out of the read unchanged.
  source.end_status = 0x90220099u;
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create(read_source, &source, 0, &stream));
  char buffer[4];
  size_t count = 5;
  EXPECT_STATUS(xrt_stream_read(stream, buffer, 4, &count), 0x90220099u);
  EXPECT_EQ(count, 5u);
  ASSERT_OK(xrt_stream_destroy(stream));
}

// Bytes already taken from pushed-back chunks are handed out even when the source then fails or
// the internal buffer cannot be made; the failure comes with the next read.
TEST_F(StreamTest, BytesAlreadyTakenSurviveAFailureOfTheSource) {
  Source source{""};
  source.end_status = 0x90220099u;
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create(read_source, &source, 0, &stream));
  ASSERT_OK(xrt_stream_unread(stream, "ab", 2));
  char buffer[8];
  size_t count = 0;
  ASSERT_OK(xrt_stream_read(stream, buffer, sizeof(buffer), &count));
  EXPECT_EQ(std::string(buffer, count), "ab");
  // Set again so that the failing read can be seen to leave the count alone.
  count = 5;
  EXPECT_STATUS(xrt_stream_read(stream, buffer, sizeof(buffer), &count), 0x90220099u);
  EXPECT_EQ(count, 5u);
  ASSERT_OK(xrt_stream_destroy(stream));

  Source text{"cdef"};
  ASSERT_OK(xrt_stream_create(read_source, &text, 16, &stream));
  ASSERT_OK(xrt_stream_unread(stream, "ab", 2));
  quor_manager_testing_alloc_reset();
  // Armed after the create and unread calls, so the first allocation counted is one made by the
  // read itself.
  quor_manager_testing_fail_alloc_at(1);  // the internal buffer
  ASSERT_OK(xrt_stream_read(stream, buffer, 4, &count));
  // The injection is switched off before read_all, which needs the stream to work again. It then
  // gets "cdef" whole, so the failed attempt lost no source data.
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(std::string(buffer, count), "ab");
  EXPECT_EQ(read_all(stream, 4), "cdef");
  ASSERT_OK(xrt_stream_destroy(stream));
}

TEST_F(StreamTest, BadHandles) {
  char buffer[4];
  size_t count = 0;
  EXPECT_STATUS(xrt_stream_read(nullptr, buffer, 4, &count), kStreamInvalidArg);
  EXPECT_STATUS(xrt_stream_unread(nullptr, "a", 1), kStreamInvalidArg);
  // Sixteen words give the handle check real memory to read, with a first word that is not a
  // stream's tag.
  uint32_t not_a_stream[16] = {0x12345678u};
  auto* wrong = reinterpret_cast<XrtStream*>(not_a_stream);
  EXPECT_STATUS(xrt_stream_read(wrong, buffer, 4, &count), kStreamWrongTag);
  EXPECT_STATUS(xrt_stream_unread(wrong, "a", 1), kStreamWrongTag);
  EXPECT_STATUS(xrt_stream_destroy(wrong), kStreamWrongTag);
  EXPECT_OK(xrt_stream_destroy(nullptr));
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create_memory("ab", 2, &stream));
  EXPECT_STATUS(xrt_stream_read(stream, nullptr, 4, &count), kStreamInvalidArg);
  EXPECT_STATUS(xrt_stream_read(stream, buffer, 4, nullptr), kStreamInvalidArg);
  EXPECT_STATUS(xrt_stream_unread(stream, nullptr, 1), kStreamInvalidArg);
  ASSERT_OK(xrt_stream_destroy(stream));
}

TEST_F(StreamTest, OutOfMemory) {
  XrtStream* stream = nullptr;
  testing::for_each_alloc_failure(
      [&]() -> quor_status_t {
        Status status = xrt_stream_create_memory("abc", 3, &stream);
        if (!status.ok()) return status.code();
        // The operation has two parts that can run out of memory, so the stream may already exist
        // when the unread call fails.
        return xrt_stream_unread(stream, "xy", 2).code();
      },
      [&](const testing::AllocFailureStep& step) {
        EXPECT_EQ(step.status, step.injected ? kStreamNoMemory : 0u);
      },
      testing::AllocFailureOptions{[&] {
        // Destroys a stream left by either outcome. The pointer is cleared so that a later failed
        // create cannot leave an old one to be destroyed twice.
        xrt_stream_destroy(stream).ignore();
        stream = nullptr;
      }});
}

}  // namespace
}  // namespace orvex
