// The lookup builders against the scripted lookup component: the exact calls of every kind under
// each lookup mode, the checks that keep a lookup from being sent, the fingerprint-match agreement
// of the text run, the AlbumID lookup with its ordinals, and failures of the component and of
// memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/answer_builder.h"
#include "lookup_builders/lookup_test_support.h"

namespace orvex::testing {
namespace {

using platform::LookupCallKind;
using Strings = std::vector<std::string>;

// These keys name the file values that rows and tests put on a file through
// quor_orvexfile_fileinfo_metadata_set or make_file. The lookups send other names for the same
// values, for example kValueFp goes out as cmx_querydata or fpx_querydata, so the expected lines
// below do not repeat the keys.
constexpr const char* kValueTui = QUOR_VREL_FILEINFO_VALUE_TUI;
constexpr const char* kValueTuiTag = QUOR_VREL_FILEINFO_VALUE_TUITAG;
constexpr const char* kValueMui = QUOR_VREL_FILEINFO_VALUE_MUI;
constexpr const char* kValueMediaId = QUOR_VREL_FILEINFO_VALUE_MEDIAID;
constexpr const char* kValueToc = QUOR_VREL_FILEINFO_VALUE_TOC_OFFSETS;
constexpr const char* kValueFp = QUOR_VREL_FILEINFO_VALUE_FINGERPRINT;
constexpr const char* kTitle = QUOR_VREL_FILEINFO_VALUE_TRACKTITLE;
constexpr const char* kTrackArtist = QUOR_VREL_FILEINFO_VALUE_TRACKARTIST;
constexpr const char* kAlbumArtist = QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST;
constexpr const char* kAlbumTitle = QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE;
constexpr const char* kTrackNumber = QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER;
constexpr const char* kFileName = QUOR_VREL_FILEINFO_VALUE_FILENAME;
// This is a query option, not a file value. LookupSequence takes the mode from the first option of
// each row to decide which scripted component to look at.
constexpr const char* kMode = QUOR_VREL_OPTION_LOOKUPMODE;

// The ident is part of each recorded line, so this constant fits only rows of the TUI kind. Rows
// of other kinds spell out their own cache line, and rows in local mode expect none.
constexpr const char* kCacheDefault =
    "option VREL_TUI cache_usage=quor_lookup_option_value_cache_default";

using Values = std::initializer_list<std::pair<const char*, const char*>>;

// One value for each run function under test. This is coarser than LookupKind: lookup_run_text
// alone covers the tag, path and fingerprint-match texts, which lookup_check and lookup_add treat
// as separate kinds.
enum class Run { kTui, kMui, kToc, kFp, kText };

// Lets a table row choose a run function by value. The text run gets true for the tag and path
// texts and false for the fingerprint match, so no VREL_TXTWF lookup can appear in these rows; the
// fingerprint match has its own tests further down, which need a candidate placed on the file.
Status run(Run kind, Query* query, FileInfo* file) {
  switch (kind) {
    case Run::kTui:
      return lookup_run_tui(query, file);
    case Run::kMui:
      return lookup_run_mui(query, file);
    case Run::kToc:
      return lookup_run_toc(query, file);
    case Run::kFp:
      return lookup_run_fp(query, file);
    case Run::kText:
      return lookup_run_text(query, file, true, false);
  }
  // Reached only with a value outside the enum. The switch has no default, so without this return
  // such a value would run off the end of a function that must return a Status.
  return QUOR_ORVEXFILE_E_INVALID_ARG;
}

// One row of the sequence table. The first entry of options must be the lookup mode, because the
// test reads options[0] without looking at its key; a row with no options or with another key
// first would watch the wrong component or read past the vector.
struct SequenceCase {
  const char* name;
  Run kind;
  std::vector<std::pair<const char*, const char*>> options;
  std::vector<std::pair<const char*, const char*>> values;
  uint32_t run_flags;
  // The test adds "create" in front and "release" behind, so a row lists its own "execute" and
  // "response" lines when the run gets that far. Order counts: the TUI and MUI rows expect data
  // before the cache option, while the fingerprint row expects the cache option and the result
  // limit before its data.
  Strings expected;                                 // between "create" and "execute"
  quor_status_t status = QUOR_MANAGER_E_NOT_FOUND;  // no answer scripted
};

// GoogleTest builds a new fixture object for every row, so the query, the files and the recorded
// calls of one row do not reach the next.
class LookupSequence : public LookupTest, public ::testing::WithParamInterface<SequenceCase> {};

// Every kind, built for one file, with the options of each lookup mode; content requests are set
// on every query and never reach these lookups.
const std::vector<SequenceCase> kSequences = {
    {"TuiOnline",
     Run::kTui,
     {{kMode, QUOR_LOOKUPMODE_ONLINE}, {QUOR_VREL_OPTION_ENABLE_CONTENT, "1"}},
     {{kValueTui, "123"}, {kValueTuiTag, "t123"}},
     0,
     {"add VREL_TUI quor_lookup_type_album vrel 0", "data VREL_TUI tui=123 #1",
      "data VREL_TUI tui_tag=t123 #1", kCacheDefault, "execute", "response VREL_TUI"}},
    {"MuiNoCacheWithLanguageAndXid",
     Run::kMui,
     {{kMode, QUOR_LOOKUPMODE_ONLINE_NOCACHE},
      {QUOR_VREL_PREFERRED_LANG, "de"},
      {QUOR_VREL_OPTION_PREFERRED_XID, "isrc"},
      {QUOR_VREL_OPTION_ENABLE_SONIC, "1"}},
     {{kValueMui, "77"}, {kValueMediaId, "m77"}},
     0,
     {"add VREL_MUI quor_lookup_type_album vrel 0", "data VREL_MUI mui=77 #1",
      "data VREL_MUI media_id=m77 #1",
      "option VREL_MUI cache_usage=quor_lookup_option_value_nocache", "option VREL_MUI language=de",
      "option VREL_MUI result_preferxid=isrc", "execute", "response VREL_MUI"}},
    {"TocLocalSendsNoCacheOption",
     Run::kToc,
     {{kMode, QUOR_LOOKUPMODE_LOCAL}, {QUOR_VREL_OPTION_ENABLE_GLOBALIDS, "1"}},
     {{kValueToc, "150 2000 4000"}},
     0,
     {"add VREL_TOC quor_lookup_type_album vrel 0", "data VREL_TOC toc=150 2000 4000 #1", "execute",
      "response VREL_TOC"}},
    {"FingerprintNoReadCacheWithResultLimit",
     Run::kFp,
     {{kMode, QUOR_LOOKUPMODE_ONLINE_NORCACHE}, {QUOR_VREL_OPTION_QUERY_RESULT_LIMIT, "25"}},
     {{kValueFp, "cmx-fingerprint"}},
     0,
     {"add VREL_FP quor_lookup_type_album vrel 0",
      "option VREL_FP cache_usage=quor_lookup_option_value_cache_skip_read",
      "option VREL_FP queryresultlimit=25", "data VREL_FP cmx_querydata=cmx-fingerprint #1",
      "execute", "response VREL_FP"}},
    {"FingerprintEncodedIsDecodedAndTrimmed",
     Run::kFp,
     {{kMode, QUOR_LOOKUPMODE_LOCAL}},
     {{kValueFp, "KZMWICBmZW53YXZlLXF1ZXJ5ICAK"}},
     0,
     {"add VREL_FP quor_lookup_type_album vrel 0", "data VREL_FP fpx_querydata=fenwave-query #1",
      "data VREL_FP fpx_algname=Fenwave #1", "data VREL_FP fpx_algver=1.1 #1", "execute",
      "response VREL_FP"}},
    {"FingerprintEncodedStopsAtInvalidUtf8",
     Run::kFp,
     {{kMode, QUOR_LOOKUPMODE_LOCAL}},
     {{kValueFp, "KZMWYWL/Y2Q="}},
     0,
     {"add VREL_FP quor_lookup_type_album vrel 0", "data VREL_FP fpx_querydata=ab #1",
      "data VREL_FP fpx_algname=Fenwave #1", "data VREL_FP fpx_algver=1.1 #1", "execute",
      "response VREL_FP"}},
    {"FingerprintEncodedThatDoesNotDecodeEndsTheAdd",
     Run::kFp,
     {{kMode, QUOR_LOOKUPMODE_LOCAL}},
     {{kValueFp, "KZMW*not base64*"}},
     0,
     {"add VREL_FP quor_lookup_type_album vrel 0"},
     QUOR_MANAGER_E_INVALID_DATA},
    {"FingerprintLowerCasePrefixIsPlainCmx",
     Run::kFp,
     {{kMode, QUOR_LOOKUPMODE_LOCAL}},
     {{kValueFp, "kzmwYWJj"}},
     0,
     {"add VREL_FP quor_lookup_type_album vrel 0", "data VREL_FP cmx_querydata=kzmwYWJj #1",
      "execute", "response VREL_FP"}},
    {"TagTextAlbumArtistFallsBackToTrackArtist",
     Run::kText,
     {{kMode, QUOR_LOOKUPMODE_LOCAL}},
     {{kTrackArtist, "Ann Lee"}, {kTitle, "Blue Train"}, {kAlbumTitle, "Trains"}},
     0,
     {"add VREL_TXTAPP quor_lookup_type_album vrel 0", "option VREL_TXTAPP nolowpop=2",
      "option VREL_TXTAPP aborttoomany=40", "data VREL_TXTAPP album_artist=Ann Lee #1",
      "data VREL_TXTAPP album_title=Trains #1", "data VREL_TXTAPP track_artist=Ann Lee #1",
      "data VREL_TXTAPP track_title=Blue Train #1", "execute", "response VREL_TXTAPP"}},
    {"TagTextOnlyTitleInTextMatchRun",
     Run::kText,
     {{kMode, QUOR_LOOKUPMODE_ONLINE}},
     {{kTitle, "Blue Train"}},
     QUOR_ORVEXFILE_RUN_FLAG_TEXT_MATCH,
     {"add VREL_TXTAPP quor_lookup_type_text_match vrel 0", "option VREL_TXTAPP nolowpop=2",
      "option VREL_TXTAPP aborttoomany=40", "data VREL_TXTAPP track_title=Blue Train #1",
      "option VREL_TXTAPP cache_usage=quor_lookup_option_value_cache_default", "execute",
      "response VREL_TXTAPP"}},
    {"TagAndPathTextInOneHandle",
     Run::kText,
     {{kMode, QUOR_LOOKUPMODE_LOCAL}},
     {{kAlbumArtist, "Ann Lee"},
      {kTrackArtist, "Ann Lee"},
      {kTitle, "Blue Train"},
      {kAlbumTitle, "Trains"},
      {kFileName, "D:/Music/Band Name/Album Name/01 - Song Name.flac"}},
     0,
     {"add VREL_TXTAPP quor_lookup_type_album vrel 0", "option VREL_TXTAPP nolowpop=2",
      "option VREL_TXTAPP aborttoomany=40", "data VREL_TXTAPP album_artist=Ann Lee #1",
      "data VREL_TXTAPP album_title=Trains #1", "data VREL_TXTAPP track_artist=Ann Lee #1",
      "data VREL_TXTAPP track_title=Blue Train #1",
      "add VREL_TXTFILE quor_lookup_type_album vrel 0", "option VREL_TXTFILE nolowpop=2",
      "option VREL_TXTFILE aborttoomany=40", "data VREL_TXTFILE album_artist=Band Name #1",
      "data VREL_TXTFILE album_title=Album Name #1", "data VREL_TXTFILE track_artist=Band Name #1",
      "data VREL_TXTFILE track_title=Song Name #1", "execute", "response VREL_TXTAPP"}},
};

// Checks four things for each row: the returned status, the exact calls, that no handle stays
// live, and that the host heard of the lookup only if it was executed. No answer is scripted, so a
// run that gets as far as asking for the response ends with QUOR_MANAGER_E_NOT_FOUND.
TEST_P(LookupSequence, SendsTheKindsCallsInOrder) {
  const SequenceCase& c = GetParam();
  // The query is made without options and gets them one at a time through the public call, so a
  // key or value that is refused fails the test with the key's name.
  Query* query = make_query();
  for (const auto& [key, value] : c.options) {
    ASSERT_EQ(quor_orvexfile_query_option_set(query_handle_, key, value), 0u) << key;
  }
  // Setting the mode does not by itself exchange the lookup table the query already holds. The
  // service is opened again so that the run uses the component for the row's mode.
  ASSERT_EQ(lookup_service_open(query), 0u);
  // QUOR_ORVEXFILE_RUN_FLAG_TEXT_MATCH changes the type of the text lookup from
  // quor_lookup_type_album to quor_lookup_type_text_match; the other rows store 0.
  query->run_flags.store(c.run_flags);
  FileInfo* file = make_file("f1");
  for (const auto& [key, value] : c.values) {
    ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(handle_of_fileinfo(file), key, value), 0u);
  }
  // Local mode talks to the local component and the other modes to the online one. The conversion
  // to std::string makes this a comparison of the characters; comparing two char pointers would
  // compare addresses.
  platform::ScriptedLookup& lookup = std::string(c.options[0].second) == QUOR_LOOKUPMODE_LOCAL
                                         ? manager_.local_lookup()
                                         : online();
  // Drops whatever was recorded while the query and its service were set up, so that the first
  // expected line can be "create".
  lookup.clear_calls();

