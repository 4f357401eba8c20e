// Fingerprint sessions over the test DSP: refusals of format and channels before any handle check,
// a second begin, deliveries during writes and at the end with their log lines, writes after the
// fingerprint is held or the query was cancelled, odd write sizes, DSP failures, obtaining a
// fingerprint through the host's callback, and fingerprinting under allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "fileinfo/fileinfo_test_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "fingerprint/vrel_fingerprint.h"

namespace orvex::testing {
namespace {

constexpr const char* kFingerprint = QUOR_VREL_FILEINFO_VALUE_FINGERPRINT;

// Gives repeatable test bytes from a linear congruential generator: the same seed gives the same
// bytes, so the expected fingerprint can be worked out from the buffer that was written. With one
// seed a longer buffer starts with the bytes of a shorter one; the unsigned arithmetic wraps by
// design.
std::vector<uint8_t> pcm(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    // The byte comes from bits 16 to 23, because the low bits of such a generator repeat quickly:
    // with an odd factor and an odd increment the lowest bit just alternates.
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// Gives each test a fresh query with one file in it. The tests drive the exports through these
// handles, then look at both ends: the counters of the test DSP show what reached it, and the fp_
// fields of the record show what state the session was left in.
class FingerprintTest : public FileInfoTest {
 protected:
  FingerprintTest() = default;
  // Lets a derived fixture choose the manager's options, which have to be fixed before SetUp makes
  // the query and the file.
  explicit FingerprintTest(TestManagerOptions options) : FileInfoTest(std::move(options)) {}

  void SetUp() override {
    FileInfoTest::SetUp();
    query_ = make_query();
    file_ = make_file(query_, "file");
  }

  // Sends the whole buffer to file_ in one call. A null complete is passed on as it is, since
  // callers may leave that argument out.
  quor_status_t write(const std::vector<uint8_t>& bytes, uint8_t* complete = nullptr) {
    return quor_orvexfile_fileinfo_fingerprint_write(file_, bytes.data(), bytes.size(), complete);
  }

  // Counts the info lines that start with "fingerprint", whatever follows, so a test can show that
  // a call logged none of them.
  size_t fingerprint_messages() {
    size_t n = 0;
    for (const std::string& m : messages(QUOR_LOG_LEVEL_INFO)) {
      // Searching backwards from position 0 can match at the start alone, which makes this a
      // prefix test.
      n += m.rfind("fingerprint", 0) == 0 ? 1 : 0;
    }
    return n;
  }

  platform::TestDsp& dsp() { return manager_.dsp(); }

  quor_orvexfile_query_handle_t query_ = nullptr;
  quor_orvexfile_fileinfo_handle_t file_ = nullptr;
};

// Refusals that come before the handle is looked at: a handle that is not a FileInfo still gets
// the argument's status.
TEST_F(FingerprintTest, FormatAndChannelsAreRefusedBeforeAnyHandleCheck) {
  // A live handle of the wrong kind. With good arguments it gives kBadHandleStatus, so any other
  // status in the table proves that the argument was judged before the handle.
  auto garbage = reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(query_);
  struct BeginCase {
    quor_orvexfile_fileinfo_handle_t file;
    uint32_t rate;
    uint32_t bits;
    uint32_t channels;
    quor_status_t status;
  };
  // The rows pin down the order of the checks. A null handle with 24 bits gives the invalid
  // argument status, so null is tested before the width; the wrong handle with 24 bits gives
  // unsupported, so the width is tested before the kind of handle. A zero rate, width or channel
  // count is an invalid argument, not an unsupported format.
  const BeginCase cases[] = {
      {garbage, 44100, 24, 2, QUOR_ORVEXFILE_E_UNSUPPORTED},
      {garbage, 44100, 12, 1, QUOR_ORVEXFILE_E_UNSUPPORTED},
      {garbage, 44100, 16, 3, QUOR_ORVEXFILE_E_UNSUPPORTED},
      {garbage, 44100, 64, 9, QUOR_ORVEXFILE_E_UNSUPPORTED},
      {garbage, 0, 16, 2, QUOR_ORVEXFILE_E_INVALID_ARG},
      {garbage, 44100, 0, 2, QUOR_ORVEXFILE_E_INVALID_ARG},
      {garbage, 44100, 16, 0, QUOR_ORVEXFILE_E_INVALID_ARG},
      {nullptr, 44100, 24, 2, QUOR_ORVEXFILE_E_INVALID_ARG},
      {garbage, 44100, 16, 2, kBadHandleStatus},
      {file_, 44100, 24, 2, QUOR_ORVEXFILE_E_UNSUPPORTED},
      {file_, 11025, 8, 1, 0},
  };
  for (const BeginCase& c : cases) {
    EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_begin(c.file, c.rate, c.bits, c.channels),
                  c.status)
        << c.rate << "/" << c.bits << "/" << c.channels;
  }
  // Eleven begins were tried and the last row alone succeeds, so no refusal may have created a DSP
  // session on the way.
  EXPECT_EQ(dsp().sessions_created(), 1u);
}

TEST_F(FingerprintTest, SampleWidthsGiveTheDspFormats) {
  const uint32_t widths[][2] = {
      {8, QUOR_DSP_SAMPLE_U8}, {16, QUOR_DSP_SAMPLE_S16}, {32, QUOR_DSP_SAMPLE_S32}};
  for (const auto& w : widths) {
    // Each width needs a file of its own, because a begin on a file with an open session succeeds
    // without changing the format.
    quor_orvexfile_fileinfo_handle_t file = make_file(query_, std::to_string(w[0]).c_str());
    ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file, 48000, w[0], 2));
    platform::TestDsp::CreateArgs args = dsp().last_create();
    EXPECT_EQ(args.kind, 1u);
    EXPECT_EQ(args.sample_rate, 48000u);
    EXPECT_EQ(args.sample_format, w[1]);
    EXPECT_EQ(args.channels, 2u);
    EXPECT_EQ(args.reserved, 0u);
    // The context is the FileInfo record itself; the delivery callback gets it back and so knows
    // which file the fingerprint belongs to.
    EXPECT_EQ(args.context, record_of(file));
  }
}

