// The gathering thread of a query: asks the host for the fingerprints of a run's files ahead of
// the identification loop, over a snapshot of the file list taken when it starts.
//
// A FileInfo that has not been started by the run may be removed while the thread runs. The
// snapshot (FingerprintGathering, kept by the query) is therefore published in the query and
// changed only under the query lock: a removal takes the file out of it
// (gathering_snapshot_forget), and is refused while the thread works on that very file.
#include "fileinfo/vrel_fileinfo.h"
#include "fingerprint/vrel_fingerprint.h"
#include "query/vrel_query.h"
#include "query/vrel_threads.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitFingerprint;

void gathering_free(FingerprintGathering* gathering) {
  if (gathering == nullptr) return;
  mem_free(gathering->files);
  destroy(gathering);
}

// The next file of the snapshot, made current; NULL for a removed file.
FileInfo* take_file(FingerprintGathering* gathering, uint32_t index) {
  ScopedLock guard(gathering->query->lock);
  gathering->current = gathering->files[index];
  return gathering->current;
}

void release_file(FingerprintGathering* gathering) {
  ScopedLock guard(gathering->query->lock);
  gathering->current = nullptr;
}

// Files that need no fingerprint from the gathering: those AlbumID does not look up, and in a
// single-result run those with a TUI (their TUI lookup identifies them).
bool skipped(Query* query, FileInfo* fileinfo) {
  const bool single_result = (query->run_state.load() & kRunStateSingle) != 0;
  ScopedLock guard(fileinfo->lock);
  return fileinfo->identification_skipped != 0 || (single_result && fileinfo->tui != 0);
}

uint32_t gathering_main(void* argument) {
  auto* gathering = static_cast<FingerprintGathering*>(argument);
  Query* query = gathering->query;
  log_message(kLogInfo, kPackageModule, "gathering thread started");
  Status last = kOk;
  for (uint32_t i = 0; i < gathering->count; ++i) {
    FileInfo* fileinfo = take_file(gathering, i);
    if (fileinfo == nullptr) continue;
    if (skipped(query, fileinfo)) {
      release_file(gathering);
      continue;
    }
    // Errors of single files do not end the gathering.
    last = fingerprint_ensure(query, fileinfo);
    release_file(gathering);
    if (query_cancelled(query) || query->fp_join.load() > 0) {
      last = QUOR_ORVEXFILE_ABORTED;
      break;
    }
  }
  log_message(kLogInfo, kPackageModule, "gathering thread ending (error=0x%08x)", last.code());
  {
    ScopedLock guard(query->lock);
    if (query->fp_gathering == gathering) query->fp_gathering = nullptr;
  }
  gathering_free(gathering);
  return 0;
}

}  // namespace

Status fingerprint_gather_start(Query* query, XrtVector* list) {
  if (query == nullptr || list == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  // An earlier gathering thread is stopped (the join asks it to) and waited for without limit.
  Status status = gathering_thread_join(query, kXrtWaitInfinite);
  if (!status.ok()) return ORVEX_FAIL(status);

  FingerprintGathering* gathering = create<FingerprintGathering>();
  if (gathering == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  gathering->query = query;

  // The snapshot is taken and published under the query lock, so that no removal falls between.
  ScopedLock guard(query->lock);
  uint32_t count = 0;
  status = xrt_vector_count(list, &count);
  if (status.ok() && count > 0) {
    gathering->files = mem_alloc_array<FileInfo*>(count);
    if (gathering->files == nullptr) status = QUOR_ORVEXFILE_E_NO_MEMORY;
  }
  for (uint32_t i = 0; status.ok() && i < count; ++i) {
    void* element = nullptr;
    status = xrt_vector_get(list, i, &element);
    if (status.ok()) gathering->files[i] = static_cast<FileInfo*>(element);
  }
  if (status.ok()) {
    gathering->count = count;
    query->fp_gathering = gathering;
    // The thread starts by taking the query lock, so it runs only after the start is complete.
    status = gathering_thread_start(query, gathering_main, gathering);
    if (!status.ok()) query->fp_gathering = nullptr;
  }
  if (!status.ok()) {
    gathering_free(gathering);
    return ORVEX_FAIL(status);
  }
  return kOk;
}

}  // namespace orvex
