// The XML reader: the events and statuses of a table of documents, read both from text and from
// streams that deliver one or a few bytes at a time; truncated documents; callback failures;
// push-back of what follows the root; failure logging and the performance line; reference
// decoding.
#include "hdo/xrt_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "hdo/hdo_test_support.h"
#include "manager/quor_manager_testing.h"
#include "support/xrt_log.h"
#include "support/xrt_string.h"

namespace orvex::testing {
namespace {

// Checks the XML reader by writing down what it reports. The record() callback turns each event
// into a short string and appends it to a Recorder, and the tests compare that list and the
// returned status with expected values. Source feeds the same documents through a stream in small
// pieces, so tokens are cut at awkward places and the result must not change. Further tests cover
// callback and stream failures, log records and the started state of the package. The closing
// tests check reference decoding, both into a buffer the call allocates and into one the caller
// gives.
struct Recorder {
  std::vector<std::string> events;
  // When set, the callback fails with this status at that event (1-based).
  size_t fail_at = 0;
  // Handed back to the parser exactly as set, and used only when fail_at is not 0.
  uint32_t fail_status = 0;
};

// Ranges come with a length, so no terminating NUL is assumed. A null pointer prints as "<null>"
// to keep it apart from an empty range.
std::string range(const char* p, uint32_t n) { return p == nullptr ? "<null>" : std::string(p, n); }

// The first letter gives the kind of event. <a x="1">t</a> is written down as "S<a", "Ax=1", "Tt"
// and "Ea>", while an empty-element tag ends with "Ea/>".
Status record(XrtXmlEvent event, void* context, const char* first, uint32_t first_length,
              const char* second, uint32_t second_length) {
  auto* recorder = static_cast<Recorder*>(context);
  std::string text;
  switch (event) {
    case XrtXmlEvent::ELEMENT_START:
      text = "S" + range(first, first_length) + range(second, second_length);
      break;
    case XrtXmlEvent::ATTRIBUTE:
      text = "A" + range(first, first_length) + "=" + range(second, second_length);
      break;
    case XrtXmlEvent::TEXT:
      // A text event must have a null, empty second range. Anything else adds a "!", which no
      // expected string allows for; the "T!" in one table row is a text that is itself an
      // exclamation mark.
      text =
          "T" + range(first, first_length) + (second == nullptr && second_length == 0 ? "" : "!");
      break;
    case XrtXmlEvent::ELEMENT_END:
      text = "E" + range(first, first_length) + range(second, second_length);
      break;
  }
  // Stored before the failure check, so the event that fails is itself in the list: fail_at = 3
  // leaves three events.
  recorder->events.push_back(text);
  if (recorder->fail_at != 0 && recorder->events.size() == recorder->fail_at) {
    return recorder->fail_status;
  }
  return kOk;
}

// Texts keep their trailing blanks, so spaces add up: the text "x  " followed by an end tag reads
// "Tx   Ea>", two spaces from the text and one from the join.
std::string joined(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& event : events) {
    if (!out.empty()) out += " ";
    out += event;
  }
  return out;
}

// A stream source handing out at most `chunk` bytes per read.
struct Source {
  // Tests fill this struct by position, so the order of the fields matters.
  std::string bytes;
  size_t chunk = 1;
  // Moves on with each read, so a Source serves one pass only and the tests make a new one for
  // each stream.
  size_t position = 0;
  uint32_t fail_status = 0;  // returned once the bytes are used up, when set
};

// The end of the data is reported as success with a count of 0, unless fail_status is set.
Status read_source(void* context, void* destination, size_t size, size_t* out_count) {
  auto* source = static_cast<Source*>(context);
  size_t left = source->bytes.size() - source->position;
  // Fails only once all bytes are out. "<a><b>" in chunks of 2 gives three good reads, and the
  // fourth returns the failure.
  if (left == 0 && source->fail_status != 0) return source->fail_status;
  // The smallest of what the reader asks for, what is left and the chunk size, so neither the
  // destination nor the source is overrun.
  size_t count = std::min({size, left, source->chunk});
  std::memcpy(destination, source->bytes.data() + source->position, count);
  source->position += count;
  *out_count = count;
  return kOk;
}

struct XmlCase {
  const char* document;
  uint32_t status;
  // Compared with joined(). Failing rows list the events reported before the error, since those
  // have already reached the callback.
  const char* events;  // the events up to the end or the failure
};

// Both text and stream tests run these rows. Quotes depend on what comes before: right after a
// start tag they stay in one text, but after a comment x "q" gives two texts, x and q without its
// quotes. Names are compared with case, so </A> does not close <a>. "<!---->" is a complete
// comment, while "<!--->" is still open because its single dash before ">" does not close it.
const XmlCase kCases[] = {
    // Shapes that parse.
    {"<a/>", 0, "S<a Ea/>"},
    {"<?xml version=\"1.0\"?>\n<a x=\"1\" y=b>t</a>", 0, "S<a Ax=1 Ay=b Tt Ea>"},
    {"  <a>  x  </a>", 0, "S<a Tx   Ea>"},
    {"<a>   </a>", 0, "S<a Ea>"},
    {"<a x=\"\" ></a >", 0, "S<a Ax= Ea>"},
    {"<r><b>1</b><c/></r>trailing <<< garbage", 0, "S<r S<b T1 Eb> S<c Ec/> Er>"},
    {"<!-- before --><a/>", 0, "S<a Ea/>"},
    {"<?xml?><!-- c --> <a/>", 0, "S<a Ea/>"},
    {"<a><!-- c --></a>", 0, "S<a Ea>"},
    {"<a><!-- c -->x \"q\"</a>", 0, "S<a Tx Tq Ea>"},
    {"<a>&amp; &#65;</a>", 0, "S<a T&amp; &#65; Ea>"},
    {"<a>\x01\x7F \xC3\xA9</a>", 0, "S<a T\x01\x7F \xC3\xA9 Ea>"},
    {"<a>\"quoted\" 'apos'</a>", 0, "S<a T\"quoted\" 'apos' Ea>"},
    {"< a / >", kXmlSyntaxError, "S<a"},
    {"<a9_Z/>", 0, "S<a9_Z Ea9_Z/>"},
    {"<9/>", 0, "S<9 E9/>"},
    {"<a\n\tx\r=\"1\"/>", 0, "S<a Ax=1 Ea/>"},
    {"<a b=\"x > y\"/>", 0, "S<a Ab=x > y Ea/>"},
    // Content goes on after an empty-element tag as after any other greater-than.
    {"<a><b/>x, y </a>", 0, "S<a S<b Eb/> Tx, y  Ea>"},
    {"<a><b/>  \xC3\xA9<c/>!</a>", 0, "S<a S<b Eb/> T\xC3\xA9 S<c Ec/> T! Ea>"},
    // Syntax errors.
    {"x", kXmlSyntaxError, ""},
    {"   ", kXmlSyntaxError, ""},
    {"<?xm?><a/>", kXmlSyntaxError, ""},
    {"<?XML?><a/>", kXmlSyntaxError, ""},
    {"<?xml <a/>", kXmlSyntaxError, ""},
    {"<?xml ?x><a/>", kXmlSyntaxError, ""},
    {"<a x='1'/>", kXmlBadByte, "S<a"},
    {"<a></A>", kXmlSyntaxError, "S<a"},
    {"<a></b>", kXmlSyntaxError, "S<a"},
    {"<a><b></a></b>", kXmlSyntaxError, "S<a S<b"},
    {"<a>", kXmlSyntaxError, "S<a"},
    {"<a", kXmlSyntaxError, "S<a"},
    {"<", kXmlSyntaxError, ""},
    {"<>", kXmlSyntaxError, ""},
    {"<a>x</a", kXmlSyntaxError, "S<a Tx"},
    {"<a>x</", kXmlSyntaxError, "S<a Tx"},
    {"<a b></a>", kXmlSyntaxError, "S<a"},
    {"<a b=></a>", kXmlSyntaxError, "S<a"},
    {"<a =x/>", kXmlSyntaxError, "S<a"},
    {"<a/ >", kXmlSyntaxError, "S<a"},
    {"<a x=\"1/>", kXmlSyntaxError, "S<a"},
    {"<a><!-- c -->\"\"</a>", kXmlSyntaxError, "S<a"},
    {"<a \x01/>", kXmlBadByte, "S<a"},
    {"<\xC3\xA9/>", kXmlBadByte, ""},
    {"<a>x</a\xC3\xA9>", kXmlBadByte, "S<a Tx"},
    // Comments.
    {"<!x><a/>", kXmlBadMarkup, ""},
    {"<!", kXmlBadMarkup, ""},
    {"<!-x><a/>", kXmlSyntaxError, ""},
    {"<!-- open", kXmlOpenComment, ""},
    {"<a><!-- open -", kXmlOpenComment, "S<a"},
    {"<a><!-- a -- b --></a>", kXmlSyntaxError, "S<a"},
    {"<a><!----></a>", 0, "S<a Ea>"},
    {"<a><!---></a>", kXmlOpenComment, "S<a"},
};

// Makes failure messages readable: bytes outside printable ASCII are shown as \xNN, so \xC3
// appears as four plain characters.
std::string describe(const char* document) {
  std::string out;
  for (const char* p = document; *p != '\0'; ++p) {
    // Where char is signed, 0xC3 would be negative and print as FFFFFFC3; the cast keeps it at two
    // digits.
    auto c = static_cast<unsigned char>(*p);
    if (c < 32 || c >= 127) {
      // Four characters and the NUL need five bytes.
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Takes over the fixture's manager_, whose log records and masks several tests below use.
class XmlTest : public HdoTest {};

TEST_F(XmlTest, DocumentsFromText) {
  for (const XmlCase& c : kCases) {
    // A new one for each document, because events only pile up.
    Recorder recorder;
    Status status = xrt_xml_parse_string(c.document, record, &recorder);
    // Compared as hex text so that a mismatch prints status words in the form they are written in.
    EXPECT_EQ(hex(status.code()), hex(c.status)) << describe(c.document);
    EXPECT_EQ(joined(recorder.events), c.events) << describe(c.document);
  }
}

TEST_F(XmlTest, DocumentsFromStreamsInSmallChunks) {
  // One byte at a time cuts every longer token, 3 cuts at shifting places, and 64 is more than any
  // document in the table needs.
  for (size_t chunk : {1, 3, 64}) {
    for (const XmlCase& c : kCases) {
      Source source{c.document, chunk};
      XrtStream* stream = nullptr;
      // The stream is given a pointer to source, which therefore has to outlive it; the stream is
      // destroyed before the loop body ends.
      ASSERT_OK(xrt_stream_create(read_source, &source, 0, &stream));
      Recorder recorder;
      Status status = xrt_xml_parse_stream(stream, record, &recorder);
      EXPECT_EQ(hex(status.code()), hex(c.status)) << describe(c.document) << " chunk " << chunk;
      EXPECT_EQ(joined(recorder.events), c.events) << describe(c.document) << " chunk " << chunk;
      EXPECT_OK(xrt_stream_destroy(stream));
    }
  }
}

// Names, values and texts of 300 to 10000 bytes arrive 7 bytes at a time, so each one spans many
// reads and must still be reported as a single event.
TEST_F(XmlTest, LongTokensSurviveBufferRefills) {
  std::string text(10000, 'x');
  std::string name(300, 'n');
  std::string value(5000, 'v');
  std::string document =
      "<" + name + " a=\"" + value + "\" b=\"2\"><c>" + text + "</c></" + name + ">";
  Source source{document, 7};
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create(read_source, &source, 0, &stream));
  Recorder recorder;
  ASSERT_OK(xrt_xml_parse_stream(stream, record, &recorder));
  std::vector<std::string> expected = {"S<" + name, "Aa=" + value, "Ab=2",          "S<c",
                                       "T" + text,  "Ec>",         "E" + name + ">"};
  EXPECT_EQ(recorder.events, expected);
  EXPECT_OK(xrt_stream_destroy(stream));
}

// The end event of an empty element repeats a name that was read 200 attributes earlier, long
// before the current bytes, so the reader has to keep it.
TEST_F(XmlTest, EmptyElementKeepsItsNameAcrossRefills) {
  std::string attributes;
  for (int i = 0; i < 200; ++i) attributes += " k" + std::to_string(i) + "=\"value\"";
  std::string document = "<r><element" + attributes + "/></r>";
  Source source{document, 5};
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create(read_source, &source, 0, &stream));
  Recorder recorder;
  ASSERT_OK(xrt_xml_parse_stream(stream, record, &recorder));
  // Two start events, 200 attributes and two end events make 204. Attributes therefore take
  // indexes 2 to 201, and the end of the inner element is at 202.
  ASSERT_EQ(recorder.events.size(), 204u);
  EXPECT_EQ(recorder.events[1], "S<element");
  EXPECT_EQ(recorder.events[2], "Ak0=value");
  EXPECT_EQ(recorder.events[201], "Ak199=value");
  EXPECT_EQ(recorder.events[202], "Eelement/>");
  EXPECT_OK(xrt_stream_destroy(stream));
}

TEST_F(XmlTest, BytesAfterTheRootArePushedBack) {
  Source source{"<a>x</a> rest of the stream", 4};
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create(read_source, &source, 0, &stream));
  Recorder recorder;
  // The parse stops at the root's end tag. Whatever the reader had taken beyond it must be
  // readable from the stream again, leading space included.
  ASSERT_OK(xrt_xml_parse_stream(stream, record, &recorder));
  std::string rest;
  char buffer[64];
  size_t count = 0;
  // A successful read with a count of 0 is the end of the stream, so both conditions are needed to
  // leave the loop.
  while (xrt_stream_read(stream, buffer, sizeof(buffer), &count).ok() && count > 0) {
    rest.append(buffer, count);
  }
  EXPECT_EQ(rest, " rest of the stream");
  EXPECT_OK(xrt_stream_destroy(stream));
}

TEST_F(XmlTest, StreamFailureIsPassedOn) {
  Source source{"<a><b>", 2, 0, 0x90990042u};
  XrtStream* stream = nullptr;
  ASSERT_OK(xrt_stream_create(read_source, &source, 0, &stream));
  Recorder recorder;
  // The document is also cut short, but the source's own status must come back instead of a syntax
  // error.
  EXPECT_STATUS(xrt_xml_parse_stream(stream, record, &recorder), 0x90990042u);
  EXPECT_OK(xrt_stream_destroy(stream));
}

TEST_F(XmlTest, EveryTruncationOfADocumentFails) {
  const std::string document =
      "<?xml version=\"1.0\"?><FILEINFO_LIST><FILEINFO IDENT=\"1\"><TITLE>A &amp; B</TITLE>"
      "<!-- note --><EMPTY/></FILEINFO></FILEINFO_LIST>";
  // Starts at 1 because an empty text is refused as an argument, and stops one byte short because
  // only the final ">" completes the root.
  for (size_t length = 1; length < document.size(); ++length) {
    std::string prefix = document.substr(0, length);
    Recorder recorder;
    Status status = xrt_xml_parse_string(prefix.c_str(), record, &recorder);
    EXPECT_TRUE(status.failed()) << prefix;
    // The same bytes from a stream fail alike.
    Source source{prefix, 3};
    XrtStream* stream = nullptr;
    ASSERT_OK(xrt_stream_create(read_source, &source, 0, &stream));
    Recorder streamed;
    // Status and events must match the text form for each prefix, wherever the cut falls in a tag,
    // comment or reference.
    EXPECT_STATUS(xrt_xml_parse_stream(stream, record, &streamed), status.code()) << prefix;
    EXPECT_EQ(streamed.events, recorder.events) << prefix;
    EXPECT_OK(xrt_stream_destroy(stream));
  }
  Recorder recorder;
  // The whole document parses, which shows that the failures above come from the cuts alone.
  EXPECT_OK(xrt_xml_parse_string(document.c_str(), record, &recorder));
}

TEST_F(XmlTest, DeepNestingNeedsNoRecursion) {
  constexpr int kDepth = 100000;
  std::string document;
  for (int i = 0; i < kDepth; ++i) document += "<e>";
  for (int i = 0; i < kDepth; ++i) document += "</e>";
  Recorder recorder;
  ASSERT_OK(xrt_xml_parse_string(document.c_str(), record, &recorder));
  // One start and one end event for each of the 100000 elements.
  EXPECT_EQ(recorder.events.size(), 2u * kDepth);
  // One end tag short: the document ends inside an element.
  document.resize(document.size() - 4);
  // The recorder still holds the events of the first parse, so only the status is checked here.
  EXPECT_STATUS(xrt_xml_parse_string(document.c_str(), record, &recorder), kXmlSyntaxError);
}

TEST_F(XmlTest, CallbackFailureStopsTheParseUnchangedAndUnlogged) {
  Recorder recorder;
  // The third event is the attribute y, so neither z nor the end of the element is reported.
  recorder.fail_at = 3;
  recorder.fail_status = 0x10990003u;  // any non-zero status stops, even a non-failure
  manager_.clear_logs();
  EXPECT_STATUS(xrt_xml_parse_string("<a x=\"1\" y=\"2\" z=\"3\"/>", record, &recorder),
                0x10990003u);
  EXPECT_EQ(recorder.events.size(), 3u);
  // Needed because the count runs over all stored events: with three already in the list, it would
  // never equal 1 again.
  recorder = Recorder{};
  recorder.fail_at = 1;
  recorder.fail_status = 0x90990001u;
  EXPECT_STATUS(xrt_xml_parse_string("<a/>", record, &recorder), 0x90990001u);
  // The status belongs to the callback, so the glue must not log it as a parse error; records from
  // other units are allowed.
  for (const LogRecord& log : manager_.logs()) EXPECT_NE(log.unit, "xrt_xml_glue");
}

TEST_F(XmlTest, ArgumentsAreChecked) {
  Recorder recorder;
  EXPECT_STATUS(xrt_xml_parse_string(nullptr, record, &recorder), kXmlInvalidArg);
  EXPECT_STATUS(xrt_xml_parse_string("", record, &recorder), kXmlInvalidArg);
  EXPECT_STATUS(xrt_xml_parse_string("<a/>", nullptr, &recorder), kXmlInvalidArg);
  EXPECT_STATUS(xrt_xml_parse_stream(nullptr, record, &recorder), kXmlInvalidArg);
  // Each refused call has to return before the callback runs.
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(XmlTest, FailuresAreLoggedOnceByTheGlue) {
  Recorder recorder;
  manager_.clear_logs();
  EXPECT_STATUS(xrt_xml_parse_string("<a></b>", record, &recorder), kXmlSyntaxError);
  int errors = 0;
  for (const LogRecord& log : manager_.logs()) {
    // Records of other levels are skipped, as only errors are counted here.
    if (log.level != kLogError) continue;
    ++errors;
    EXPECT_EQ(log.unit, "xrt_xml_glue");
    EXPECT_STATUS(log.package_word, kXmlSyntaxError);
  }
  // Exactly one: this catches a failure that goes unlogged as well as one logged at several levels
  // of the call.
  EXPECT_EQ(errors, 1);
}

TEST_F(XmlTest, PerformanceLineWhenEnabled) {
  const char* document = "<a>x</a>";
  // With all masks at 0 a successful parse writes nothing, which is the baseline for the second
  // half.
  manager_.set_all_masks(0);
  manager_.clear_logs();
  Recorder recorder;
  ASSERT_OK(xrt_xml_parse_string(document, record, &recorder));
  EXPECT_TRUE(manager_.logs().empty());

  manager_.set_mask(0x35, 0x08);
  ASSERT_OK(xrt_xml_parse_string(document, record, &recorder));
  // A failed parse writes the performance line too, but no error record under this mask, so two
  // parses give two records.
  EXPECT_STATUS(xrt_xml_parse_string("<a>", record, &recorder), kXmlSyntaxError);
  std::vector<LogRecord> logs = manager_.logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].level, kLogTrace);
  EXPECT_EQ(logs[0].package_word, 0x35u << 16);
  EXPECT_EQ(logs[0].format, "%s|%10llu|%s|%u|0x%08X|%s");
  // The first number differs from run to run, so only its shape is matched. The 8 is the length of
  // "<a>x</a>", followed by the status.
  EXPECT_TRUE(std::regex_match(logs[0].message,
                               std::regex(R"(CNT\| *\d{1,10}\|xml parse str\|8\|0x00000000\|)")))
      << logs[0].message;
  // Here the length is 3, for "<a>", and the status is that of the failed parse.
  EXPECT_TRUE(std::regex_match(logs[1].message,
                               std::regex(R"(CNT\| *\d+\|xml parse str\|3\|0x900C0120\|)")))
      << logs[1].message;
}

