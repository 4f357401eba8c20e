// String buffer: owned and caller storage, growth, detach, and growth under allocation failure.
#include "support/xrt_strbuf.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/status_test.h"
#include "common/test_manager.h"
#include "manager/quor_manager_testing.h"
#include "support/xrt_string.h"

namespace orvex {
namespace {

// Drives a string buffer through create, append, detach and destroy, reading the text back with
// text_of and the capacity and ownership fields directly. The same calls run on heap storage and
// on a block supplied by the caller, where the header sits at the front and the text behind it
// until it is outgrown. Each test gets its own manager_, which lives as long as the fixture and
// must outlast the buffers made in the test. Further tests force allocations to fail and check
// that the old content is still there.
class StrbufTest : public ::testing::Test {
 protected:
  testing::TestManager manager_;
};

// Returns a copy, so the result stays usable after the buffer grows or is destroyed. The size
// output is optional and passed as null here.
std::string text_of(const XrtStrbuf* buffer) {
  const char* text = nullptr;
  EXPECT_OK(xrt_strbuf_get(buffer, &text, nullptr));
  return text;
}

// Growth happens only when length, added bytes and the NUL together exceed the capacity, and the
// new capacity is twice that need. Seven characters need 8 and fit in 8; the eighth needs 9 and
// leads to 18.
TEST_F(StrbufTest, AllocatedBufferGrowsToTwiceTheNeededSize) {
  XrtStrbuf* buffer = nullptr;
  ASSERT_OK(xrt_strbuf_create(&buffer, nullptr, 0));
  EXPECT_EQ(buffer->capacity, 0u);  // no storage yet
  EXPECT_EQ(text_of(buffer), "");
  // Starts at 99 so that the 0 expected below must have been written by the call. An empty buffer
  // reports size 0, while a buffer with text counts its NUL: eight characters give 9.
  size_t size = 99;
  ASSERT_OK(xrt_strbuf_get(buffer, nullptr, &size));
  EXPECT_EQ(size, 0u);

  ASSERT_OK(xrt_strbuf_append(buffer, "abc"));
  EXPECT_EQ(buffer->capacity, 8u);  // (3 + 1) * 2
  EXPECT_EQ(buffer->length, 3u);
  ASSERT_OK(xrt_strbuf_append(buffer, "defg"));  // 8 needed, fits exactly
  EXPECT_EQ(buffer->capacity, 8u);
  ASSERT_OK(xrt_strbuf_append(buffer, "h"));
  EXPECT_EQ(buffer->capacity, 18u);  // (7 + 1 + 1) * 2
  EXPECT_EQ(text_of(buffer), "abcdefgh");
  ASSERT_OK(xrt_strbuf_get(buffer, nullptr, &size));
  EXPECT_EQ(size, 9u);
  ASSERT_OK(xrt_strbuf_destroy(buffer));
}

TEST_F(StrbufTest, CreateWithSizeAllocatesSizePlusOne) {
  XrtStrbuf* buffer = nullptr;
  ASSERT_OK(xrt_strbuf_create(&buffer, nullptr, 10));
  EXPECT_EQ(buffer->capacity, 11u);
  // Ten characters and the NUL fill the 11 bytes exactly, so no growth is due.
  ASSERT_OK(xrt_strbuf_append(buffer, "0123456789"));
  EXPECT_EQ(buffer->capacity, 11u);
  ASSERT_OK(xrt_strbuf_destroy(buffer));
}

TEST_F(StrbufTest, AppendCharsAndBytes) {
  XrtStrbuf* buffer = nullptr;
  ASSERT_OK(xrt_strbuf_create(&buffer, nullptr, 0));
  // The limit counts code points: 2 takes the h and the two-byte U+00E9, three bytes in all.
  ASSERT_OK(xrt_strbuf_append_chars(buffer, "h\xC3\xA9llo", 2));
  EXPECT_EQ(text_of(buffer), "h\xC3\xA9");
  ASSERT_OK(xrt_strbuf_append_chars(buffer, "x\xFFyz", 4));  // stops at the bad byte
  EXPECT_EQ(text_of(buffer), "h\xC3\xA9x");
  // Here the limit is in bytes, so 3 takes "123" and leaves "45".
  ASSERT_OK(xrt_strbuf_append_bytes(buffer, "12345", 3));
  EXPECT_EQ(text_of(buffer), "h\xC3\xA9x123");
  // Null text appends nothing and succeeds. With a byte count, null is accepted only for a count
  // of 0; the refused call leaves the text unchanged.
  ASSERT_OK(xrt_strbuf_append(buffer, nullptr));
  ASSERT_OK(xrt_strbuf_append_bytes(buffer, nullptr, 0));
  EXPECT_STATUS(xrt_strbuf_append_bytes(buffer, nullptr, 2), kStrbufInvalidArg);
  EXPECT_EQ(text_of(buffer), "h\xC3\xA9x123");
  ASSERT_OK(xrt_strbuf_clear(buffer));
  EXPECT_EQ(text_of(buffer), "");
  ASSERT_OK(xrt_strbuf_destroy(buffer));
}

TEST_F(StrbufTest, CallerStorageMovesToTheHeapWhenOutgrown) {
  alignas(XrtStrbuf) char storage[64];
  XrtStrbuf* buffer = nullptr;
  ASSERT_OK(xrt_strbuf_create(&buffer, storage, sizeof(storage)));
  EXPECT_EQ(static_cast<void*>(buffer), static_cast<void*>(storage));
  // The header uses the front of the storage, so only the remainder counts as text capacity.
  EXPECT_EQ(buffer->capacity, sizeof(storage) - sizeof(XrtStrbuf));
  EXPECT_EQ(buffer->storage_owned, 0);
  EXPECT_EQ(buffer->header_owned, 0);
  // Taken after the create call, so the later differences come from the appends and the destroy
  // alone.
  uint64_t blocks = testing::TestManager::live_blocks();

  // The longest text that still fits: the capacity less one byte for the NUL. One more character
  // forces the move to the heap.
  std::string fits(sizeof(storage) - sizeof(XrtStrbuf) - 1, 'a');
  ASSERT_OK(xrt_strbuf_append(buffer, fits.c_str()));
  EXPECT_EQ(testing::TestManager::live_blocks(), blocks);  // still in the caller's storage
  ASSERT_OK(xrt_strbuf_append(buffer, "b"));
  EXPECT_EQ(buffer->storage_owned, 1);
  EXPECT_EQ(testing::TestManager::live_blocks(), blocks + 1);
  EXPECT_EQ(text_of(buffer), fits + "b");
  ASSERT_OK(xrt_strbuf_destroy(buffer));  // frees the heap storage only
  EXPECT_EQ(testing::TestManager::live_blocks(), blocks);
}

TEST_F(StrbufTest, CallerStorageMustHoldTheHeaderAndOneByte) {
  alignas(XrtStrbuf) char storage[sizeof(XrtStrbuf) + 1];
  XrtStrbuf* buffer = nullptr;
  // A block of exactly the header size leaves no byte for the NUL, so it is refused and the output
  // stays null.
  EXPECT_STATUS(xrt_strbuf_create(&buffer, storage, sizeof(XrtStrbuf)), kStrbufInvalidArg);
  EXPECT_EQ(buffer, nullptr);
  ASSERT_OK(xrt_strbuf_create(&buffer, storage, sizeof(storage)));
  EXPECT_EQ(text_of(buffer), "");
  ASSERT_OK(xrt_strbuf_destroy(buffer));

  // Unaligned storage: the header is placed at the next aligned address.
  alignas(XrtStrbuf) char big[kStrbufMinStorage + 8];
  // Starting one byte off alignment costs padding, and kStrbufMinStorage still leaves room for a
  // one-character text. The 8 spare bytes of the array keep big + 1 plus that size inside it.
  ASSERT_OK(xrt_strbuf_create(&buffer, big + 1, kStrbufMinStorage));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % alignof(XrtStrbuf), 0u);
  ASSERT_OK(xrt_strbuf_append(buffer, "x"));
  EXPECT_EQ(text_of(buffer), "x");
  ASSERT_OK(xrt_strbuf_destroy(buffer));
}

TEST_F(StrbufTest, DetachHandsOutOwnedTextAndEmptiesTheBuffer) {
  XrtStrbuf* buffer = nullptr;
  ASSERT_OK(xrt_strbuf_create(&buffer, nullptr, 0));
  ASSERT_OK(xrt_strbuf_append(buffer, "hello"));
  char* text = nullptr;
  size_t size = 0;
  // Ownership of the text passes to the caller, who releases it with xrt_string_free. The size
  // counts the NUL, 6 for "hello".
  ASSERT_OK(xrt_strbuf_detach(buffer, &text, &size));
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(text_of(buffer), "");
  xrt_string_free(text);
  ASSERT_OK(xrt_strbuf_append(buffer, "again"));  // usable afterwards
  EXPECT_EQ(text_of(buffer), "again");

  // From caller storage: a copy.
  alignas(XrtStrbuf) char storage[64];
  XrtStrbuf* placed = nullptr;
  ASSERT_OK(xrt_strbuf_create(&placed, storage, sizeof(storage)));
  ASSERT_OK(xrt_strbuf_append(placed, "inline"));
  ASSERT_OK(xrt_strbuf_detach(placed, &text, &size));
  EXPECT_STREQ(text, "inline");
  // The buffer's own text lies in the caller's array and cannot be given away, so the detached
  // pointer has to differ from it.
  EXPECT_NE(text, placed->text);
  EXPECT_EQ(text_of(placed), "");
  xrt_string_free(text);

  // Empty: an allocated empty text of size 0.
  ASSERT_OK(xrt_strbuf_detach(placed, &text, &size));
  EXPECT_STREQ(text, "");
  EXPECT_EQ(size, 0u);
  xrt_string_free(text);
  ASSERT_OK(xrt_strbuf_destroy(placed));
  ASSERT_OK(xrt_strbuf_destroy(buffer));
}

TEST_F(StrbufTest, NullBuffer) {
  char* text = nullptr;
  // Braced initializers run from left to right, so the calls log in table order and record i
  // belongs to row i. The size check before the loop keeps the indexing in range.
  const std::vector<std::pair<const char*, Status>> calls = {
      {"create", xrt_strbuf_create(nullptr, nullptr, 0)},
      {"append", xrt_strbuf_append(nullptr, "a")},
      {"append_chars", xrt_strbuf_append_chars(nullptr, "a", 1)},
      {"append_bytes", xrt_strbuf_append_bytes(nullptr, "a", 1)},
      {"printf", xrt_strbuf_printf(nullptr, "a")},
      {"get", xrt_strbuf_get(nullptr, nullptr, nullptr)},
      {"detach", xrt_strbuf_detach(nullptr, &text, nullptr)},
  };
  // Each failure is refused and logged where it is found.
  ASSERT_EQ(manager_.logs().size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, kStrbufInvalidArg) << calls[i].first;
    EXPECT_EQ(manager_.logs()[i].unit, "xrt_strbuf") << calls[i].first;
    EXPECT_EQ(manager_.logs()[i].package_word, kStrbufInvalidArg) << calls[i].first;
  }
  EXPECT_OK(xrt_strbuf_destroy(nullptr));
}