  EXPECT_EQ(run(c.kind, query, file).code(), c.status);

  // The handle is created and released in every row, even in the one whose fingerprint does not
  // decode: there the calls are "create", "add", "release", with no data sent and nothing
  // executed.
  Strings expected = {"create"};
  expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  expected.emplace_back("release");
  EXPECT_EQ(lines(lookup), expected);
  EXPECT_EQ(lookup.lookups_live(), 0u);
  // The status callback announced the lookup exactly when it was executed.
  const bool executed = !lookup.calls_of(LookupCallKind::kExecute).empty();
  // The callback is expected exactly once however many lookups share the handle. The row with tag
  // and path text adds two lookups to one handle and still expects one status code.
  EXPECT_EQ(host_.status_codes, executed
                                    ? std::vector<uint32_t>{QUOR_ORVEXFILE_CALLBACK_STATUS_LOOKUP}
                                    : std::vector<uint32_t>{});
  // Nothing is done when nothing was read.
  EXPECT_EQ(file->lookup_done, 0u);
}

// The row's name becomes the test's suffix, so names must be unique and made of letters, digits or
// underscores; GoogleTest rejects others when it registers the suite.
INSTANTIATE_TEST_SUITE_P(Kinds, LookupSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& param) {
                           return std::string(param.param.name);
                         });

