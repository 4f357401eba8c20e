/*
 * Plain-C test of a TrackID run: a host written in C makes a query with its callbacks, three
 * files (one answered by its TUI, one by its title, one the service knows nothing of), runs
 * TrackID synchronously and then again asynchronously, and reads what its callbacks heard, the
 * files' statuses and responses and the query's status, through the public headers only.
 */
#include <stdio.h>
#include <string.h>

#include "capi_check.h"
#include "capi_trackid_fixture.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"

/* Drives one query through two runs and compares what the callbacks recorded with what the files
   and the query report afterwards. The callbacks write into a host_t on main's stack, passed as
   their data pointer, and main clears it before each run so that the counts belong to that run.
   check_files is applied after both runs, since the second must leave the same results as the
   first. The lookup count taken between them shows how much work the second run did. */
static const quor_gdo_interface_t* g_gdo = NULL;

/* What the host's callbacks heard during one run. */
typedef struct host_s {
  /* Counted by on_status, which ignores the statuses that have no counter here. */
  unsigned begins;
  unsigned ends;
  unsigned lookups;
  unsigned errors;
  unsigned found;
  unsigned not_found;
  unsigned completes;
  quor_status_t complete_result;
  char found_tuis[64]; /* album TUI of each result available, in order, ';' after each */
  char not_found_idents[64];
} host_t;

/* Adds text and ';' when both fit with the closing NUL, hence the + 2. In a list of 64 bytes, a
   three-character TUI still fits after 59 used characters (59 + 3 + 2 = 64) but not after 60. An
   entry that doesn't fit is left out whole, and the comparison in main then fails. */
static void append(char* list, size_t size, const char* text) {
  size_t used = strlen(list);
  if (used + strlen(text) + 2 > size) return;
  strcat(list, text);
  strcat(list, ";");
}

/* Leaves *abort untouched, so the run goes on. */
static void on_status(void* data, quor_orvexfile_query_handle_t query,
                      quor_orvexfile_fileinfo_handle_t file, uint32_t status, uint32_t position,
                      uint32_t count, uint8_t* abort) {
  host_t* host = (host_t*)data;
  (void)query;
  (void)file;
  (void)abort;
  /* Positions start at 1, and count is the number of files in the query, which is 3 in both runs. */
  CHECK(position >= 1 && position <= count && count == 3);
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN) ++host->begins;
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_END) ++host->ends;
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_LOOKUP) ++host->lookups;
  if (status == QUOR_ORVEXFILE_CALLBACK_STATUS_ERROR_RECORDED) ++host->errors;
}

/* Supplies nothing. It fills its place in the callback table, and both runs are started with the
   flag for no fingerprint gathering. */
static void on_get_fingerprint(void* data, quor_orvexfile_query_handle_t query,
                               quor_orvexfile_fileinfo_handle_t file, uint32_t position,
                               uint32_t count, uint8_t* abort) {
  (void)data;
  (void)query;
  (void)file;
  (void)position;
  (void)count;
  (void)abort;
}

/* Same signature and nothing to supply, so it shares the empty body above. */
static void on_get_metadata(void* data, quor_orvexfile_query_handle_t query,
                            quor_orvexfile_fileinfo_handle_t file, uint32_t position,
                            uint32_t count, uint8_t* abort) {
  on_get_fingerprint(data, query, file, position, count, abort);
}

/* Records the album TUI of a found result. The response is the caller's and isn't released here,
   while the album taken from it is this function's own handle and is. */
static void on_result_available(void* data, quor_orvexfile_query_handle_t query,
                                quor_gdo_handle_t response, uint32_t position, uint32_t count,
                                uint8_t* abort) {
  host_t* host = (host_t*)data;
  quor_gdo_handle_t album = NULL;
  const char* text = NULL;
  (void)query;
  (void)abort;
  /* count isn't tied to 3 as in on_status, because this callback is about results and not files. */
  CHECK(position >= 1 && position <= count);
  ++host->found;
  CHECK_STATUS(g_gdo->gdo_value_get(response, "quor_val_resultcount", 1, &text), 0);
  CHECK(text != NULL && strcmp(text, "1") == 0);
  CHECK_STATUS(g_gdo->gdo_child_get(response, "quor_ctx_album!", 1, 0, &album), 0);
  if (album == NULL) return;
  text = NULL;
  CHECK_STATUS(g_gdo->gdo_value_get(album, "quor_val_tui", 1, &text), 0);
  /* A missing TUI is recorded as "?", so it shows up as a wrong list in main instead of vanishing. */
  append(host->found_tuis, sizeof(host->found_tuis), text != NULL ? text : "?");
  CHECK_STATUS(g_gdo->gdo_release(album), 0);
}

/* Gets the file itself, there being no response to pass, and records its ident, so main can tell
   which file went without a result. */
