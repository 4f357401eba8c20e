// Deterministic test DSP: fingerprint text from the PCM bytes, delivery inside fp_write after a
// number of bytes or from fp_finish, result flags and injected failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/test_manager.h"
#include "dsp/test_dsp.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::platform::TestDsp;
using orvex::testing::TestManager;

// What a receiver does with a delivery: render the text, free it, release the data.
struct Receiver {
  // It must be set before the first delivery, since deliver calls the DSP through it; SetUp does
  // so before any session is opened.
  const quor_dsp_interface_t* dsp = nullptr;
  std::vector<std::string> texts;
  std::vector<void*> sources;
  // Dsp::write raises this flag around fp_write, so deliver can tell a delivery made during a
  // write from one made by fp_finish, which sees false.
  bool inside_write = false;
  std::vector<bool> delivered_inside_write;
  // Holds the outcome of the latest delivery only. A failed rendering adds nothing to texts, while
  // sources and delivered_inside_write still grow.
  quor_status_t render_status = 0;
};

// Runs synchronously as the callback that open passes to fp_create, with the fixture's Receiver as
// context. The text is rendered first because the data must still be held at that point.
void deliver(void* context, void* source, quor_fp_data_t data) {
  auto* receiver = static_cast<Receiver*>(context);
  receiver->sources.push_back(source);
  receiver->delivered_inside_write.push_back(receiver->inside_write);
  char* text = nullptr;
  receiver->render_status = receiver->dsp->fp_render(source, &data, 1, &text);
  if (receiver->render_status == 0) {
    // The string copies the text, so it outlives the fp_text_free on the next line.
    receiver->texts.emplace_back(text);
    EXPECT_EQ(receiver->dsp->fp_text_free(text), 0u);
  }
  // The data is released even when rendering failed; otherwise data_live would not be back at zero
  // in TearDown.
  EXPECT_EQ(receiver->dsp->fp_data_release(data), 0u);
}

// Byte i is (i * 7 + 3) modulo 256: 3, 10, 17 and so on, with index 37 wrapping to 6. A shorter
// buffer is a prefix of a longer one.
std::vector<uint8_t> pcm(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

struct Dsp : ::testing::Test {
  void SetUp() override {
    const void* table = nullptr;
    ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_DSP, 0, 0, &table), 0u);
    dsp = static_cast<const quor_dsp_interface_t*>(table);
    receiver.dsp = dsp;
  }
  // Checks that each test gave back its sessions, data and texts, so a test has to release every
  // session it opens. The interface reference from SetUp goes last, after the counters are read.
  void TearDown() override {
    EXPECT_EQ(test_dsp().sessions_live(), 0u);
    EXPECT_EQ(test_dsp().data_live(), 0u);
    EXPECT_EQ(test_dsp().texts_live(), 0u);
    EXPECT_EQ(dsp->release(dsp), 0u);
  }
  TestDsp& test_dsp() { return manager.dsp(); }
  // The receiver is passed by address as the callback context, so it has to outlive the session. A
  // failed creation is recorded without stopping the test.
  quor_fp_session_t open(uint32_t rate = 44100, uint32_t format = QUOR_DSP_SAMPLE_S16,
                         uint32_t channels = 2) {
    quor_fp_session_t session = nullptr;
    EXPECT_EQ(dsp->fp_create(1, rate, format, channels, 0, deliver, &receiver, &session), 0u);
    return session;
  }
  // Returns the status instead of checking it, so that tests can also expect injected failures.
  // The flag is lowered before returning, so a later fp_finish is not taken for a write.
  quor_status_t write(quor_fp_session_t session, const uint8_t* bytes, size_t length) {
    uint32_t word = 0;
    receiver.inside_write = true;
    quor_status_t status = dsp->fp_write(session, bytes, length, 0, 0, &word);
    receiver.inside_write = false;
    return status;
  }
  TestManager manager;
  const quor_dsp_interface_t* dsp = nullptr;
  Receiver receiver;
};

