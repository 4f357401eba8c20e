// The FileInfo XML exchange: the exact lines of the written document, escaping in content and in
// the IDENT attribute, the text handed out through the handle manager, reading documents with any
// root, the alternative element names in any letter case, skipped elements and the count, round
// trips of every written field, bad input, a running query, large and deeply nested documents,
// and both exports under allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/status_test.h"
#include "fileinfo/fileinfo_test_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "hdo/xrt_xml.h"
#include "query/vrel_threads.h"

namespace orvex::testing {
namespace {

constexpr const char* kFileName = QUOR_VREL_FILEINFO_VALUE_FILENAME;
constexpr const char* kAlbumArtist = QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST;
constexpr const char* kAlbumTitle = QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE;
constexpr const char* kTrackArtist = QUOR_VREL_FILEINFO_VALUE_TRACKARTIST;
constexpr const char* kTrackTitle = QUOR_VREL_FILEINFO_VALUE_TRACKTITLE;
constexpr const char* kTrackNumber = QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER;
constexpr const char* kDiscNumber = QUOR_VREL_FILEINFO_VALUE_DISCNUMBER;
constexpr const char* kFingerprint = QUOR_VREL_FILEINFO_VALUE_FINGERPRINT;
constexpr const char* kIdent = QUOR_VREL_FILEINFO_VALUE_IDENT;
constexpr const char* kApplication = QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION;

// "3CD3" header; TUI "123456789"; TUI tag "ABCDEF01".
constexpr const char* kTagId = "3CD3M123Q123456789U42PABCDEF01";

// The text keys a document carries, in the order of its lines.
constexpr const char* kWrittenTextKeys[] = {kFileName,    kAlbumArtist, kAlbumTitle,
                                            kTrackArtist, kTrackTitle,  kFingerprint};

char* const kSentinelText = reinterpret_cast<char*>(0x5E7);
constexpr uint32_t kSentinelCount = 0xC0FFEEu;

// Statuses of the XML reader as this module returns them: their low bits under its failure prefix.
constexpr quor_status_t as_returned(uint32_t xml_status) {
  return QUOR_ORVEXFILE_FAILURE_PREFIX | Status(xml_status).low();
}
constexpr quor_status_t kSyntaxError = as_returned(kXmlSyntaxError);
constexpr quor_status_t kBadByte = as_returned(kXmlBadByte);
constexpr quor_status_t kOpenComment = as_returned(kXmlOpenComment);
constexpr quor_status_t kBadMarkup = as_returned(kXmlBadMarkup);
static_assert(kSyntaxError == 0x90820120u && kBadByte == 0x90820121u &&
              kOpenComment == 0x90820122u && kBadMarkup == 0x9082000Bu);

class FileInfoXmlTest : public FileInfoTest {
 protected:
  void SetUp() override {
    FileInfoTest::SetUp();
    const void* table = nullptr;
    ASSERT_EQ(context()->get_interface(QUOR_IFACE_HANDLEMANAGER, 0, 0, &table), 0u);
    handles_ = static_cast<const quor_handlemanager_interface_t*>(table);
    query_ = make_query();
  }
  void TearDown() override {
    if (handles_ != nullptr) {
      EXPECT_EQ(handles_->release(handles_), 0u);
    }
    handles_ = nullptr;
    FileInfoTest::TearDown();
  }

  // Renders query: the text must be registered under magic 0; it is copied and handed back to
  // the handle manager, whose release frees it (the leak check of the manager sees the rest).
  std::string render(quor_orvexfile_query_handle_t query) {
    char* xml = kSentinelText;
    quor_status_t status = quor_orvexfile_query_fileinfo_render_to_xml(query, &xml);
    EXPECT_EQ(status, 0u);
    if (status != 0 || xml == kSentinelText || xml == nullptr) return "<render failed>";
    EXPECT_EQ(handles_->handle_validate(xml, 0), 0u);
    std::string text = xml;
    const uint32_t registered = manager_state().handles_registered;
    EXPECT_EQ(handles_->handle_release(xml), 0u);
    EXPECT_EQ(manager_state().handles_registered, registered - 1);
    return text;
  }

  // Creates FileInfos from xml; returns the status, the count in *created.
  static quor_status_t from_xml(quor_orvexfile_query_handle_t query, const std::string& xml,
                                uint32_t* created) {
    *created = kSentinelCount;
    return quor_orvexfile_query_fileinfo_create_from_xml(query, xml.c_str(), created);
  }
  // Creates from xml, expecting success with this count.
  void load(quor_orvexfile_query_handle_t query, const std::string& xml, uint32_t expected) {
    uint32_t created = 0;
    EXPECT_EQ(from_xml(query, xml, &created), 0u) << xml;
    EXPECT_EQ(created, expected) << xml;
  }

  static uint32_t count(quor_orvexfile_query_handle_t query) {
    uint32_t n = kSentinelCount;
    EXPECT_EQ(quor_orvexfile_query_fileinfo_count(query, &n), 0u);
    return n;
  }
  static quor_orvexfile_fileinfo_handle_t at(quor_orvexfile_query_handle_t query, uint32_t index) {
    quor_orvexfile_fileinfo_handle_t file = nullptr;
    EXPECT_EQ(quor_orvexfile_query_fileinfo_get_by_index(query, index, &file), 0u) << index;
    return file;
  }
  static quor_orvexfile_fileinfo_handle_t by_ident(quor_orvexfile_query_handle_t query,
                                                   const char* ident) {
    quor_orvexfile_fileinfo_handle_t file = nullptr;
    EXPECT_EQ(quor_orvexfile_query_fileinfo_get_by_ident(query, ident, &file), 0u) << ident;
    return file;
  }

