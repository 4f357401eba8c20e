// The XML reader: tokenizer, document and element grammar, and reference decoding.
//
// Offsets inside the reader are absolute positions in the document, so that tokens saved by the
// grammar stay valid when a stream reader discards the bytes in front of its buffer. In text mode
// the buffer is the caller's text; in stream mode the reader owns it.
#include <cstring>

#include "hdo/xrt_xml.h"
#include "support/xrt_error.h"
#include "support/xrt_mem.h"

namespace orvex {
namespace xml_detail {

namespace {

constexpr size_t kNoOffset = SIZE_MAX;
constexpr size_t kStreamInitialCapacity = 64;

// Token types.
constexpr uint32_t kTokenEnd = 1;         // end of input
constexpr uint32_t kTokenOpen = 2;        // "<" opening a start tag
constexpr uint32_t kTokenClose = 3;       // ">"
constexpr uint32_t kTokenEndOpen = 4;     // "</"
constexpr uint32_t kTokenEquals = 5;      // "="
constexpr uint32_t kTokenText = 6;        // a name, a quoted value (without quotes) or a text run
constexpr uint32_t kTokenSlash = 7;       // "/" not followed by ">"
constexpr uint32_t kTokenEmptyClose = 8;  // "/>"

struct Token {
  uint32_t type = kTokenEnd;
  size_t start = kNoOffset;
  size_t length = 0;
};

bool is_space(unsigned char c) { return (c >= 9 && c <= 13) || c == 32; }

bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class Reader {
 public:
  Reader(const char* text, size_t length) : buffer_(text), filled_(length), end_of_input_(true) {}
  explicit Reader(XrtStream* stream) : stream_(stream) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { mem_free(owned_); }

  [[nodiscard]] const char* at(size_t offset) const { return buffer_ + (offset - base_); }

  // Skips leading white space and the optional XML declaration; leaves the position on the
  // less-than that opens the root element.
  Status read_prolog();
  // Reads one token into *out; the previous token is kept as the one before it.
  Status next(Token* out);

  // Keeps the bytes from offset on in the buffer (the name and attributes of an open start tag).
  void pin(size_t offset) { pin_ = offset; }
  void unpin() { pin_ = kNoOffset; }

  // Stream mode: hands the bytes read past the position back to the stream.
  Status push_back_rest();

 private:
  [[nodiscard]] unsigned char byte(size_t offset) const {
    return static_cast<unsigned char>(buffer_[offset - base_]);
  }
  // Makes the byte at position_ + ahead available; *out_have is false at the end of input.
  Status available(size_t ahead, bool* out_have) {
    while (position_ + ahead >= filled_) {
      if (end_of_input_) {
        *out_have = false;
        return kOk;
      }
      ORVEX_TRY(refill());
    }
    *out_have = true;
    return kOk;
  }
  Status refill();
  Status skip_space(bool* out_have);
  Status skip_comment();
  void finish(Token* out, uint32_t type, size_t start, size_t length) {
    out->type = type;
    out->start = start;
    out->length = length;
    last_ = *out;
  }

  const char* buffer_ = nullptr;
  char* owned_ = nullptr;
  size_t capacity_ = 0;
  size_t base_ = 0;      // absolute offset of buffer_[0]
  size_t filled_ = 0;    // absolute end of the bytes in the buffer
  size_t position_ = 0;  // absolute read position
  bool in_content_ = false;
  bool end_of_input_ = false;
  Token last_;
  Token previous_;
  size_t scan_start_ = kNoOffset;  // start of the token being read
  size_t pin_ = kNoOffset;
  XrtStream* stream_ = nullptr;
};

Status Reader::refill() {
  // Oldest byte still needed: the token before the last one, the last one, the pinned start tag
  // and the token being read.
  size_t keep = position_;
  for (size_t offset : {previous_.start, last_.start, pin_, scan_start_}) {
    if (offset < keep) keep = offset;
  }
  if (keep > base_) {
    std::memmove(owned_, owned_ + (keep - base_), filled_ - keep);
    base_ = keep;
  }
  size_t used = filled_ - base_;
  if (used == capacity_) {
    size_t grown = capacity_ == 0 ? kStreamInitialCapacity : capacity_ * 2;
    // Tokens are passed with 32-bit lengths: the buffer never exceeds that.
    if (grown > UINT32_MAX) return kXmlNoMemory;
    char* bigger = static_cast<char*>(mem_realloc(owned_, grown));
    if (bigger == nullptr) return kXmlNoMemory;
    owned_ = bigger;
    capacity_ = grown;
    buffer_ = owned_;
  }
  size_t count = 0;
  Status status = xrt_stream_read(stream_, owned_ + used, capacity_ - used, &count);
  if (status.is_end_of_data()) {
    end_of_input_ = true;
    return kOk;
  }
  if (status.failed()) return status;
  if (count == 0) {
    end_of_input_ = true;
  } else {
    filled_ += count;
  }
  return kOk;
}

Status Reader::skip_space(bool* out_have) {
  for (;;) {
    scan_start_ = position_;
    ORVEX_TRY(available(0, out_have));
    if (!*out_have || !is_space(byte(position_))) return kOk;
    ++position_;
  }
}

// Called after "<!--": skips to "-->"; "--" not followed by ">" is a syntax error.
Status Reader::skip_comment() {
  bool have = false;
  for (;;) {
    scan_start_ = position_;
    ORVEX_TRY(available(0, &have));
    if (!have) return kXmlOpenComment;
    if (byte(position_) == '-') {
      ORVEX_TRY(available(1, &have));
      if (!have) return kXmlOpenComment;
      if (byte(position_ + 1) == '-') {
        ORVEX_TRY(available(2, &have));
        if (!have) return kXmlOpenComment;
        if (byte(position_ + 2) != '>') return kXmlSyntaxError;
        position_ += 3;
        return kOk;
      }
    }
    ++position_;
  }
}

Status Reader::read_prolog() {
  bool have = false;
  ORVEX_TRY(skip_space(&have));
  if (!have || byte(position_) != '<') return kXmlSyntaxError;
  ORVEX_TRY(available(1, &have));
  if (!have || byte(position_ + 1) != '?') return kOk;
  static constexpr char kXml[] = "xml";
  for (size_t i = 0; i < 3; ++i) {
    ORVEX_TRY(available(2 + i, &have));
    if (!have || byte(position_ + 2 + i) != static_cast<unsigned char>(kXml[i])) {
      return kXmlSyntaxError;
    }
  }
  position_ += 5;
  for (;;) {
    scan_start_ = position_;
    ORVEX_TRY(available(0, &have));
    if (!have) return kXmlSyntaxError;
    if (byte(position_) == '?') break;
    ++position_;
  }
  ORVEX_TRY(available(1, &have));
  if (!have || byte(position_ + 1) != '>') return kXmlSyntaxError;
  position_ += 2;
  return kOk;
}

Status Reader::next(Token* out) {
  previous_ = last_;
  bool have = false;
  for (;;) {
    if (in_content_) {
      ORVEX_TRY(skip_space(&have));
      if (!have) {
        finish(out, kTokenEnd, position_, 0);
        return kOk;
      }
      if (byte(position_) != '<') {
        // A text run up to the next less-than: leading white space is dropped, trailing kept.
        size_t start = position_;
        ++position_;
        for (;;) {
          ORVEX_TRY(available(0, &have));
          if (!have || byte(position_) == '<') break;
          ++position_;
        }
        finish(out, kTokenText, start, position_ - start);
        return kOk;
      }
      in_content_ = false;
    }

    ORVEX_TRY(skip_space(&have));
    if (!have) {
      finish(out, kTokenEnd, position_, 0);
      return kOk;
    }
    size_t start = position_;
    unsigned char c = byte(position_);
    switch (c) {
      case '<':
        ORVEX_TRY(available(1, &have));
        if (have && byte(position_ + 1) == '!') {
          ORVEX_TRY(available(2, &have));
          if (!have || byte(position_ + 2) != '-') return kXmlBadMarkup;
          ORVEX_TRY(available(3, &have));
          if (!have || byte(position_ + 3) != '-') return kXmlSyntaxError;
          position_ += 4;
          ORVEX_TRY(skip_comment());
          continue;  // between tokens again, not in content
        }
        if (have && byte(position_ + 1) == '/') {
          position_ += 2;
          finish(out, kTokenEndOpen, start, 2);
          return kOk;
        }
        position_ += 1;
        finish(out, kTokenOpen, start, 1);
        return kOk;
      case '"': {
        // A quoted value runs to the next double quote; there is no escape mechanism.
        ++position_;
        size_t value_start = position_;
        for (;;) {
          ORVEX_TRY(available(0, &have));
          if (!have) {
            finish(out, kTokenEnd, position_, 0);
            return kOk;
          }
          if (byte(position_) == '"') break;
          ++position_;
        }
        size_t value_length = position_ - value_start;
        ++position_;
        finish(out, kTokenText, value_start, value_length);
        return kOk;
      }
      case '/':
        ORVEX_TRY(available(1, &have));
        if (have && byte(position_ + 1) == '>') {
          position_ += 2;
          // The content of the enclosing element goes on, as after any other greater-than.
          in_content_ = true;
          finish(out, kTokenEmptyClose, start, 2);
          return kOk;
        }
        position_ += 1;
        finish(out, kTokenSlash, start, 1);
        return kOk;
      case '=':
        position_ += 1;
        finish(out, kTokenEquals, start, 1);
        return kOk;
      case '>':
        position_ += 1;
        in_content_ = true;
        finish(out, kTokenClose, start, 1);
        return kOk;
      default:
        if (!is_name_char(c)) return kXmlBadByte;
        ++position_;
        for (;;) {
          ORVEX_TRY(available(0, &have));
          if (!have || !is_name_char(byte(position_))) break;
          ++position_;
        }
        finish(out, kTokenText, start, position_ - start);
        return kOk;
    }
  }
}

Status Reader::push_back_rest() {
  if (stream_ == nullptr || filled_ <= position_) return kOk;
  return xrt_stream_unread(stream_, at(position_), filled_ - position_);
}

// Hashes of the open elements above the current one.
class HashStack {
 public:
  HashStack() = default;
  HashStack(const HashStack&) = delete;
  HashStack& operator=(const HashStack&) = delete;
  ~HashStack() { mem_free(items_); }