// The second begin reports success, so its caller can't tell from the status that 22050/8/1 was
// not taken up. The expected text is computed with 44100/16/2 to show which format counted.
TEST_F(FingerprintTest, ASecondBeginKeepsTheFirstFormat) {
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file_, 44100, 16, 2));
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file_, 22050, 8, 1));
  EXPECT_EQ(dsp().sessions_created(), 1u);
  std::vector<uint8_t> audio = pcm(4000);
  ASSERT_OK(write(audio));
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_end(file_), 0u);
  EXPECT_EQ(
      value_text(file_, kFingerprint),
      platform::TestDsp::fingerprint_of(QUOR_DSP_SAMPLE_S16, 44100, 2, audio.data(), audio.size()));
}

TEST_F(FingerprintTest, WriteOrEndWithoutBegin) {
  // 7 is a marker that no write would store: a write refused for want of a session must leave the
  // flag untouched.
  uint8_t complete = 7;
  EXPECT_STATUS(write(pcm(10), &complete), QUOR_ORVEXFILE_E_NO_SESSION);
  EXPECT_EQ(complete, 7u);
  EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_end(file_), QUOR_ORVEXFILE_E_NO_SESSION);
  EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_write(nullptr, nullptr, 0, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_end(nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  auto garbage = reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(query_);
  // Null data of size 0 gets past the argument checks here, since the status is about the handle.
  EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_write(garbage, nullptr, 0, nullptr),
                kBadHandleStatus);
  EXPECT_EQ(quor_orvexfile_fileinfo_fingerprint_end(garbage), kBadHandleStatus);
  EXPECT_EQ(dsp().writes(), 0u);
}

