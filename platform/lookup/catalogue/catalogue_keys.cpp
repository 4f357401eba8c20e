// Keys of the local catalogue.
#include "lookup/catalogue/catalogue_keys.h"

#include <chromaprint.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "support/xrt_string.h"
#include "text/xrt_string_similarity.h"
#include "text/xrt_textcorr_normalize.h"

namespace orvex::catalogue {

namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

std::vector<uint8_t> salt16(const std::vector<uint8_t>& salt) {
  std::vector<uint8_t> key(16, 0);
  std::copy_n(salt.begin(), std::min<size_t>(16, salt.size()), key.begin());
  return key;
}

std::string toc_bytes(const std::vector<uint32_t>& toc) {
  std::string bytes = "toc";
  for (uint32_t v : toc) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
  }
  return bytes;
}

}  // namespace

uint64_t siphash24(const uint8_t key[16], const void* data, size_t size) {
  const uint64_t k0 = load64(key);
  const uint64_t k1 = load64(key + 8);
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  uint64_t v3 = 0x7465646279746573ULL ^ k1;
  const auto* in = static_cast<const uint8_t*>(data);
  const size_t whole = size - (size % 8);
  for (size_t i = 0; i < whole; i += 8) {
    const uint64_t m = load64(in + i);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  uint64_t b = static_cast<uint64_t>(size) << 56;
  for (size_t i = 0; i < size % 8; ++i) b |= static_cast<uint64_t>(in[whole + i]) << (8 * i);
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string tui_tag(const std::vector<uint8_t>& salt, uint32_t tui) {
  const std::vector<uint8_t> key = salt16(salt);
  uint8_t bytes[7] = {'t', 'u', 'i'};
  for (int i = 0; i < 4; ++i) bytes[3 + i] = static_cast<uint8_t>((tui >> (8 * i)) & 0xFFu);
  char text[17];
  std::snprintf(text, sizeof text, "%016llX",
                static_cast<unsigned long long>(siphash24(key.data(), bytes, sizeof bytes)));
  return text;
}

uint32_t mui_of_toc(const std::vector<uint8_t>& salt, const std::vector<uint32_t>& toc) {
  const std::vector<uint8_t> key = salt16(salt);
  const std::string bytes = toc_bytes(toc);
  const uint64_t h = siphash24(key.data(), bytes.data(), bytes.size());
  // Never 0: a MUI of 0 means "none" to the library.
  return static_cast<uint32_t>(h % 4000000000ULL) + 1u;
}

std::string media_id_of_toc(const std::vector<uint8_t>& salt, const std::vector<uint32_t>& toc) {
  std::vector<uint8_t> key = salt16(salt);
  key[0] ^= 0x5Au;  // a second hash under a derived key
  const std::string bytes = toc_bytes(toc);
  char text[17];
  std::snprintf(text, sizeof text, "%016llX",
                static_cast<unsigned long long>(siphash24(key.data(), bytes.data(), bytes.size())));
  return text;
}

std::vector<uint32_t> toc_from_lengths(const std::vector<uint32_t>& lengths_ms) {
  std::vector<uint32_t> toc;
  uint64_t frame = 150;
  for (uint32_t ms : lengths_ms) {
    toc.push_back(static_cast<uint32_t>(frame));
    frame += std::max<uint64_t>(1, (static_cast<uint64_t>(ms) * 75 + 500) / 1000);
  }
  toc.push_back(static_cast<uint32_t>(std::min<uint64_t>(frame, 0xFFFFFFFFu)));
  return toc;
}

bool parse_toc(std::string_view text, std::vector<uint32_t>* out) {
  constexpr size_t kMaxEntries = 101;
  std::vector<uint32_t> toc;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == ',' || c == '+' || c == '\t') {
      ++i;
      continue;
    }
    if (c < '0' || c > '9') return false;
    uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      if (value > 0xFFFFFFFFu) return false;
      ++i;
    }
    if (!toc.empty() && value <= toc.back()) return false;
    if (toc.size() == kMaxEntries) return false;
    toc.push_back(static_cast<uint32_t>(value));
  }
  if (toc.size() < 2) return false;
  *out = std::move(toc);
  return true;
}

std::string format_toc(const std::vector<uint32_t>& toc) {
  std::string text;
  for (uint32_t v : toc) {
    if (!text.empty()) text += ' ';
    text += std::to_string(v);
  }
  return text;
}

bool parse_u32(std::string_view text, uint32_t* out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    const uint32_t min = n == 1 ? 0x80u : n == 2 ? 0x800u : 0x10000u;
    if (cp < min || cp > 0x10FFFFu || (cp >= 0xD800u && cp <= 0xDFFFu)) return false;
    i += n + 1;
  }
  return true;
}

namespace {

// The key of a text by the normalizer's steps in flags.
std::string key_by(std::string_view text, uint32_t flags) {
  constexpr size_t kMaxText = 1024;
  if (text.empty() || text.size() > kMaxText || !valid_utf8(text)) return {};
  const std::string copy(text);  // NUL-terminated; an embedded NUL ends the text
  char* key = nullptr;
  if (!xrt_textcorr_normalize(copy.c_str(), flags, &key).ok() || key == nullptr) return {};
  std::string result(key);
  xrt_string_free(key);
  return result;
}

}  // namespace

