// Letter-pair similarity of two UTF-8 texts, the base of every correlation score.
//
// A text becomes a list of letter pairs of two whole characters (up to U+10FFFF each), a second
// character of 0 marking a word edge. Only ASCII A-Z are lower-cased. The
// score is 200 x (pairs in common, as a multiset) / (pairs of a + pairs of b), 0 to 100.
#pragma once

#include <cstdint>

namespace orvex {

// Pairs over the whole text, spaces included.
inline constexpr uint32_t kSimilarityWholeText = 0;
// Characters 1 to 32 separate words; each word has its own edge pairs, no pair spans a separator.
inline constexpr uint32_t kSimilarityPerWord = 1;

// Similarity of a and b (NULL reads as empty) in the given mode; any mode other than
// kSimilarityPerWord is whole-text mode. out_a_ratio and out_b_ratio (may be NULL) receive
// 100 x matches / (pairs of a) and 100 x matches / (pairs of b), 0 for a text without pairs.
// Texts below 200 bytes are compared without allocation; a longer text's pair list is allocated
// for the call, and a failed allocation gives a score (and ratios) of 0. A byte that starts no
// valid sequence counts as one character of its own value.
uint32_t xrt_string_similarity(const char* a, const char* b, uint32_t mode, uint32_t* out_a_ratio,
                               uint32_t* out_b_ratio);

}  // namespace orvex
