// The test DSP fed from several threads at once, one session each (gathering threads of
// several queries), with deliveries from inside the writes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/test_manager.h"
#include "dsp/test_dsp.h"
#include "quor_manager.h"

namespace {

using orvex::platform::TestDsp;
using orvex::testing::TestManager;

// Each sink belongs to one session on one thread, and its delivery runs inside that thread's own
// write, so it needs no lock.
struct Sink {
  const quor_dsp_interface_t* dsp = nullptr;
  std::string text;
  int deliveries = 0;
};

void deliver(void* context, void* source, quor_fp_data_t data) {
  auto* sink = static_cast<Sink*>(context);
  char* text = nullptr;
  if (sink->dsp->fp_render(source, &data, 1, &text) == 0) {
    sink->text = text;
    EXPECT_EQ(sink->dsp->fp_text_free(text), 0u);
  }
  // Counted even when rendering failed, so a missing delivery can be told from a missing text.
  sink->deliveries += 1;
  EXPECT_EQ(sink->dsp->fp_data_release(data), 0u);
}

TEST(TestDspThreads, SessionsOnManyThreadsDeliverTheirOwnFingerprints) {
  TestManager manager;
  // Set before the threads start, as all sessions share it. With writes of 1000 bytes the fifth
  // one crosses it, at 5000 bytes, yet the text covers only the first 4096.
  manager.dsp().set_deliver_after_bytes(4096);
  const void* table = nullptr;
  ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_DSP, 0, 0, &table), 0u);
  const auto* dsp = static_cast<const quor_dsp_interface_t*>(table);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([dsp, t] {
      for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> pcm(10000);
        // Adding t gives the eight threads different bytes in the same round, so a mix-up between
        // their sessions would change the text.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 31 + t + round);
        Sink sink;
        sink.dsp = dsp;
        quor_fp_session_t session = nullptr;
        // A failed ASSERT only leaves this lambda, ending the one thread; the others carry on.
        ASSERT_EQ(dsp->fp_create(1, 44100, 2, 2, 0, deliver, &sink, &session), 0u);
        uint32_t word = 0;
        for (size_t offset = 0; offset < pcm.size(); offset += 1000) {
          ASSERT_EQ(dsp->fp_write(session, pcm.data() + offset, 1000, 0, 0, &word), 0u);
        }
        uint32_t flags = 0;
        ASSERT_EQ(dsp->fp_finish(session, &flags), 0u);
        ASSERT_EQ(dsp->fp_release(session), 0u);
        EXPECT_EQ(sink.deliveries, 1);
        EXPECT_EQ(sink.text, TestDsp::fingerprint_of(2, 44100, 2, pcm.data(), 4096));
      }
    });
  }
  // The workers use the interface and the manager, so they must end before the counters are
  // compared (8 * 20 = 160 sessions) and the interface is released.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(manager.dsp().sessions_created(), uint32_t{kThreads} * 20);
  EXPECT_EQ(manager.dsp().sessions_live(), 0u);
  EXPECT_EQ(dsp->release(dsp), 0u);
}

}  // namespace
