// The result analyzer: for fingerprint answers of 10 or more results, finds the largest group of
// results with (nearly) the same track title and moves every result outside it behind the group
// by raising its album composition to "unknown", when the group holds at least half of the
// results but not all of them.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

struct Candidate;
struct ResultAnalyzer;

// Fingerprint answers of at least this many results are analysed.
inline constexpr uint32_t kAnalyzerMinResults = 10;

Status analyzer_create(ResultAnalyzer** out_analyzer);
// Appends a candidate; it is the analyzer's from now on, also when the call fails.
Status analyzer_add(ResultAnalyzer* analyzer, Candidate* candidate);
// Groups and marks, then reorders the entries.
Status analyzer_run(ResultAnalyzer* analyzer);
uint32_t analyzer_count(const ResultAnalyzer* analyzer);
// The candidate of entry index (still the analyzer's).
Status analyzer_get(ResultAnalyzer* analyzer, uint32_t index, Candidate** out_candidate);
// Frees the list and every candidate still in it. NULL accepted.
void analyzer_destroy(ResultAnalyzer* analyzer);

}  // namespace orvex