  const quor_handlemanager_interface_t* handles_ = nullptr;
  quor_orvexfile_query_handle_t query_ = nullptr;
};

// A document around FILEINFO elements.
std::string fileinfo_list(const std::string& body) {
  return "<FILEINFO_LIST>\n" + body + "</FILEINFO_LIST>\n";
}

// Every key a document writes holds the same value in both FileInfos (numbers compared as the
// numbers of the tag block), and the copy's values come from the application.
void expect_same_written_fields(quor_orvexfile_fileinfo_handle_t original,
                                quor_orvexfile_fileinfo_handle_t copy) {
  EXPECT_EQ(value_text(copy, kIdent), value_text(original, kIdent));
  for (const char* key : kWrittenTextKeys) {
    Got want = get_value(original, key);
    Got got = get_value(copy, key);
    if (want.status != 0 || !want.has_value || want.value.empty()) {
      EXPECT_STATUS(got.status, QUOR_ORVEXFILE_NOT_FOUND) << key;
      continue;
    }
    EXPECT_EQ(got.status, 0u) << key;
    EXPECT_EQ(got.value, want.value) << key;
    EXPECT_EQ(got.source, kApplication) << key;
  }
  EXPECT_EQ(fileinfo_of(copy)->tags.disc_number, fileinfo_of(original)->tags.disc_number);
  EXPECT_EQ(fileinfo_of(copy)->tags.track_number, fileinfo_of(original)->tags.track_number);
}

TEST_F(FileInfoXmlTest, TheWrittenDocumentLineByLine) {
  quor_orvexfile_fileinfo_handle_t full = make_file(query_, "track-1");
  set(full, kFileName, "C:/Music/Band/01 Song.mp3");
  set(full, kAlbumArtist, "Band");
  set(full, kAlbumTitle, "Album");
  set(full, kTrackArtist, "Singer");
  set(full, kTrackTitle, "Song");
  set(full, kDiscNumber, "2");
  set(full, kTrackNumber, "07");
  set(full, kFingerprint, "FPTEXT");
  // Identifiers are never written.
  set(full, QUOR_VREL_FILEINFO_VALUE_TAGID, kTagId);
  set(full, QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, "3+12345+0A1B2C");
  set(full, QUOR_VREL_FILEINFO_VALUE_TOC_OFFSETS, "150 2000 3000");

  make_file(query_, "bare");

  // Disc number 0 gives no line; a track number above 2^31 - 1 is written in signed decimal;
  // empty texts give no line.
  quor_orvexfile_fileinfo_handle_t partial = make_file(query_, "partial");
  set(partial, kTrackTitle, "Only a title");
  set(partial, kAlbumTitle, "");
  set(partial, kDiscNumber, "0");
  set(partial, kTrackNumber, "4294967295");

  const std::string expected =
      "<FILEINFO_LIST>\n"
      "    <FILEINFO IDENT=\"track-1\">\n"
      "        <FILENAME>C:\\Music\\Band\\01 Song.mp3</FILENAME>\n"
      "        <ALBUM_ARTIST>Band</ALBUM_ARTIST>\n"
      "        <ALBUM_TITLE>Album</ALBUM_TITLE>\n"
      "        <TRACK_ARTIST>Singer</TRACK_ARTIST>\n"
      "        <TRACK_TITLE>Song</TRACK_TITLE>\n"
      "        <DISC_NUM>2</DISC_NUM>\n"
      "        <TRACK_NUM>7</TRACK_NUM>\n"
      "        <FP_DATA>FPTEXT</FP_DATA>\n"
      "    </FILEINFO>\n"
      "    <FILEINFO IDENT=\"bare\">\n"
      "    </FILEINFO>\n"
      "    <FILEINFO IDENT=\"partial\">\n"
      "        <TRACK_TITLE>Only a title</TRACK_TITLE>\n"
      "        <TRACK_NUM>-1</TRACK_NUM>\n"
      "    </FILEINFO>\n"
      "</FILEINFO_LIST>\n";
  EXPECT_EQ(render(query_), expected);
}

TEST_F(FileInfoXmlTest, AQueryWithoutFileInfosGivesTheListLinesOnly) {
  EXPECT_EQ(render(query_), "<FILEINFO_LIST>\n</FILEINFO_LIST>\n");
}

// The fingerprint is written only while one is held, and the written tag block texts are those
// the record holds: a text removed later is not written.
TEST_F(FileInfoXmlTest, OnlyHeldTextsAreWritten) {
  quor_orvexfile_fileinfo_handle_t file = make_file(query_, "f");
  set(file, kTrackTitle, "Gone");
  set(file, kTrackTitle, nullptr);
  set(file, kFingerprint, "");
  EXPECT_EQ(record_of(file)->fp_acquired, 0u);
  EXPECT_EQ(render(query_), fileinfo_list("    <FILEINFO IDENT=\"f\">\n    </FILEINFO>\n"));
}

// A fingerprint made from PCM audio by the DSP is written like one set by the host.
TEST_F(FileInfoXmlTest, AFingerprintFromAudioIsWritten) {
  quor_orvexfile_fileinfo_handle_t file = make_file(query_, "pcm");
  std::vector<uint8_t> audio(4096);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_begin(file, 44100, 16, 2));
  ASSERT_OK(quor_orvexfile_fileinfo_fingerprint_write(file, audio.data(), audio.size(), nullptr));
  ASSERT_EQ(quor_orvexfile_fileinfo_fingerprint_end(file), 0u);
  const std::string fingerprint =
      platform::TestDsp::fingerprint_of(QUOR_DSP_SAMPLE_S16, 44100, 2, audio.data(), audio.size());
  ASSERT_EQ(value_text(file, kFingerprint), fingerprint);

