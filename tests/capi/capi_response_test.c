/*
 * Plain-C test of reading results: a host written in C takes the manager's GDO interface and
 * reads the query's response and a file's response as it would after a run: counts, children by
 * key and ordinal, the range values and the decision, the values added per file, and two files
 * matched to one track, each answering its own ident and file name.
 */
#include <stdio.h>
#include <string.h>

#include "capi_check.h"
#include "capi_response_fixture.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"

/* Reads one prepared result twice, first through the query and then through a file, and compares
   the GDO values with what the fixture placed. main builds the manager, query and files, checks
   the statuses given before results exist, lets the fixture fill them in and hands the handles to
   the two readers. The helpers share this interface pointer, which capi_manager_start sets, so
   they can't be called before it. Failures are counted rather than fatal, and the readers leave
   early just where a null handle makes further reading pointless. */
static const quor_gdo_interface_t* g_gdo = NULL;

/* The value of key at ordinal must be expected (NULL: the read must fail with not found). */
static void check_value(int line, quor_gdo_handle_t gdo, const char* key, uint32_t ordinal,
                        const char* expected) {
  const char* text = NULL;
  quor_status_t status = g_gdo->gdo_value_get(gdo, key, ordinal, &text);
  if (expected == NULL) {
    /* The low 16 bits alone decide: a status ending in 0x0003 passes whatever its upper bits hold. */
    if ((status & 0xFFFFu) != 3u) {
      fprintf(stderr, "line %d: %s #%u: 0x%08x, expected not found\n", line, key, (unsigned)ordinal,
              (unsigned)status);
      ++g_failures;
    }
    return;
  }
  /* The null test comes before strcmp, so a read that succeeds without giving text is counted as a
     failure instead of crashing. */
  if (status != 0 || text == NULL || strcmp(text, expected) != 0) {
    fprintf(stderr, "line %d: %s #%u: 0x%08x \"%s\", expected \"%s\"\n", line, key,
            (unsigned)ordinal, (unsigned)status, text != NULL ? text : "", expected);
    ++g_failures;
  }
}
/* __LINE__ is expanded where the macro is used, so a failure names the line of the check and not a
   line inside check_value. */
#define CHECK_VALUE(gdo, key, ordinal, expected) check_value(__LINE__, gdo, key, ordinal, expected)

static uint32_t child_count(quor_gdo_handle_t gdo, const char* key) {
  /* Preset to a count no check expects, so a failed call that leaves it unwritten can't look like
     a match. */
  uint32_t count = 0xFFFFFFFFu;
  CHECK_STATUS(g_gdo->gdo_child_count(gdo, key, &count), 0);
  return count;
}

/* Gives the caller a handle to release, or NULL after the failed call has been counted. */
static quor_gdo_handle_t child(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal) {
  quor_gdo_handle_t out = NULL;
  CHECK_STATUS(g_gdo->gdo_child_get(gdo, key, ordinal, 0, &out), 0);
  return out;
}