// The DSP delivers inside the write that completes its audio; writes of odd sizes reach it
// unchanged; later writes do not reach it; the end leaves the session open and logs nothing.
TEST_F(FingerprintTest, ADeliveryDuringTheWrites) {
  dsp().set_deliver_after_bytes(1000);
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file_, 44100, 16, 2));
  std::vector<uint8_t> audio = pcm(1500);
  manager_.clear_logs();
  size_t position = 0;
  size_t step = 1;
  uint8_t complete = 0;
  int writes = 0;
  // The writes are 1, 3, 7, 15, 31, 63, 127, 255 and 511 bytes, 1013 in total. After eight of them
  // 502 bytes are in, so the ninth crosses the 1000 and completes. A frame here has 4 bytes, so
  // the very first write already ends inside a sample.
  while (complete == 0 && position < audio.size()) {
    size_t n = std::min(step, audio.size() - position);
    ASSERT_OK(
        quor_orvexfile_fileinfo_fingerprint_write(file_, audio.data() + position, n, &complete));
    position += n;
    step = step * 2 + 1;  // 1, 3, 7, 15 ... bytes: frames split anywhere
    ++writes;
  }
  ASSERT_EQ(complete, 1u);
  EXPECT_GE(position, 1000u);
  // All 1013 bytes reach the DSP, the 13 beyond the threshold included, yet the fingerprint below
  // covers just the first 1000.
  EXPECT_EQ(dsp().bytes_written(), position);
  Got got = get_value(file_, kFingerprint);
  EXPECT_EQ(got.value,
            platform::TestDsp::fingerprint_of(QUOR_DSP_SAMPLE_S16, 44100, 2, audio.data(), 1000));
  EXPECT_EQ(got.source, QUOR_VREL_FILEINFO_VALUE_SOURCE_FILENAME);
  EXPECT_EQ(record_of(file_)->fp_acquired, 1u);
  EXPECT_EQ(count_message("fingerprint acquired"), 1u);

  // Held: the next write says complete without reaching the DSP.
  const uint32_t dsp_writes = dsp().writes();
  // Reset so that the 1 checked below must come from the next write and not from the loop.
  complete = 0;
  EXPECT_OK(write(pcm(10), &complete));
  EXPECT_EQ(complete, 1u);
  EXPECT_EQ(dsp().writes(), dsp_writes);
  EXPECT_OK(write(pcm(10), nullptr));

  // The delivery has already logged its line, so the log is emptied to show that the end adds
  // none.
  manager_.clear_logs();
  EXPECT_EQ(quor_orvexfile_fileinfo_fingerprint_end(file_), 0u);
  EXPECT_EQ(dsp().sessions_live(), 1u);
  EXPECT_EQ(dsp().finishes(), 0u);
  EXPECT_EQ(fingerprint_messages(), 0u);
  // The session is released with the FileInfo.
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, file_));
  EXPECT_EQ(dsp().sessions_live(), 0u);
  EXPECT_EQ(dsp().data_live(), 0u);
  EXPECT_EQ(dsp().texts_live(), 0u);
}

