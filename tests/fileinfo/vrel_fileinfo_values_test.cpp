// FileInfo values: the derived effects of every value key, sources, the getter's fallbacks, the
// identifier splits and their parse failures, file names and their path block, bad input, and
// value setting under allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/status_test.h"
#include "fileinfo/fileinfo_test_support.h"
#include "fileinfo/vrel_fileinfo.h"
#include "support/xrt_stringmap.h"

namespace orvex::testing {
namespace {

// "3CD3" header; field 2 "123"; TUI "123456789"; field 4 "42"; TUI tag "ABCDEF01".
constexpr const char* kTagId = "3CD3M123Q123456789U42PABCDEF01";
constexpr const char* kFilenameKey = QUOR_VREL_FILEINFO_VALUE_FILENAME;

class FileInfoValuesTest : public FileInfoTest {
 protected:
  void SetUp() override {
    FileInfoTest::SetUp();
    query_ = make_query();
    file_ = make_file(query_, "file-1");
    ASSERT_NE(file_, nullptr);
  }
  FileInfo* record() { return record_of(file_); }

  quor_orvexfile_query_handle_t query_ = nullptr;
  quor_orvexfile_fileinfo_handle_t file_ = nullptr;
};

std::string text_of(const char* text) { return text == nullptr ? "<none>" : text; }

// One value key, one value, and what the record derives from it.
struct KeyCase {
  const char* key;
  const char* value;
  void (*check)(FileInfo* record);
};

const KeyCase kKeyCases[] = {
    {QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, "The Band",
     [](FileInfo* r) { EXPECT_EQ(text_of(r->tags.album_artist), "The Band"); }},
    {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "The Album",
     [](FileInfo* r) { EXPECT_EQ(text_of(r->tags.album_title), "The Album"); }},
    {QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Singer",
     [](FileInfo* r) { EXPECT_EQ(text_of(r->tags.track_artist), "Singer"); }},
    {QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "A Song",
     [](FileInfo* r) { EXPECT_EQ(text_of(r->tags.track_title), "A Song"); }},
    {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "7",
     [](FileInfo* r) { EXPECT_EQ(r->tags.track_number, 7u); }},
    // Leading white space skipped, digits up to the first other character.
    {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "  12/14",
     [](FileInfo* r) { EXPECT_EQ(r->tags.track_number, 12u); }},
    {QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, "seven",
     [](FileInfo* r) { EXPECT_EQ(r->tags.track_number, 0u); }},
    {QUOR_VREL_FILEINFO_VALUE_DISCNUMBER, "2",
     [](FileInfo* r) { EXPECT_EQ(r->tags.disc_number, 2u); }},
    {QUOR_VREL_FILEINFO_VALUE_TUI, "123",
     [](FileInfo* r) {
       EXPECT_EQ(r->tui, 123u);
       EXPECT_EQ(r->metadata_gathered, 1u);
     }},
    {QUOR_VREL_FILEINFO_VALUE_MUI, "456789", [](FileInfo* r) { EXPECT_EQ(r->mui, 456789u); }},
    {QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, "AQAAfingerprint",
     [](FileInfo* r) { EXPECT_EQ(r->fp_acquired, 1u); }},
    // Stored only.
    {QUOR_VREL_FILEINFO_VALUE_TUITAG, "ABCDEF01",
     [](FileInfo* r) {
       EXPECT_EQ(r->tui, 0u);
       EXPECT_EQ(r->metadata_gathered, 0u);
     }},
    {QUOR_VREL_FILEINFO_VALUE_MEDIAID, "ABC", [](FileInfo* r) { EXPECT_EQ(r->mui, 0u); }},
    {QUOR_VREL_FILEINFO_VALUE_TOC_OFFSETS, "150 2000 4000",
     [](FileInfo* r) { EXPECT_EQ(r->tags.track_number, 0u); }},
    {"host_private_key", "anything", [](FileInfo* r) { EXPECT_EQ(r->tags.album_artist, nullptr); }},
    // Setting the ident key stores a value nobody reads: the ident stays.
    {QUOR_VREL_FILEINFO_VALUE_IDENT, "other",
     [](FileInfo* r) { EXPECT_EQ(text_of(r->ident), "file-1"); }},
};

TEST_F(FileInfoValuesTest, EveryKeyHasItsDerivedEffect) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    quor_orvexfile_query_handle_t query = make_query();
    quor_orvexfile_fileinfo_handle_t file = make_file(query, "file-1");
    ASSERT_OK(quor_orvexfile_fileinfo_metadata_set(file, c.key, c.value));
    c.check(record_of(file));
    if (std::string(c.key) != QUOR_VREL_FILEINFO_VALUE_IDENT) {
      Got got = get_value(file, c.key);
      EXPECT_EQ(got.status, 0u);
      EXPECT_EQ(got.value, c.value);
      EXPECT_EQ(got.source, QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION);
    }
    release_query(query);
  }
}