std::string text_key(std::string_view text) { return key_by(text, NORM_CORRELATION); }

void add_spellings(std::string_view text, std::string_view key, Spellings* out) {
  if (key.empty()) return;
  const std::vector<std::string> words = key_words(key);
  const std::vector<std::string> spelled =
      key_words(key_by(text, NORM_CORRELATION & ~NORM_SQUEEZE));
  if (spelled.size() != words.size()) return;  // the steps do not pair the words up
  for (size_t i = 0; i < words.size(); ++i) {
    if (spelled[i] == words[i]) continue;
    const std::pair<std::string, std::string> pair(words[i], spelled[i]);
    if (std::find(out->begin(), out->end(), pair) == out->end()) out->push_back(pair);
  }
}

std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < key.size()) {
    while (i < key.size() && static_cast<unsigned char>(key[i]) <= 0x20) ++i;
    const size_t start = i;
    while (i < key.size() && static_cast<unsigned char>(key[i]) > 0x20) ++i;
    if (i > start) words.emplace_back(key.substr(start, i - start));
  }
  return words;
}

uint32_t key_similarity(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return 0;
  if (a == b) return 100;
  const std::string x(a);
  const std::string y(b);
  // Per-word letter pairs form a multiset, so the score does not depend on word order; the whole
  // text form catches words run together or split.
  const uint32_t per_word =
      xrt_string_similarity(x.c_str(), y.c_str(), kSimilarityPerWord, nullptr, nullptr);
  const uint32_t whole =
      xrt_string_similarity(x.c_str(), y.c_str(), kSimilarityWholeText, nullptr, nullptr);
  return std::max(per_word, whole);
}

std::vector<std::string_view> chars_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

namespace {

bool same_from(const std::vector<std::string_view>& a, size_t i,
               const std::vector<std::string_view>& b, size_t j) {
  return a.size() - i == b.size() - j &&
         std::equal(a.begin() + static_cast<std::ptrdiff_t>(i), a.end(),
                    b.begin() + static_cast<std::ptrdiff_t>(j));
}

}  // namespace

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::vector<std::string> word_deletions(std::string_view word) {
  std::vector<std::string> out;
  const std::vector<std::string_view> chars = chars_of(word);
  if (chars.size() < kMinMendedWord || chars.size() > kMaxMendedWord) return out;
  for (size_t i = 0; i < chars.size(); ++i) {
    // Leaving out one of a run of equal characters gives the same text: keep the first.
    if (i > 0 && chars[i] == chars[i - 1]) continue;
    const auto at = static_cast<size_t>(chars[i].data() - word.data());
    std::string text(word.substr(0, at));
    text += word.substr(at + chars[i].size());
    out.push_back(std::move(text));
  }
  return out;
}

bool within_one_edit(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::vector<std::string_view> x = chars_of(a);
  const std::vector<std::string_view> y = chars_of(b);
  const std::vector<std::string_view>& longer = x.size() >= y.size() ? x : y;
  const std::vector<std::string_view>& shorter = x.size() >= y.size() ? y : x;
  if (longer.size() - shorter.size() > 1) return false;
  size_t i = 0;
  while (i < shorter.size() && longer[i] == shorter[i]) ++i;
  if (longer.size() != shorter.size()) return same_from(longer, i + 1, shorter, i);
  if (same_from(longer, i + 1, shorter, i + 1)) return true;  // one replaced
  return i + 1 < longer.size() && longer[i] == shorter[i + 1] && longer[i + 1] == shorter[i] &&
         same_from(longer, i + 2, shorter, i + 2);
}