// No threshold is set here, so both writes only accumulate and fp_finish delivers. The expected
// text is computed over the 1000 bytes in one go, which shows that the 300 and 700 split leaves no
// trace.
TEST_F(Dsp, FinishDeliversTheFingerprintOfEveryByte) {
  std::vector<uint8_t> bytes = pcm(1000);
  quor_fp_session_t session = open(22050, QUOR_DSP_SAMPLE_S16, 1);
  ASSERT_EQ(write(session, bytes.data(), 300), 0u);
  ASSERT_EQ(write(session, bytes.data() + 300, 700), 0u);
  EXPECT_TRUE(receiver.texts.empty());
  // Starts at a value other than the expected 0, so a finish that leaves the flags unwritten is
  // noticed.
  uint32_t flags = 99;
  ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(receiver.texts.size(), 1u);
  EXPECT_EQ(receiver.texts[0], TestDsp::fingerprint_of(2, 22050, 1, bytes.data(), bytes.size()));
  // A reverse search starting at position 0 can only match there, so this tests that the text
  // begins with the prefix.
  EXPECT_EQ(receiver.texts[0].rfind("TESTFP:2:22050:1:", 0), 0u);
  EXPECT_EQ(receiver.delivered_inside_write, std::vector<bool>{false});
  EXPECT_EQ(receiver.sources[0], static_cast<void*>(session));
  // A session delivers once.
  ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
  EXPECT_EQ(receiver.texts.size(), 1u);
  EXPECT_EQ(dsp->fp_release(session), 0u);
  // The counters are still readable after the session is released, and finishes includes the
  // second call, which delivered nothing.
  EXPECT_EQ(test_dsp().bytes_written(), 1000u);
  EXPECT_EQ(test_dsp().writes(), 2u);
  EXPECT_EQ(test_dsp().finishes(), 2u);
}

TEST_F(Dsp, TextDependsOnBytesAndFormat) {
  std::vector<uint8_t> a = pcm(64);
  std::vector<uint8_t> b = a;
  // Flips one bit of the last byte, so a hash that skips the end of the input would be caught.
  b[63] ^= 1;
  EXPECT_NE(TestDsp::fingerprint_of(2, 44100, 2, a.data(), a.size()),
            TestDsp::fingerprint_of(2, 44100, 2, b.data(), b.size()));
  EXPECT_NE(TestDsp::fingerprint_of(2, 44100, 2, a.data(), a.size()),
            TestDsp::fingerprint_of(2, 48000, 2, a.data(), a.size()));
  EXPECT_NE(TestDsp::fingerprint_of(2, 44100, 2, a.data(), a.size()),
            TestDsp::fingerprint_of(3, 44100, 2, a.data(), a.size()));
  // FNV-1a 64 of the empty input is its offset basis.
  EXPECT_EQ(TestDsp::fingerprint_of(1, 8000, 1, nullptr, 0), "TESTFP:1:8000:1:cbf29ce484222325");
  // FNV-1a 64 of "a".
  EXPECT_EQ(TestDsp::fingerprint_of(1, 8000, 1, "a", 1), "TESTFP:1:8000:1:af63dc4c8601ec8c");
}

TEST_F(Dsp, DeliversInsideTheWriteThatReachesTheThreshold) {
  test_dsp().set_deliver_after_bytes(1000);
  std::vector<uint8_t> bytes = pcm(4000);
  for (size_t chunk : {size_t{1}, size_t{333}, size_t{1000}, size_t{4000}}) {
    // The receiver is shared by all four sessions, so the results of the previous chunk size are
    // dropped first.
    receiver.texts.clear();
    receiver.delivered_inside_write.clear();
    quor_fp_session_t session = open();
    size_t written = 0;
    size_t writes_until_delivery = 0;
    while (written < bytes.size()) {
      size_t length = std::min(chunk, bytes.size() - written);
      ASSERT_EQ(write(session, bytes.data() + written, length), 0u);
      written += length;
      // Counted after the write returns, so the write that delivers is not included.
      if (receiver.texts.empty()) ++writes_until_delivery;
    }
    ASSERT_EQ(receiver.texts.size(), 1u) << chunk;
    // The fingerprint covers exactly the first 1000 bytes, whatever the chunking.
    EXPECT_EQ(receiver.texts[0], TestDsp::fingerprint_of(2, 44100, 2, bytes.data(), 1000)) << chunk;
    EXPECT_EQ(receiver.delivered_inside_write, std::vector<bool>{true});
    // The threshold divided by the chunk, rounded up, less the delivering write. For 333 this is
    // 1332 / 333 - 1 = 3, as three writes give 999 bytes; for 1 it is 999, and for 1000 and 4000
    // it is 0.
    EXPECT_EQ(writes_until_delivery, (1000 + chunk - 1) / chunk - 1) << chunk;
    uint32_t flags = 0;
    ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
    EXPECT_EQ(receiver.texts.size(), 1u);
    EXPECT_EQ(dsp->fp_release(session), 0u);
  }
}