TEST_F(FileInfoValuesTest, TheIdentIsAnsweredFromTheRecord) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_IDENT, "ignored");
  for (const char* key : {"quor_vrel_fileinfo_value_ident", "QUOR_VREL_FILEINFO_VALUE_IDENT"}) {
    Got got = get_value(file_, key);
    EXPECT_EQ(got.status, 0u) << key;
    EXPECT_EQ(got.value, "file-1") << key;
    EXPECT_EQ(got.source, QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION) << key;
  }
  // The value map itself has case-sensitive keys.
  set(file_, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Album");
  EXPECT_STATUS(get_value(file_, "QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE").status,
                QUOR_ORVEXFILE_NOT_FOUND);
}

TEST_F(FileInfoValuesTest, SourcesAreKeptUnderTheirOwnKey) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Song");
  EXPECT_EQ(value_text(file_, "quor_vrel_fileinfo_value_tracktitle_source"),
            QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION);
  // The source key is cut to 99 bytes.
  const std::string long_key(120, 'k');
  set(file_, long_key.c_str(), "v");
  FileInfo* r = record();
  const char* source = nullptr;
  ASSERT_OK(xrt_stringmap_get(r->values, (long_key.substr(0, 99)).c_str(), 0, &source));
  EXPECT_EQ(text_of(source), QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION);
  // The getter still finds the source of the long key through the same cut.
  EXPECT_EQ(get_value(file_, long_key.c_str()).source, QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION);
}

TEST_F(FileInfoValuesTest, NoneIsStoredAsNone) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, "Someone");
  set(file_, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST, nullptr);
  Got got = get_value(file_, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST);
  EXPECT_EQ(got.status, 0u);
  EXPECT_FALSE(got.has_value);
  EXPECT_EQ(got.source, QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION);
  EXPECT_EQ(record()->tags.album_artist, nullptr);
  // A key nobody set and the path map does not hold.
  Got missing = get_value(file_, "never_set");
  EXPECT_STATUS(missing.status, QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_FALSE(missing.has_source);
  // Not found is not a failure: nothing is logged as an error for it.
  EXPECT_EQ(count_failures(QUOR_ORVEXFILE_NOT_FOUND), 0u);
}

TEST_F(FileInfoValuesTest, TagIdSplitsIntoTuiAndTag) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_TAGID, kTagId);
  EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_TUI), "123456789");
  EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_TUITAG), "ABCDEF01");
  EXPECT_EQ(get_value(file_, QUOR_VREL_FILEINFO_VALUE_TUI).source,
            QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION);
  EXPECT_EQ(record()->tui, 123456789u);
  EXPECT_EQ(record()->metadata_gathered, 1u);

  // An empty TAGID clears both parts; the TUI is then present without a value.
  set(file_, QUOR_VREL_FILEINFO_VALUE_TAGID, "");
  Got tui = get_value(file_, QUOR_VREL_FILEINFO_VALUE_TUI);
  EXPECT_EQ(tui.status, 0u);
  EXPECT_FALSE(tui.has_value);
  EXPECT_FALSE(get_value(file_, QUOR_VREL_FILEINFO_VALUE_TUITAG).has_value);
  EXPECT_EQ(record()->tui, 0u);
}

TEST_F(FileInfoValuesTest, AnEmptyTuiDoesNotMarkTheMetadataGathered) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_TAGID, nullptr);
  EXPECT_FALSE(get_value(file_, QUOR_VREL_FILEINFO_VALUE_TUI).has_value);
  EXPECT_EQ(record()->metadata_gathered, 0u);
  set(file_, QUOR_VREL_FILEINFO_VALUE_TUI, "");
  EXPECT_EQ(record()->metadata_gathered, 0u);
}

