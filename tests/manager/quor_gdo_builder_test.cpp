// GDO builder: trees of contexts, ordered values and children, the key rules for
// "<base>!<selector>" keys, attached GDOs, gdo_operation_13, and failure handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_manager.h"
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::platform::gdo_table;
using orvex::platform::GdoBuilder;
using orvex::platform::GdoRef;
using orvex::testing::AllocFailureStep;
using orvex::testing::for_each_alloc_failure;
using orvex::testing::TestManager;

// A failed read comes back as "<error>", so it shows up as a plain mismatch in the caller's
// EXPECT_EQ. The text is copied into the returned string, so the result stays usable after the GDO
// is released.
std::string context_of(quor_gdo_handle_t gdo) {
  const char* text = nullptr;
  if (gdo_table()->gdo_context_get(gdo, &text) != 0) return "<error>";
  return text;
}

// Success and failure share one return type: a failure becomes its decimal status in angle
// brackets. This keeps a stored empty value ("") distinct from a missing one ("<status>").
std::string value_of(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal = 1) {
  const char* text = nullptr;
  quor_status_t status = gdo_table()->gdo_value_get(gdo, key, ordinal, &text);
  if (status != 0) return "<" + std::to_string(status) + ">";
  return text;
}

// The status must be 0 even for a key with no values, so an absent key is expected as a successful
// count of 0, not as an error.
uint32_t values(quor_gdo_handle_t gdo, const char* key) {
  uint32_t count = 0;
  EXPECT_EQ(gdo_table()->gdo_value_count(gdo, key, &count), 0u);
  return count;
}

uint32_t children(quor_gdo_handle_t gdo, const char* key) {
  uint32_t count = 0;
  EXPECT_EQ(gdo_table()->gdo_child_count(gdo, key, &count), 0u);
  return count;
}

// Any non-zero status gives an empty ref. EXPECT_FALSE on the result therefore shows that no child
// was returned, but not which error caused it.
GdoRef child_of(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal) {
  GdoRef child;
  if (gdo_table()->gdo_child_get(gdo, key, ordinal, 0, child.out()) != 0) return GdoRef();
  return child;
}

uint32_t live_gdos() {
  quor_manager_testing_state_t state{};
  quor_manager_testing_state(&state);
  return state.gdos_live;
}

// An album of `tracks` track numbers, each with a title "Track <n>".
GdoRef build_album(const std::vector<int>& tracks) {
  // The tree is response, then album, then one title and the tracks. Tests must first step through
  // "quor_ctx_album!" to reach a track. Tracks are added in vector order, so {5, 2, 9} puts number
  // 5 at position 1.
  GdoBuilder b("quor_ctx_response_album");
  b.add_value(b.root(), "quor_val_resultcount", "1");
  GdoBuilder::Node album = b.add_child(b.root(), "quor_ctx_album!", "quor_ctx_album");
  b.add_value(album, "quor_val_tui", "1001");
  GdoBuilder::Node title = b.add_child(album, "quor_ctx_title!", "quor_ctx_title");
  b.add_value(title, "quor_val_display", "Blue Train");
  for (int number : tracks) {
    GdoBuilder::Node track = b.add_child(album, "quor_ctx_track!", "quor_ctx_track");
    // Both temporary strings die at the end of their statement, so the pointers passed here are
    // good only during the add_value call.
    b.add_value(track, "quor_val_tracknumber", std::to_string(number).c_str());
    b.add_value(track, "quor_val_title", ("Track " + std::to_string(number)).c_str());
  }
  GdoRef gdo;
  // ASSERT_EQ returns without a value and so cannot be used in a function that returns a GdoRef.
  // On failure the caller gets whatever build left in gdo.
  EXPECT_EQ(b.build(gdo.out()), 0u);
  return gdo;
}

