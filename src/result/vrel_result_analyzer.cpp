// The result analyzer of large fingerprint answers. A fingerprint answer often holds the same
// recording on many albums (the track title repeats) next to a few unrelated recordings; when the
// repeated title covers at least half of the answer, the others are moved behind it by giving them
// the "unknown" album composition, which orders fingerprint candidates first.
#include "result/vrel_result_analyzer.h"

#include <cstdint>

#include "quor_orvex_file.h"
#include "result/vrel_result.h"
#include "result/vrel_result_internal.h"
#include "support/xrt_error.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"
#include "support/xrt_vector2.h"
#include "text/xrt_string_similarity.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitResult;

// Titles at least this alike (per-word letter pairs) belong to one group.
constexpr uint32_t kAlikeTitles = 80;

struct AnalyzerEntry {
  uint32_t position = 0;      // order of arrival, from 0
  uint32_t* group = nullptr;  // the size counter of the entry's group (none before a run)
  Candidate* candidate = nullptr;
};

int compare_titles(const void* a, const void* b) {
  const char* x = static_cast<const AnalyzerEntry*>(a)->candidate->block.track_title;
  const char* y = static_cast<const AnalyzerEntry*>(b)->candidate->block.track_title;
  if (x == nullptr || y == nullptr) {
    if (x == y) return 0;
    return x == nullptr ? -1 : 1;
  }
  return xrt_string_compare(x, y);
}

// Larger groups first, then the order of arrival (so the order is total and the sort stable).
int compare_groups(const void* a, const void* b) {
  const auto* x = static_cast<const AnalyzerEntry*>(a);
  const auto* y = static_cast<const AnalyzerEntry*>(b);
  if (*x->group != *y->group) return *x->group > *y->group ? -1 : 1;
  if (x->position != y->position) return x->position < y->position ? -1 : 1;
  return 0;
}

}  // namespace

struct ResultAnalyzer {
  XrtVector2* entries = nullptr;
};

Status analyzer_create(ResultAnalyzer** out_analyzer) {
  if (out_analyzer == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  Owner<ResultAnalyzer> analyzer(create<ResultAnalyzer>());
  if (!analyzer) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);
  Status status =
      xrt_vector2_create(&analyzer->entries, sizeof(AnalyzerEntry), 0, nullptr, nullptr);
  if (!status.ok()) {
    return ORVEX_FAIL(as_own_memory_status(status));
  }
  *out_analyzer = analyzer.release();
  return kOk;
}

uint32_t analyzer_count(const ResultAnalyzer* analyzer) {
  uint32_t count = 0;
  if (analyzer == nullptr || !xrt_vector2_count(analyzer->entries, &count).ok()) return 0;
  return count;
}

Status analyzer_add(ResultAnalyzer* analyzer, Candidate* candidate) {
  if (analyzer == nullptr || candidate == nullptr) {
    candidate_free(candidate);
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  AnalyzerEntry entry;
  entry.position = analyzer_count(analyzer);
  entry.candidate = candidate;
  Status status = xrt_vector2_add(analyzer->entries, &entry, sizeof(entry), nullptr);
  if (!status.ok()) {
    candidate_free(candidate);
    return ORVEX_FAIL(as_own_memory_status(status));
  }
  return kOk;
}

Status analyzer_run(ResultAnalyzer* analyzer) {
  if (analyzer == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  const uint32_t n = analyzer_count(analyzer);
  if (n == 0) return kOk;
  Owner<uint32_t> counters_block(mem_alloc_array<uint32_t>(n));
  uint32_t* counters = counters_block.get();
  if (counters == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_MEMORY);

  auto entry_at = [analyzer](uint32_t i) {
    void* element = nullptr;
    static_cast<void>(xrt_vector2_get(analyzer->entries, i, &element));
    return static_cast<AnalyzerEntry*>(element);
  };

  Status status = xrt_vector2_sort(analyzer->entries, compare_titles, true);
  if (!status.ok()) return ORVEX_FAIL(as_own_memory_status(status));
  uint32_t largest = 1;
  for (uint32_t i = 0; i < n; ++i) {
    AnalyzerEntry* entry = entry_at(i);
    counters[i] = 1;
    entry->group = &counters[i];
    if (i == 0) continue;
    AnalyzerEntry* previous = entry_at(i - 1);
    if (previous->candidate == entry->candidate) continue;
    const uint32_t similarity = xrt_string_similarity(previous->candidate->block.track_title,
                                                      entry->candidate->block.track_title,
                                                      kSimilarityPerWord, nullptr, nullptr);
    if (similarity < kAlikeTitles) continue;
    entry->group = previous->group;
    ++*entry->group;
    if (*entry->group > largest) largest = *entry->group;
  }

  status = xrt_vector2_sort(analyzer->entries, compare_groups, true);
  if (!status.ok()) return ORVEX_FAIL(as_own_memory_status(status));
  if (largest >= n / 2 && largest < n) {
    for (uint32_t i = largest; i < n; ++i) {
      Candidate* candidate = entry_at(i)->candidate;
      if (candidate->album_comp < kCompUnknown) candidate->album_comp = kCompUnknown;
    }
  }
  // The counters go with this call; no entry keeps a reference to them.
  for (uint32_t i = 0; i < n; ++i) entry_at(i)->group = nullptr;
  return kOk;
}

Status analyzer_get(ResultAnalyzer* analyzer, uint32_t index, Candidate** out_candidate) {
  if (analyzer == nullptr || out_candidate == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  void* element = nullptr;
  ORVEX_TRY(xrt_vector2_get(analyzer->entries, index, &element));
  *out_candidate = static_cast<AnalyzerEntry*>(element)->candidate;
  return kOk;
}

void analyzer_destroy(ResultAnalyzer* analyzer) {
  if (analyzer == nullptr) return;
  const uint32_t n = analyzer_count(analyzer);
  for (uint32_t i = 0; i < n; ++i) {
    void* element = nullptr;
    if (xrt_vector2_get(analyzer->entries, i, &element).ok()) {
      candidate_free(static_cast<AnalyzerEntry*>(element)->candidate);
    }
  }
  xrt_vector2_destroy(analyzer->entries).ignore();
  destroy(analyzer);
}

}  // namespace orvex