TEST_F(FileInfoValuesTest, IdListSplitsIntoMuiAndMediaId) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, "3+12345+0A1B2C");
  EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_MUI), "12345");
  EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_MEDIAID), "0A1B2C");
  EXPECT_EQ(record()->mui, 12345u);
  set(file_, QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, "");
  EXPECT_FALSE(get_value(file_, QUOR_VREL_FILEINFO_VALUE_MUI).has_value);
  EXPECT_FALSE(get_value(file_, QUOR_VREL_FILEINFO_VALUE_MEDIAID).has_value);
  EXPECT_EQ(record()->mui, 0u);
}

// Identifier texts that do not parse: the set reports the parser's status, the text stays stored
// and the parts set before are kept.
TEST_F(FileInfoValuesTest, IdentifiersThatDoNotParseStayStored) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_TAGID, kTagId);
  set(file_, QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, "3+12345+0A1B2C");
  struct BadCase {
    const char* key;
    const char* value;
  };
  const BadCase cases[] = {
      {QUOR_VREL_FILEINFO_VALUE_TAGID, "3CD3PY1WWA"},  // ten characters
      {QUOR_VREL_FILEINFO_VALUE_TAGID, "not a tag id at all"},
      {QUOR_VREL_FILEINFO_VALUE_TAGID, "3CD3M123Q123456789U42PABCDEFG1"},  // tag not hexadecimal
      {QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, "12+only one plus"},
      {QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, "no plus sign"},
  };
  for (const BadCase& c : cases) {
    EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_set(file_, c.key, c.value), 0x90820009u)
        << c.value;
    EXPECT_EQ(value_text(file_, c.key), c.value);
    EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_TUI), "123456789");
    EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_TUITAG), "ABCDEF01");
    EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_MUI), "12345");
    EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_MEDIAID), "0A1B2C");
  }
}

TEST_F(FileInfoValuesTest, FileNameIsStoredWithBackslashesAndParsed) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME,
      "D:/Music/Band Name/Album Name/01 - Song Name.flac");
  EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME),
            "D:\\Music\\Band Name\\Album Name\\01 - Song Name.flac");
  FileInfo* r = record();
  EXPECT_EQ(text_of(r->file_name), "D:\\Music\\Band Name\\Album Name\\01 - Song Name.flac");
  EXPECT_EQ(r->path.template_index, 90);
  EXPECT_EQ(text_of(r->path.block.track_artist), "Band Name");
  EXPECT_EQ(text_of(r->path.block.album_title), "Album Name");
  EXPECT_EQ(text_of(r->path.block.track_title), "Song Name");
  EXPECT_EQ(r->path.block.track_number, 1u);
  EXPECT_EQ(r->path.block.album_artist, nullptr);

  // Path values are answered by the getter when no tag holds the key, with the file-name source;
  // path field keys too.
  Got title = get_value(file_, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE);
  EXPECT_EQ(title.value, "Song Name");
  EXPECT_EQ(title.source, QUOR_VREL_FILEINFO_VALUE_SOURCE_FILENAME);
  EXPECT_EQ(value_text(file_, "_path_field_tracknum"), "01");
  // A tag value wins over the path value.
  set(file_, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Tag Title");
  EXPECT_EQ(get_value(file_, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE).source,
            QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION);
}

TEST_F(FileInfoValuesTest, ANewFileNameReplacesThePathBlock) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME, "D:\\Music\\Band Name\\Album Name\\01 - Song.mp3");
  ASSERT_NE(record()->path.map.get(), nullptr);
  // A name that fits no template: the block stays empty, the chosen template stays.
  set(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME, ".mp3");
  FileInfo* r = record();
  EXPECT_EQ(r->path.block.track_title, nullptr);
  EXPECT_EQ(r->path.block.track_artist, nullptr);
  EXPECT_EQ(r->path.block.track_number, 0u);
  EXPECT_STATUS(get_value(file_, QUOR_VREL_FILEINFO_VALUE_TRACKARTIST).status,
                QUOR_ORVEXFILE_NOT_FOUND);
  // No file name at all: no path map.
  set(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME, nullptr);
  EXPECT_EQ(r->path.map.get(), nullptr);
  EXPECT_EQ(r->file_name, nullptr);
}