// One byte short of the threshold. Once a threshold is set, fp_finish does not deliver the shorter
// audio, unlike in the tests that set none.
TEST_F(Dsp, TooLittleAudioDeliversNothing) {
  test_dsp().set_deliver_after_bytes(1000);
  std::vector<uint8_t> bytes = pcm(999);
  quor_fp_session_t session = open();
  ASSERT_EQ(write(session, bytes.data(), bytes.size()), 0u);
  uint32_t flags = 0;
  ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
  EXPECT_TRUE(receiver.texts.empty());
  EXPECT_EQ(dsp->fp_release(session), 0u);
}

TEST_F(Dsp, EmptyAndNeverDelivery) {
  quor_fp_session_t session = open();
  uint32_t flags = 0;
  ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
  EXPECT_TRUE(receiver.texts.empty());  // no audio, no fingerprint
  EXPECT_EQ(dsp->fp_release(session), 0u);

  test_dsp().set_deliver_empty(true);
  session = open(8000, QUOR_DSP_SAMPLE_U8, 1);
  ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
  ASSERT_EQ(receiver.texts.size(), 1u);
  EXPECT_EQ(receiver.texts[0], "TESTFP:1:8000:1:cbf29ce484222325");
  EXPECT_EQ(dsp->fp_release(session), 0u);

  // The receiver is not cleared between the parts, so the count of 1 below is still the text of
  // the empty U8 session: neither the write nor the finish added one.
  test_dsp().set_never_deliver(true);
  std::vector<uint8_t> bytes = pcm(5000);
  session = open();
  ASSERT_EQ(write(session, bytes.data(), bytes.size()), 0u);
  ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
  EXPECT_EQ(receiver.texts.size(), 1u);
  EXPECT_EQ(dsp->fp_release(session), 0u);
}

TEST_F(Dsp, FinishReportsTheConfiguredResultFlags) {
  test_dsp().set_result_flags(QUOR_DSP_RESULT_REDUCED_AUDIO | QUOR_DSP_RESULT_ALL_SILENCE);
  std::vector<uint8_t> bytes = pcm(10);
  quor_fp_session_t session = open();
  ASSERT_EQ(write(session, bytes.data(), bytes.size()), 0u);
  uint32_t flags = 0;
  ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
  // Both configured bits arrive together, and the literal pins their combined value.
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(dsp->fp_release(session), 0u);
}

// The steps build on each other: one session goes through every injected failure, and setting a
// status back to 0 restores normal behaviour before the next one.
TEST_F(Dsp, CreateRecordsItsArgumentsAndFailuresAreInjected) {
  quor_fp_session_t session = open(48000, QUOR_DSP_SAMPLE_S32, 1);
  TestDsp::CreateArgs args = test_dsp().last_create();
  EXPECT_EQ(args.kind, 1u);
  EXPECT_EQ(args.sample_rate, 48000u);
  EXPECT_EQ(args.sample_format, 3u);
  EXPECT_EQ(args.channels, 1u);
  EXPECT_EQ(args.reserved, 0u);
  EXPECT_EQ(args.context, &receiver);

  std::vector<uint8_t> bytes = pcm(100);
  test_dsp().set_write_status(0x90010061u);
  EXPECT_EQ(write(session, bytes.data(), bytes.size()), 0x90010061u);
  test_dsp().set_write_status(0);
  ASSERT_EQ(write(session, bytes.data(), bytes.size()), 0u);
  // A failing finish must not use up the session's single delivery: nothing arrives here, and the
  // next finish still delivers.
  test_dsp().set_finish_status(0x90010062u);
  uint32_t flags = 0;
  EXPECT_EQ(dsp->fp_finish(session, &flags), 0x90010062u);
  EXPECT_TRUE(receiver.texts.empty());
  test_dsp().set_finish_status(0);
  // The failure stays inside deliver, so fp_finish itself reports success.
  test_dsp().set_render_status(0x90010063u);
  ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
  EXPECT_EQ(receiver.render_status, 0x90010063u);  // delivered, but rendering failed
  EXPECT_TRUE(receiver.texts.empty());
  test_dsp().set_release_status(0x90010064u);
  EXPECT_EQ(dsp->fp_release(session), 0x90010064u);  // the session is gone all the same
  EXPECT_EQ(test_dsp().sessions_live(), 0u);
  test_dsp().set_release_status(0);
  test_dsp().set_render_status(0);

  test_dsp().set_create_status(0x90010060u);
  quor_fp_session_t none = nullptr;
  EXPECT_EQ(dsp->fp_create(1, 44100, 2, 2, 0, deliver, &receiver, &none), 0x90010060u);
  EXPECT_EQ(none, nullptr);
  // Only the session opened at the start counts; the refused creation does not.
  EXPECT_EQ(test_dsp().sessions_created(), 1u);
}