namespace {

// Bits of a little-endian bit stream, read in groups of a few bits (as Chromaprint packs them).
class BitReader {
 public:
  BitReader(const uint8_t* bytes, size_t size, size_t start)
      : bytes_(bytes), size_(size), bit_(start * 8) {}
  [[nodiscard]] size_t left() const { return size_ * 8 - bit_; }
  // The next count bits (at most 8), lowest first. The caller checks left() first, so the
  // second byte is read only when the bits reach into it.
  uint32_t read(unsigned count) {
    const size_t byte = bit_ / 8;
    const auto shift = static_cast<unsigned>(bit_ % 8);
    uint32_t window = bytes_[byte];
    if (shift + count > 8) window |= static_cast<uint32_t>(bytes_[byte + 1]) << 8;
    bit_ += count;
    return (window >> shift) & ((1u << count) - 1);
  }
  // Moves to the start of the next byte.
  void align() { bit_ = (bit_ + 7) / 8 * 8; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t bit_;
};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Chromaprint's compressed form, decoded here rather than by Chromaprint's own decoder, which
// writes past its buffers on some malformed input (and both the DSP's text and the catalogue file
// come from outside). The layout: one algorithm byte, the item count in 24 bits (big-endian),
// then for every item its XOR with the item before it as 3-bit gaps between its set bits (0 ends
// an item, 7 takes a 5-bit extension from the block that follows the gaps).
bool decode_compressed(const uint8_t* bytes, size_t size, std::vector<uint32_t>* out) {
  if (size < 4) return false;
  const size_t items = static_cast<size_t>(bytes[1]) << 16 | static_cast<size_t>(bytes[2]) << 8 |
                       static_cast<size_t>(bytes[3]);
  // Every item takes at least its 3-bit end mark.
  if (items == 0 || items > (size - 4) * 8 / 3) return false;
  // The gaps are read twice: once to find where they end (and the extensions begin), then to
  // put the items together. Sixteen gaps fill six bytes, so both passes take them six bytes at a
  // time; the first counts a chunk's end marks and extensions at once, by the bits every gap
  // has in common, and goes gap by gap only through the chunk in which the last item ends.
  const uint8_t* stream = bytes + 4;
  const size_t stream_bytes = size - 4;
  static constexpr size_t kChunkBytes = 6;
  static constexpr uint64_t kGapLows = 0x249249249249ULL;  // the lowest bit of each of sixteen gaps
  auto chunk = [stream, stream_bytes](size_t index) {
    uint64_t value = 0;
    const size_t first = index * kChunkBytes;
    const size_t count = std::min(kChunkBytes, stream_bytes - first);
    for (size_t k = 0; k < count; ++k) value |= static_cast<uint64_t>(stream[first + k]) << (8 * k);
    return value;
  };
  size_t ended = 0;
  size_t extended = 0;
  size_t chunks = 0;
  for (; chunks < stream_bytes / kChunkBytes; ++chunks) {
    const uint64_t v = chunk(chunks);
    const auto ends = static_cast<size_t>(16 - std::popcount((v | v >> 1 | v >> 2) & kGapLows));
    if (ended + ends >= items) break;
    ended += ends;
    extended += static_cast<size_t>(std::popcount(v & v >> 1 & v >> 2 & kGapLows));
  }
  BitReader normal(bytes, size, 4 + chunks * kChunkBytes);
  while (ended < items) {
    if (normal.left() < 3) return false;
    const uint32_t gap = normal.read(3);
    if (gap == 0) ++ended;
    if (gap == 7) ++extended;
  }
  normal.align();
  if (normal.left() < extended * 5) return false;
  BitReader exceptional = normal;
  out->clear();
  out->reserve(items);
  uint32_t value = 0;
  uint32_t last_bit = 0;
  uint32_t previous = 0;
  for (size_t c = 0; out->size() < items; ++c) {
    const uint64_t v = chunk(c);
    for (unsigned k = 0; k < 16 && out->size() < items; ++k) {
      const auto gap = static_cast<uint32_t>(v >> (3 * k)) & 7u;
      if (gap == 0) {
        previous ^= value;
        out->push_back(previous);
        value = 0;
        last_bit = 0;
        continue;
      }
      last_bit += gap == 7 ? 7 + exceptional.read(5) : gap;
      if (last_bit > 32) return false;  // a set bit beyond the item
      value |= 1u << (last_bit - 1);
    }
  }
  return true;
}

}  // namespace

// The DSP's text is the compressed form in URL-safe base64 without padding.
bool decode_fingerprint_text(std::string_view text, std::vector<uint32_t>* out) {
  constexpr size_t kMaxText = 1u << 20;
  if (text.empty() || text.size() > kMaxText) return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4 + 1);
  uint32_t group = 0;
  unsigned bits = 0;
  for (char c : text) {
    const int v = base64_value(c);
    if (v < 0) return false;
    group = (group << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(group >> bits));
      group &= (1u << bits) - 1;
    }
  }
  return decode_compressed(bytes.data(), bytes.size(), out);
}

namespace {

std::string encode(const std::vector<uint32_t>& items, int base64) {
  if (items.empty()) return {};
  char* encoded = nullptr;
  int size = 0;
  // Chromaprint's encoder takes a non-const buffer but does not change it.
  std::vector<uint32_t> copy(items);
  if (chromaprint_encode_fingerprint(copy.data(), static_cast<int>(copy.size()),
                                     CHROMAPRINT_ALGORITHM_DEFAULT, &encoded, &size, base64) != 1 ||
      encoded == nullptr) {
    return {};
  }
  std::string text(encoded, static_cast<size_t>(size));
  chromaprint_dealloc(encoded);
  return text;
}

}  // namespace

std::string encode_fingerprint_text(const std::vector<uint32_t>& items) { return encode(items, 1); }
std::string encode_fingerprint_blob(const std::vector<uint32_t>& items) { return encode(items, 0); }

bool decode_fingerprint_blob(const void* data, size_t size, std::vector<uint32_t>* out) {
  if (data == nullptr || size == 0 || size > (1u << 24)) return false;
  return decode_compressed(static_cast<const uint8_t*>(data), size, out);
}

}  // namespace orvex::catalogue
