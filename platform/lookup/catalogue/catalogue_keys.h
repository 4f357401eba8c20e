// Keys of the local catalogue: TUI tags and media ids (a keyed hash under the catalogue's own
// salt, so that an identifier cannot be made up without the catalogue), TOC text, comparison keys
// of texts (the library's own normalizer, so that the catalogue and the library agree on what
// "the same name" is), and the fingerprint text the DSP delivers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::catalogue {

// SipHash-2-4 of data under a 16-byte key.
uint64_t siphash24(const uint8_t key[16], const void* data, size_t size);

// The TUI tag of a TUI: 16 upper-case hexadecimal digits of the keyed hash.
std::string tui_tag(const std::vector<uint8_t>& salt, uint32_t tui);
// The MUI and media id of a disc, derived from its TOC.
uint32_t mui_of_toc(const std::vector<uint8_t>& salt, const std::vector<uint32_t>& toc);
std::string media_id_of_toc(const std::vector<uint8_t>& salt, const std::vector<uint32_t>& toc);

// A TOC from track lengths in milliseconds: the first track at frame 150, 75 frames a second,
// the lead-out last.
std::vector<uint32_t> toc_from_lengths(const std::vector<uint32_t>& lengths_ms);
// "150 21000 ... 190000": frame offsets separated by spaces, commas or '+'. False for anything
// else, fewer than two numbers, more than 100 tracks, or offsets that do not increase.
bool parse_toc(std::string_view text, std::vector<uint32_t>* out);
std::string format_toc(const std::vector<uint32_t>& toc);

// A decimal number without sign that fits 32 bits (surrounding spaces allowed).
bool parse_u32(std::string_view text, uint32_t* out);

// Valid UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);

// The comparison key of a text (the normalizer with the correlation steps); "" for text that is
// absent, too long to be a name (over 1024 bytes) or not valid UTF-8.
std::string text_key(std::string_view text);
// The words of a key.
std::vector<std::string> key_words(std::string_view key);
// Words of keys paired with their spellings before repeated letters were squeezed: "Maañna"
// keys as "mana" but is spelled "maanna", which is one swap from "manana" where its key is two
// edits away. A mistyped word is mended from either.
using Spellings = std::vector<std::pair<std::string, std::string>>;
// Adds the words of key (the key of text) that squeezing changed, with their spellings.
void add_spellings(std::string_view text, std::string_view key, Spellings* out);
// Similarity 0 to 100 of two keys, independent of word order.
uint32_t key_similarity(std::string_view a, std::string_view b);

// Words of this many characters or more are mended when mistyped, and words up to
// kMaxMendedWord characters; shorter ones are too alike to tell apart, longer ones are no names.
inline constexpr size_t kMinMendedWord = 3;
inline constexpr size_t kMaxMendedWord = 32;
// The number of characters (UTF-8 sequences) of a text.
size_t char_count(std::string_view text);
// The distinct texts made from a word by leaving out one of its characters (a whole UTF-8
// sequence); none for a word outside kMinMendedWord..kMaxMendedWord characters. A word and a word
// one typo away from it (a character left out, added, replaced, or two neighbours swapped) share
// one of these texts or one is the other's, which is how a mistyped word finds the right one.
std::vector<std::string> word_deletions(std::string_view word);
// The characters of a text, each a view of its UTF-8 sequence (a byte that continues no sequence
// stands alone).
std::vector<std::string_view> chars_of(std::string_view text);
// True when b is a, or a with one character left out, added or replaced, or two neighbouring
// characters swapped (characters as whole UTF-8 sequences).
bool within_one_edit(std::string_view a, std::string_view b);

// Fingerprints: the DSP's compressed base64 text <-> raw items; the compact binary form kept in
// the store. Decoding returns false for text that is not a fingerprint.
bool decode_fingerprint_text(std::string_view text, std::vector<uint32_t>* out);
std::string encode_fingerprint_text(const std::vector<uint32_t>& items);
std::string encode_fingerprint_blob(const std::vector<uint32_t>& items);
bool decode_fingerprint_blob(const void* data, size_t size, std::vector<uint32_t>* out);

}  // namespace orvex::catalogue