// Opens the service twice on one query, first for local mode and then for online mode with online
// processing. It pins the flags of each request and shows that the second open replaces both the
// table and the capabilities of the first.
TEST_F(LookupTest, ServiceIsRequestedWithTheFlagsOfTheModeAndReopenedCleanly) {
  Query* query = make_query({{kMode, QUOR_LOOKUPMODE_LOCAL}});
  EXPECT_EQ(manager_.local_lookup().factory_flags(), std::vector<uint32_t>{QUOR_LOOKUP_FLAG_LOCAL});
  EXPECT_EQ(query->lookup_capabilities, kAllCapabilities);

  // Both options must be set before lookup_service_open, which turns them into the request's
  // flags.
  ASSERT_EQ(quor_orvexfile_query_option_set(query_handle_, kMode, QUOR_LOOKUPMODE_ONLINE), 0u);
  ASSERT_EQ(
      quor_orvexfile_query_option_set(query_handle_, QUOR_VREL_OPTION_ONLINE_PROCESSING, "yes"),
      0u);
  // Must come before the open, since the query takes over the capabilities at that point. The
  // value differs from kAllCapabilities so that capabilities left over from the local table would
  // be noticed.
  online().set_capabilities(QUOR_LOOKUP_CAP_TUI);
  ASSERT_EQ(lookup_service_open(query), 0u);
  // The vector has a single element, which also shows that the online component was not asked for
  // while the query was in local mode.
  EXPECT_EQ(online().factory_flags(),
            std::vector<uint32_t>{QUOR_LOOKUP_FLAG_ONLINE | QUOR_LOOKUP_FLAG_ONLINE_PROCESSING});
  // The local table was given back before the online one was taken.
  EXPECT_EQ(manager_.local_lookup().tables_live(), 0u);
  // Together with the zero live tables on the local side, this shows that the query holds exactly
  // one table at a time.
  EXPECT_EQ(online().tables_live(), 1u);
  EXPECT_EQ(query->lookup_capabilities, static_cast<uint32_t>(QUOR_LOOKUP_CAP_TUI));
}

// Fixture whose manager offers no lookup component, used to see what a query does after its
// request for one has failed.
class LookupWithoutService : public LookupTest {
 protected:
  // The options are built by a static function because the base constructor needs them before any
  // member of this class exists.
  LookupWithoutService() : LookupTest(without_lookups()) {}
  static TestManagerOptions without_lookups() {
    TestManagerOptions options;
    options.lookups = false;
    return options;
  }
};