TEST_F(FileInfoValuesTest, AFileNameOfThousandsOfBytesIsStoredWhole) {
  std::string name = "C:\\";
  while (name.size() < 5000) name += "Folder\\";
  name += "07 - Long Song.mp3";
  set(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME, name.c_str());
  EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME), name);
  // The parser reads at most 259 bytes: whatever it takes from the cut name fits in them.
  const char* title = record()->path.block.track_title;
  if (title != nullptr) {
    EXPECT_LE(std::string(title).size(), 259u);
  }
  std::string slashes = name;
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  set(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME, slashes.c_str());
  EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME), name);
}

// Bad keys, values that are not UTF-8 and bad handles: statuses as given, nothing stored, what was
// stored before untouched.
TEST_F(FileInfoValuesTest, BadInputChangesNothing) {
  set(file_, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Kept");
  struct BadSet {
    const char* key;
    const char* value;
    quor_status_t status;
  };
  const BadSet cases[] = {
      {nullptr, "x", QUOR_ORVEXFILE_E_INVALID_ARG},
      {"", "x", QUOR_ORVEXFILE_E_INVALID_ARG},
      {"\xFF"
       "key",
       "x", QUOR_ORVEXFILE_E_INVALID_ARG},          // first character not decodable
      {"\x80", "x", QUOR_ORVEXFILE_E_INVALID_ARG},  // a stray continuation byte
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "\xFF", QUOR_ORVEXFILE_E_INVALID_TEXT},
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "ok \xC3", QUOR_ORVEXFILE_E_INVALID_TEXT},
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "\xE2\x82", QUOR_ORVEXFILE_E_INVALID_TEXT},
      // Four-byte forms: overlong ("/" as F0 80 80 AF, U+FFFF as F0 8F BF BF), above U+10FFFF,
      // with a lead byte of F5 or more, or cut short.
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "\xF0\x80\x80\xAF", QUOR_ORVEXFILE_E_INVALID_TEXT},
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "\xF0\x8F\xBF\xBF", QUOR_ORVEXFILE_E_INVALID_TEXT},
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "\xF4\x90\x80\x80", QUOR_ORVEXFILE_E_INVALID_TEXT},
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "\xF5\x80\x80\x80", QUOR_ORVEXFILE_E_INVALID_TEXT},
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "a\xF0\x9F\x8E", QUOR_ORVEXFILE_E_INVALID_TEXT},
      {"\xF4\x90\x80\x80"
       "key",
       "x", QUOR_ORVEXFILE_E_INVALID_ARG},
      // Overlong forms ("/" as C0 AF and E0 80 AF) and surrogates are no text.
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "a\xC0\xAF", QUOR_ORVEXFILE_E_INVALID_TEXT},
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "\xE0\x80\xAF", QUOR_ORVEXFILE_E_INVALID_TEXT},
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "\xED\xA0\x80", QUOR_ORVEXFILE_E_INVALID_TEXT},
      // A TAGID whose TUI ends in an overlong "9" (C0 B9).
      {QUOR_VREL_FILEINFO_VALUE_TAGID, "3CD3M123Q12345678\xC0\xB9U42PABCDEF01",
       QUOR_ORVEXFILE_E_INVALID_TEXT},
  };
  for (const BadSet& c : cases) {
    EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_set(file_, c.key, c.value), c.status);
    EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE), "Kept");
    EXPECT_EQ(get_value(file_, QUOR_VREL_FILEINFO_VALUE_TUI).status, QUOR_ORVEXFILE_NOT_FOUND);
  }
  EXPECT_OK(quor_orvexfile_fileinfo_metadata_set(file_, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE,
                                                 "caf\xC3\xA9 \xE2\x82\xAC"));

  // The key is checked before the handle, the value before the handle too.
  auto foreign = reinterpret_cast<quor_orvexfile_fileinfo_handle_t>(query_);
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_set(nullptr, "", "x"),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_set(foreign, "k", "\xFF"),
                QUOR_ORVEXFILE_E_INVALID_TEXT);
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_set(nullptr, "k", "x"),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_set(foreign, "k", "x"), kBadHandleStatus);

  const char* value = "untouched";
  const char* source = "untouched";
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_get(file_, "k", nullptr, &source),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_get(file_, "", &value, &source),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_get(nullptr, "k", &value, &source),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(quor_orvexfile_fileinfo_metadata_get(foreign, "k", &value, &source), kBadHandleStatus);
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_get(file_, "never", &value, &source),
                QUOR_ORVEXFILE_NOT_FOUND);
  EXPECT_STREQ(value, "untouched");
  EXPECT_STREQ(source, "untouched");
}