// Uses a plain TEST because the package must begin stopped. The same valid document is refused
// before the start and accepted after it, and a second shutdown reports that nothing is running.
TEST(XmlPackageTest, StoppedPackageRefusesToParse) {
  TestManager manager;
  Recorder recorder;
  EXPECT_STATUS(xrt_xml_parse_string("<a/>", record, &recorder), kXmlNotStarted);
  ASSERT_OK(xrt_xml_initialize());
  EXPECT_OK(xrt_xml_parse_string("<a/>", record, &recorder));
  EXPECT_OK(xrt_xml_shutdown());
  EXPECT_STATUS(xrt_xml_shutdown(), kPackageNotStarted);
}

// ---------------------------------------------------------------------------------------------
// Decoding

struct DecodeCase {
  std::string raw;
  std::string decoded;
};

// Unknown or unfinished references stay as written. Numbers wrap at 32 bits: 4294967361 is
// 4294967296 + 65 and gives "A". Values up to 0x7FFFFFFF are encoded in as many as six bytes, and
// 0x80000000 yields no bytes at all. In "&&amp;&" only the middle part is a reference, so three
// ampersands come out.
const DecodeCase kDecodeCases[] = {
    {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
    {"a &amp;&amp; b", "a && b"},
    {"&#65;&#x41;&#x4a;&#x4A;", "AAJJ"},
    {"&#X41;", "&#X41;"},  // only a lower-case x
    {"&#;&#x;&#65&#x41 &#-1;", "&#;&#x;&#65&#x41 &#-1;"},
    {"&foo; &LT; &amp", "&foo; &LT; &amp"},
    {"&#1;", "\x01"},
    {"&#233;", "\xC3\xA9"},
    {"&#x20AC;", "\xE2\x82\xAC"},
    {"&#x10000;", "\xF0\x90\x80\x80"},
    {"&#x1FFFFF;", "\xF7\xBF\xBF\xBF"},
    {"&#x200000;", "\xF8\x88\x80\x80\x80"},
    {"&#x4000000;", "\xFC\x84\x80\x80\x80\x80"},
    {"&#x7FFFFFFF;", "\xFD\xBF\xBF\xBF\xBF\xBF"},
    {"<&#x80000000;>", "<>"},
    {"&#4294967361;", "A"},  // 32-bit wrap to 65
    {"&#0000065;", "A"},
    {"no references at all", "no references at all"},
    {"&&amp;&", "&&&"},
};

TEST_F(XmlTest, DecodeTable) {
  for (const DecodeCase& c : kDecodeCases) {
    char* buffer = nullptr;
    // Capacity 0 asks the call to allocate; it comes back as the decoded length.
    uint32_t capacity = 0;
    ASSERT_OK(xrt_xml_decode(c.raw.data(), static_cast<uint32_t>(c.raw.size()), &buffer, &capacity))
        << c.raw;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, capacity), c.decoded) << c.raw;
    // The NUL sits just past the reported length and is not counted in it.
    EXPECT_EQ(buffer[capacity], '\0') << c.raw;
    // A reference is at least as long as the bytes it turns into, so decoding does not grow the
    // text.
    EXPECT_LE(capacity, c.raw.size());
    xrt_string_free(buffer);
  }
}