// A failed open must leave a null table and zero capabilities. The zero matters for what follows:
// the capability check then refuses every kind with QUOR_ORVEXFILE_NOT_OFFERED before the null
// table could be used.
TEST_F(LookupWithoutService, FailedRequestLeavesTheQueryWithoutTable) {
  EXPECT_EQ(quor_orvexfile_query_create(user_, &kLookupHostCallbacks, &host_, &query_handle_), 0u);
  Query* query = reinterpret_cast<Query*>(query_handle_);
  EXPECT_NE(lookup_service_open(query), 0u);
  EXPECT_EQ(query->lookup, nullptr);
  EXPECT_EQ(query->lookup_capabilities, 0u);
  // The file has both the TUI and its tag, so missing data cannot be the reason for the refusal
  // below.
  FileInfo* file = make_file("f1", {{kValueTui, "1"}, {kValueTuiTag, "t"}});
  EXPECT_EQ(lookup_run_tui(query, file).code(), QUOR_ORVEXFILE_NOT_OFFERED);
  // The status counts as skippable, so a caller can pass over this lookup instead of treating it
  // as a failure.
  EXPECT_TRUE(lookup_skippable(lookup_run_tui(query, file)));
}

// Six options give eight lines, in an order that does not follow the order in which they were set:
// one option can stand for more than one request, as playlist also asks for sonic and link also
// asks for xids and content.
TEST_F(LookupTest, ContentOptionsGoInTheirOrderOnlyWhenAsked) {
  Query* query = make_query({{QUOR_QUERY_OPTION_ENABLE_AIM, "1"},
                             {QUOR_VREL_OPTION_ENABLE_PLAYLIST, "1"},
                             {QUOR_VREL_OPTION_ENABLE_ALTNAMES, "1"},
                             {QUOR_VREL_OPTION_ENABLE_CLASSICAL, "1"},
                             {QUOR_VREL_OPTION_ENABLE_GLOBALIDS, "1"},
                             {QUOR_VREL_OPTION_ENABLE_LINK, "1"}});
  LookupHandle handle(query->lookup);
  ASSERT_EQ(handle.create(), 0u);
  // Each call of lookup_options_apply below gets its own lookup, so the ident in a recorded line
  // tells which call sent it.
  for (const char* ident : {"x", "y", "z"}) {
    ASSERT_EQ(query->lookup->lookup_add(handle.get(), "quor_lookup_type_album", ident, "vrel", 0),
              0u);
  }
  online().clear_calls();
  ASSERT_EQ(lookup_options_apply(query, handle.get(), "x", true), 0u);
  // The last argument decides whether content is asked for. With false nothing is recorded for
  // "y", although all six options are set on the query, so the lines below start and end with "x".
  ASSERT_EQ(lookup_options_apply(query, handle.get(), "y", false), 0u);
  EXPECT_EQ(lines(), (Strings{"option x xids=1", "option x content=1", "option x globalids=1",
                              "option x class=1", "option x alternates=1", "option x sonic=1",
                              "option x playlist=1", "option x aim=1"}));

  // Clearing a flag through another of its keys clears it for all of them.
  ASSERT_EQ(quor_orvexfile_query_option_set(query_handle_, QUOR_VREL_OPTION_ENABLE_DSP, "0"), 0u);
  online().clear_calls();
  // After the DSP key is set to "0" both sonic and playlist are gone, although playlist had been
  // switched on through its own key. Eight lines become six.
  ASSERT_EQ(lookup_options_apply(query, handle.get(), "z", true), 0u);
  EXPECT_EQ(lines(), (Strings{"option z xids=1", "option z content=1", "option z globalids=1",
                              "option z class=1", "option z alternates=1", "option z aim=1"}));

  // An empty ident, a null handle and a null query are each refused with the same status.
  EXPECT_EQ(lookup_options_apply(query, handle.get(), "", true).code(), 0x90810001u);
  EXPECT_EQ(lookup_options_apply(query, nullptr, "z", true).code(), 0x90810001u);
  EXPECT_EQ(lookup_options_apply(nullptr, handle.get(), "z", true).code(), 0x90810001u);
}

// Options go out one at a time and the first refusal stops them. The refused call is still
// recorded, so two lines remain: xids was accepted, content failed, and the language option was
// not tried.
TEST_F(LookupTest, FirstFailingOptionEndsTheOptions) {
  Query* query =
      make_query({{QUOR_VREL_OPTION_ENABLE_XIDS, "1"}, {QUOR_VREL_PREFERRED_LANG, "fr"}});
  LookupHandle handle(query->lookup);
  ASSERT_EQ(handle.create(), 0u);
  ASSERT_EQ(query->lookup->lookup_add(handle.get(), "quor_lookup_type_album", "x", "vrel", 0), 0u);
  online().clear_calls();
  // The last argument counts calls of this kind from 1, so 2 lets the first option through and
  // fails the second.
  online().fail_call(LookupCallKind::kOptionSet, 0x90990001u, 2);
  EXPECT_EQ(lookup_options_apply(query, handle.get(), "x", true).code(), 0x90990001u);
  EXPECT_EQ(lines(), (Strings{"option x xids=1", "option x content=1"}));
}

// One row of the check table: what the file holds, what the service offers, which kinds count as
// done, and the status lookup_check must give. An expected status of 0 means that the lookup may
// be sent.
struct CheckCase {
  const char* name;
  LookupKind kind;
  std::vector<std::pair<const char*, const char*>> values;
  uint32_t capabilities;
  uint32_t done;
  quor_status_t expected;
};

class LookupCheck : public LookupTest, public ::testing::WithParamInterface<CheckCase> {};