TEST(GdoBuilder, ContextsValuesAndChildrenReadBackInOrder) {
  // Declared first so that it is destroyed last, after the GdoRefs below have released their
  // handles. The other tests keep the same order.
  TestManager manager;
  GdoBuilder b("quor_ctx_album");
  b.add_value(b.root(), "quor_val_genre", "Jazz");
  // Sits between two genres to show that ordinals count per key: "Hard Bop" is still genre 2,
  // although it is the third value added.
  b.add_value(b.root(), "quor_val_artist", "A");
  b.add_value(b.root(), "quor_val_genre", "Hard Bop");
  // An empty string counts as a value. It brings the genre count to 3 and is read back as "" at
  // ordinal 3.
  b.add_value(b.root(), "quor_val_genre", "");
  GdoBuilder::Node first = b.add_child(b.root(), "quor_ctx_track!", "quor_ctx_track");
  b.add_value(first, "quor_val_title", "One");
  // Added between the two tracks, so "Two" is the third child of the root but still ordinal 2
  // under "quor_ctx_track!".
  GdoBuilder::Node contributor =
      b.add_child(b.root(), "quor_ctx_contributor!", "quor_ctx_contributor");
  b.add_value(contributor, "quor_val_name", "C");
  GdoBuilder::Node second = b.add_child(b.root(), "quor_ctx_track!", "quor_ctx_track");
  b.add_value(second, "quor_val_title", "Two");
  GdoRef album;
  ASSERT_EQ(b.build(album.out()), 0u);
  EXPECT_EQ(b.root(), nullptr);  // the builder is empty after build

  EXPECT_EQ(context_of(album.get()), "quor_ctx_album");
  EXPECT_EQ(values(album.get(), "quor_val_genre"), 3u);
  EXPECT_EQ(value_of(album.get(), "quor_val_genre", 1), "Jazz");
  EXPECT_EQ(value_of(album.get(), "quor_val_genre", 2), "Hard Bop");
  EXPECT_EQ(value_of(album.get(), "quor_val_genre", 3), "");
  // Ordinals start at 1. With three genres, both 4 and 0 lie outside the range and give the same
  // not-found status.
  EXPECT_EQ(value_of(album.get(), "quor_val_genre", 4),
            "<" + std::to_string(QUOR_MANAGER_E_NOT_FOUND) + ">");
  EXPECT_EQ(value_of(album.get(), "quor_val_genre", 0),
            "<" + std::to_string(QUOR_MANAGER_E_NOT_FOUND) + ">");
  EXPECT_EQ(values(album.get(), "QUOR_VAL_GENRE"), 0u);  // keys are case-sensitive
  EXPECT_EQ(values(album.get(), "quor_val_missing"), 0u);

  EXPECT_EQ(children(album.get(), "quor_ctx_track!"), 2u);
  EXPECT_EQ(children(album.get(), "quor_ctx_contributor!"), 1u);
  EXPECT_EQ(children(album.get(), "quor_ctx_other!"), 0u);
  GdoRef one = child_of(album.get(), "quor_ctx_track!", 1);
  GdoRef two = child_of(album.get(), "quor_ctx_track!", 2);
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_EQ(context_of(one.get()), "quor_ctx_track");
  EXPECT_EQ(value_of(one.get(), "quor_val_title"), "One");
  EXPECT_EQ(value_of(two.get(), "quor_val_title"), "Two");
  EXPECT_FALSE(child_of(album.get(), "quor_ctx_track!", 3));
  EXPECT_FALSE(child_of(album.get(), "quor_ctx_track!", 0));
  EXPECT_FALSE(child_of(album.get(), "quor_ctx_track", 1));  // no '!' form: exact only
}

TEST(GdoBuilder, ChildrenKeepTheTreeAliveAfterTheRootIsReleased) {
  TestManager manager;
  GdoRef album = build_album({1, 2});
  GdoRef inner = child_of(album.get(), "quor_ctx_album!", 1);
  GdoRef track = child_of(inner.get(), "quor_ctx_track!", 2);
  // The outer handles go first, leaving the track as the only handle held. Its value must still be
  // readable after that.
  album.reset();
  inner.reset();
  EXPECT_EQ(value_of(track.get(), "quor_val_title"), "Track 2");
  // The built tree has five nodes (response, album, title, two tracks), yet the count is 1: nodes
  // whose handles were released are not counted, even while the track is held.
  EXPECT_EQ(live_gdos(), 1u);
  track.reset();
  EXPECT_EQ(live_gdos(), 0u);
  // TestManager checks that the whole tree was freed.
}

