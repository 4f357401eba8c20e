// The query: a batch of FileInfo records, options, the host's callbacks and the state of at most
// one identification run at a time. This unit holds the record, its creation and destruction and
// the operations that observe or control a run from outside (cancel, status, wait).
//
// Fields that other threads read without the query lock (the cancel flag, the run state word, the
// option words, the last run result) are atomics; everything else is guarded by the query lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/module_state.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"
#include "support/xrt_hashtable.h"
#include "support/xrt_mem.h"
#include "support/xrt_status.h"
#include "support/xrt_string.h"
#include "support/xrt_stringmap.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"
#include "text/vrel_textcorr.h"

namespace orvex {

struct FileInfo;
struct FingerprintGathering;

// Run flags of the identification modes.
inline constexpr uint32_t RUN_FLAG_DEFAULT = QUOR_ORVEXFILE_RUN_FLAG_DEFAULT;
inline constexpr uint32_t RUN_FLAG_RETURN_ALL = QUOR_ORVEXFILE_RUN_FLAG_RETURN_ALL;
inline constexpr uint32_t RUN_FLAG_ALWAYS_TEXT = QUOR_ORVEXFILE_RUN_FLAG_ALWAYS_TEXT;
inline constexpr uint32_t RUN_FLAG_ASYNC = QUOR_ORVEXFILE_RUN_FLAG_ASYNC;
inline constexpr uint32_t RUN_FLAG_NO_FP_GATHERING = QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING;
inline constexpr uint32_t RUN_FLAG_TEXT_MATCH = QUOR_ORVEXFILE_RUN_FLAG_TEXT_MATCH;

// Run state word: the mode of the last run (low three bits), its result kind, and its phase.
inline constexpr uint32_t kRunStateTrackId = 0x1u;
inline constexpr uint32_t kRunStateAlbumId = 0x2u;
inline constexpr uint32_t kRunStateLibraryId = 0x4u;
inline constexpr uint32_t kRunStateModeMask = 0x7u;
inline constexpr uint32_t kRunStateSingle = 0x10u;
inline constexpr uint32_t kRunStateAll = 0x20u;
inline constexpr uint32_t kRunStateRunning = 0x100u;
inline constexpr uint32_t kRunStateCancelled = 0x200u;
inline constexpr uint32_t kRunStateComplete = 0x400u;

// Content bits set by the boolean options.
inline constexpr uint32_t CONTENT_XIDS = 0x00400000u;
inline constexpr uint32_t CONTENT_GLOBALIDS = 0x00800000u;
inline constexpr uint32_t CONTENT_SONIC = 0x01000000u;
inline constexpr uint32_t CONTENT_ALTNAMES = 0x02000000u;
inline constexpr uint32_t CONTENT_CLASSICAL = 0x04000000u;
inline constexpr uint32_t CONTENT_AIM = 0x08000000u;

// Body of a run, executed on the identification thread or on the caller's thread.
using QueryRunBody = Status (*)(struct Query* query);

struct Query {
  uint32_t magic = 0;  // kQueryMagic

  // What the query owns. Members are destroyed in reverse order of declaration when the record is
  // freed (after its worker threads are joined): the FileInfo list first (destroying a FileInfo
  // releases its candidates, which withdraw themselves from the query's candidate list), then the
  // indexes, the candidate and group lists, the options, the correlation caches, the lock, the
  // completion event. Keep that order when adding a member here.
  Owner<XrtEvent> completion_event;    // manual reset; reset at a run's start, set at its end
  Owner<XrtCritsec> lock;              // guards lists, indexes, threads and run state changes
  Owner<char> user_lookup_mode;        // own copy of the user option, when it is no mode text
  Owner<TextCorr> textcorr;            // normalization and score caches of text correlation
  Owner<XrtStringmap> options;         // text options; thread-safe, case-sensitive keys
  Owner<XrtVector> groups;             // created by each run; none before the first
  Owner<XrtVector> candidates;         // every candidate of every file, by album TUI
  Owner<XrtHashtable> folder_index;    // folder to FileInfos
  Owner<XrtHashtable> filename_index;  // file name to FileInfos
  Owner<XrtHashtable> ident_index;     // ident to FileInfo, letter case ignored
  Owner<XrtVector> fileinfos;          // creation order; owns its FileInfos

  quor_user_handle_t user = nullptr;  // one reference held

  quor_orvexfile_callback_status_fn callback_status = nullptr;
  quor_orvexfile_callback_get_fingerprint_fn callback_get_fingerprint = nullptr;
  quor_orvexfile_callback_get_metadata_fn callback_get_metadata = nullptr;
  quor_orvexfile_callback_result_available_fn callback_result_available = nullptr;
  quor_orvexfile_callback_result_not_found_fn callback_result_not_found = nullptr;
  quor_orvexfile_callback_orvex_complete_fn callback_orvex_complete = nullptr;
  void* callback_data = nullptr;

  // Sum of the in-progress bits of the callbacks running now; changed only by atomic addition and
  // subtraction.
  std::atomic<uint32_t> callbacks_in_progress{0};

  std::atomic<uint32_t> run_flags{0};
  std::atomic<uint32_t> content_flags{0};
  // One of the four mode texts (module constants), the user's option (user_lookup_mode) or none.
  std::atomic<const char*> lookup_mode{nullptr};
  const quor_lookup_interface_t* lookup = nullptr;
  uint32_t lookup_capabilities = 0;
  std::atomic<uint32_t> online_processing{0};

  uint32_t fileinfo_sequence = 0;           // creation number of the last FileInfo created
  std::atomic<uint32_t> run_file_count{0};  // files of the current run

  // Spin lock word over the read-and-change steps on the file-name and folder indexes (taken
  // inside a FileInfo lock by a file-name set, inside the query lock by a removal).
  volatile uint32_t name_index_lock = 0;

  std::atomic<uint32_t> run_state{0};
  std::atomic<uint32_t> last_run_result{0};

  XrtThread* id_thread = nullptr;  // identification thread of asynchronous runs
  XrtThread* fp_thread = nullptr;  // gathering thread
  // The gathering thread's snapshot of the files it goes through; guarded by the query lock.
  FingerprintGathering* fp_gathering = nullptr;
  // System ids of the two threads while they exist (recorded and not yet joined); 0 for none.
  // Kept through a join that has taken the thread out of its field, so that a thread being
  // joined is still known as a worker thread.
  uint32_t id_thread_sysid = 0;
  uint32_t fp_thread_sysid = 0;
  QueryRunBody run_body = nullptr;  // body run by the identification thread

  std::atomic<uint8_t> cancel{0};  // set by cancel, by an abort flag, by release
  // Number of threads waiting for the gathering thread to end; the gathering thread stops when it
  // sees it above 0.
  std::atomic<uint8_t> fp_join{0};
};

// Query status values reported by quor_orvexfile_query_status.
uint32_t query_status_value(const Query* query);

// Creates a query for user (validated by the caller) with an optional callback table. A failure
// runs the destroy routine on what was built.
Status query_create(quor_user_handle_t user, const quor_orvexfile_callbacks_t* callbacks,
                    void* callback_data, Query** out_query);
// The destroy routine given to handle_register: stops and joins the worker threads, releases
// everything the query holds and frees the record. Also used on a partly built record.
quor_status_t query_destroy(void* record);

// True when the query's cancel flag is set (read without the lock).
inline bool query_cancelled(const Query* query) {
  return query->cancel.load(std::memory_order_acquire) != 0;
}
inline void query_set_cancel(Query* query) { query->cancel.store(1, std::memory_order_release); }

}  // namespace orvex