// Each refusal is set up so that only one condition can cause it: the rows for a kind not offered
// or already done carry complete data where the kind reads it from file values.
// TextDoneBitIsShared has no text at all and still expects the done status, so the done bit is
// looked at before the texts. A track number alone is not enough for a tag text lookup, while a
// title alone is.
const std::vector<CheckCase> kChecks = {
    {"TuiWithoutTagSendsNothing",
     LookupKind::kTui,
     {{kValueTui, "123"}},
     kAllCapabilities,
     0,
     QUOR_ORVEXFILE_NOT_FOUND},
    {"TuiTagWithoutTui",
     LookupKind::kTui,
     {{kValueTuiTag, "t1"}},
     kAllCapabilities,
     0,
     QUOR_ORVEXFILE_NOT_FOUND},
    {"TuiNotOffered",
     LookupKind::kTui,
     {{kValueTui, "1"}, {kValueTuiTag, "t"}},
     kAllCapabilities & ~QUOR_LOOKUP_CAP_TUI,
     0,
     QUOR_ORVEXFILE_NOT_OFFERED},
    {"TuiAlreadyDone",
     LookupKind::kTui,
     {{kValueTui, "1"}, {kValueTuiTag, "t"}},
     kAllCapabilities,
     kLookupDoneTui,
     0x908101A2u},
    {"MuiWithoutMediaId",
     LookupKind::kMui,
     {{kValueMui, "5"}},
     kAllCapabilities,
     0,
     QUOR_ORVEXFILE_NOT_FOUND},
    {"TocPresent", LookupKind::kToc, {{kValueToc, "1 2"}}, kAllCapabilities, 0, 0},
    {"TocEmptyText",
     LookupKind::kToc,
     {{kValueToc, ""}},
     kAllCapabilities,
     0,
     QUOR_ORVEXFILE_NOT_FOUND},
    {"TagTextOneFieldIsEnough", LookupKind::kTextTags, {{kTitle, "Song"}}, kAllCapabilities, 0, 0},
    {"TagTextNone", LookupKind::kTextTags, {{kTrackNumber, "3"}}, kAllCapabilities, 0, 0x10810003u},
    {"TagTextInvalidFirstCharacterIsEmpty",
     LookupKind::kTextTags,
     {},
     kAllCapabilities,
     0,
     0x10810003u},
    {"TextNotOffered",
     LookupKind::kTextTags,
     {{kTitle, "Song"}},
     kAllCapabilities & ~QUOR_LOOKUP_CAP_TEXT,
     0,
     QUOR_ORVEXFILE_NOT_OFFERED},
    {"TextDoneBitIsShared",
     LookupKind::kTextPath,
     {},
     kAllCapabilities,
     kLookupDoneText,
     0x908101A2u},
    {"FingerprintMatchWithoutCandidates",
     LookupKind::kTextFingerprint,
     {},
     kAllCapabilities,
     0,
     QUOR_ORVEXFILE_NOT_FOUND},
};

TEST_P(LookupCheck, ReturnsTheReason) {
  const CheckCase& c = GetParam();
  // Set before make_query, because the query copies the capabilities when it opens the service; a
  // later change would not reach the check.
  online().set_capabilities(c.capabilities);
  Query* query = make_query();
  FileInfo* file = make_file("f1");
  for (const auto& [key, value] : c.values) {
    ASSERT_EQ(quor_orvexfile_fileinfo_metadata_set(handle_of_fileinfo(file), key, value), 0u);
  }
  // Written straight into the file to stand for an earlier lookup whose answer was read. The value
  // is a bit mask, with one bit for all the text kinds.
  file->lookup_done = c.done;
  online().clear_calls();
  EXPECT_EQ(lookup_check(query, file, c.kind).code(), c.expected);
  // The check decides from the file and the query alone, so a refused kind costs no call, not even
  // the creation of a handle.
  EXPECT_TRUE(online().calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LookupCheck, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& param) {
                           return std::string(param.param.name);
                         });

// The order of the checks matters here. The tag check asks the host for metadata and its clean-up
// changes the path texts, so the same path check passes before it and fails after it.
TEST_F(LookupTest, TagTextCheckGathersMetadataOncePathTextDoesNot) {
  Query* query = make_query();
  FileInfo* file = make_file("f1", {{kFileName, "D:/Music/Band Name/Album Name/01 - Song.flac"}});
  // The artist, album and title come from the file name, so this passes without asking the host.
  EXPECT_EQ(lookup_check(query, file, LookupKind::kTextPath), 0u);
  EXPECT_EQ(host_.metadata_calls, 0);
  // The clean-up after gathering moves the path texts into the empty tags.
  EXPECT_EQ(lookup_check(query, file, LookupKind::kTextTags), 0u);
  EXPECT_EQ(host_.metadata_calls, 1);
  // The texts have moved to the tags, which leaves the path with fewer than the two fields it
  // needs.
  EXPECT_EQ(lookup_check(query, file, LookupKind::kTextPath).code(), 0x10810003u);
  EXPECT_EQ(lookup_check(query, file, LookupKind::kTui).code(), QUOR_ORVEXFILE_NOT_FOUND);
  // Still one call after two more checks: metadata that has been gathered is not asked for again.
  EXPECT_EQ(host_.metadata_calls, 1);
}