// A delivery at the end, and the line logged for each outcome of the finish.
TEST_F(FingerprintTest, TheEndFinishesTheSessionAndSaysWhatCameOfIt) {
  // One outcome of the finish: the flags the DSP reports, whether it delivers a fingerprint, and
  // the one line expected in the log.
  struct EndCase {
    uint32_t flags;
    bool deliver;
    const char* message;
  };
  // With both flags set the reduced audio line wins over the silence line. Silence still counts as
  // acquired; the last row is the one that leaves the file without a value.
  const EndCase cases[] = {
      {0, true, "fingerprint acquired"},
      {QUOR_DSP_RESULT_REDUCED_AUDIO, true, "fingerprint acquired with reduced audio"},
      {QUOR_DSP_RESULT_ALL_SILENCE, true, "fingerprint was all silence"},
      {QUOR_DSP_RESULT_REDUCED_AUDIO | QUOR_DSP_RESULT_ALL_SILENCE, true,
       "fingerprint acquired with reduced audio"},
      {0, false, "fingerprint not acquired"},
  };
  int i = 0;
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.message);
    // All rows share one DSP, so both settings are written every time and nothing carries over
    // from the row before.
    dsp().set_result_flags(c.flags);
    dsp().set_never_deliver(!c.deliver);
    quor_orvexfile_fileinfo_handle_t file =
        make_file(query_, ("end" + std::to_string(i++)).c_str());
    ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file, 8000, 8, 1));
    // i was already incremented for the name, so the files end0 to end4 get the seeds 1 to 5 and
    // each row has different audio.
    std::vector<uint8_t> audio = pcm(777, static_cast<uint32_t>(i));
    // Starts at 9 so that the 0 below proves the write stored the flag, and that nothing was
    // delivered before the end.
    uint8_t complete = 9;
    ASSERT_OK(
        quor_orvexfile_fileinfo_fingerprint_write(file, audio.data(), audio.size(), &complete));
    EXPECT_EQ(complete, 0u);
    manager_.clear_logs();
    ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_end(file), 0u);
    // Comparing the whole list, not a count, also rules out a second info line.
    EXPECT_EQ(messages(QUOR_LOG_LEVEL_INFO), std::vector<std::string>{c.message});
    FileInfo* r = record_of(file);
    EXPECT_EQ(r->fp_session, nullptr);
    // These fields outlast the session. fp_finished records that the attempt is over, and
    // fp_discard makes a delivery that still arrives be dropped. Both are set whether or not a
    // fingerprint came.
    EXPECT_EQ(r->fp_finished, 1u);
    EXPECT_EQ(r->fp_discard, 1u);
    EXPECT_EQ(r->fp_result_flags, c.flags);
    EXPECT_EQ(r->fp_acquired, c.deliver ? 1u : 0u);
    if (c.deliver) {
      EXPECT_EQ(value_text(file, kFingerprint),
                platform::TestDsp::fingerprint_of(QUOR_DSP_SAMPLE_U8, 8000, 1, audio.data(),
                                                  audio.size()));
    } else {
      EXPECT_STATUS(get_value(file, kFingerprint).status, QUOR_ORVEXFILE_NOT_FOUND);
    }
    EXPECT_EQ(dsp().sessions_live(), 0u);
    // A closed session gets no more audio.
    EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_write(file, audio.data(), 1, nullptr),
                  QUOR_ORVEXFILE_E_NO_SESSION);
  }
}

TEST_F(FingerprintTest, WritesAfterTheQueryWasCancelled) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Kept");
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file_, 44100, 16, 2));
  ASSERT_OK(write(pcm(100)));
  // No run is active, so the cancel reports that nothing was started, but it still marks the
  // query: the next write is aborted.
  EXPECT_STATUS(quor_orvexfile_query_cancel(query_), QUOR_ORVEXFILE_NOTHING_STARTED);
  const uint32_t dsp_writes = dsp().writes();
  uint8_t complete = 0;
  EXPECT_STATUS(write(pcm(100), &complete), QUOR_ORVEXFILE_ABORTED);
  // Complete is set along with the aborted status, so a host that loops until complete stops
  // feeding even if it ignores the status.
  EXPECT_EQ(complete, 1u);
  EXPECT_EQ(dsp().writes(), dsp_writes);
  EXPECT_EQ(record_of(file_)->fp_write_aborted, 1u);
  // The aborted attempt is closed but not finished: a later run may try again.
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_end(file_), 0u);
  EXPECT_EQ(record_of(file_)->fp_finished, 0u);
  EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE), "Kept");
}

TEST_F(FingerprintTest, WritesWhileTheGatheringStops) {
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file_, 44100, 16, 2));
  // Raising fp_join by hand puts the query in the state where its gathering is stopping. Unlike a
  // cancelled query, the write then returns success; complete tells the host to stop, and the
  // audio is dropped before the DSP.
  record_of(query_)->fp_join.fetch_add(1);
  uint8_t complete = 0;
  EXPECT_OK(write(pcm(100), &complete));
  // Lowered again straight after the write, so the query is not left in the stopping state when
  // the test ends.
  record_of(query_)->fp_join.fetch_sub(1);
  EXPECT_EQ(complete, 1u);
  EXPECT_EQ(dsp().writes(), 0u);
  EXPECT_EQ(record_of(file_)->fp_write_aborted, 1u);
}