  const std::string xml = render(query_);
  EXPECT_EQ(xml, fileinfo_list("    <FILEINFO IDENT=\"pcm\">\n        <FP_DATA>" + fingerprint +
                               "</FP_DATA>\n    </FILEINFO>\n"));
  quor_orvexfile_query_handle_t copy = make_query();
  load(copy, xml, 1);
  quor_orvexfile_fileinfo_handle_t read = by_ident(copy, "pcm");
  EXPECT_EQ(value_text(read, kFingerprint), fingerprint);
  EXPECT_EQ(record_of(read)->fp_acquired, 1u);
}

// Escaping in element content and in the IDENT attribute, and the way back.
TEST_F(FileInfoXmlTest, TextsAreEscapedAndComeBackUnchanged) {
  struct EscapeCase {
    const char* text;
    const char* content;    // as written into element content
    const char* attribute;  // as written into the IDENT attribute
  };
  const EscapeCase cases[] = {
      {"AC/DC & Friends", "AC/DC &amp; Friends", "AC/DC &amp; Friends"},
      {"<Live> at 1 < 2", "&lt;Live&gt; at 1 &lt; 2", "&lt;Live&gt; at 1 &lt; 2"},
      {"\"Heroes\"", "\"Heroes\"", "&quot;Heroes&quot;"},
      {"Don't Stop", "Don't Stop", "Don't Stop"},
      {"&amp; as written", "&amp;amp; as written", "&amp;amp; as written"},
      {"&#65;", "&amp;#65;", "&amp;#65;"},
      {"Motörhead – Ελληνικά 東京", "Motörhead – Ελληνικά 東京", "Motörhead – Ελληνικά 東京"},
      // Characters above U+FFFF (U+1F3B5, the CJK letter U+20000) are written as their bytes.
      {"\U0001F3B5 Song \U00020000", "\U0001F3B5 Song \U00020000", "\U0001F3B5 Song \U00020000"},
      // The reader drops white space at the start of element content: it is written as character
      // references there (only there); attributes keep it as it is.
      {"  two leading", "&#32;&#32;two leading", "  two leading"},
      {"\t\r\ntabbed", "&#9;&#13;&#10;tabbed", "\t\r\ntabbed"},
      {" ", "&#32;", " "},
      {"trailing  ", "trailing  ", "trailing  "},
      {"in  the\tmiddle", "in  the\tmiddle", "in  the\tmiddle"},
      {" <&> ", "&#32;&lt;&amp;&gt; ", " &lt;&amp;&gt; "},
  };
  int i = 0;
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.text);
    quor_orvexfile_query_handle_t query = make_query();
    const std::string ident = std::string(c.text) + std::to_string(i++);
    quor_orvexfile_fileinfo_handle_t file = make_file(query, ident.c_str());
    set(file, kTrackTitle, c.text);
    const std::string xml = render(query);
    const std::string ident_written = std::string(c.attribute) + std::to_string(i - 1);
    EXPECT_EQ(
        xml, fileinfo_list("    <FILEINFO IDENT=\"" + ident_written + "\">\n        <TRACK_TITLE>" +
                           c.content + "</TRACK_TITLE>\n    </FILEINFO>\n"));

    quor_orvexfile_query_handle_t copy = make_query();
    load(copy, xml, 1);
    quor_orvexfile_fileinfo_handle_t read = at(copy, 0);
    EXPECT_EQ(value_text(read, kIdent), ident);
    EXPECT_EQ(value_text(read, kTrackTitle), c.text);
  }
}