// The path starts with artist, album and title. Taking the album away leaves two fields, which is
// enough; taking the artist away as well leaves only the title, which is refused. A tag lookup
// accepts a single field.
TEST_F(LookupTest, PathTextNeedsTwoFields) {
  Query* query = make_query();
  FileInfo* file = make_file("f1", {{kFileName, "D:/Music/Band Name/Album Name/01 - Song.flac"}});
  {
    // The path block is changed under the file's lock, and the inner scope gives the lock back
    // before lookup_check runs.
    ScopedLock guard(file->lock);
    file->path.block.album_title = nullptr;
  }
  EXPECT_EQ(lookup_check(query, file, LookupKind::kTextPath), 0u);
  {
    ScopedLock guard(file->lock);
    file->path.block.track_artist = nullptr;
  }
  EXPECT_EQ(lookup_check(query, file, LookupKind::kTextPath).code(), 0x10810003u);
  LookupHandle handle(query->lookup);
  ASSERT_EQ(handle.create(), 0u);
  online().clear_calls();
  // lookup_add makes the same check itself and does so before its first call on the component, so
  // a refused kind leaves no empty lookup behind in the caller's handle.
  EXPECT_EQ(lookup_add(query, file, handle.get(), LookupKind::kTextPath).code(), 0x10810003u);
  EXPECT_TRUE(online().calls().empty());
}

// lookup_check answers a done kind with 0x908101A2, but the run functions turn that into success.
// They return 0 without creating a handle or asking the host for metadata, and the single text bit
// covers the tag, path and fingerprint texts together.
TEST_F(LookupTest, DoneKindIsNotSentAgain) {
  Query* query = make_query();
  FileInfo* file = make_file("f1", {{kValueTui, "1"}, {kValueTuiTag, "t"}, {kTitle, "Song"}});
  online().clear_calls();
  file->lookup_done = kLookupDoneTui | kLookupDoneText;
  EXPECT_EQ(lookup_run_tui(query, file), 0u);
  EXPECT_EQ(lookup_run_text(query, file, true, true), 0u);
  EXPECT_TRUE(online().calls().empty());
  EXPECT_EQ(host_.metadata_calls, 0);
}

// Skippable means that this lookup cannot be made and the run may go on. The leading digit does
// not decide it: 0x1082000B is skippable and 0x108201A0 is not, though both begin with 1. Success
// is not skippable, nor is 0x908101A2, the check's answer for a kind already done.
TEST_F(LookupTest, SkippableCodes) {
  struct Case {
    uint32_t status;
    bool skippable;
  };
  const Case cases[] = {{0, false},           {0x10820003u, true},  {0x10810003u, true},
                        {0x90820003u, true},  {0x1082000Bu, true},  {0x90820401u, true},
                        {0x908101A2u, false}, {0x90820002u, false}, {0x108201A0u, false},
                        {0x9082000Au, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(lookup_skippable(Status(c.status)), c.skippable) << std::hex << c.status;
  }
}

// A fingerprint candidate of the file, made by the test.
Candidate fingerprint_candidate(const char* album_artist, const char* track_artist,
                                const char* title, bool single_artist) {
  // The block keeps the pointers it is given, so the strings must outlive the candidate; the
  // callers pass literals. The candidate is returned by value and belongs to the test.
  Candidate candidate;
  candidate.match_type = VREL_MATCH_TYPE_WF;
  candidate.block.album_artist = album_artist;
  candidate.block.track_artist = track_artist;
  candidate.block.track_title = title;
  // Decides whose name stands for the artist in the fingerprint-match text: the album artist when
  // set, the track artist when not.
  candidate.single_artist = single_artist ? 1 : 0;
  return candidate;
}

// Whichever artist is chosen is sent as album_artist. For "Album Band" and "Track Singer", a
// single-artist album sends the first and any other album the second. Without an album artist the
// track artist is used even for a single-artist album, and with no texts at all the lookup is
// still sent, just without data.
TEST_F(LookupTest, FingerprintMatchTextChoosesTheArtist) {
  struct Case {
    const char* album_artist;
    const char* track_artist;
    const char* title;
    bool single;
    Strings data;
  };
  const Case cases[] = {
      {"Album Band",
       "Track Singer",
       "Song",
       true,
       {"data VREL_TXTWF album_artist=Album Band #1", "data VREL_TXTWF track_title=Song #1"}},
      {"Album Band",
       "Track Singer",
       "Song",
       false,
       {"data VREL_TXTWF album_artist=Track Singer #1", "data VREL_TXTWF track_title=Song #1"}},
      {nullptr, "Track Singer", nullptr, true, {"data VREL_TXTWF album_artist=Track Singer #1"}},
      {nullptr, nullptr, nullptr, false, {}},
  };
  make_query({{kMode, QUOR_LOOKUPMODE_ONLINE}});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    FileInfo* file = make_file(("f" + std::to_string(n++)).c_str());
    // A candidate of another type before it is passed over.
    Candidate text;
    text.match_type = VREL_MATCH_TYPE_TEXT_ALBUM;
    Candidate wf = fingerprint_candidate(c.album_artist, c.track_artist, c.title, c.single);
    // The text candidate goes in first, so a run that simply took the first candidate would find
    // no texts and miss the expected data.
    place_candidate(file, &text);
    place_candidate(file, &wf);
    online().clear_calls();
    // The flags leave out the tag and path texts and ask for the fingerprint match only, so
    // VREL_TXTWF is the one lookup in the handle.
    EXPECT_EQ(lookup_run_text(query_, file, false, true).code(), QUOR_MANAGER_E_NOT_FOUND);
    Strings expected = {"create", "add VREL_TXTWF quor_lookup_type_album vrel 0"};
    expected.insert(expected.end(), c.data.begin(), c.data.end());
    expected.insert(expected.end(),
                    {"option VREL_TXTWF cache_usage=quor_lookup_option_value_cache_default",
                     "execute", "response VREL_TXTWF", "release"});
    EXPECT_EQ(lines(), expected);
    // Taken out before the candidates go out of scope.
    unplace_candidates();
  }
}