static void read_query_response(quor_orvexfile_query_handle_t query) {
  quor_gdo_handle_t response = NULL;
  quor_gdo_handle_t result = NULL;
  quor_gdo_handle_t track = NULL;
  quor_gdo_handle_t missing = NULL;
  const char* context = NULL;
  /* The three arrays run in parallel: index i describes the file behind matching track i + 1, in
     the order in which the fixture added the candidates to the group. */
  static const char* const kIdents[2] = {"a", "b"};
  static const char* const kNames[2] = {"C:\\music\\a.ogg", "C:\\music\\b.ogg"};
  static const char* const kScores[2] = {"91", "62"};
  uint32_t i;

  CHECK_STATUS(quor_orvexfile_query_get_response_gdo(query, &response), 0);
  if (response == NULL) return;
  CHECK_STATUS(g_gdo->gdo_context_get(response, &context), 0);
  CHECK(context != NULL && strcmp(context, "quor_ctx_response_album") == 0);
  /* Both files are matched to the same album in one group, so the response has one album and not
     one per file. */
  CHECK(child_count(response, "quor_ctx_album!") == 1);
  CHECK_VALUE(response, "quor_val_rangestart", 1, "1");
  CHECK_VALUE(response, "quor_val_rangeend", 1, "1");
  CHECK_VALUE(response, "quor_val_rangecount", 1, "1");
  CHECK_VALUE(response, "quor_val_decision", 1, "0");
  /* Ordinals start at 1, so 2 is the first one past the single album. The output handle has to
     stay NULL. */
  CHECK_STATUS(g_gdo->gdo_child_get(response, "quor_ctx_album!", 2, 0, &missing),
               QUOR_ORVEXFILE_NOT_FOUND);
  CHECK(missing == NULL);

  result = child(response, "quor_ctx_album!", 1);
  /* The response may go: the result holds what it needs. */
  CHECK_STATUS(g_gdo->gdo_release(response), 0);
  if (result == NULL) return;
  CHECK_VALUE(result, "quor_val_tui", 1, "1001");
  CHECK_VALUE(result, "_sdkmgr_val_lookup_type", 1, "VREL");
  /* The album counts as certified here although just the candidate of file "a" was placed as
     certified; compare the response of file "b" below. */
  CHECK_VALUE(result, "quor_vrel_val_cert", 1, "1");
  /* One value per matched file, not per distinct track: both files sit on track 5, so "5" is
     expected at ordinals 1 and 2, and the ident at ordinal 2 belongs to "b". */
  CHECK_VALUE(result, "quor_val_track_matched", 1, "5");
  CHECK_VALUE(result, "quor_val_track_matched", 2, "5");
  CHECK_VALUE(result, "quor_val_track_matched_ident", 2, "b");
  CHECK(child_count(result, "quor_ctx_track!") == 12);
  /* The album has 12 tracks, of which one is matched, yet the matching key counts 2, because track
     5 is given once for each file. */
  CHECK(child_count(result, "quor_ctx_track!matching") == 2);
  for (i = 0; i < 2; ++i) {
    track = child(result, "quor_ctx_track!matching", i + 1);
    /* child() has already counted this failure. */
    if (track == NULL) continue;
    CHECK_VALUE(track, "quor_val_tracknumber", 1, "5");
    CHECK_VALUE(track, "quor_val_tui", 1, "5005");
    CHECK_VALUE(track, "quor_val_ident", 1, kIdents[i]);
    /* A matching track answers for its own file alone, so a second ident must not be found. Read
       by number, the same track gives both idents. */
    CHECK_VALUE(track, "quor_val_ident", 2, NULL);
    /* The names were set with forward slashes and are expected back with backslashes:
       "C:/music/a.ogg" is read as "C:\music\a.ogg". */
    CHECK_VALUE(track, "quor_vrel_val_filename", 1, kNames[i]);
    CHECK_VALUE(track, "quor_val_txtmatchscore", 1, kScores[i]);
    CHECK_VALUE(track, "quor_val_track_match_type", 1, "11");
    CHECK_VALUE(track, "quor_vrel_val_groupid", 1, "1");
    CHECK_STATUS(g_gdo->gdo_release(track), 0);
  }
  /* Track 5 read by number holds both files. */
  track = child(result, "quor_ctx_track!number", 5);
  if (track != NULL) {
    CHECK_VALUE(track, "quor_val_ident", 1, "a");
    CHECK_VALUE(track, "quor_val_ident", 2, "b");
    CHECK_STATUS(g_gdo->gdo_release(track), 0);
  }
  CHECK_STATUS(g_gdo->gdo_release(result), 0);
}

