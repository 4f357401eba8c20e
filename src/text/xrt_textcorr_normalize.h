// Text normalizer (package 0x0B): turns catalogue text (a title, an artist, an album) into a
// comparison key — lower case, without diacritics, punctuation resolved, articles, stop words,
// plural endings and doubled letters removed, traditional Chinese, full-width forms and kana
// brought to one form — so that two spellings a person takes for one name give the same key.
//
// The normalizer is a pure function of its input and its step flags; its tables are constant.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

// Step flags: each bit switches on one step of the pipeline.
inline constexpr uint32_t NORM_STOPWORDS = 0x001;       // remove stop words
inline constexpr uint32_t NORM_ELISIONS = 0x002;        // remove "d'" and "l'" at word starts
inline constexpr uint32_t NORM_PHRASES = 0x004;         // phrase substitutions
inline constexpr uint32_t NORM_PLURALS = 0x008;         // remove a plural "s"
inline constexpr uint32_t NORM_INITIALS = 0x010;        // join spaced single-letter initials
inline constexpr uint32_t NORM_NUMBER_WORDS = 0x020;    // spell out numbers in English
inline constexpr uint32_t NORM_ROMAN_NUMERALS = 0x040;  // spell out Roman numerals i to xxx
inline constexpr uint32_t NORM_SQUEEZE = 0x080;         // collapse runs of one repeated unit
inline constexpr uint32_t NORM_PUNCTUATION = 0x100;     // resolve punctuation by the fold table
inline constexpr uint32_t NORM_ALL = 0xFFFFFFFFu;
// What text correlation asks for: every step except NORM_NUMBER_WORDS.
inline constexpr uint32_t NORM_CORRELATION = 0x1DF;
// The fallback set, used when the caller's steps leave nothing.
inline constexpr uint32_t NORM_RETRY = 0x110;

inline constexpr uint32_t kNormalizeInvalidArg = 0x900B0001u;
inline constexpr uint32_t kNormalizeNoMemory = 0x900B0002u;

// Normalizes NUL-terminated UTF-8 text. On success *out_key is a new NUL-terminated UTF-8 key
// (free it with xrt_string_free). A text that normalizes to nothing even with NORM_RETRY gives a
// copy of the text itself. Statuses: kNormalizeInvalidArg NULL text or out_key, kNormalizeNoMemory
// out of memory, the converter's status for text that is not valid UTF-8 (kStringInvalidUtf8) or a
// failed conversion. *out_key is written only on success.
Status xrt_textcorr_normalize(const char* text, uint32_t flags, char** out_key);

// The same on NUL-terminated UTF-16 code units; *out_key is a new NUL-terminated UTF-16 key (free
// it with xrt_utf16_free). Surrogate units are kept as they are.
Status xrt_textcorr_normalize_utf16(const uint16_t* text, uint32_t flags, uint16_t** out_key);

}  // namespace orvex