// The tag text is dropped only when artist and title both agree with the fingerprint match, since
// it would then ask the same question twice. A different title, as in "Red Car", or a different
// artist, as in "Bob Stone", keeps both lookups.
TEST_F(LookupTest, TextSetThatAgreesWithTheFingerprintMatchIsDropped) {
  struct Case {
    const char* artist;
    const char* title;
    Strings adds;
  };
  const Case cases[] = {
      {"Ann Lee", "Blue Train", {"add VREL_TXTWF"}},
      {"Ann Lee", "Red Car", {"add VREL_TXTAPP", "add VREL_TXTWF"}},
      {"Bob Stone", "Blue Train", {"add VREL_TXTAPP", "add VREL_TXTWF"}},
  };
  make_query({{kMode, QUOR_LOOKUPMODE_LOCAL}});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.artist + std::string(" / ") + c.title);
    FileInfo* file = make_file(("f" + std::to_string(n++)).c_str(),
                               {{kTrackArtist, c.artist}, {kTitle, c.title}});
    // With the single-artist flag set, the album artist "Ann Lee" is the name compared with the
    // file's track artist.
    Candidate wf = fingerprint_candidate("Ann Lee", nullptr, "Blue Train", true);
    place_candidate(file, &wf);
    manager_.local_lookup().clear_calls();
    EXPECT_EQ(lookup_run_text(query_, file, true, true).code(), QUOR_MANAGER_E_NOT_FOUND);
    Strings adds;
    for (const platform::LookupCall& call :
         manager_.local_lookup().calls_of(LookupCallKind::kAdd)) {
      adds.push_back("add " + call.ident);
    }
    EXPECT_EQ(adds, c.adds);
    // One handle for all of them.
    EXPECT_EQ(manager_.local_lookup().calls_of(LookupCallKind::kCreate).size(), 1u);
    // The candidate lives inside the loop body, so it must be taken out before the next round
    // begins.
    unplace_candidates();
  }
}