TEST_F(StrbufTest, CreateUnderAllocationFailure) {
  XrtStrbuf* buffer = nullptr;
  testing::for_each_alloc_failure(
      [&]() -> quor_status_t { return xrt_strbuf_create(&buffer, nullptr, 32).code(); },
      [&](const testing::AllocFailureStep& step) {
        // An injected step must report the failure and leave the output null; a step without
        // injection must succeed.
        if (step.injected) {
          EXPECT_EQ(step.status, kStrbufNoMemory);
          EXPECT_EQ(buffer, nullptr);
        } else {
          EXPECT_EQ(step.status, 0u);
        }
      },
      testing::AllocFailureOptions{[&] {
        // Destroying accepts null, so this also works after a failed create. Clearing the pointer
        // keeps an old value from upsetting the null check.
        xrt_strbuf_destroy(buffer).ignore();
        buffer = nullptr;
      }});
}

TEST_F(StrbufTest, GrowthUnderAllocationFailureLeavesTheBufferAsItWas) {
  for (bool caller_storage : {false, true}) {
    alignas(XrtStrbuf) char storage[48];
    XrtStrbuf* buffer = nullptr;
    // A fresh buffer holding "keep", in its own or in the caller's storage.
    auto make = [&] {
      // The old buffer is destroyed before a new header is written into the same storage. On the
      // first call the pointer is null, which destroy accepts.
      xrt_strbuf_destroy(buffer).ignore();
      ASSERT_TRUE((caller_storage ? xrt_strbuf_create(&buffer, storage, sizeof(storage))
                                  : xrt_strbuf_create(&buffer, nullptr, 4))
                      .ok());
      ASSERT_OK(xrt_strbuf_append(buffer, "keep"));
    };
    make();
    // The result needs 4 + 100 + 1 = 105 bytes, more than either the 5 bytes of heap capacity or
    // the 48-byte array, so the append must allocate.
    const std::string tail(100, 't');
    testing::for_each_alloc_failure(
        [&]() -> quor_status_t { return xrt_strbuf_append(buffer, tail.c_str()).code(); },
        [&](const testing::AllocFailureStep& step) {
          if (step.injected) {
            EXPECT_EQ(step.status, kStrbufNoMemory);
            EXPECT_EQ(text_of(buffer), "keep");
          } else {
            EXPECT_EQ(step.status, 0u);
            EXPECT_EQ(text_of(buffer), "keep" + tail);
          }
        },
        testing::AllocFailureOptions{make});
    // Detach of caller storage copies, which can fail too.
    if (caller_storage) {
      char* text = nullptr;
      testing::for_each_alloc_failure(
          [&]() -> quor_status_t { return xrt_strbuf_detach(buffer, &text, nullptr).code(); },
          [&](const testing::AllocFailureStep& step) {
            if (step.injected) {
              EXPECT_EQ(step.status, kStrbufNoMemory);
              EXPECT_EQ(text, nullptr);
              EXPECT_EQ(text_of(buffer), "keep");
            } else {
              EXPECT_STREQ(text, "keep");
            }
          },
          testing::AllocFailureOptions{[&] {
            // Frees the text of a successful detach and clears the pointer, which the check after
            // an injected failure expects to be null.
            xrt_string_free(text);
            text = nullptr;
          }});
    }
    ASSERT_OK(xrt_strbuf_destroy(buffer));
  }
}

}  // namespace
}  // namespace orvex