  Status push(uint32_t hash) {
    if (count_ == capacity_) {
      size_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
      auto* bigger = static_cast<uint32_t*>(mem_realloc(items_, grown * sizeof(uint32_t)));
      if (bigger == nullptr) return kXmlNoMemory;
      items_ = bigger;
      capacity_ = grown;
    }
    items_[count_++] = hash;
    return kOk;
  }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  uint32_t pop() { return items_[--count_]; }

 private:
  uint32_t* items_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

class Grammar {
 public:
  Grammar(Reader* reader, XrtXmlCallback callback, void* context)
      : reader_(reader), callback_(callback), context_(context) {}

  Status read_document();
  [[nodiscard]] bool callback_failed() const { return callback_failed_; }

 private:
  Status emit(XrtXmlEvent event, const Token& first, const Token* second) {
    Status status =
        callback_(event, context_, reader_->at(first.start), static_cast<uint32_t>(first.length),
                  second != nullptr ? reader_->at(second->start) : nullptr,
                  second != nullptr ? static_cast<uint32_t>(second->length) : 0u);
    if (!status.ok()) callback_failed_ = true;
    return status;
  }
  [[nodiscard]] uint32_t hash_of(const Token& token) const {
    return name_hash(reader_->at(token.start), token.length);
  }

  Reader* reader_;
  XrtXmlCallback callback_;
  void* context_;
  bool callback_failed_ = false;
};

Status Grammar::read_document() {
  ORVEX_TRY(reader_->read_prolog());
  HashStack open;
  Token token;
  ORVEX_TRY(reader_->next(&token));
  if (token.type != kTokenOpen) return kXmlSyntaxError;
  for (;;) {
    // Start tag: token is its "<".
    Token open_token = token;
    Token name;
    ORVEX_TRY(reader_->next(&name));
    if (name.type != kTokenText || name.length == 0) return kXmlSyntaxError;
    uint32_t hash = hash_of(name);
    reader_->pin(name.start);
    ORVEX_TRY(emit(XrtXmlEvent::ELEMENT_START, open_token, &name));

    bool empty_element = false;
    for (;;) {
      ORVEX_TRY(reader_->next(&token));
      if (token.type == kTokenClose) break;
      if (token.type == kTokenEmptyClose) {
        ORVEX_TRY(emit(XrtXmlEvent::ELEMENT_END, name, &token));
        empty_element = true;
        break;
      }
      if (token.type != kTokenText || token.length == 0) return kXmlSyntaxError;
      Token attribute = token;
      ORVEX_TRY(reader_->next(&token));
      if (token.type != kTokenEquals) return kXmlSyntaxError;
      ORVEX_TRY(reader_->next(&token));
      if (token.type != kTokenText) return kXmlSyntaxError;
      ORVEX_TRY(emit(XrtXmlEvent::ATTRIBUTE, attribute, &token));
    }
    reader_->unpin();

    // Content of the current element, and of each parent as its children end.
    bool descend = false;
    while (!descend) {
      if (empty_element) {
        empty_element = false;
      } else {
        for (;;) {
          ORVEX_TRY(reader_->next(&token));
          if (token.type == kTokenText) {
            if (token.length == 0) return kXmlSyntaxError;
            ORVEX_TRY(emit(XrtXmlEvent::TEXT, token, nullptr));
            continue;
          }
          break;
        }
        if (token.type == kTokenOpen) {
          ORVEX_TRY(open.push(hash));
          descend = true;
          break;
        }
        if (token.type != kTokenEndOpen) return kXmlSyntaxError;
        Token end_name;
        ORVEX_TRY(reader_->next(&end_name));
        if (end_name.type != kTokenText || end_name.length == 0 || hash_of(end_name) != hash) {
          return kXmlSyntaxError;
        }
        ORVEX_TRY(reader_->next(&token));
        if (token.type != kTokenClose) return kXmlSyntaxError;
        ORVEX_TRY(emit(XrtXmlEvent::ELEMENT_END, end_name, &token));
      }
      // The current element has ended.
      if (open.empty()) return kOk;  // the root: nothing after it is read
      hash = open.pop();
    }
  }
}

#undef XML_TRY

}  // namespace

uint32_t name_hash(const char* name, size_t length) {
  uint32_t hash = 0;
  for (size_t i = 0; i < length; ++i) {
    hash = hash * 0x1003Fu + static_cast<unsigned char>(name[i]);
  }
  return hash;
}

Status read_text(const char* text, size_t length, XrtXmlCallback callback, void* context,
                 bool* out_callback_failed) {
  *out_callback_failed = false;
  // Token lengths are passed as 32-bit values.
  if (length > UINT32_MAX) return kXmlInvalidArg;
  Reader reader(text, length);
  Grammar grammar(&reader, callback, context);
  Status status = grammar.read_document();
  *out_callback_failed = grammar.callback_failed();
  return status;
}

Status read_stream(XrtStream* stream, XrtXmlCallback callback, void* context,
                   bool* out_callback_failed) {
  *out_callback_failed = false;
  Reader reader(stream);
  Grammar grammar(&reader, callback, context);
  Status status = grammar.read_document();
  *out_callback_failed = grammar.callback_failed();
  if (status.ok()) status = reader.push_back_rest();
  return status;
}

}  // namespace xml_detail

namespace {

// Writes the classic UTF-8 form (1 to 6 bytes) of value into out; returns its length, 0 for
// values of 0x80000000 and above.
unsigned encode_classic_utf8(uint32_t value, unsigned char* out) {
  unsigned length;
  unsigned char lead;
  if (value < 0x80u) {
    out[0] = static_cast<unsigned char>(value);
    return 1;
  }
  if (value < 0x800u) {
    length = 2;
    lead = 0xC0u;
  } else if (value < 0x10000u) {
    length = 3;
    lead = 0xE0u;
  } else if (value < 0x200000u) {
    length = 4;
    lead = 0xF0u;
  } else if (value < 0x4000000u) {
    length = 5;
    lead = 0xF8u;
  } else if (value < 0x80000000u) {
    length = 6;
    lead = 0xFCu;
  } else {
    return 0;
  }
  for (unsigned i = length - 1; i > 0; --i) {
    out[i] = static_cast<unsigned char>(0x80u | (value & 0x3Fu));
    value >>= 6;
  }
  out[0] = static_cast<unsigned char>(lead | value);
  return length;
}

int digit_value(unsigned char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Entity {
  const char* text;
  uint32_t length;
  char replacement;
};
constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'},
};

// Decodes text into out (capacity bytes); returns the number of bytes written. Stops before a
// character that does not fit.
size_t decode_into(const char* text, uint32_t length, char* out, size_t capacity) {
  size_t written = 0;
  uint32_t i = 0;
  auto put = [&](const void* bytes, size_t count) {
    if (capacity - written < count) return false;
    std::memcpy(out + written, bytes, count);
    written += count;
    return true;
  };
  while (i < length) {
    char c = text[i];
    if (c != '&') {
      if (!put(&c, 1)) break;
      ++i;
      continue;
    }
    const Entity* entity = nullptr;
    for (const Entity& candidate : kEntities) {
      if (length - i >= candidate.length &&
          std::memcmp(text + i, candidate.text, candidate.length) == 0) {
        entity = &candidate;
        break;
      }
    }
    if (entity != nullptr) {
      if (!put(&entity->replacement, 1)) break;
      i += entity->length;
      continue;
    }
    // "&#" digits ";" or "&#x" hexadecimal digits ";".
    if (length - i >= 4 && text[i + 1] == '#') {
      uint32_t j = i + 2;
      bool hex = text[j] == 'x';
      if (hex) ++j;
      uint32_t value = 0;
      uint32_t digits = 0;
      while (j < length) {
        int digit = digit_value(static_cast<unsigned char>(text[j]), hex);
        if (digit < 0) break;
        value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
        ++digits;
        ++j;
      }
      if (digits > 0 && j < length && text[j] == ';') {
        unsigned char encoded[6];
        unsigned count = encode_classic_utf8(value, encoded);
        if (!put(encoded, count)) break;
        i = j + 1;
        continue;
      }
    }
    if (!put(&c, 1)) break;
    ++i;
  }
  return written;
}

}  // namespace

Status xrt_xml_decode(const char* text, uint32_t length, char** inout_buffer,
                      uint32_t* inout_capacity) {
  if (text == nullptr || length == 0) return kOk;
  if (inout_buffer == nullptr || inout_capacity == nullptr) return kXmlInvalidArg;
  char* out = nullptr;
  size_t capacity = 0;
  bool allocated = false;
  if (*inout_capacity == 0) {
    capacity = static_cast<size_t>(length) + 1;
    out = static_cast<char*>(mem_alloc(capacity));
    if (out == nullptr) return kXmlNoMemory;
    allocated = true;
  } else {
    out = *inout_buffer;
    if (out == nullptr) return kXmlInvalidArg;
    capacity = *inout_capacity;
  }
  size_t written = decode_into(text, length, out, capacity);
  if (written < capacity) out[written] = '\0';
  if (allocated) *inout_buffer = out;
  *inout_capacity = static_cast<uint32_t>(written);
  return kOk;
}

}  // namespace orvex