// One lookup carries all three files, and the number after # ties a value to its file. The idents,
// track numbers, titles and artists use the file's place in the list, while tui, mui, media_id and
// toc are expected with 1 whichever file they come from. File a has no album artist, so its track
// artist is sent as artist too.
TEST_F(LookupTest, AlbumIdLookupOfThreeFilesWithTheirOrdinals) {
  Query* query = make_query(
      {{kMode, QUOR_LOOKUPMODE_ONLINE_NOCACHE}, {QUOR_VREL_OPTION_ENABLE_CLASSICAL, "1"}});
  // Created without a destroy function, so destroying the list at the end does not touch the files
  // in it.
  XrtVector* files = nullptr;
  ASSERT_EQ(xrt_vector_create(&files, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(xrt_vector_add(files, make_file("a", {{kTitle, "One"},
                                                  {kTrackNumber, "1"},
                                                  {kTrackArtist, "Ann"},
                                                  {kValueFp, "fp-a"}})),
            0u);
  ASSERT_EQ(xrt_vector_add(files, make_file("b", {{kValueMui, "9"},
                                                  {kValueMediaId, "m9"},
                                                  {kValueToc, "1 2"},
                                                  {kAlbumArtist, "Band"},
                                                  {kAlbumTitle, "LP"}})),
            0u);
  ASSERT_EQ(xrt_vector_add(files, make_file("c", {{kValueTui, "555"},
                                                  {kValueTuiTag, "t555"},
                                                  {kTitle, "Three"},
                                                  {kTrackNumber, "3"}})),
            0u);
  quor_gdo_handle_t response = album_response({});
  online().add_response(platform::LookupMatch{"quor_lookup_type_albumid", {}}, response);
  // Gives up only the test's own reference. The script keeps the response, as both rounds of the
  // loop below receive one.
  EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  online().clear_calls();

  struct State {
    uint32_t state;
    const char* single;
  };
  // The two rounds differ only in the run state, and only the result_single line may change with
  // it: "1" for a single result, "0" for all results.
  for (const State& state : {State{kRunStateAlbumId | kRunStateSingle, "1"},
                             State{kRunStateAlbumId | kRunStateAll, "0"}}) {
    query->run_state.store(state.state);
    online().clear_calls();
    quor_gdo_handle_t got = nullptr;
    ASSERT_EQ(lookup_run_albumid(query, files, &got), 0u);
    ASSERT_NE(got, nullptr);
    // The response handed out by lookup_run_albumid belongs to the caller, who has to release it
    // in each round.
    EXPECT_EQ(module_gdo()->gdo_release(got), 0u);
    const std::string id = "VREL_AlbumID";
    EXPECT_EQ(lines(), (Strings{
                           "create",
                           "add VREL_AlbumID quor_lookup_type_albumid albumid 1",
                           "option VREL_AlbumID class=1",
                           "option VREL_AlbumID cache_usage=quor_lookup_option_value_nocache",
                           "option VREL_AlbumID incl_all_tracks=1",
                           "option VREL_AlbumID result_single=" + std::string(state.single),
                           "data VREL_AlbumID ident=a #1",
                           "data VREL_AlbumID track_num=1 #1",
                           "data VREL_AlbumID track_title=One #1",
                           "data VREL_AlbumID track_artist=Ann #1",
                           "data VREL_AlbumID artist=Ann #1",
                           "data VREL_AlbumID cmx_querydata=fp-a #1",
                           "data VREL_AlbumID ident=b #2",
                           "data VREL_AlbumID mui=9 #1",
                           "data VREL_AlbumID media_id=m9 #1",
                           "data VREL_AlbumID toc=1 2 #1",
                           "data VREL_AlbumID album_title=LP #2",
                           "data VREL_AlbumID artist=Band #2",
                           "data VREL_AlbumID ident=c #3",
                           "data VREL_AlbumID tui=555 #1",
                           "data VREL_AlbumID tui_tag=t555 #1",
                           "data VREL_AlbumID track_num=3 #3",
                           "data VREL_AlbumID track_title=Three #3",
                           "execute",
                           "response VREL_AlbumID",
                           "release",
                       }));
  }
  // The two files without fingerprint were asked for one, once.
  EXPECT_EQ(host_.fingerprint_calls, 2);

  // A run that is neither single-result nor all-results sends nothing.
  query->run_state.store(kRunStateAlbumId);
  online().clear_calls();
  quor_gdo_handle_t untouched = nullptr;
  // The output handle must stay null when nothing is sent, so a caller has nothing to release
  // after this status.
  EXPECT_EQ(lookup_run_albumid(query, files, &untouched).code(), QUOR_ORVEXFILE_E_NOTHING_TO_DO);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_TRUE(online().calls().empty());
  EXPECT_EQ(xrt_vector_destroy(files), 0u);
}

// Each operation of the component failing in turn: the run returns the component's status and the
// handle is released.
TEST_F(LookupTest, ComponentFailureInEachOperationEndsTheRun) {
  Query* query = make_query({{kMode, QUOR_LOOKUPMODE_ONLINE}});
  FileInfo* file = make_file("f1", {{kValueTui, "1"}, {kValueTuiTag, "t1"}});
  quor_gdo_handle_t response = album_response({});
  // An answer is scripted for every lookup so that each step succeeds unless it is made to fail.
  // Without it the run would end with QUOR_MANAGER_E_NOT_FOUND by itself.
  online().set_default_response(response);
  EXPECT_EQ(module_gdo()->gdo_release(response), 0u);
  constexpr quor_status_t kFailure = 0x90990007u;
  struct Case {
    LookupCallKind kind;
    uint32_t nth;
    size_t calls;  // calls made, the failing one and the release included
  };
  // The counts follow the order create, add, data tui, data tui_tag, option, execute, response. A
  // failure at step n is followed by one release, giving n + 1 calls: the second data call is step
  // 4 and gives 5. A failed create leaves nothing to release, so its count is 1.
  const Case cases[] = {
      {LookupCallKind::kCreate, 1, 1},      {LookupCallKind::kAdd, 1, 3},
      {LookupCallKind::kDataAdd, 1, 4},     {LookupCallKind::kDataAdd, 2, 5},
      {LookupCallKind::kOptionSet, 1, 6},   {LookupCallKind::kExecute, 1, 7},
      {LookupCallKind::kResponseGet, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::lookup_call_name(c.kind) + std::string(" #") + std::to_string(c.nth));
    online().clear_calls();
    // The previous round's failure has to be removed before the next one is set, or the run could
    // stop at the earlier step again.
    online().reset_failures();
    online().fail_call(c.kind, kFailure, c.nth);
    EXPECT_EQ(lookup_run_tui(query, file).code(), kFailure);
    EXPECT_EQ(online().calls().size(), c.calls);
    EXPECT_EQ(online().lookups_live(), 0u);
    // A failed run must not mark the kind as done. The loop relies on this as well, since it uses
    // the same file each time and a done kind would return 0 without any call.
    EXPECT_EQ(file->lookup_done, 0u);
  }
}

// The host is told of the lookup after the handle is filled and before it is executed, which is
// its last chance to stop it. The abort ends the run, releases the handle and leaves the whole
// query cancelled.
TEST_F(LookupTest, AbortInTheLookupStatusCallbackSendsNothing) {
  Query* query = make_query();
  FileInfo* file = make_file("f1", {{kValueToc, "1 2 3"}});
  host_.abort_lookup_status = true;
  online().clear_calls();
  EXPECT_EQ(lookup_run_toc(query, file).code(), QUOR_ORVEXFILE_ABORTED);
  EXPECT_TRUE(online().calls_of(LookupCallKind::kExecute).empty());
  EXPECT_EQ(online().lookups_live(), 0u);
  EXPECT_TRUE(query_cancelled(query));
}

// Memory failing at each allocation of a text run with a fingerprint match: the failure is
// returned, the handle released, nothing leaks.
TEST_F(LookupTest, AllocationFailureInATextRun) {
  Query* query = make_query({{kMode, QUOR_LOOKUPMODE_LOCAL}});
  FileInfo* file = make_file("f1", {{kTrackArtist, "Ann Lee"},
                                    {kTitle, "Blue Train"},
                                    {kValueFp, "KZMWICBmZW53YXZlLXF1ZXJ5ICAK"}});
  // The texts are close to the file's tags without being equal, so the run has to compare them
  // properly while memory is failing.
  Candidate wf = fingerprint_candidate("Ann Leigh", nullptr, "Blue Trains", true);
  place_candidate(file, &wf);
  // A first run gathers the metadata and fills the score caches, which live as long as the query.
  ASSERT_EQ(lookup_run_text(query, file, true, true).code(), QUOR_MANAGER_E_NOT_FOUND);
  uint64_t injected = for_each_alloc_failure(
      [&] {
        // Cleared on every attempt, because a done text bit would make the run return at once and
        // no allocation would be tried.
        file->lookup_done = 0;
        return lookup_run_text(query, file, true, true).code();
      },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          // A failed allocation need not end the run: some steps can do without their memory, and
          // the run then ends with the usual status for a missing answer. What is ruled out is
          // plain success or any other status that is not a failure.
          EXPECT_TRUE(step.status == QUOR_MANAGER_E_NOT_FOUND || Status(step.status).failed())
              << std::hex << step.status;
        } else {
          EXPECT_EQ(step.status, QUOR_MANAGER_E_NOT_FOUND);
        }
        EXPECT_EQ(manager_.local_lookup().lookups_live(), 0u);
      });
  // Without at least one injected failure the loop would have shown nothing about running out of
  // memory.
  EXPECT_GT(injected, 0u);
  unplace_candidates();  // wf lives on this test's stack
}

}  // namespace
}  // namespace orvex::testing