static void on_result_not_found(void* data, quor_orvexfile_query_handle_t query,
                                quor_orvexfile_fileinfo_handle_t file, uint32_t position,
                                uint32_t count, uint8_t* abort) {
  host_t* host = (host_t*)data;
  const char* ident = NULL;
  (void)query;
  (void)position;
  (void)count;
  (void)abort;
  ++host->not_found;
  CHECK_STATUS(
      quor_orvexfile_fileinfo_metadata_get(file, QUOR_VREL_FILEINFO_VALUE_IDENT, &ident, NULL), 0);
  append(host->not_found_idents, sizeof(host->not_found_idents), ident != NULL ? ident : "?");
}

/* Keeps the final result, which main compares with the one it gets from the call or the wait. */
static void on_complete(void* data, quor_orvexfile_query_handle_t query, quor_status_t result) {
  host_t* host = (host_t*)data;
  (void)query;
  ++host->completes;
  host->complete_result = result;
}

/* Filled by position, so the order has to follow the struct. The fingerprint, metadata and
   not-found callbacks have the same signature, so swapping two of them would still compile. */
static const quor_orvexfile_callbacks_t kCallbacks = {on_status,           on_get_fingerprint,
                                                      on_get_metadata,     on_result_available,
                                                      on_result_not_found, on_complete};

/* Creates a file with one or two metadata values; a NULL key2 means there is no second one.
   Returns NULL when the file can't be created, a failure already counted. */
static quor_orvexfile_fileinfo_handle_t make_file(quor_orvexfile_query_handle_t query,
                                                  const char* ident, const char* key1,
                                                  const char* value1, const char* key2,
                                                  const char* value2) {
  quor_orvexfile_fileinfo_handle_t file = NULL;
  CHECK_STATUS(quor_orvexfile_query_fileinfo_create(query, ident, NULL, NULL, &file), 0);
  if (file == NULL) return NULL;
  CHECK_STATUS(quor_orvexfile_fileinfo_metadata_set(file, key1, value1), 0);
  if (key2 != NULL) CHECK_STATUS(quor_orvexfile_fileinfo_metadata_set(file, key2, value2), 0);
  return file;
}

static int32_t status_of(quor_orvexfile_fileinfo_handle_t file) {
  /* Preset to -1 so that a failed call doesn't pass for a real status. */
  int32_t status = -1;
  CHECK_STATUS(quor_orvexfile_fileinfo_status(file, &status, NULL), 0);
  return status;
}

/* The album TUI of the file's response, or "" when it has none. */
static void response_tui(quor_orvexfile_fileinfo_handle_t file, char* out, size_t size) {
  quor_gdo_handle_t response = NULL;
  quor_gdo_handle_t album = NULL;
  const char* text = NULL;
  /* Set first, so that out is a valid empty string on each path that finds no TUI. */
  out[0] = '\0';
  /* Not wrapped in CHECK_STATUS, because having no response is a permitted outcome here; the
     caller's comparison with the expected TUI decides. */
  if (quor_orvexfile_fileinfo_get_response_gdo(file, &response) != 0) return;
  if (g_gdo->gdo_child_get(response, "quor_ctx_album!", 1, 0, &album) == 0) {
    if (g_gdo->gdo_value_get(album, "quor_val_tui", 1, &text) == 0 && text != NULL) {
      snprintf(out, size, "%s", text);
    }
    CHECK_STATUS(g_gdo->gdo_release(album), 0);
  }
  CHECK_STATUS(g_gdo->gdo_release(response), 0);
}

/* Expects the files in the order main makes them: answered by TUI, answered by title, unanswered.
   The third must have no response at all, not an empty one. */
static void check_files(quor_orvexfile_fileinfo_handle_t files[3]) {
  char tui[32];
  quor_gdo_handle_t none = NULL;
  CHECK(status_of(files[0]) == QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT);
  CHECK(status_of(files[1]) == QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT);
  CHECK(status_of(files[2]) == QUOR_ORVEXFILE_FILEINFO_STATUS_NO_RESULT);
  response_tui(files[0], tui, sizeof(tui));
  CHECK(strcmp(tui, "900") == 0);
  response_tui(files[1], tui, sizeof(tui));
  CHECK(strcmp(tui, "903") == 0);
  CHECK_STATUS(quor_orvexfile_fileinfo_get_response_gdo(files[2], &none), QUOR_ORVEXFILE_NOT_FOUND);
  CHECK(none == NULL);
}