// A DSP status is translated before it leaves the exports. Known codes become this module's named
// ones; for the write, 0x9040003E becomes 0x9082003E: the upper half is replaced and the low 16
// bits are kept.
TEST_F(FingerprintTest, DspFailuresComeBackAsThisModulesCodes) {
  dsp().set_create_status(0x9040000Bu);
  EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_begin(file_, 44100, 16, 2),
                QUOR_ORVEXFILE_E_UNSUPPORTED);
  // A failed create must leave no session behind, or the begin below would take the file as
  // already begun.
  EXPECT_EQ(record_of(file_)->fp_session, nullptr);
  dsp().set_create_status(0);
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file_, 44100, 16, 2));
  dsp().set_write_status(0x9040003Eu);
  EXPECT_STATUS(write(pcm(100)), 0x9082003Eu);
  dsp().set_write_status(0);
  dsp().set_release_status(0x90400002u);
  EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_end(file_), QUOR_ORVEXFILE_E_NO_MEMORY);
  // The pointer is cleared even though the release failed, so the same session can't be released a
  // second time.
  EXPECT_EQ(record_of(file_)->fp_session, nullptr);
}

TEST_F(FingerprintTest, DeliveriesAfterTheSessionWasReleasedAreIgnored) {
  FileInfo* r = record_of(file_);
  // Puts the record in the state a closed session leaves it in, without running one.
  r->fp_discard = 1;
  // A delivery that arrives for a released session: the data is released, nothing stored.
  const quor_dsp_interface_t* table = module_dsp();
  ASSERT_NE(table, nullptr);
  dsp().set_deliver_after_bytes(10);
  quor_fp_session_t session = nullptr;
  // The session is created on the DSP table directly with the module's own callback and the record
  // as context. It is never stored in fp_session, so the test has to release it itself at the end.
  ASSERT_EQ(table->fp_create(1, 8000, QUOR_DSP_SAMPLE_U8, 1, 0, fingerprint_deliver, r, &session),
            0u);
  std::vector<uint8_t> audio = pcm(20);
  uint32_t word = 0;
  // 20 bytes are past the threshold of 10, so the delivery happens inside this call.
  ASSERT_EQ(table->fp_write(session, audio.data(), audio.size(), 0, 0, &word), 0u);
  // Needed for the next check to mean anything: a delivery did take place, so no live data shows
  // that the callback released it.
  EXPECT_EQ(dsp().deliveries(), 1u);
  EXPECT_EQ(dsp().data_live(), 0u);
  EXPECT_EQ(r->fp_acquired, 0u);
  EXPECT_STATUS(get_value(file_, kFingerprint).status, QUOR_ORVEXFILE_NOT_FOUND);
  ASSERT_EQ(table->fp_release(session), 0u);
}

// fingerprint_ensure: a held value needs no callback; the callback feeds audio once; a file whose
// attempt ended without a fingerprint is not asked again.
TEST_F(FingerprintTest, EnsureAsksTheHostOnce) {
  Host host;
  std::vector<uint8_t> audio = pcm(600);
  host.fingerprint = [&](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t file,
                         uint8_t*) {
    EXPECT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file, 44100, 16, 1));
    EXPECT_OK(quor_orvexfile_fileinfo_fingerprint_write(file, audio.data(), audio.size(), nullptr));
    // No end: the ensure closes the session.
  };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  Query* q = record_of(query);
  quor_orvexfile_fileinfo_handle_t given = make_file(query, "given");
  set(given, kFingerprint, "AQADtEmUSUmSSEmS");
  // Storing a fingerprint value marks the file as having one, which is enough for the ensure to
  // succeed without the host.
  EXPECT_OK(fingerprint_ensure(q, record_of(given)));
  EXPECT_EQ(host.fingerprint_calls.load(), 0);

  quor_orvexfile_fileinfo_handle_t fed = make_file(query, "fed");
  // 600 bytes with no delivery threshold set: the fingerprint comes when the ensure ends the
  // session that the callback left open.
  EXPECT_OK(fingerprint_ensure(q, record_of(fed)));
  EXPECT_EQ(host.fingerprint_calls.load(), 1);
  EXPECT_EQ(
      value_text(fed, kFingerprint),
      platform::TestDsp::fingerprint_of(QUOR_DSP_SAMPLE_S16, 44100, 1, audio.data(), audio.size()));
  EXPECT_EQ(record_of(fed)->fp_session, nullptr);
  EXPECT_EQ(record_of(fed)->fp_finished, 1u);
  EXPECT_EQ(record_of(fed)->fp_in_progress, 0u);
  EXPECT_OK(fingerprint_ensure(q, record_of(fed)));
  EXPECT_EQ(host.fingerprint_calls.load(), 1);

  host.fingerprint = nullptr;  // the host gives nothing
  quor_orvexfile_fileinfo_handle_t silent = make_file(query, "silent");
  EXPECT_STATUS(fingerprint_ensure(q, record_of(silent)), QUOR_ORVEXFILE_NOT_FOUND);
  // The second ensure gives the same status from the finished attempt. The count of 2 is one call
  // for "fed" and one for "silent".
  EXPECT_STATUS(fingerprint_ensure(q, record_of(silent)), QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_EQ(host.fingerprint_calls.load(), 2);
}