static void read_file_response(quor_orvexfile_fileinfo_handle_t file) {
  quor_gdo_handle_t first = NULL;
  quor_gdo_handle_t second = NULL;
  quor_gdo_handle_t result = NULL;
  CHECK_STATUS(quor_orvexfile_fileinfo_get_response_gdo(file, &first), 0);
  CHECK_STATUS(quor_orvexfile_fileinfo_get_response_gdo(file, &second), 0);
  /* Two requests give two separate handles. The first is released before the second is read, which
     shows that the second doesn't depend on it. */
  CHECK(first != NULL && second != NULL && first != second);
  if (first != NULL) CHECK_STATUS(g_gdo->gdo_release(first), 0);
  if (second == NULL) return;
  CHECK(child_count(second, "quor_ctx_album!") == 1);
  CHECK_VALUE(second, "quor_val_decision", 1, "0");
  result = child(second, "quor_ctx_album!", 1);
  if (result != NULL) {
    /* Seen from one file, the album has that file's match alone: 1 here against 2 in the query's
       response. */
    CHECK(child_count(result, "quor_ctx_track!matching") == 1);
    CHECK_VALUE(result, "quor_val_track_matched_ident", 1, "b");
    /* File "b" was placed uncertified, and the value is then absent rather than "0". */
    CHECK_VALUE(result, "quor_vrel_val_cert", 1, NULL);
    CHECK_STATUS(g_gdo->gdo_release(result), 0);
  }
  CHECK_STATUS(g_gdo->gdo_release(second), 0);
}

int main(void) {
  quor_manager_config_t config;
  quor_manager_context_t* manager = NULL;
  quor_user_handle_t user = NULL;
  quor_orvexfile_query_handle_t query = NULL;
  quor_orvexfile_fileinfo_handle_t file_a = NULL;
  quor_orvexfile_fileinfo_handle_t file_b = NULL;
  int32_t status = -1;

  quor_manager_config_init(&config);
  if (capi_manager_start(&config, &manager, &g_gdo) != 0) return 1;
  CHECK_STATUS(quor_manager_user_create(&user), 0);
  CHECK_STATUS(quor_orvexfile_query_create(user, NULL, NULL, &query), 0);
  /* Has to stand between capi_manager_start, which initializes the module, and the creation of the
     two files below. */
  capi_fixture_prepare();
  CHECK_STATUS(quor_orvexfile_query_fileinfo_create(query, "a", NULL, NULL, &file_a), 0);
  CHECK_STATUS(quor_orvexfile_query_fileinfo_create(query, "b", NULL, NULL, &file_b), 0);
  CHECK_STATUS(quor_orvexfile_fileinfo_metadata_set(file_a, "quor_vrel_fileinfo_value_filename",
                                                    "C:/music/a.ogg"),
               0);
  CHECK_STATUS(quor_orvexfile_fileinfo_metadata_set(file_b, "quor_vrel_fileinfo_value_filename",
                                                    "C:/music/b.ogg"),
               0);
  /* The fixture dereferences these handles, so the test can't go on without them. */
  if (query == NULL || file_a == NULL || file_b == NULL) return 1;

  /* Before the run's results exist: no group list yet. */
  {
    quor_gdo_handle_t none = NULL;
    /* The two calls report missing results differently: the query says it has no data, the file
       says not found. */
    CHECK_STATUS(quor_orvexfile_query_get_response_gdo(query, &none), QUOR_ORVEXFILE_E_NO_DATA);
    CHECK_STATUS(quor_orvexfile_fileinfo_get_response_gdo(file_a, &none), QUOR_ORVEXFILE_NOT_FOUND);
    CHECK(none == NULL);
  }
  CHECK(capi_fixture_place_results(query, file_a, file_b) == 0);

  CHECK_STATUS(quor_orvexfile_fileinfo_status(file_a, &status, NULL), 0);
  /* The fixture sets candidates, group numbers and the query's run state but not the files' own
     status, so a file can have a readable response and still count as not processed. */
  CHECK(status == QUOR_ORVEXFILE_FILEINFO_STATUS_NOT_PROCESSED);
  read_query_response(query);
  read_file_response(file_b);

  /* Given back after the last GDO read, as the helpers above call through it. */
  CHECK_STATUS(g_gdo->release(g_gdo), 0);
  CHECK_STATUS(quor_orvexfile_query_release(query), 0);
  /* The query's files and group pointed to these candidates, so they are freed after its release. */
  capi_fixture_free();
  CHECK_STATUS(quor_manager_user_release(user), 0);
  CHECK_STATUS(quor_orvexfile_shutdown(), 0);
  CHECK_STATUS(quor_manager_destroy(manager), 0);

  return capi_check_finish("capi_response_test");
}