// Texts with characters above U+FFFF (U+1F3B5, the CJK letter U+20000) are stored and handed back
// as they were given, in the value map and in the tag block, and may be keys too.
TEST_F(FileInfoValuesTest, FourByteCharactersAreStoredUnchanged) {
  const std::string text = "\xF0\x9F\x8E\xB5 Song \xF0\xA0\x80\x80";
  for (const char* key : {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST,
                          QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, QUOR_VREL_FILEINFO_VALUE_TRACKARTIST,
                          "\xF0\x9F\x8E\xB5 key"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(file_, key, text.c_str()), 0u);
    Got got = get_value(file_, key);
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.value, text);
    EXPECT_EQ(got.source, QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION);
  }
  const auto& tags = record()->tags;
  for (const char* field :
       {tags.album_title, tags.album_artist, tags.track_title, tags.track_artist}) {
    EXPECT_EQ(text_of(field), text);
  }
  // A file name with them keeps them, with its separators made backslashes.
  set(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME, "Music/\xF0\x9F\x8E\xB5/01 \xF0\xA0\x80\x80.mp3");
  EXPECT_EQ(value_text(file_, QUOR_VREL_FILEINFO_VALUE_FILENAME),
            "Music\\\xF0\x9F\x8E\xB5\\01 \xF0\xA0\x80\x80.mp3");
}

TEST_F(FileInfoValuesTest, FailuresAreLoggedWithTheUnitAndTheExportName) {
  manager_.clear_logs();
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_set(nullptr, "k", "v"),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  bool unit = false;
  bool export_name = false;
  for (const LogRecord& r : manager_.logs(QUOR_LOG_LEVEL_ERROR)) {
    if (r.package_word != QUOR_ORVEXFILE_E_INVALID_ARG) continue;
    unit |= r.unit == "vrel_fileinfo" && r.line != 0;
    export_name |= r.unit == "quor_orvexfile_fileinfo_metadata_set" && r.line == 0;
  }
  EXPECT_TRUE(unit);
  EXPECT_TRUE(export_name);
}

TEST_F(FileInfoValuesTest, ExportsBeforeInitializeOnlyLog) {
  EXPECT_OK(quor_orvexfile_query_release(query_));
  queries_.clear();
  ASSERT_OK(quor_orvexfile_shutdown());
  ErrorRecord before = error_record();
  const char* value = nullptr;
  void* data = nullptr;
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_set(file_, "k", "v"),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_STATUS(quor_orvexfile_fileinfo_metadata_get(file_, "k", &value, nullptr),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_STATUS(quor_orvexfile_fileinfo_userdata_set(file_, &data, nullptr),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_STATUS(quor_orvexfile_fileinfo_userdata_get(file_, &data),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  // The FileInfo exports do not record the refusal for the caller.
  EXPECT_EQ(error_record().status, before.status);
  EXPECT_EQ(error_record().api_name, before.api_name);
}

// Setting values when any allocation may fail: each set returns 0 or out of memory, and what was
// stored before stays readable.
TEST_F(FileInfoValuesTest, ValueSettingFailsCleanlyAtEveryAllocation) {
  const char* const kSets[][2] = {
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "First Album"},
      {QUOR_VREL_FILEINFO_VALUE_FILENAME, "C:/Music/Band Name/Album Name/03 - Song.mp3"},
      {QUOR_VREL_FILEINFO_VALUE_TAGID, kTagId},
      {QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, "3+12345+0A1B2C"},
      {QUOR_VREL_FILEINFO_VALUE_FILENAME, "C:/Music/Other/04 - Other.mp3"},
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "Second Album"},
  };
  // The query's indexes keep their bucket arrays once used: use them once before counting blocks.
  quor_orvexfile_fileinfo_handle_t file = make_file(query_, "warm-up");
  for (const auto& s : kSets) set(file, s[0], s[1]);
  ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, file));
  // The album title last set successfully: a failed set leaves it in place.
  std::string title_set;
  uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        file = nullptr;
        title_set.clear();
        quor_status_t status =
            quor_orvexfile_query_fileinfo_create(query_, "faulty", nullptr, nullptr, &file);
        if (status != 0) return status;
        for (const auto& s : kSets) {
          status = quor_orvexfile_fileinfo_metadata_set(file, s[0], s[1]);
          const bool title = std::string(s[0]) == QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE;
          if (status != 0) return status;
          if (title) title_set = s[1];
        }
        return 0;
      },
      [&](const AllocFailureStep& step) {
        EXPECT_TRUE(step.status == 0 || step.status == QUOR_ORVEXFILE_E_NO_MEMORY)
            << "allocation " << step.n << ": 0x" << std::hex << step.status;
        if (step.injected) return;
        EXPECT_EQ(step.status, 0u);
        EXPECT_EQ(value_text(file, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE), "Second Album");
        EXPECT_EQ(value_text(file, QUOR_VREL_FILEINFO_VALUE_TUI), "123456789");
        EXPECT_EQ(value_text(file, QUOR_VREL_FILEINFO_VALUE_MUI), "12345");
        EXPECT_EQ(value_text(file, QUOR_VREL_FILEINFO_VALUE_FILENAME),
                  "C:\\Music\\Other\\04 - Other.mp3");
      },
      {.cleanup = [&] {
        if (file == nullptr) return;
        if (!title_set.empty()) {
          EXPECT_EQ(value_text(file, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE), title_set);
        }
        EXPECT_OK(quor_orvexfile_query_fileinfo_remove(query_, file));
        file = nullptr;
      }});
  EXPECT_GT(injected, 10u);
}