// The pointers are non-null and point to real memory, but the DSP never handed them out. Releasing
// null data or freeing a null text is accepted, whereas an unknown pointer is an error.
TEST_F(Dsp, UnknownObjectsAreRefused) {
  int garbage = 0;
  auto* bogus_session = reinterpret_cast<quor_fp_session_t>(&garbage);
  uint32_t word = 0;
  EXPECT_EQ(dsp->fp_write(bogus_session, "x", 1, 0, 0, &word), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(dsp->fp_finish(bogus_session, &word), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(dsp->fp_release(bogus_session), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(dsp->fp_data_release(reinterpret_cast<quor_fp_data_t>(&garbage)),
            QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(dsp->fp_data_release(nullptr), 0u);
  EXPECT_EQ(dsp->fp_text_free(reinterpret_cast<char*>(&garbage)), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(dsp->fp_text_free(nullptr), 0u);
  auto* bogus_data = reinterpret_cast<quor_fp_data_t>(&garbage);
  char* text = nullptr;
  EXPECT_EQ(dsp->fp_render(nullptr, &bogus_data, 1, &text), QUOR_MANAGER_E_INVALID_ARG);
  quor_fp_session_t session = nullptr;
  EXPECT_EQ(dsp->fp_create(1, 44100, 2, 2, 0, nullptr, nullptr, &session),
            QUOR_MANAGER_E_INVALID_ARG);
}

TEST_F(Dsp, SessionsDataAndTextsLiveInTheMemoryService) {
  test_dsp().set_deliver_after_bytes(4);
  quor_manager_testing_alloc_reset();
  // The first allocation after the reset fails, which here is the one made by fp_create.
  quor_manager_testing_fail_alloc_at(1);
  quor_fp_session_t session = nullptr;
  EXPECT_EQ(dsp->fp_create(1, 44100, 2, 2, 0, deliver, &receiver, &session),
            QUOR_MANAGER_E_NO_MEMORY);
  session = open();
  // The data block of the delivery fails: nothing is delivered yet; the next write delivers.
  quor_manager_testing_alloc_reset();
  // Four bytes reach the threshold, so this write tries to deliver. It still returns success,
  // because the failed delivery is only put off.
  quor_manager_testing_fail_alloc_at(1);
  std::vector<uint8_t> bytes = pcm(8);
  ASSERT_EQ(write(session, bytes.data(), 4), 0u);
  EXPECT_TRUE(receiver.texts.empty());
  // Rendering fails out of memory.
  quor_manager_testing_alloc_reset();
  // In this write the first allocation is the data block, which succeeds, and the second is the
  // text. The callback therefore runs and sees the failure from fp_render.
  quor_manager_testing_fail_alloc_at(2);
  ASSERT_EQ(write(session, bytes.data() + 4, 4), 0u);
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(receiver.render_status, QUOR_MANAGER_E_NO_MEMORY);
  // The postponed attempt is not counted, but the delivery whose rendering failed is.
  EXPECT_EQ(test_dsp().deliveries(), 1u);
  EXPECT_EQ(dsp->fp_release(session), 0u);
}

}  // namespace