TEST_F(XmlTest, DecodeOnlyReadsTheGivenLength) {
  const char* text = "&amp;&#65;";
  char* buffer = nullptr;
  uint32_t capacity = 0;
  // Three bytes cover "&am", which is no complete reference and is copied as it stands.
  ASSERT_OK(xrt_xml_decode(text, 3, &buffer, &capacity));
  EXPECT_EQ(std::string(buffer, capacity), "&am");
  xrt_string_free(buffer);
  // Back to 0 to ask for a new buffer; left at 3 it would state the size of a given one.
  capacity = 0;
  // Nine of the ten bytes leave out the last semicolon, so "&amp;" is decoded and "&#65" is not.
  ASSERT_OK(xrt_xml_decode(text, 9, &buffer, &capacity));
  EXPECT_EQ(std::string(buffer, capacity), "&&#65");
  xrt_string_free(buffer);
}

TEST_F(XmlTest, DecodeIntoAGivenBufferNeverWritesPastIt) {
  struct Case {
    const char* raw;
    uint32_t capacity;
    std::string written;  // the bytes written, NUL included when it fitted
  };
  // Running out of room is not an error. "abcdef" into 3 bytes fills them and leaves no space for
  // a NUL. The three-byte character of &#x20AC; does not fit into 2, so only a NUL is written and
  // the x after it is dropped. The strings with an explicit length keep their NUL bytes in the
  // comparison.
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abcdef", 7, std::string("abcdef\0", 7)},
      {"&amp;x", 3, std::string("&x\0", 3)},
      {"&#x20AC;x", 2, std::string("\0", 1)},  // a character that does not fit is not split
      {"a&#233;", 2, "a"},
      {"&#0;", 2, std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The filler shows up any write at or beyond the capacity, which is at most 7 here and so
    // stays inside the array.
    std::memset(buffer, '#', sizeof(buffer));
    char* target = buffer;
    uint32_t capacity = c.capacity;
    ASSERT_OK(xrt_xml_decode(c.raw, static_cast<uint32_t>(std::strlen(c.raw)), &target, &capacity));
    // A given buffer is filled in place and not replaced by an allocated one.
    EXPECT_EQ(target, buffer);
    EXPECT_EQ(std::string(buffer, c.written.size()), c.written) << c.raw;
    EXPECT_EQ(buffer[c.capacity], '#') << c.raw;
    EXPECT_LE(capacity, c.capacity);
  }
}