// A fingerprint value without text holds no fingerprint: audio is still taken and the host is
// still asked.
TEST_F(FingerprintTest, AnEmptyFingerprintValueIsNoFingerprint) {
  Host host;
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  // The cast gives both elements the type const char*; a bare nullptr has a type of its own and
  // the list would not compile.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    quor_orvexfile_fileinfo_handle_t file = make_file(query, value == nullptr ? "none" : "empty");
    set(file, kFingerprint, value);
    EXPECT_EQ(record_of(file)->fp_acquired, 0u);
    ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file, 8000, 8, 1));
    uint8_t complete = 9;
    EXPECT_OK(quor_orvexfile_fileinfo_fingerprint_write(file, pcm(10).data(), 10, &complete));
    // A held fingerprint would have set this to 1 without taking the audio.
    EXPECT_EQ(complete, 0u);
  }
  // Taken as a baseline, so the check below counts the ensure's call alone.
  const int before = host.fingerprint_calls.load();
  quor_orvexfile_fileinfo_handle_t asked = make_file(query, "asked");
  set(asked, kFingerprint, "");
  EXPECT_STATUS(fingerprint_ensure(record_of(query), record_of(asked)), QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_EQ(host.fingerprint_calls.load(), before + 1);
}

TEST_F(FingerprintTest, AnAbortInTheCallbackCancelsTheQuery) {
  Host host;
  host.fingerprint = [](quor_orvexfile_query_handle_t, quor_orvexfile_fileinfo_handle_t,
                        uint8_t* abort) { *abort = 1; };
  quor_orvexfile_query_handle_t query = make_host_query(&host);
  quor_orvexfile_fileinfo_handle_t file = make_file(query, "f");
  // The abort shows up as "not found", the same as a host that gave nothing; the cancelled state
  // of the query is what tells the two apart.
  EXPECT_STATUS(fingerprint_ensure(record_of(query), record_of(file)), QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_TRUE(query_cancelled(record_of(query)));
  EXPECT_STATUS(fingerprint_ensure(nullptr, record_of(file)), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(fingerprint_ensure(record_of(query), nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
}

// Begin, writes and end when any allocation may fail (the DSP's included): 0 or out of memory,
// nothing left behind once the FileInfo is removed.
TEST_F(FingerprintTest, FingerprintingFailsCleanlyAtEveryAllocation) {
  dsp().set_deliver_after_bytes(300);
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, file_));
  // file_ is no longer valid after these removals; the attempts below use a file of their own.
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, make_file(query_, "warm-up")));
  std::vector<uint8_t> audio = pcm(500);
  quor_orvexfile_fileinfo_handle_t file = nullptr;
  bool acquired = false;
  // The first function is one attempt and may run many times, so it starts by clearing what the
  // previous run left. It returns at the first error without tidying up; the cleanup does that for
  // every way out.
  uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        file = nullptr;
        acquired = false;
        quor_status_t status =
            quor_orvexfile_query_fileinfo_create(query_, "fp", nullptr, nullptr, &file);
        if (status != 0) return status;
        status = quor_orvexfile_fileinfo_fingerprint_begin(file, 44100, 16, 2);
        if (status != 0) return status;
        // Chunks of 101 bytes reach 303 at the third write, which crosses the 300 and ends the
        // loop; the remaining 197 bytes are not sent.
        for (size_t pos = 0; pos < audio.size(); pos += 101) {
          uint8_t complete = 0;
          status = quor_orvexfile_fileinfo_fingerprint_write(
              file, audio.data() + pos, std::min<size_t>(101, audio.size() - pos), &complete);
          if (status != 0) return status;
          if (complete != 0) break;
        }
        status = quor_orvexfile_fileinfo_fingerprint_end(file);
        // Read here because the record is gone once the cleanup has removed the file.
        acquired = record_of(file)->fp_acquired != 0;
        return status;
      },
      [&](const AllocFailureStep& step) {
        EXPECT_TRUE(step.status == 0 || step.status == QUOR_ORVEXFILE_E_NO_MEMORY)
            << "allocation " << step.n << ": 0x" << std::hex << step.status;
        // The run without a failure must succeed outright, which shows that the sequence works at
        // all. An injected failure may still end in 0, so nothing more is asked of those runs.
        if (!step.injected) {
          EXPECT_EQ(step.status, 0u);
          EXPECT_TRUE(acquired);
          EXPECT_EQ(
              value_text(file, kFingerprint),
              platform::TestDsp::fingerprint_of(QUOR_DSP_SAMPLE_S16, 44100, 2, audio.data(), 300));
        }
      },
      {.cleanup = [&] {
        // The file stays null when its creation was what failed. Otherwise it has to be removed
        // before the counters are read, since removing it releases the session and its data.
        if (file != nullptr) {
          EXPECT_OK(quor_orvexfile_query_fileinfo_remove(query_, file));
          file = nullptr;
        }
        EXPECT_EQ(dsp().sessions_live(), 0u);
        EXPECT_EQ(dsp().data_live(), 0u);
        EXPECT_EQ(dsp().texts_live(), 0u);
      }});
  // Guards against passing emptily: if hardly any allocation had been made to fail, the checks
  // above would prove little.
  EXPECT_GT(injected, 5u);
}