TEST(GdoBuilder, NumberSelectorChoosesByTrackNumber) {
  TestManager manager;
  // An album that lists only some of its tracks, out of order.
  GdoRef response = build_album({5, 2, 9});
  GdoRef album = child_of(response.get(), "quor_ctx_album!", 1);
  // The count is the number of tracks, not the highest track number. Looping from 1 to 3 with
  // "!number" would find only track 2 here and miss 5 and 9.
  EXPECT_EQ(children(album.get(), "quor_ctx_track!number"), 3u);
  // The temporary GdoRef lives until the end of the full expression, so the handle is still held
  // while value_of reads and copies the text.
  EXPECT_EQ(value_of(child_of(album.get(), "quor_ctx_track!number", 5).get(), "quor_val_title"),
            "Track 5");
  // The selector matches in any letter case, unlike the keys themselves.
  EXPECT_EQ(value_of(child_of(album.get(), "quor_ctx_track!NUMBER", 9).get(), "quor_val_title"),
            "Track 9");
  // Both 1 and 3 would be valid positions among three tracks. Finding nothing shows that position
  // is not used as a fallback once the tracks carry numbers.
  EXPECT_FALSE(child_of(album.get(), "quor_ctx_track!number", 1));
  EXPECT_FALSE(child_of(album.get(), "quor_ctx_track!number", 3));
  // The plain key stays positional.
  EXPECT_EQ(value_of(child_of(album.get(), "quor_ctx_track!", 1).get(), "quor_val_title"),
            "Track 5");
}

TEST(GdoBuilder, NumberSelectorFallsBackToPositionWithoutTrackNumbers) {
  TestManager manager;
  GdoBuilder b("quor_ctx_album");
  for (const char* title : {"a", "b", "c"}) {
    // No track gets a "quor_val_tracknumber", so "!number" with ordinal 2 means the second track,
    // "b".
    GdoBuilder::Node track = b.add_child(b.root(), "quor_ctx_track!", "quor_ctx_track");
    b.add_value(track, "quor_val_title", title);
  }
  GdoRef album;
  ASSERT_EQ(b.build(album.out()), 0u);
  EXPECT_EQ(value_of(child_of(album.get(), "quor_ctx_track!number", 2).get(), "quor_val_title"),
            "b");
}

TEST(GdoBuilder, OtherSelectorsReadTheBaseKeyByPositionUnlessAddedExactly) {
  TestManager manager;
  GdoBuilder b("quor_ctx_album");
  GdoBuilder::Node title = b.add_child(b.root(), "quor_ctx_title!", "quor_ctx_title");
  b.add_value(title, "quor_val_display", "Plain");
  // The exact key is added before its base key, and each has its own text, so the reads below show
  // which of the two answered.
  GdoBuilder::Node exact = b.add_child(b.root(), "quor_ctx_name!off", "quor_ctx_name");
  b.add_value(exact, "quor_val_display", "Official");
  GdoBuilder::Node base = b.add_child(b.root(), "quor_ctx_name!", "quor_ctx_name");
  b.add_value(base, "quor_val_display", "Base");
  GdoRef album;
  ASSERT_EQ(b.build(album.out()), 0u);
  // "quor_ctx_title!off" was never added: the children under "quor_ctx_title!" answer.
  EXPECT_EQ(children(album.get(), "quor_ctx_title!off"), 1u);
  EXPECT_EQ(value_of(child_of(album.get(), "quor_ctx_title!off", 1).get(), "quor_val_display"),
            "Plain");
  // "quor_ctx_name!off" was added exactly: it wins over the base key.
  EXPECT_EQ(value_of(child_of(album.get(), "quor_ctx_name!off", 1).get(), "quor_val_display"),
            "Official");
  EXPECT_EQ(value_of(child_of(album.get(), "quor_ctx_name!", 1).get(), "quor_val_display"), "Base");
  // Neither "quor_ctx_artist!off" nor its base key was added, so the fallback finds nothing and
  // the count is 0 with a success status.
  EXPECT_EQ(children(album.get(), "quor_ctx_artist!off"), 0u);
}