// A set that runs out of memory leaves the value, its source and what the record derives from it
// as they were: the getter, the tag block and the file-name index agree on the old value.
TEST_F(FileInfoValuesTest, AFailedSetLeavesTheValueAndItsFieldsTogether) {
  struct Replace {
    const char* key;
    const char* first;
    const char* second;
  };
  const Replace cases[] = {
      {QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE, "First Album", "Second Album"},
      {QUOR_VREL_FILEINFO_VALUE_FILENAME, "C:\\Music\\first.mp3", "C:\\Music\\second.mp3"},
  };
  for (const Replace& c : cases) {
    SCOPED_TRACE(c.key);
    quor_orvexfile_fileinfo_handle_t warm = make_file(query_, "warm-up");
    set(warm, c.key, c.first);
    set(warm, c.key, c.second);
    ASSERT_OK(quor_orvexfile_query_fileinfo_remove(query_, warm));
    quor_orvexfile_fileinfo_handle_t file = nullptr;
    quor_status_t second = 0;
    uint64_t injected = for_each_alloc_failure(
        [&]() -> quor_status_t {
          file = nullptr;
          second = 0xFFFFFFFFu;
          quor_status_t status =
              quor_orvexfile_query_fileinfo_create(query_, "faulty", nullptr, nullptr, &file);
          if (status == 0) status = quor_orvexfile_fileinfo_metadata_set(file, c.key, c.first);
          if (status != 0) return status;
          second = quor_orvexfile_fileinfo_metadata_set(file, c.key, c.second);
          return second;
        },
        [&](const AllocFailureStep& step) {
          if (second == 0xFFFFFFFFu) return;  // the failure came before the second set
          ASSERT_TRUE(second == 0 || second == QUOR_ORVEXFILE_E_NO_MEMORY) << step.n;
          const std::string held = second == 0 ? c.second : c.first;
          Got got = get_value(file, c.key);
          EXPECT_EQ(got.value, held) << "allocation " << step.n;
          EXPECT_EQ(got.source, QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION) << step.n;
          FileInfo* r = record_of(file);
          const char* field = std::string(c.key) == QUOR_VREL_FILEINFO_VALUE_FILENAME
                                  ? r->file_name
                                  : r->tags.album_title;
          EXPECT_EQ(text_of(field), held) << "allocation " << step.n;
        },
        {.cleanup = [&] {
          if (file != nullptr) {
            EXPECT_OK(quor_orvexfile_query_fileinfo_remove(query_, file));
          }
          file = nullptr;
        }});
    EXPECT_GT(injected, 3u);
  }
}