// A query's FileInfos through render and create-from-XML in a new query: every written field is
// kept, and the new query renders the same document.
TEST_F(FileInfoXmlTest, ARoundTripKeepsEveryWrittenField) {
  struct FileCase {
    const char* ident;
    const char* file_name;
    const char* album_artist;
    const char* album_title;
    const char* track_artist;
    const char* track_title;
    const char* disc;
    const char* track;
    const char* fingerprint;
  };
  const FileCase files[] = {
      {"a&b<c>\"d\"'e'", "C:\\Music\\AC&DC\\01 <Intro>.mp3", "AC/DC", "Back in <Black>",
       "Bon & Angus", "Hells \"Bells\"", "1", "1", "AQAAE0mUaEkSRZEGAAAAAAAA"},
      {"ümlaut-ident", "/media/Sigur Rós/Ágætis byrjun/04 Starálfur.flac", "Sigur Rós",
       "Ágætis byrjun", "Sigur Rós", "Starálfur", "0", "4", nullptr},
      {"cjk", "東京事変/教育/01 林檎の唄.m4a", "東京事変", "教育", "椎名林檎", "林檎の唄", "2",
       "11", nullptr},
      {"spaces", nullptr, "  Leading Artist", "Trailing Album  ", " ", "\tTabbed title", nullptr,
       nullptr, nullptr},
      {"big numbers", nullptr, nullptr, nullptr, nullptr, "It's > 2^31", "3000000000", "2147483648",
       "fp with <markup> & \"quotes\""},
      {"empty", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const FileCase& f : files) {
    quor_orvexfile_fileinfo_handle_t file = make_file(query_, f.ident);
    const std::pair<const char*, const char*> values[] = {
        {kFileName, f.file_name},     {kAlbumArtist, f.album_artist},
        {kAlbumTitle, f.album_title}, {kTrackArtist, f.track_artist},
        {kTrackTitle, f.track_title}, {kDiscNumber, f.disc},
        {kTrackNumber, f.track},      {kFingerprint, f.fingerprint},
    };
    for (const auto& [key, value] : values) {
      if (value != nullptr) set(file, key, value);
    }
    // Not written: they must not come back.
    set(file, QUOR_VREL_FILEINFO_VALUE_TAGID, kTagId);
    set(file, QUOR_VREL_FILEINFO_VALUE_MEDIAID, "0A1B2C");
  }
  const std::string xml = render(query_);

  quor_orvexfile_query_handle_t copy = make_query();
  load(copy, xml, static_cast<uint32_t>(std::size(files)));
  ASSERT_EQ(count(copy), std::size(files));
  for (uint32_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i].ident);
    quor_orvexfile_fileinfo_handle_t original = at(query_, i);
    quor_orvexfile_fileinfo_handle_t read = at(copy, i);
    expect_same_written_fields(original, read);
    EXPECT_STATUS(get_value(read, QUOR_VREL_FILEINFO_VALUE_TAGID).status, QUOR_ORVEXFILE_NOT_FOUND);
    EXPECT_STATUS(get_value(read, QUOR_VREL_FILEINFO_VALUE_TUI).status, QUOR_ORVEXFILE_NOT_FOUND);
    EXPECT_STATUS(get_value(read, QUOR_VREL_FILEINFO_VALUE_MEDIAID).status,
                  QUOR_ORVEXFILE_NOT_FOUND);
    EXPECT_EQ(record_of(read)->fp_acquired, files[i].fingerprint != nullptr ? 1u : 0u);
  }
  // The file name came back into the name indexes too.
  quor_orvexfile_fileinfo_handle_t named = nullptr;
  EXPECT_OK(
      quor_orvexfile_query_fileinfo_get_by_filename(copy, "C:/Music/AC&DC/01 <Intro>.mp3", &named));
  EXPECT_EQ(named, at(copy, 0));
  EXPECT_EQ(render(copy), xml);
}

// Any root; FILEINFO children of the root in document order; the alternative names and every
// accepted name in any letter case; other elements ignored.
TEST_F(FileInfoXmlTest, AcceptedNamesInAnyLetterCase) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Collection version=\"2\">\n"
      "  <fileinfo ident=\"one\">\n"
      "    <TRACK_NAME>Title</TRACK_NAME>\n"
      "    <ARTIST_NAME>Album Artist</ARTIST_NAME>\n"
      "    <ALBUM_NAME>Album</ALBUM_NAME>\n"
      "    <FPDATA>FP1</FPDATA>\n"
      "    <track_artist_name>Track Artist</track_artist_name>\n"
      "    <Track_Num>3</Track_Num>\n"
      "    <disc_num>1</disc_num>\n"
      "    <filename>x/y.mp3</filename>\n"
      "    <GENRE>Rock</GENRE>\n"
      "    <NESTED><TRACK_TITLE>not a value of the file</TRACK_TITLE><X/></NESTED>\n"
      "  </fileinfo>\n"
      "  <OTHER IDENT=\"not-a-file\"><TRACK_TITLE>ignored</TRACK_TITLE></OTHER>\n"
      "  <FileInfo IDENT=\"two\">\n"
      "    <tui_id>123456789</tui_id>\n"
      "    <Tui_Tag>ABCDEF01</Tui_Tag>\n"
      "    <mui_id>12345</mui_id>\n"
      "    <media_id>0A1B2C</media_id>\n"
      "    <fp_data>FP2</fp_data>\n"
      "    <track_title>T2</track_title>\n"
      "    <album_artist>AA2</album_artist>\n"
      "    <album_title>AT2</album_title>\n"
      "    <track_artist>TA2</track_artist>\n"
      "  </FileInfo>\n"
      "  <FILEINFO IDENT=\"three\"><tag_id>" +
      std::string(kTagId) +
      "</tag_id></FILEINFO>\n"
      "  <FILEINFO IDENT=\"four\"><TAGID>" +
      std::string(kTagId) +
      "</TAGID><kavl_id>3+777+FFEE</kavl_id></FILEINFO>\n"
      "  <OTHER><FILEINFO IDENT=\"grandchild\"><TRACK_TITLE>x</TRACK_TITLE></FILEINFO></OTHER>\n"
      "</Collection>\n"
      "trailing text after the root is not read <<<";
  load(query_, xml, 4);
  ASSERT_EQ(count(query_), 4u);

  struct Expect {
    uint32_t index;
    const char* ident;
    const char* key;
    const char* value;
  };
  const Expect expects[] = {
      {0, "one", kTrackTitle, "Title"},
      {0, "one", kAlbumArtist, "Album Artist"},
      {0, "one", kAlbumTitle, "Album"},
      {0, "one", kFingerprint, "FP1"},
      {0, "one", kTrackArtist, "Track Artist"},
      {0, "one", kTrackNumber, "3"},
      {0, "one", kDiscNumber, "1"},
      {0, "one", kFileName, "x\\y.mp3"},
      {1, "two", QUOR_VREL_FILEINFO_VALUE_TUI, "123456789"},
      {1, "two", QUOR_VREL_FILEINFO_VALUE_TUITAG, "ABCDEF01"},
      {1, "two", QUOR_VREL_FILEINFO_VALUE_MUI, "12345"},
      {1, "two", QUOR_VREL_FILEINFO_VALUE_MEDIAID, "0A1B2C"},
      {1, "two", kFingerprint, "FP2"},
      {1, "two", kTrackTitle, "T2"},
      {1, "two", kAlbumArtist, "AA2"},
      {1, "two", kAlbumTitle, "AT2"},
      {1, "two", kTrackArtist, "TA2"},
      {2, "three", QUOR_VREL_FILEINFO_VALUE_TAGID, kTagId},
      {2, "three", QUOR_VREL_FILEINFO_VALUE_TUI, "123456789"},
      {2, "three", QUOR_VREL_FILEINFO_VALUE_TUITAG, "ABCDEF01"},
      {3, "four", QUOR_VREL_FILEINFO_VALUE_TAGID, kTagId},
      {3, "four", QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, "3+777+FFEE"},
      {3, "four", QUOR_VREL_FILEINFO_VALUE_MUI, "777"},
      {3, "four", QUOR_VREL_FILEINFO_VALUE_MEDIAID, "FFEE"},
  };
  for (const Expect& e : expects) {
    quor_orvexfile_fileinfo_handle_t file = at(query_, e.index);
    EXPECT_EQ(value_text(file, kIdent), e.ident);
    Got got = get_value(file, e.key);
    EXPECT_EQ(got.value, e.value) << e.ident << " " << e.key;
    EXPECT_EQ(got.source, kApplication) << e.ident << " " << e.key;
  }
  FileInfo* one = record_of(at(query_, 0));
  EXPECT_EQ(one->tags.track_number, 3u);
  EXPECT_EQ(one->tags.disc_number, 1u);
  EXPECT_EQ(one->fp_acquired, 1u);
  EXPECT_EQ(record_of(at(query_, 1))->tui, 123456789u);
  EXPECT_EQ(record_of(at(query_, 1))->mui, 12345u);
  // Ignored elements set nothing: the value map holds only the accepted keys and their sources.
  EXPECT_STATUS(get_value(at(query_, 0), "GENRE").status, QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_STATUS(get_value(at(query_, 0), "NESTED").status, QUOR_ORVEXFILE_NOT_FOUND);
}