// Children added under interleaved keys, some the start of another, keep their order per key.
TEST(GdoBuilder, InterleavedKeysReadTheirOwnChildrenInOrder) {
  TestManager manager;
  GdoBuilder b("quor_ctx_album");
  // "quor_ctx_track!" is the start of "quor_ctx_track!x", and "quor_ctx_trac!" differs from it by
  // one letter. A lookup that compared only the start of a key, or relied on equal keys being
  // added side by side, would mix these groups.
  const std::vector<std::pair<const char*, const char*>> added = {
      {"quor_ctx_track!", "t1"},  {"quor_ctx_title!", "title"}, {"quor_ctx_track!", "t2"},
      {"quor_ctx_track!x", "x1"}, {"quor_ctx_trac!", "short"},  {"quor_ctx_track!", "t3"},
      {"quor_ctx_track!x", "x2"}, {"quor_ctx_track!", "t4"},
  };
  for (const auto& [key, text] : added) {
    // Every child gets the same context, whatever its key, so only the display text tells them
    // apart.
    GdoBuilder::Node child = b.add_child(b.root(), key, "quor_ctx_track");
    b.add_value(child, "quor_val_display", text);
  }
  GdoRef album;
  ASSERT_EQ(b.build(album.out()), 0u);
  const struct {
    const char* key;
    std::vector<std::string> texts;
  } cases[] = {
      {"quor_ctx_track!", {"t1", "t2", "t3", "t4"}},
      {"quor_ctx_track!x", {"x1", "x2"}},
      {"quor_ctx_track!off", {"t1", "t2", "t3", "t4"}},  // not added: the base key answers
      {"quor_ctx_trac!", {"short"}},
      {"quor_ctx_title!", {"title"}},
      {"quor_ctx_tra!", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Asserted before the loop, so a wrong count ends the test instead of producing a run of
    // failed reads.
    ASSERT_EQ(children(album.get(), c.key), c.texts.size());
    for (uint32_t k = 0; k < c.texts.size(); ++k) {
      EXPECT_EQ(value_of(child_of(album.get(), c.key, k + 1).get(), "quor_val_display"),
                c.texts[k]);
    }
    // Asks for one past the last child. For "quor_ctx_tra!", which has none, the loop above does
    // not run and this asks for ordinal 1.
    EXPECT_EQ(child_of(album.get(), c.key, static_cast<uint32_t>(c.texts.size()) + 1).get(),
              nullptr);
  }
}

TEST(GdoBuilder, AttachedGdosAreHandedOutThemselves) {
  TestManager manager;
  GdoRef album = build_album({1, 2, 3});
  GdoRef inner = child_of(album.get(), "quor_ctx_album!", 1);
  GdoBuilder b("quor_ctx_response_match");
  // An attached GDO and a built node share one key here. Their ordinals follow the order of
  // adding: the attached one is 1, the contributor is 2.
  b.add_child_gdo(b.root(), "quor_ctx_response_match!", inner.get());
  GdoBuilder::Node contributor =
      b.add_child(b.root(), "quor_ctx_response_match!", "quor_ctx_contributor");
  b.add_value(contributor, "quor_val_name", "X");
  GdoRef match;
  ASSERT_EQ(b.build(match.out()), 0u);
  EXPECT_EQ(children(match.get(), "quor_ctx_response_match!"), 2u);
  GdoRef first = child_of(match.get(), "quor_ctx_response_match!", 1);
  // Compares handles, not contents: the child must be the very GDO that was attached, not a copy.
  EXPECT_EQ(first.get(), inner.get());
  GdoRef second = child_of(match.get(), "quor_ctx_response_match!", 2);
  EXPECT_EQ(context_of(second.get()), "quor_ctx_contributor");

  // Attached GDOs count under "!number" by their own track number.
  GdoBuilder tracks("quor_ctx_album");
  // Track number 3 becomes the only child of the new album, at position 1. Number 3 must find it
  // and number 1 must not, so the number is read from the attached GDO itself.
  GdoRef track3 = child_of(inner.get(), "quor_ctx_track!", 3);
  tracks.add_child_gdo(tracks.root(), "quor_ctx_track!", track3.get());
  GdoRef partial;
  ASSERT_EQ(tracks.build(partial.out()), 0u);
  EXPECT_EQ(child_of(partial.get(), "quor_ctx_track!number", 3).get(), track3.get());
  EXPECT_FALSE(child_of(partial.get(), "quor_ctx_track!number", 1));
}

// Passed to the handler as a raw context pointer, so it must outlive each operation call on the
// GDO. Tests can change the answer between calls, after the GDO is built.
struct Operations {
  std::vector<std::string> seen;
  quor_status_t answer = 0;
};

quor_status_t record_operation(void* context, const char* node_context, uint32_t operation,
                               void* argument) {
  auto* ops = static_cast<Operations*>(context);
  // Recorded before the answer is returned, so a failing call leaves an entry too. Operation 13
  // with argument 5 on an album gives "quor_ctx_album:13:5".
  ops->seen.push_back(std::string(node_context) + ":" + std::to_string(operation) + ":" +
                      std::to_string(reinterpret_cast<uintptr_t>(argument)));
  return ops->answer;
}

TEST(GdoBuilder, OperationGoesToTheHandlerThenToAttachedGdos) {
  TestManager manager;
  Operations inner_ops;
  GdoBuilder inner_builder("quor_ctx_album");
  inner_builder.set_operation_handler(record_operation, &inner_ops);
  GdoRef inner;
  ASSERT_EQ(inner_builder.build(inner.out()), 0u);

  Operations outer_ops;
  GdoBuilder outer("quor_ctx_response_album");
  outer.set_operation_handler(record_operation, &outer_ops);
  outer.add_child_gdo(outer.root(), "quor_ctx_album!", inner.get());
  GdoRef response;
  ASSERT_EQ(outer.build(response.out()), 0u);

  // The handler only turns this pointer into a number and never reads through it, so a made-up
  // address will do. Seeing 5 in both records shows that it is passed on unchanged.
  auto* argument = reinterpret_cast<void*>(uintptr_t{5});
  EXPECT_EQ(gdo_table()->gdo_operation_13(response.get(), 13, argument), 0u);
  EXPECT_EQ(outer_ops.seen, std::vector<std::string>{"quor_ctx_response_album:13:5"});
  EXPECT_EQ(inner_ops.seen, std::vector<std::string>{"quor_ctx_album:13:5"});

  // A failing handler stops the pass-on.
  outer_ops.answer = 0x90010042u;
  EXPECT_EQ(gdo_table()->gdo_operation_13(response.get(), 13, argument), 0x90010042u);
  // The one entry is from the first call; the failed call did not reach the attached GDO.
  EXPECT_EQ(inner_ops.seen.size(), 1u);
  // With the outer handler succeeding again, the call goes on to the attached GDO, whose failure
  // becomes the result for the response.
  outer_ops.answer = 0;
  inner_ops.answer = 0x90010043u;
  EXPECT_EQ(gdo_table()->gdo_operation_13(response.get(), 13, argument), 0x90010043u);

  // Without a handler the operation succeeds.
  GdoBuilder plain("quor_ctx_album");
  GdoRef plain_gdo;
  ASSERT_EQ(plain.build(plain_gdo.out()), 0u);
  EXPECT_EQ(gdo_table()->gdo_operation_13(plain_gdo.get(), 13, nullptr), 0u);
}

TEST(GdoBuilder, BuildPassesPackageUserAndContentFlagsToEveryGdo) {
  TestManager manager;
  quor_user_handle_t user = manager.create_user();
  GdoBuilder b("quor_ctx_album");
  b.add_child(b.root(), "quor_ctx_track!", "quor_ctx_track");
  GdoRef album;
  ASSERT_EQ(b.build(nullptr, user, 0x8000, album.out()), 0u);
  GdoRef track = child_of(album.get(), "quor_ctx_track!", 1);
  // The root and a built child are both checked, since the user and flags are given once to build
  // and must reach each node.
  for (quor_gdo_handle_t gdo : {album.get(), track.get()}) {
    quor_manager_testing_gdo_info_t info{};
    ASSERT_EQ(quor_manager_testing_gdo_info(gdo, &info), 0u);
    EXPECT_EQ(info.user, user);
    EXPECT_EQ(info.content_flags, 0x8000u);
    EXPECT_STREQ(info.locale, "quor_locale_music");
  }
}

TEST(GdoBuilder, MisuseIsKeptAsTheFirstFailure) {
  TestManager manager;
  GdoBuilder b("quor_ctx_album");
  GdoBuilder other("quor_ctx_album");
  b.add_value(b.root(), "quor_val_a", "1");
  // The node belongs to the other builder, but the failure is recorded in the builder that was
  // called.
  b.add_value(other.root(), "quor_val_b", "2");  // a node of another builder
  EXPECT_EQ(b.status(), QUOR_MANAGER_E_INVALID_ARG);
  // The arguments are valid, but after a failure the builder adds nothing more and returns a null
  // node. Callers can therefore chain adds and check once, at build.
  EXPECT_EQ(b.add_child(b.root(), "k!", "c"), nullptr);
  GdoRef gdo;
  EXPECT_EQ(b.build(gdo.out()), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_FALSE(gdo);
  EXPECT_EQ(b.build(gdo.out()), QUOR_MANAGER_E_INVALID_ARG);  // nothing left to build

  GdoBuilder nulls("quor_ctx_album");
  // A null value is an error, whereas an empty string is a valid value.
  nulls.add_value(nulls.root(), "k", nullptr);
  EXPECT_EQ(nulls.status(), QUOR_MANAGER_E_INVALID_ARG);
  // A constructor has no status to return, so a null context is reported through status().
  GdoBuilder no_context(nullptr);
  EXPECT_EQ(no_context.status(), QUOR_MANAGER_E_INVALID_ARG);
  GdoBuilder dead_gdo("quor_ctx_album");
  // A real, non-null address that is not a GDO, so the expected failure is a bad handle, not an
  // invalid argument.
  int garbage = 0;
  dead_gdo.add_child_gdo(dead_gdo.root(), "k!", reinterpret_cast<quor_gdo_handle_t>(&garbage));
  EXPECT_EQ(dead_gdo.status(), QUOR_MANAGER_E_BAD_HANDLE);
}

TEST(GdoBuilder, UnbuiltTreesAreFreedWithTheirAttachedReferences) {
  TestManager manager;
  GdoRef album = build_album({1});
  {
    // The inner block destroys the builder without build being called, which leaves the destructor
    // to free the nodes and give back the attached reference.
    GdoBuilder b("quor_ctx_response_album");
    b.add_child_gdo(b.root(), "quor_ctx_album!", album.get());
    b.add_child(b.root(), "quor_ctx_album!", "quor_ctx_album");
  }
  quor_manager_testing_gdo_info_t info{};
  ASSERT_EQ(quor_manager_testing_gdo_info(album.get(), &info), 0u);
  // The one remaining reference is the one held by album.
  EXPECT_EQ(info.references, 1u);
}

TEST(GdoBuilder, EveryAllocationFailureIsReportedWithoutLeaks) {
  TestManager manager;
  GdoRef attached = build_album({1, 2});
  // Carries the built GDO out of the run, so that the check can look at it and cleanup can release
  // it.
  quor_gdo_handle_t result = nullptr;
  orvex::testing::AllocFailureOptions options;
  // Clearing result matters as much as the release: a handle left from an earlier run would break
  // the null check of a later failed run.
  options.cleanup = [&result] {
    if (result != nullptr) {
      EXPECT_EQ(orvex::platform::gdo_release(result), 0u);
    }
    result = nullptr;
  };
  uint64_t runs = for_each_alloc_failure(
      [&]() -> quor_status_t {
        // Created inside the run, so each run starts with an empty builder and destroys it on
        // every return path.
        GdoBuilder b("quor_ctx_response_album");
        b.add_value(b.root(), "quor_val_resultcount", "2");
        GdoBuilder::Node album = b.add_child(b.root(), "quor_ctx_album!", "quor_ctx_album");
        b.add_value(album, "quor_val_title", "T");
        b.add_child_gdo(b.root(), "quor_ctx_album!", attached.get());
        quor_gdo_handle_t gdo = nullptr;
        // The adds above are not checked one by one; a failed allocation in any of them is kept by
        // the builder and returned here.
        quor_status_t status = b.build(&gdo);
        if (status != 0) return status;
        // Reading a child allocates too.
        GdoRef child;
        status = gdo_table()->gdo_child_get(gdo, "quor_ctx_album!", 1, 0, child.out());
        if (status != 0) {
          // At this point the tree is built but only a raw handle owns it. It must be released by
          // hand, and result stays null, so cleanup will not release it a second time.
          EXPECT_EQ(orvex::platform::gdo_release(gdo), 0u);
          return status;
        }
        // Ownership passes to result only once both the build and the read have succeeded.
        result = gdo;
        return 0;
      },
      [&result](const AllocFailureStep& step) {
        // A run with an injected failure must report out of memory and hand out nothing. A run
        // without one must succeed, which shows that the body itself works.
        if (step.injected) {
          EXPECT_EQ(step.status, QUOR_MANAGER_E_NO_MEMORY) << step.n;
          EXPECT_EQ(result, nullptr);
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_NE(result, nullptr);
        }
      },
      options);
  // Guards against a loop that ends early: the body allocates in several places, so only a few
  // runs would mean that failures were not injected throughout.
  EXPECT_GT(runs, 5u);
  quor_manager_testing_gdo_info_t info{};
  ASSERT_EQ(quor_manager_testing_gdo_info(attached.get(), &info), 0u);
  // The attached GDO was shared by all the runs, so a reference leaked on any failure path would
  // leave this count above 1.
  EXPECT_EQ(info.references, 1u);
}

}  // namespace