// Runs the same setup with a manager that has no DSP, where making queries and files must still
// work.
class FingerprintWithoutDspTest : public FingerprintTest {
 protected:
  FingerprintWithoutDspTest() : FingerprintTest(without_dsp()) {}
  // Static because it is called for the base's constructor argument, before any part of the
  // fixture exists.
  static TestManagerOptions without_dsp() {
    TestManagerOptions options;
    options.dsp = false;
    return options;
  }
};

TEST_F(FingerprintWithoutDspTest, SessionsAreRefusedAndValuesStillWork) {
  ASSERT_EQ(module_dsp(), nullptr);
  auto garbage = reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(query_);
  // The wrong kind of handle gives the missing DSP status here and not kBadHandleStatus, so the
  // DSP is checked before the handle.
  EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_begin(garbage, 44100, 16, 2),
                QUOR_ORVEXFILE_E_NO_DSP);
  EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_begin(file_, 44100, 16, 2),
                QUOR_ORVEXFILE_E_NO_DSP);
  // No session was begun either, but the missing DSP is reported first, for the write as for the
  // end.
  EXPECT_STATUS(write(pcm(10)), QUOR_ORVEXFILE_E_NO_DSP);
  EXPECT_STATUS(quor_orvexfile_fileinfo_fingerprint_end(file_), QUOR_ORVEXFILE_E_NO_DSP);
  set(file_, kFingerprint, "AQADtEmUSUmSSEmS");
  EXPECT_EQ(record_of(file_)->fp_acquired, 1u);
  // Succeeds because the value set above is already held; the ensure needs no session for it.
  EXPECT_OK(fingerprint_ensure(record_of(query_), record_of(file_)));
}

}  // namespace
}  // namespace orvex::testing