// Elements without IDENT, with an empty IDENT, with an ident already taken (also in another
// letter case, also by a FileInfo made before), and a FILEINFO that holds only text are skipped;
// the count tells how many were taken; the first of two duplicates keeps its values.
TEST_F(FileInfoXmlTest, SkippedElementsAndTheCount) {
  make_file(query_, "Existing");
  const std::string xml = fileinfo_list(
      "<FILEINFO IDENT=\"dup\"><TRACK_TITLE>first</TRACK_TITLE></FILEINFO>\n"
      "<FILEINFO IDENT=\"DUP\"><TRACK_TITLE>second</TRACK_TITLE></FILEINFO>\n"
      "<FILEINFO IDENT=\"dup\"><ALBUM_TITLE>third</ALBUM_TITLE></FILEINFO>\n"
      "<FILEINFO><TRACK_TITLE>no ident</TRACK_TITLE></FILEINFO>\n"
      "<FILEINFO OTHER=\"x\"><TRACK_TITLE>other attribute</TRACK_TITLE></FILEINFO>\n"
      "<FILEINFO IDENT=\"\"><TRACK_TITLE>empty ident</TRACK_TITLE></FILEINFO>\n"
      "<FILEINFO IDENT=\"existing\"><TRACK_TITLE>taken</TRACK_TITLE></FILEINFO>\n"
      "<FILEINFO IDENT=\"text-only\">only text, so a value of the root</FILEINFO>\n"
      "<FILEINFO IDENT=\"empty-tag\"/>\n"
      "<FILEINFO IDENT=\"spaces-only\">   </FILEINFO>\n"
      "<FILEINFO IDENT=\"last\"><TRACK_TITLE>last</TRACK_TITLE></FILEINFO>\n");
  load(query_, xml, 4);
  ASSERT_EQ(count(query_), 5u);
  const char* idents[] = {"Existing", "dup", "empty-tag", "spaces-only", "last"};
  for (uint32_t i = 0; i < std::size(idents); ++i) {
    EXPECT_EQ(value_text(at(query_, i), kIdent), idents[i]);
  }
  quor_orvexfile_fileinfo_handle_t dup = at(query_, 1);
  EXPECT_EQ(value_text(dup, kTrackTitle), "first");
  EXPECT_STATUS(get_value(dup, kAlbumTitle).status, QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_STATUS(get_value(at(query_, 0), kTrackTitle).status, QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_STATUS(get_value(at(query_, 2), kTrackTitle).status, QUOR_ORVEXFILE_NOT_FOUND);

  // The same document again: every ident is taken now.
  load(query_, xml, 0);
  EXPECT_EQ(count(query_), 5u);
  // Skips are not failures: nothing was logged as an error.
  EXPECT_EQ(manager_.logs(QUOR_LOG_LEVEL_ERROR).size(), 0u);
}

// Values that fail by themselves are left out; the FileInfo and its other values are kept.
TEST_F(FileInfoXmlTest, BadValuesAreLeftOutOfTheirFileInfo) {
  const std::string xml = fileinfo_list(
      "<FILEINFO IDENT=\"f\">"
      "<TAG_ID>not a tag id</TAG_ID>"
      "<TRACK_TITLE>bad \xC3\x28 utf8</TRACK_TITLE>"
      "<ALBUM_TITLE>overlong \xF0\x80\x80\xAF form</ALBUM_TITLE>"
      "<TRACK_ARTIST>control \x01\x02 bytes</TRACK_ARTIST>"
      "<ALBUM_ARTIST>ref &#x110000; beyond Unicode</ALBUM_ARTIST>"
      "<TUI_TAG>ref &#xD800; a surrogate</TUI_TAG>"
      "<DISC_NUM>x</DISC_NUM>"
      "<FILENAME>kept.mp3</FILENAME>"
      "</FILEINFO>\n");
  load(query_, xml, 1);
  quor_orvexfile_fileinfo_handle_t file = at(query_, 0);
  EXPECT_EQ(get_value(file, QUOR_VREL_FILEINFO_VALUE_TUITAG).status, QUOR_ORVEXFILE_NOT_FOUND);
  // A TAGID that does not split stays stored, as when the host sets it.
  EXPECT_EQ(value_text(file, QUOR_VREL_FILEINFO_VALUE_TAGID), "not a tag id");
  EXPECT_STATUS(get_value(file, QUOR_VREL_FILEINFO_VALUE_TUI).status, QUOR_ORVEXFILE_NOT_FOUND);
  // Texts that are not valid UTF-8 (as the exported setter reads it) are refused.
  EXPECT_STATUS(get_value(file, kTrackTitle).status, QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_STATUS(get_value(file, kAlbumTitle).status, QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_STATUS(get_value(file, kAlbumArtist).status, QUOR_ORVEXFILE_NOT_FOUND);
  // Control bytes are valid UTF-8.
  EXPECT_EQ(value_text(file, kTrackArtist), "control \x01\x02 bytes");
  EXPECT_EQ(value_text(file, kDiscNumber), "x");
  EXPECT_EQ(record_of(file)->tags.disc_number, 0u);
  EXPECT_EQ(value_text(file, kFileName), "kept.mp3");
}

// Characters above U+FFFF, as bytes or as character references up to U+10FFFF, are values like
// any other.
TEST_F(FileInfoXmlTest, FourByteCharactersAreRead) {
  const std::string xml = fileinfo_list(
      "<FILEINFO IDENT=\"\xF0\x9F\x8E\xB5\">"
      "<ALBUM_TITLE>\xF0\x9F\x8E\xB5 four-byte form</ALBUM_TITLE>"
      "<ALBUM_ARTIST>ref &#x10FFFF; last</ALBUM_ARTIST>"
      "<TRACK_TITLE>&#x1F3B5;&#131072;</TRACK_TITLE>"
      "</FILEINFO>\n");
  load(query_, xml, 1);
  quor_orvexfile_fileinfo_handle_t file = at(query_, 0);
  EXPECT_EQ(value_text(file, kIdent), "\xF0\x9F\x8E\xB5");
  EXPECT_EQ(value_text(file, kAlbumTitle), "\xF0\x9F\x8E\xB5 four-byte form");
  EXPECT_EQ(value_text(file, kAlbumArtist), "ref \xF4\x8F\xBF\xBF last");
  EXPECT_EQ(value_text(file, kTrackTitle), "\xF0\x9F\x8E\xB5\xF0\xA0\x80\x80");
  EXPECT_STREQ(fileinfo_of(file)->tags.album_title, "\xF0\x9F\x8E\xB5 four-byte form");
}

TEST_F(FileInfoXmlTest, MalformedDocumentsCreateNothing) {
  struct BadDocument {
    std::string xml;
    quor_status_t status;
  };
  const std::string good = "<FILEINFO IDENT=\"a\"><TRACK_TITLE>t</TRACK_TITLE></FILEINFO>";
  const BadDocument documents[] = {
      {"<FILEINFO_LIST>" + good, kSyntaxError},                            // truncated
      {"<FILEINFO_LIST>" + good + "</FILEINFO_LIS>", kSyntaxError},        // mismatched end tag
      {"<FILEINFO_LIST>" + good + "</fileinfo_list>", kSyntaxError},       // end tag in other case
      {"<FILEINFO_LIST><FILEINFO IDENT='a'/></FILEINFO_LIST>", kBadByte},  // apostrophes
      {"<FILEINFO_LIST>" + good + "<!-- open", kOpenComment},
      {"<FILEINFO_LIST>" + good + "<!x></FILEINFO_LIST>", kBadMarkup},
      {"<FILEINFO_LIST>" + good + "<-></FILEINFO_LIST>", kBadByte},
      {"<FILEINFO_LIST " + good + "</FILEINFO_LIST>", kSyntaxError},
      {"<FILEINFO_LIST>" + good + "</FILEINFO_LIST", kSyntaxError},
      {"<?xml version=\"1.0\"><FILEINFO_LIST/>", kSyntaxError},  // declaration without "?>"
      {"plain text", kSyntaxError},
      {"   ", kSyntaxError},
      {"<", kSyntaxError},
      {"<FILEINFO_LIST>" + good + "</FILEINFO_LIST>\x01", 0},  // after the root: not read
  };
  for (const BadDocument& d : documents) {
    SCOPED_TRACE(d.xml);
    quor_orvexfile_query_handle_t query = make_query();
    uint32_t created = 0;
    EXPECT_EQ(from_xml(query, d.xml, &created), d.status);
    EXPECT_EQ(created, d.status == 0 ? 1u : 0u);
    EXPECT_EQ(count(query), d.status == 0 ? 1u : 0u);
  }
}

TEST_F(FileInfoXmlTest, BadArguments) {
  quor_orvexfile_fileinfo_handle_t file = make_file(query_, "file");
  auto file_as_query = reinterpret_cast<quor_orvexfile_query_handle_t>(file);
  int garbage_storage = 0;
  auto garbage = reinterpret_cast<quor_orvexfile_query_handle_t>(&garbage_storage);
  const std::string xml = fileinfo_list("<FILEINFO IDENT=\"x\"/>");

  char* text = kSentinelText;
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_render_to_xml(query_, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_render_to_xml(nullptr, &text),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_render_to_xml(nullptr, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(quor_orvexfile_query_fileinfo_render_to_xml(file_as_query, &text), kBadHandleStatus);
  EXPECT_EQ(quor_orvexfile_query_fileinfo_render_to_xml(garbage, &text), kBadHandleStatus);
  EXPECT_EQ(text, kSentinelText);

  uint32_t created = kSentinelCount;
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_create_from_xml(query_, nullptr, &created),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_create_from_xml(query_, "", &created),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_create_from_xml(nullptr, xml.c_str(), &created),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_create_from_xml(file_as_query, xml.c_str(), &created),
                kBadHandleStatus);
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_create_from_xml(garbage, xml.c_str(), &created),
                kBadHandleStatus);
  EXPECT_EQ(created, kSentinelCount);
  EXPECT_EQ(count(query_), 1u);
  // The count is optional.
  EXPECT_OK(quor_orvexfile_query_fileinfo_create_from_xml(query_, xml.c_str(), nullptr));
  EXPECT_EQ(count(query_), 2u);
  // The failures were logged under the exports' names.
  EXPECT_GT(count_failures(kBadHandleStatus), 0u);
}

// What a running query allows: rendering, but no creation from XML (as for single creation).
struct RunProbe {
  quor_orvexfile_query_handle_t query = nullptr;
  std::string xml;
  quor_status_t create = 0;
  uint32_t created = kSentinelCount;
  quor_status_t render = 0;
  char* rendered = nullptr;
};
RunProbe* g_probe = nullptr;

Status probing_body(Query* /*query*/) {
  RunProbe& p = *g_probe;
  p.create = quor_orvexfile_query_fileinfo_create_from_xml(p.query, p.xml.c_str(), &p.created);
  p.render = quor_orvexfile_query_fileinfo_render_to_xml(p.query, &p.rendered);
  return kOk;
}

TEST_F(FileInfoXmlTest, ARunningQueryRefusesCreationButRenders) {
  make_file(query_, "before");
  RunProbe probe;
  probe.query = query_;
  probe.xml = fileinfo_list("<FILEINFO IDENT=\"during\"/>");
  g_probe = &probe;
  QueryRun run;
  run.flags = RUN_FLAG_DEFAULT;
  run.state = kRunStateTrackId | kRunStateSingle;
  run.body = probing_body;
  EXPECT_OK(query_run_start(record_of(query_), run));
  g_probe = nullptr;
  EXPECT_STATUS(probe.create, QUOR_ORVEXFILE_E_BUSY);
  EXPECT_EQ(probe.created, kSentinelCount);
  EXPECT_EQ(count(query_), 1u);
  ASSERT_EQ(probe.render, 0u);
  ASSERT_NE(probe.rendered, nullptr);
  EXPECT_EQ(std::string(probe.rendered),
            fileinfo_list("    <FILEINFO IDENT=\"before\">\n    </FILEINFO>\n"));
  EXPECT_EQ(handles_->handle_release(probe.rendered), 0u);
  // After the run the document is taken.
  load(query_, probe.xml, 1);
}

// Many FileInfos, and elements nested thousands of levels deep inside a FILEINFO.
TEST_F(FileInfoXmlTest, LargeAndDeepDocuments) {
  constexpr uint32_t kFiles = 5000;
  std::string body;
  for (uint32_t i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    body += "<FILEINFO IDENT=\"f" + n + "\"><FILENAME>dir" + std::to_string(i % 50) + "/" + n +
            ".mp3</FILENAME><TRACK_TITLE>Title " + n + "</TRACK_TITLE><TRACK_NUM>" + n +
            "</TRACK_NUM></FILEINFO>";
  }
  load(query_, fileinfo_list(body), kFiles);
  const std::string xml = render(query_);
  quor_orvexfile_query_handle_t copy = make_query();
  load(copy, xml, kFiles);
  EXPECT_EQ(render(copy), xml);
  quor_orvexfile_fileinfo_handle_t last = by_ident(copy, "f4999");
  EXPECT_EQ(value_text(last, kTrackTitle), "Title 4999");
  quor_orvexfile_fileinfo_handle_t in_folder = nullptr;
  EXPECT_OK(quor_orvexfile_query_fileinfo_get_by_folder(copy, "dir7", 99, &in_folder));
  EXPECT_EQ(in_folder, by_ident(copy, "f4957"));

  constexpr int kDepth = 20000;
  std::string deep = "<L><FILEINFO IDENT=\"deep\"><TRACK_TITLE>kept</TRACK_TITLE>";
  for (int i = 0; i < kDepth; ++i) deep += "<n>";
  deep += "leaf";
  for (int i = 0; i < kDepth; ++i) deep += "</n>";
  deep += "</FILEINFO></L>";
  quor_orvexfile_query_handle_t nested = make_query();
  load(nested, deep, 1);
  EXPECT_EQ(value_text(by_ident(nested, "deep"), kTrackTitle), "kept");
}

TEST_F(FileInfoXmlTest, RenderUnderAllocationFailure) {
  for (int i = 0; i < 3; ++i) {
    quor_orvexfile_fileinfo_handle_t file =
        make_file(query_, ("file " + std::to_string(i)).c_str());
    set(file, kFileName, "C:/Music/Band & Co/01 <x>.mp3");
    set(file, kTrackTitle, "Title with & and <");
    set(file, kTrackNumber, "5");
  }
  // A text long enough that the buffer has to grow while the lines are written.
  set(at(query_, 1), kAlbumTitle, std::string(3000, 'a').c_str());
  const std::string expected = render(query_);
  const uint32_t registered = manager_state().handles_registered;

  char* xml = kSentinelText;
  uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        xml = kSentinelText;
        return quor_orvexfile_query_fileinfo_render_to_xml(query_, &xml);
      },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_STATUS(step.status, QUOR_ORVEXFILE_E_NO_MEMORY) << "allocation " << step.n;
          EXPECT_EQ(xml, kSentinelText) << "allocation " << step.n;
          EXPECT_EQ(manager_state().handles_registered, registered) << "allocation " << step.n;
        } else {
          ASSERT_EQ(step.status, 0u);
          ASSERT_NE(xml, kSentinelText);
          EXPECT_EQ(std::string(xml), expected);
        }
      },
      {.cleanup = [&] {
        if (xml != kSentinelText) {
          EXPECT_EQ(handles_->handle_release(xml), 0u);
        }
        xml = kSentinelText;
      }});
  // The buffer, its storage, its growth and the registration.
  EXPECT_GE(injected, 4u);
}