// A file-name set under allocation failure either takes the new name with everything derived
// from it (path values, file-name index, folder index) or fails and leaves the FileInfo with the
// old name and all of that. A neighbour in another folder must never answer for it.
TEST_F(FileInfoValuesTest, AFileNameSetTakesItsPathAndIndexesOrNothing) {
  const char* const kOld = "D:\\Music\\Old Band\\Old Album\\01 - Old Song.mp3";
  const char* const kOldFolder = "D:\\Music\\Old Band\\Old Album\\";
  const char* const kNew = "D:\\Music\\New Band\\New Album\\02 - New Song.mp3";
  const char* const kNewFolder = "D:\\Music\\New Band\\New Album\\";
  quor_orvexfile_fileinfo_handle_t neighbour = make_file(query_, "neighbour");
  set(neighbour, QUOR_VREL_FILEINFO_VALUE_FILENAME, "D:\\Music\\Other\\Album\\05 - Other.mp3");
  // The indexes keep their bucket arrays once used: use them once before counting blocks.
  quor_orvexfile_fileinfo_handle_t warm = make_file(query_, "warm-up");
  set(warm, QUOR_VREL_FILEINFO_VALUE_FILENAME, kOld);
  set(warm, QUOR_VREL_FILEINFO_VALUE_FILENAME, kNew);
  ASSERT_EQ(quor_orvexfile_query_fileinfo_remove(query_, warm), 0u);

  quor_orvexfile_fileinfo_handle_t file = nullptr;
  quor_status_t second = 0;
  uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        file = nullptr;
        second = 0xFFFFFFFFu;
        quor_status_t status =
            quor_orvexfile_query_fileinfo_create(query_, "faulty", nullptr, nullptr, &file);
        if (status == 0) status = quor_orvexfile_fileinfo_metadata_set(file, kFilenameKey, kOld);
        if (status != 0) return status;
        second = quor_orvexfile_fileinfo_metadata_set(file, kFilenameKey, kNew);
        return second;
      },
      [&](const AllocFailureStep& step) {
        if (second == 0xFFFFFFFFu) return;  // the failure came before the second set
        ASSERT_TRUE(second == 0 || second == QUOR_ORVEXFILE_E_NO_MEMORY) << step.n;
        const bool taken = second == 0;
        const char* held = taken ? kNew : kOld;
        const char* held_folder = taken ? kNewFolder : kOldFolder;
        const char* other = taken ? kOld : kNew;
        const char* other_folder = taken ? kOldFolder : kNewFolder;
        EXPECT_EQ(value_text(file, kFilenameKey), held) << "allocation " << step.n;
        EXPECT_EQ(value_text(file, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE),
                  taken ? "New Song" : "Old Song")
            << "allocation " << step.n;
        EXPECT_EQ(value_text(file, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE),
                  taken ? "New Album" : "Old Album")
            << "allocation " << step.n;

        quor_orvexfile_fileinfo_handle_t found = nullptr;
        EXPECT_EQ(quor_orvexfile_query_fileinfo_get_by_filename(query_, held, &found), 0u)
            << "allocation " << step.n;
        EXPECT_EQ(found, file) << "allocation " << step.n;
        found = nullptr;
        EXPECT_EQ(quor_orvexfile_query_fileinfo_get_by_filename(query_, other, &found),
                  QUOR_ORVEXFILE_NOT_FOUND)
            << "allocation " << step.n;
        found = nullptr;
        EXPECT_EQ(quor_orvexfile_query_fileinfo_get_by_folder(query_, held_folder, 0, &found), 0u)
            << "allocation " << step.n;
        EXPECT_EQ(found, file) << "allocation " << step.n;
        found = nullptr;
        EXPECT_EQ(quor_orvexfile_query_fileinfo_get_by_folder(query_, other_folder, 0, &found),
                  QUOR_ORVEXFILE_NOT_FOUND)
            << "allocation " << step.n;
        EXPECT_NE(found, neighbour) << "allocation " << step.n;
      },
      {.cleanup = [&] {
        if (file != nullptr) {
          EXPECT_EQ(quor_orvexfile_query_fileinfo_remove(query_, file), 0u);
        }
        file = nullptr;
      }});
  EXPECT_GT(injected, 5u);
}

}  // namespace
}  // namespace orvex::testing