int main(void) {
  quor_manager_config_t config;
  quor_manager_context_t* manager = NULL;
  quor_user_handle_t user = NULL;
  quor_orvexfile_query_handle_t query = NULL;
  quor_orvexfile_fileinfo_handle_t files[3] = {NULL, NULL, NULL};
  host_t host;
  /* Starts as a failure value, so the later check for 0 passes only if the query wrote it. */
  quor_status_t result = 1;
  uint32_t query_status = 0;
  uint32_t executes = 0;

  memset(&host, 0, sizeof(host));
  quor_manager_config_init(&config);
  /* Has to come before the manager is created from config, so that the manager finds the scripted
     service there. */
  capi_trackid_fixture_configure(&config);
  if (capi_manager_start(&config, &manager, &g_gdo) != 0) return 1;
  CHECK(capi_trackid_fixture_script() == 0);

  CHECK_STATUS(quor_manager_user_create(&user), 0);
  CHECK_STATUS(quor_orvexfile_query_create(user, &kCallbacks, &host, &query), 0);
  if (query == NULL) return 1;
  /* TUI 123 leads to album 900 and the title "Dusk" to album 903. The title "Unknown" matches
     neither scripted answer. */
  files[0] = make_file(query, "a", QUOR_VREL_FILEINFO_VALUE_TUI, "123",
                       QUOR_VREL_FILEINFO_VALUE_TUITAG, "t123");
  files[1] = make_file(query, "b", QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Dusk",
                       QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, "Gamma");
  files[2] = make_file(query, "c", QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Unknown", NULL, NULL);
  CHECK_STATUS(quor_orvexfile_query_status(query, &query_status, NULL), 0);
  CHECK(query_status == QUOR_ORVEXFILE_QUERY_STATUS_NOT_STARTED);

  /* A synchronous run: the caller and the completion callback hear the same result. */
  CHECK_STATUS(quor_orvexfile_query_do_trackid(query, QUOR_ORVEXFILE_RUN_FLAG_DEFAULT |
                                                          QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING),
               0);
  /* One begin and one end for each of the three files. A file without a result isn't an error, so
     errors stays 0. */
  CHECK(host.begins == 3 && host.ends == 3 && host.errors == 0);
  /* A lower bound, at least one lookup status per file on average; the exact number is left open. */
  CHECK(host.lookups >= 3);
  CHECK(host.found == 2 && host.not_found == 1);
  /* Results are expected in the order the files were created: 900 for "a", then 903 for "b". */
  CHECK(strcmp(host.found_tuis, "900;903;") == 0);
  CHECK(strcmp(host.not_found_idents, "c;") == 0);
  CHECK(host.completes == 1 && host.complete_result == 0);
  check_files(files);
  CHECK_STATUS(quor_orvexfile_query_status(query, &query_status, &result), 0);
  CHECK(query_status == QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
  CHECK(result == 0);
  /* The baseline for the second run, which is measured by the difference. */
  executes = capi_trackid_fixture_executes();

  /* The same query again, asynchronously: the answered files keep their results without new
   * lookups; only the file without result is looked up again. */
  memset(&host, 0, sizeof(host));
  /* The call may return while the run is still going, so host isn't read until the wait below has
     ended. */
  CHECK_STATUS(quor_orvexfile_query_do_trackid(
                   query, QUOR_ORVEXFILE_RUN_FLAG_ASYNC | QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING),
               0);
  /* The status call above left 0 here, which would hide a wait that writes nothing. */
  result = 1;
  CHECK_STATUS(quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, &result),
               0);
  CHECK(result == 0);
  CHECK(host.completes == 1 && host.complete_result == 0);
  /* The answered files are reported to the callbacks again, even though they cause no new lookup. */
  CHECK(host.found == 2 && host.not_found == 1);
  /* The one extra lookup is for file "c": its title is asked for again and still has no answer. */
  CHECK(capi_trackid_fixture_executes() == executes + 1);
  check_files(files);

  /* Refused starts. */
  CHECK_STATUS(quor_orvexfile_query_do_trackid(query, 0), QUOR_ORVEXFILE_E_INVALID_ARG);
  CHECK_STATUS(quor_orvexfile_query_do_trackid(NULL, QUOR_ORVEXFILE_RUN_FLAG_DEFAULT),
               QUOR_ORVEXFILE_E_INVALID_ARG);

  /* The callbacks read through this interface, so it is given back after the last run has
     completed. */
  CHECK_STATUS(g_gdo->release(g_gdo), 0);
  CHECK_STATUS(quor_orvexfile_query_release(query), 0);
  CHECK_STATUS(quor_manager_user_release(user), 0);
  /* The scripted answers are GDO references, dropped while the module and manager are still up.
     The service itself has to stay until the manager is destroyed, so it is freed separately
     below. */
  capi_trackid_fixture_clear();
  CHECK_STATUS(quor_orvexfile_shutdown(), 0);
  CHECK_STATUS(quor_manager_destroy(manager), 0);
  capi_trackid_fixture_free();
  return capi_check_finish("capi_trackid_test");
}
