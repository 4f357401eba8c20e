// Deterministic test DSP: a fingerprint component whose fingerprint text is a function of the PCM
// bytes it was fed, so tests know in advance what a FileInfo ends up holding.
//
// The text is "TESTFP:<format>:<rate>:<channels>:<hash>", where <hash> is the FNV-1a 64-bit hash
// of the fingerprinted bytes as 16 lowercase hex digits. With deliver_after_bytes(n) (n > 0) the
// fingerprint covers exactly the first n bytes, whatever the chunking of the writes, and is
// delivered from inside the fp_write call that brings the total to n or beyond (a session that
// got fewer than n bytes delivers nothing: not enough audio); otherwise it covers every byte
// written and is delivered from fp_finish (when at least one byte came, or always with
// deliver_empty). A session delivers at most once. The delivery's source handle is the session;
// fp_render leaves the data handle alone, fp_data_release frees it.
//
// Sessions, fingerprint data and texts live in the manager's memory service, so what the library
// forgets to release shows up as leaked blocks, and allocation failures reach fp_create, the
// delivery and fp_render. All operations are safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quor_manager.h"

namespace orvex::platform {

class TestDsp {
 public:
  TestDsp();
  // Tables and sessions it handed out must be released before.
  ~TestDsp();
  TestDsp(const TestDsp&) = delete;
  TestDsp& operator=(const TestDsp&) = delete;

  // Delivery point: after this many bytes (inside fp_write), or 0 for fp_finish (the default).
  void set_deliver_after_bytes(size_t bytes);
  // Deliver from fp_finish even when no byte was written (default: no delivery then).
  void set_deliver_empty(bool deliver);
  // Never deliver (the fingerprint is not acquired).
  void set_never_deliver(bool never);
  // Result flags written by fp_finish (QUOR_DSP_RESULT_*); 0 by default.
  void set_result_flags(uint32_t flags);

  // Failure statuses (0: works). fp_create, fp_write, fp_finish, fp_release and fp_render return
  // these instead of working (fp_release still frees the session).
  void set_create_status(quor_status_t status);
  void set_write_status(quor_status_t status);
  void set_finish_status(quor_status_t status);
  void set_release_status(quor_status_t status);
  void set_render_status(quor_status_t status);

  // The text this DSP produces for these bytes and this format.
  static std::string fingerprint_of(uint32_t sample_format, uint32_t sample_rate, uint32_t channels,
                                    const void* bytes, size_t length);

  // Counters since construction.
  [[nodiscard]] uint32_t sessions_created() const;
  [[nodiscard]] uint32_t sessions_live() const;
  [[nodiscard]] uint32_t deliveries() const;
  [[nodiscard]] uint32_t writes() const;
  [[nodiscard]] uint64_t bytes_written() const;  // bytes of every fp_write that reached a session
  [[nodiscard]] uint32_t finishes() const;
  [[nodiscard]] uint32_t data_live() const;   // delivered data not yet released
  [[nodiscard]] uint32_t texts_live() const;  // rendered texts not yet freed
  [[nodiscard]] uint32_t tables_live() const;
  // Arguments of the last fp_create: kind, rate, format, channels, reserved word.
  struct CreateArgs {
    uint32_t kind = 0;
    uint32_t sample_rate = 0;
    uint32_t sample_format = 0;
    uint32_t channels = 0;
    uint32_t reserved = 0;
    void* context = nullptr;
  };
  [[nodiscard]] CreateArgs last_create() const;

  // The component to put into quor_manager_config_t.dsp.
  [[nodiscard]] quor_manager_component_t component();
  static quor_status_t factory(void* context, uint32_t flags, const void** out_table);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orvex::platform