TEST_F(XmlTest, DecodeEdgeArguments) {
  char* buffer = reinterpret_cast<char*>(0x1);
  uint32_t capacity = 0;
  // A null text or a length of 0 succeeds without touching the output, even though the pointer is
  // only a marker.
  EXPECT_OK(xrt_xml_decode(nullptr, 4, &buffer, &capacity));
  EXPECT_OK(xrt_xml_decode("abc", 0, &buffer, &capacity));
  EXPECT_EQ(buffer, reinterpret_cast<char*>(0x1));
  EXPECT_STATUS(xrt_xml_decode("abc", 3, nullptr, &capacity), kXmlInvalidArg);
  EXPECT_STATUS(xrt_xml_decode("abc", 3, &buffer, nullptr), kXmlInvalidArg);
  buffer = nullptr;
  capacity = 5;
  // A capacity without a buffer contradicts itself and is refused.
  EXPECT_STATUS(xrt_xml_decode("abc", 3, &buffer, &capacity), kXmlInvalidArg);
  capacity = 0;
  // Clears the count first, so that 1 means the very next allocation.
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(1);
  EXPECT_STATUS(xrt_xml_decode("abc", 3, &buffer, &capacity), kXmlNoMemory);
  // Ends the injection so that later allocations work normally.
  quor_manager_testing_alloc_reset();
  // The failed call must leave both outputs as they were, so there is nothing to free.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(capacity, 0u);
}

}  // namespace
}  // namespace orvex::testing