// Creation from XML fails at every allocation either cleanly (out of memory, nothing of the
// document created, the FileInfos made before untouched, the count 0) or not at all (an
// allocation whose failure the FileInfo setter absorbs, such as a name index entry).
TEST_F(FileInfoXmlTest, CreationUnderAllocationFailure) {
  quor_orvexfile_fileinfo_handle_t before = make_file(query_, "before");
  set(before, kTrackTitle, "untouched");
  set(before, kFileName, "C:/a/0.mp3");
  const std::string xml = fileinfo_list(
      "  <FILEINFO IDENT=\"one\"><FILENAME>C:/a/1.mp3</FILENAME><TRACK_TITLE>One &amp; "
      "Only</TRACK_TITLE><TRACK_NUM>1</TRACK_NUM><TAGID>" +
      std::string(kTagId) +
      "</TAGID></FILEINFO>\n"
      "  <FILEINFO IDENT=\"two\"><ALBUM_ARTIST>Band</ALBUM_ARTIST><KAVL_ID>3+12345+0A1B2C</KAVL_ID>"
      "<FP_DATA>FP</FP_DATA></FILEINFO>\n"
      "  <FILEINFO IDENT=\"one\"><TRACK_TITLE>duplicate</TRACK_TITLE></FILEINFO>\n"
      "  <FILEINFO><TRACK_TITLE>no ident</TRACK_TITLE></FILEINFO>\n"
      "  <FILEINFO IDENT=\"three\"/>\n");
  const uint32_t registered = manager_state().handles_registered;
  auto remove_created = [&] {
    while (count(query_) > 1) {
      EXPECT_OK(quor_orvexfile_query_fileinfo_remove(query_, at(query_, 1)));
    }
  };
  // One run first, so that the tables of the query's indexes have the size they keep.
  load(query_, xml, 3);
  remove_created();

  uint32_t created = kSentinelCount;
  uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        created = kSentinelCount;
        return quor_orvexfile_query_fileinfo_create_from_xml(query_, xml.c_str(), &created);
      },
      [&](const AllocFailureStep& step) {
        SCOPED_TRACE("allocation " + std::to_string(step.n));
        if (step.status != 0) {
          EXPECT_TRUE(step.injected);
          EXPECT_STATUS(step.status, QUOR_ORVEXFILE_E_NO_MEMORY);
          EXPECT_EQ(created, 0u);
          EXPECT_EQ(count(query_), 1u);
          EXPECT_EQ(manager_state().handles_registered, registered);
          EXPECT_EQ(at(query_, 0), before);
          EXPECT_EQ(value_text(before, kTrackTitle), "untouched");
          return;
        }
        EXPECT_EQ(created, 3u);
        ASSERT_EQ(count(query_), 4u);
        quor_orvexfile_fileinfo_handle_t one = at(query_, 1);
        quor_orvexfile_fileinfo_handle_t two = at(query_, 2);
        EXPECT_EQ(value_text(one, kIdent), "one");
        EXPECT_EQ(value_text(one, kFileName), "C:\\a\\1.mp3");
        EXPECT_EQ(value_text(one, kTrackTitle), "One & Only");
        EXPECT_EQ(record_of(one)->tags.track_number, 1u);
        EXPECT_EQ(value_text(one, QUOR_VREL_FILEINFO_VALUE_TUI), "123456789");
        EXPECT_EQ(value_text(two, kAlbumArtist), "Band");
        EXPECT_EQ(value_text(two, QUOR_VREL_FILEINFO_VALUE_MUI), "12345");
        EXPECT_EQ(value_text(two, kFingerprint), "FP");
        EXPECT_EQ(value_text(at(query_, 3), kIdent), "three");
      },
      {.cleanup = remove_created});
  EXPECT_GT(injected, 20u);
}

// Before initialize both exports refuse with QUOR_ORVEXFILE_E_NOT_INITIALIZED and record it for the
// caller.
class FileInfoXmlUninitializedTest : public ModuleTest {};

TEST_F(FileInfoXmlUninitializedTest, BothExportsRefuse) {
  auto query = reinterpret_cast<quor_orvexfile_query_handle_t>(0x1234);
  char* xml = kSentinelText;
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_render_to_xml(query, &xml),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(xml, kSentinelText);
  EXPECT_EQ(error_record().api_name, "quor_orvexfile_query_fileinfo_render_to_xml");
  uint32_t created = kSentinelCount;
  EXPECT_STATUS(quor_orvexfile_query_fileinfo_create_from_xml(query, "<a/>", &created),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(created, kSentinelCount);
  ErrorRecord record = error_record();
  EXPECT_STATUS(record.status, QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(record.api_name, "quor_orvexfile_query_fileinfo_create_from_xml");
}

}  // namespace
}  // namespace orvex::testing
