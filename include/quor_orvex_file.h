/*
 * quor_orvex_file.h - orvex-file, the music-file identification package.
 *
 * A host hands the library a batch of media files (a query of FileInfo records), each described by
 * what the host knows about it: path, tag texts, track and disc numbers, identifiers found in the
 * tags and an audio fingerprint. The library looks the files up through the lookup component of
 * the manager, scores the answers against what each file says about itself, groups files that
 * belong to one album and returns for every file the album and track it most likely is.
 *
 * Use: create a manager (quor_manager.h), quor_orvexfile_initialize() with its context, create a
 * user, create a query with callbacks, add FileInfos and set their values, run one of the three
 * identification modes, read the results, release the query, quor_orvexfile_shutdown().
 *
 * Conventions:
 *  - Every function returns a 32-bit status (0 = success) unless stated otherwise. Bit 31 set is a
 *    failure; codes with bit 31 clear and bit 28 set (0x1082xxxx) are outcomes that are not
 *    failures (not found, timed out, nothing started, aborted) and callers test for them.
 *  - Out-parameters come last and are written only on success.
 *  - Texts are NUL-terminated UTF-8. Texts handed out belong to the object that holds them.
 *  - Handles are opaque and validated on every call; a stale or foreign handle gives a failure
 *    (never a crash).
 *
 * Valid C11 and C++.
 */
#ifndef QUOR_ORVEX_FILE_H
#define QUOR_ORVEX_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "quor_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUOR_ORVEXFILE_BUILDING)
#define QUOR_ORVEXFILE_API __attribute__((visibility("default")))
#else
#define QUOR_ORVEXFILE_API
#endif

/* ------------------------------------------------------------------------------------------ */
/* Status codes.                                                                               */
/* ------------------------------------------------------------------------------------------ */

/* The one table of the statuses the library returns: X(name, value, meaning). The constants
 * below, the library's status names and its error mapping are built from it. */
#define QUOR_ORVEXFILE_STATUS_LIST(X)                                                   \
  X(QUOR_ORVEXFILE_SUCCESS, 0x00000000u, "success")                                     \
  X(QUOR_ORVEXFILE_E_INVALID_ARG, 0x90820001u, "invalid argument")                      \
  X(QUOR_ORVEXFILE_E_NO_MEMORY, 0x90820002u, "out of memory")                           \
  X(QUOR_ORVEXFILE_NOT_FOUND, 0x10820003u, "not found")                                 \
  X(QUOR_ORVEXFILE_E_NO_DATA, 0x90820003u, "no data")                                   \
  X(QUOR_ORVEXFILE_E_BUSY, 0x90820006u, "busy: the query is running")                   \
  X(QUOR_ORVEXFILE_E_NOT_INITIALIZED, 0x90820007u, "not initialized")                   \
  X(QUOR_ORVEXFILE_E_INIT_FAILED, 0x9082000Au, "initialization failed")                 \
  X(QUOR_ORVEXFILE_E_UNSUPPORTED, 0x9082000Bu, "not available or not supported")        \
  X(QUOR_ORVEXFILE_NOT_OFFERED, 0x1082000Bu, "lookup kind not offered by the service")  \
  X(QUOR_ORVEXFILE_E_NOT_ALLOWED, 0x9082000Du, "call not allowed here")                 \
  X(QUOR_ORVEXFILE_NOTHING_STARTED, 0x1082003Cu, "nothing started")                     \
  X(QUOR_ORVEXFILE_E_NO_DSP, 0x9082003Fu, "no fingerprint component")                   \
  X(QUOR_ORVEXFILE_E_DUPLICATE_IDENT, 0x90820042u, "duplicate ident")                   \
  X(QUOR_ORVEXFILE_TIMED_OUT, 0x10820084u, "timed out")                                 \
  X(QUOR_ORVEXFILE_ABORTED, 0x108201A0u, "aborted")                                     \
  X(QUOR_ORVEXFILE_E_NO_SESSION, 0x908201A1u, "no fingerprint session open")            \
  X(QUOR_ORVEXFILE_E_NOTHING_TO_DO, 0x908201A2u, "nothing to do")                       \
  X(QUOR_ORVEXFILE_E_NOT_MANAGER, 0x90820320u, "not a manager context")                 \
  X(QUOR_ORVEXFILE_E_WRONG_VERSION, 0x90820321u, "wrong manager version")               \
  X(QUOR_ORVEXFILE_E_INVALID_HANDLE, 0x90820380u, "invalid or unknown handle")          \
  X(QUOR_ORVEXFILE_E_INVALID_TEXT, 0x908203A0u, "invalid text")                         \
  X(QUOR_ORVEXFILE_E_PACKAGE_4_20, 0x90820400u, "failure of another package (4 or 20)") \
  X(QUOR_ORVEXFILE_E_PACKAGE_21, 0x90820402u, "failure of another package (21)")        \
  X(QUOR_ORVEXFILE_E_PACKAGE_16, 0x90820403u, "failure of another package (16)")        \
  X(QUOR_ORVEXFILE_E_PACKAGE_7, 0x90820404u, "failure of another package (7)")          \
  X(QUOR_ORVEXFILE_E_PACKAGE_14, 0x90820405u, "failure of another package (14)")

/* The constants. (In C they are const objects: compare with them; in C++ they are constant
 * expressions.) */
#define QUOR_ORVEXFILE_STATUS_CONSTANT_(name, value, meaning) \
  static const quor_status_t name = (value);
QUOR_ORVEXFILE_STATUS_LIST(QUOR_ORVEXFILE_STATUS_CONSTANT_)
#undef QUOR_ORVEXFILE_STATUS_CONSTANT_

/* Prefix of this package's failures: a foreign failure keeps its low bits under it. */
#define QUOR_ORVEXFILE_FAILURE_PREFIX 0x90820000u

/* ------------------------------------------------------------------------------------------ */
/* Handles and values.                                                                         */
/* ------------------------------------------------------------------------------------------ */

typedef struct quor_orvexfile_query_s* quor_orvexfile_query_handle_t;
typedef struct quor_orvexfile_fileinfo_s* quor_orvexfile_fileinfo_handle_t;

/* Status values of a query (quor_orvexfile_query_status). */
#define QUOR_ORVEXFILE_QUERY_STATUS_NOT_STARTED 1u
#define QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_RUNNING 100u
#define QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE 101u
#define QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_CANCELLING 102u
#define QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_CANCELLED 103u
#define QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_RUNNING 200u
#define QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_COMPLETE 201u
#define QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_CANCELLING 202u
#define QUOR_ORVEXFILE_QUERY_STATUS_ALBUMID_CANCELLED 203u
#define QUOR_ORVEXFILE_QUERY_STATUS_LIBRARYID_RUNNING 300u
#define QUOR_ORVEXFILE_QUERY_STATUS_LIBRARYID_COMPLETE 301u
#define QUOR_ORVEXFILE_QUERY_STATUS_LIBRARYID_CANCELLING 302u
#define QUOR_ORVEXFILE_QUERY_STATUS_LIBRARYID_CANCELLED 303u

/* Status values of a FileInfo (quor_orvexfile_fileinfo_status). */
#define QUOR_ORVEXFILE_FILEINFO_STATUS_NOT_PROCESSED 0
#define QUOR_ORVEXFILE_FILEINFO_STATUS_PROCESSING 1
#define QUOR_ORVEXFILE_FILEINFO_STATUS_ERROR 2
#define QUOR_ORVEXFILE_FILEINFO_STATUS_NO_RESULT 3
#define QUOR_ORVEXFILE_FILEINFO_STATUS_ONE_RESULT 4
#define QUOR_ORVEXFILE_FILEINFO_STATUS_SEVERAL_RESULTS 5

/* Time limit of quor_orvexfile_query_wait_for_complete that waits without limit. */
#define QUOR_ORVEXFILE_WAIT_INFINITE 0xFFFFFFFFu

/* Run flags of the three identification modes.
 *   DEFAULT          accepted, no effect
 *   RETURN_ALL       keep all candidates of each file (otherwise one)
 *   ALWAYS_TEXT      single-result runs follow a fingerprint match with the text lookups
 *   ASYNC            run on the query's identification thread and return at once
 *   NO_FP_GATHERING  no background fingerprint gathering
 *   TEXT_MATCH       text lookups of the text-match type */
#define QUOR_ORVEXFILE_RUN_FLAG_DEFAULT 0x1u
#define QUOR_ORVEXFILE_RUN_FLAG_RETURN_ALL 0x10u
#define QUOR_ORVEXFILE_RUN_FLAG_ALWAYS_TEXT 0x20u
#define QUOR_ORVEXFILE_RUN_FLAG_ASYNC 0x200u
#define QUOR_ORVEXFILE_RUN_FLAG_NO_FP_GATHERING 0x1000u
#define QUOR_ORVEXFILE_RUN_FLAG_TEXT_MATCH 0x10000000u
/* The bits TrackID and AlbumID accept, and LibraryID (no RETURN_ALL). */
#define QUOR_ORVEXFILE_RUN_FLAGS_ALLOWED 0x10001231u
#define QUOR_ORVEXFILE_RUN_FLAGS_ALLOWED_LIBRARYID 0x10001221u

/* ------------------------------------------------------------------------------------------ */
/* Query options (quor_orvexfile_query_option_set / _get).                                     */
/* ------------------------------------------------------------------------------------------ */

/* Lookup mode: one of the QUOR_LOOKUPMODE_* texts (letter case must match). Default: the user
 * option QUOR_USEROPTION_LOOKUP_MODE read when the query is created. */
#define QUOR_VREL_OPTION_LOOKUPMODE "quor_vrel_option_lookupmode"
#define QUOR_LOOKUPMODE_ONLINE "quor_lookupmode_online"
#define QUOR_LOOKUPMODE_ONLINE_NOCACHE "quor_lookupmode_online_nocache"
#define QUOR_LOOKUPMODE_ONLINE_NORCACHE "quor_lookupmode_online_norcache"
#define QUOR_LOOKUPMODE_LOCAL "quor_lookupmode_local"
/* User option (set on the manager's user) read at query creation as the default lookup mode. */
#define QUOR_USEROPTION_LOOKUP_MODE "quor_useroption_lookup_mode"

/* Booleans ("1".."9", "on", "true", "y", "yes" and non-zero numbers are true); default off.
 * DSP, SONIC and PLAYLIST set one content bit together, and so do LINK, XIDS and CONTENT. */
#define QUOR_VREL_OPTION_ENABLE_CLASSICAL "quor_vrel_option_enable_classical"
#define QUOR_VREL_OPTION_ENABLE_ALTNAMES "quor_vrel_option_enable_altnames"
#define QUOR_VREL_OPTION_ENABLE_GLOBALIDS "quor_vrel_option_enable_globalids"
#define QUOR_VREL_OPTION_ENABLE_DSP "quor_vrel_option_enable_dsp"
#define QUOR_VREL_OPTION_ENABLE_SONIC "quor_vrel_option_enable_sonic"
#define QUOR_VREL_OPTION_ENABLE_PLAYLIST "quor_vrel_option_enable_playlist"
#define QUOR_VREL_OPTION_ENABLE_LINK "quor_vrel_option_enable_link"
#define QUOR_VREL_OPTION_ENABLE_XIDS "quor_vrel_option_enable_xids"
#define QUOR_VREL_OPTION_ENABLE_CONTENT "quor_vrel_option_enable_content"
#define QUOR_QUERY_OPTION_ENABLE_AIM "quor_query_option_enable_aim"
/* Boolean: AlbumID sends all files to the service in one lookup. Default "0". */
#define QUOR_VREL_OPTION_ONLINE_PROCESSING "quor_vrel_option_online_processing"
/* Decimal 1 to 2147483647: files per LibraryID batch. Default "150". */
#define QUOR_VREL_OPTION_BATCH_SIZE "quor_vrel_option_batch_size"
/* Signed decimal -5 to 3: priority of the query's worker threads. Default "-3". */
#define QUOR_VREL_OPTION_THREAD_PRIORITY "quor_vrel_option_thread_priority"
/* Decimal other than 0: result limit passed to the lookups. Default absent. */
#define QUOR_VREL_OPTION_QUERY_RESULT_LIMIT "quor_vrel_option_query_result_limit"
/* Any text, passed to the lookups. Default absent. */
#define QUOR_VREL_PREFERRED_LANG "quor_vrel_preferred_lang"
#define QUOR_VREL_OPTION_PREFERRED_XID "quor_vrel_option_preferred_xid"

/* ------------------------------------------------------------------------------------------ */
/* FileInfo value keys and sources (quor_orvexfile_fileinfo_metadata_set / _get).              */
/* ------------------------------------------------------------------------------------------ */

/* Any non-empty key may be stored; these have effects. */
#define QUOR_VREL_FILEINFO_VALUE_IDENT "quor_vrel_fileinfo_value_ident" /* get: the ident */
#define QUOR_VREL_FILEINFO_VALUE_FILENAME "quor_vrel_fileinfo_value_filename"
#define QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST "quor_vrel_fileinfo_value_albumartist"
#define QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE "quor_vrel_fileinfo_value_albumtitle"
#define QUOR_VREL_FILEINFO_VALUE_TRACKARTIST "quor_vrel_fileinfo_value_trackartist"
#define QUOR_VREL_FILEINFO_VALUE_TRACKTITLE "quor_vrel_fileinfo_value_tracktitle"
#define QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER "quor_vrel_fileinfo_value_tracknumber"
#define QUOR_VREL_FILEINFO_VALUE_DISCNUMBER "quor_vrel_fileinfo_value_discnumber"
#define QUOR_VREL_FILEINFO_VALUE_TAGID "quor_vrel_fileinfo_value_tagid"
#define QUOR_VREL_FILEINFO_VALUE_TUI "quor_vrel_fileinfo_value_tui"
#define QUOR_VREL_FILEINFO_VALUE_TUITAG "quor_vrel_fileinfo_value_tuitag"
#define QUOR_VREL_FILEINFO_VALUE_KAVL_IDS "quor_vrel_fileinfo_value_kavl_ids"
#define QUOR_VREL_FILEINFO_VALUE_MUI "quor_vrel_fileinfo_value_mui"
#define QUOR_VREL_FILEINFO_VALUE_MEDIAID "quor_vrel_fileinfo_value_mediaid"
#define QUOR_VREL_FILEINFO_VALUE_FINGERPRINT "quor_vrel_fileinfo_value_fingerprint"
#define QUOR_VREL_FILEINFO_VALUE_TOC_OFFSETS "quor_vrel_fileinfo_value_toc_offsets"

/* Source texts reported with a value: given by the application, or taken from the file path. */
#define QUOR_VREL_FILEINFO_VALUE_SOURCE_APPLICATION "quor_vrel_fileinfo_value_source_application"
#define QUOR_VREL_FILEINFO_VALUE_SOURCE_FILENAME "quor_vrel_fileinfo_value_source_filename"

/* ------------------------------------------------------------------------------------------ */
/* Callbacks.                                                                                  */
/* ------------------------------------------------------------------------------------------ */

/* Status codes passed to callback_status.
 *   BEGIN           processing of the file begins
 *   LOOKUP          a lookup for the file is about to be sent
 *   END             processing of the file has ended
 *   FILE_ERROR      the file ended in error (FileInfo status 2)
 *   ERROR_RECORDED  the file's error status and error record can be read */
#define QUOR_ORVEXFILE_CALLBACK_STATUS_BEGIN 0x100u
#define QUOR_ORVEXFILE_CALLBACK_STATUS_LOOKUP 0x150u
#define QUOR_ORVEXFILE_CALLBACK_STATUS_END 0x199u
#define QUOR_ORVEXFILE_CALLBACK_STATUS_FILE_ERROR 0x299u
#define QUOR_ORVEXFILE_CALLBACK_STATUS_ERROR_RECORDED 0x999u

/* Callbacks of a query. Each receives first the callback data given at creation. Those with an
 * abort flag find it cleared; setting it to non-zero cancels the run. Position and count are the
 * file's 1-based position in the run and the number of files (for result_available: the result's
 * 1-based position and the number of results). Callbacks run on the thread that runs the
 * identification; get_fingerprint may also run on the query's gathering thread. No two
 * get_metadata (nor two get_fingerprint) callbacks run at the same time in the process. */
typedef void (*quor_orvexfile_callback_status_fn)(void* callback_data,
                                                  quor_orvexfile_query_handle_t query,
                                                  quor_orvexfile_fileinfo_handle_t fileinfo,
                                                  uint32_t status, uint32_t position,
                                                  uint32_t count, uint8_t* out_abort);
/* Asked when a fingerprint is needed: feed audio with quor_orvexfile_fileinfo_fingerprint_*. */
typedef void (*quor_orvexfile_callback_get_fingerprint_fn)(
    void* callback_data, quor_orvexfile_query_handle_t query,
    quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t position, uint32_t count,
    uint8_t* out_abort);
/* Asked once per file before its lookups: set its values with _fileinfo_metadata_set. */
typedef void (*quor_orvexfile_callback_get_metadata_fn)(void* callback_data,
                                                        quor_orvexfile_query_handle_t query,
                                                        quor_orvexfile_fileinfo_handle_t fileinfo,
                                                        uint32_t position, uint32_t count,
                                                        uint8_t* out_abort);
/* A result: the response GDO is released by the library after the callback returns; keep it
 * with gdo_addref. */
typedef void (*quor_orvexfile_callback_result_available_fn)(void* callback_data,
                                                            quor_orvexfile_query_handle_t query,
                                                            quor_gdo_handle_t response,
                                                            uint32_t position, uint32_t count,
                                                            uint8_t* out_abort);
typedef void (*quor_orvexfile_callback_result_not_found_fn)(
    void* callback_data, quor_orvexfile_query_handle_t query,
    quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t position, uint32_t count,
    uint8_t* out_abort);
/* The run has ended with run_result (also readable with _query_status / _wait_for_complete). */
typedef void (*quor_orvexfile_callback_orvex_complete_fn)(void* callback_data,
                                                          quor_orvexfile_query_handle_t query,
                                                          quor_status_t run_result);
/* Deletes a FileInfo's user data when it is replaced or the FileInfo is destroyed. */
typedef void (*quor_orvexfile_callback_userdata_delete_fn)(
    quor_orvexfile_query_handle_t query, quor_orvexfile_fileinfo_handle_t fileinfo,
    void* user_data);

/* Callback table of a query; each member may be NULL (not called). */
typedef struct quor_orvexfile_callbacks_s {
  quor_orvexfile_callback_status_fn callback_status;
  quor_orvexfile_callback_get_fingerprint_fn callback_get_fingerprint;
  quor_orvexfile_callback_get_metadata_fn callback_get_metadata;
  quor_orvexfile_callback_result_available_fn callback_result_available;
  quor_orvexfile_callback_result_not_found_fn callback_result_not_found;
  quor_orvexfile_callback_orvex_complete_fn callback_orvex_complete;
} quor_orvexfile_callbacks_t;

/* Per-file callback pair given at FileInfo creation: kept by the FileInfo with its own callback
 * data (the query's callbacks are the ones called). */
typedef struct quor_orvexfile_fileinfo_callbacks_s {
  quor_orvexfile_callback_get_fingerprint_fn callback_get_fingerprint;
  quor_orvexfile_callback_get_metadata_fn callback_get_metadata;
} quor_orvexfile_fileinfo_callbacks_t;

/* ------------------------------------------------------------------------------------------ */
/* Module.                                                                                     */
/* ------------------------------------------------------------------------------------------ */

/* Starts the package against the manager context (kept by the first successful call; later calls
 * only count). Records the outcome in the calling thread's error record, success included.
 * Statuses: 0; E_INVALID_ARG (NULL context); E_NOT_MANAGER (wrong magic); E_WRONG_VERSION (the
 * context's version text is not "3.05.4"); E_INIT_FAILED (the start failed: the error record
 * holds the underlying status; nothing stays started). */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_initialize(const quor_manager_context_t* context);

/* Undoes one initialize; the last one stops the package. Statuses: 0; E_NOT_INITIALIZED; the
 * manager's (mapped) status when it reports the package's services still in use (the package
 * then stays initialized). */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_shutdown(void);

/* The version text "3.05.4.1615" (constant; works without initialize). */
QUOR_ORVEXFILE_API const char* quor_orvexfile_get_version(void);

/* The build date text "2014-01-16 22:42-0800" (constant; works without initialize). */
QUOR_ORVEXFILE_API const char* quor_orvexfile_get_build_date(void);

/* ------------------------------------------------------------------------------------------ */
/* Queries. Every call below returns E_NOT_INITIALIZED before initialize, E_INVALID_ARG for a   */
/* missing required argument and the handle manager's failure (under 0x9082xxxx) for an       */
/* invalid handle.                                                                             */
/* ------------------------------------------------------------------------------------------ */

/* Creates a query for user (one reference taken). callbacks (copied; NULL: none) and
 * callback_data are used by every run. The caller releases the query. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_create(quor_user_handle_t user, const quor_orvexfile_callbacks_t* callbacks,
                            void* callback_data, quor_orvexfile_query_handle_t* out_query);

/* Releases a query (NULL: 0), stopping a run and waiting for its threads; destroys its
 * FileInfos (user-data delete callbacks are called). E_NOT_ALLOWED from inside a callback. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_release(quor_orvexfile_query_handle_t query);

/* Asks the running identification to stop; does not wait. NOTHING_STARTED when no run has
 * started (the request then applies to nothing). */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_cancel(quor_orvexfile_query_handle_t query);

/* Reads the QUOR_ORVEXFILE_QUERY_STATUS_* value and the last run's result; both outs optional. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_status(quor_orvexfile_query_handle_t query,
                                                             uint32_t* out_status,
                                                             quor_status_t* out_run_result);

/* Waits up to timeout_ms (QUOR_ORVEXFILE_WAIT_INFINITE: no limit) for the run to end; the last
 * run's result goes to out_run_result (optional). TIMED_OUT when the limit is reached;
 * NOTHING_STARTED when no run has started; E_NOT_ALLOWED from inside a callback. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_wait_for_complete(
    quor_orvexfile_query_handle_t query, uint32_t timeout_ms, quor_status_t* out_run_result);

/* Sets an option (QUOR_VREL_OPTION_* and the others above). E_INVALID_ARG for an unknown key or
 * a refused value (the earlier setting stays). */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_option_set(
    quor_orvexfile_query_handle_t query, const char* key, const char* value);

/* Reads an option; the text belongs to the query (valid until the option is set again or the
 * query is released). Booleans read "1" or "0". NOT_FOUND for an option never set. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_option_get(
    quor_orvexfile_query_handle_t query, const char* key, const char** out_value);

/* ------------------------------------------------------------------------------------------ */
/* FileInfo collection of a query.                                                             */
/* ------------------------------------------------------------------------------------------ */

/* Creates a FileInfo with a unique ident (letter case ignored; copied). callbacks (may be NULL)
 * and callback_data are kept with the file. The query owns the FileInfo. E_DUPLICATE_IDENT;
 * E_BUSY while a run is in progress. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_create(
    quor_orvexfile_query_handle_t query, const char* ident,
    const quor_orvexfile_fileinfo_callbacks_t* callbacks, void* callback_data,
    quor_orvexfile_fileinfo_handle_t* out_fileinfo);

/* Removes and destroys a FileInfo. E_BUSY when a running identification has started on it. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_remove(
    quor_orvexfile_query_handle_t query, quor_orvexfile_fileinfo_handle_t fileinfo);

/* Number of FileInfos of the query. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_fileinfo_count(quor_orvexfile_query_handle_t query, uint32_t* out_count);

/* The FileInfo at a 0-based position in creation order; NOT_FOUND past the end. The handle stays
 * the query's. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_fileinfo_get_by_index(quor_orvexfile_query_handle_t query, uint32_t index,
                                           quor_orvexfile_fileinfo_handle_t* out_fileinfo);

/* The FileInfo with this ident (letter case ignored); NOT_FOUND. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_fileinfo_get_by_ident(quor_orvexfile_query_handle_t query, const char* ident,
                                           quor_orvexfile_fileinfo_handle_t* out_fileinfo);

/* The first FileInfo with this file name ("/" and "\" alike, letter case ignored); NOT_FOUND. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_get_by_filename(
    quor_orvexfile_query_handle_t query, const char* filename,
    quor_orvexfile_fileinfo_handle_t* out_fileinfo);

/* The FileInfo at a 0-based position among the files directly in folder; NOT_FOUND. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_get_by_folder(
    quor_orvexfile_query_handle_t query, const char* folder, uint32_t index,
    quor_orvexfile_fileinfo_handle_t* out_fileinfo);

/* ------------------------------------------------------------------------------------------ */
/* FileInfo metadata and user data.                                                            */
/* ------------------------------------------------------------------------------------------ */

/* Stores a value (copied; NULL stores no value) under a non-empty key (QUOR_VREL_FILEINFO_VALUE_*
 * or any other) with the application source. E_INVALID_TEXT when value is not valid UTF-8. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_metadata_set(
    quor_orvexfile_fileinfo_handle_t fileinfo, const char* key, const char* value);

/* Reads a value and, when out_source is given, its source text; the texts belong to the FileInfo
 * (valid until the key is set again). The value may be NULL (stored as none). NOT_FOUND. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_fileinfo_metadata_get(quor_orvexfile_fileinfo_handle_t fileinfo, const char* key,
                                     const char** out_value, const char** out_source);

/* Keeps the caller's user data; a held delete callback is called for held data that is replaced
 * by different data, and when the FileInfo is destroyed. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_fileinfo_userdata_set(quor_orvexfile_fileinfo_handle_t fileinfo, void* user_data,
                                     quor_orvexfile_callback_userdata_delete_fn delete_callback);

/* Reads the user data (still the caller's). */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_userdata_get(
    quor_orvexfile_fileinfo_handle_t fileinfo, void** out_user_data);

/* ------------------------------------------------------------------------------------------ */
/* Fingerprints from PCM audio. Without a DSP component these give E_NO_DSP.                   */
/* ------------------------------------------------------------------------------------------ */

/* Opens a fingerprint session: sample_bits 8, 16 or 32, channels 1 or 2 (else E_UNSUPPORTED), any
 * non-zero sample rate. A session already open is kept unchanged. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_fingerprint_begin(
    quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t sample_rate, uint32_t sample_bits,
    uint32_t channels);

/* Feeds PCM bytes (passed on unchanged). out_complete (optional) is set when no more audio is
 * wanted. E_NO_SESSION without begin; ABORTED when the query was cancelled. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_fingerprint_write(
    quor_orvexfile_fileinfo_handle_t fileinfo, const void* audio_data, size_t audio_data_size,
    uint8_t* out_complete);

/* Ends the audio and finishes the session. E_NO_SESSION without begin. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_fileinfo_fingerprint_end(quor_orvexfile_fileinfo_handle_t fileinfo);

/* ------------------------------------------------------------------------------------------ */
/* Status and responses.                                                                       */
/* ------------------------------------------------------------------------------------------ */

/* Reads the file's QUOR_ORVEXFILE_FILEINFO_STATUS_* value and the address of its error record
 * (valid as long as the FileInfo; meaningful in status 2). At least one out must be given. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_fileinfo_status(quor_orvexfile_fileinfo_handle_t fileinfo, int32_t* out_status,
                               const quor_error_record_t** out_error_record);

/* Builds a response GDO with one entry per candidate of the file; the caller releases it
 * (gdo_release). NOT_FOUND without candidates; E_NOT_ALLOWED for a LibraryID query outside its
 * callbacks. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_get_response_gdo(
    quor_orvexfile_fileinfo_handle_t fileinfo, quor_gdo_handle_t* out_response);

/* Builds a response GDO with one entry per album group of the last run; the caller releases it.
 * E_BUSY during a run; E_NO_DATA before the first run; NOT_FOUND without groups; E_NOT_ALLOWED
 * for a LibraryID query. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_get_response_gdo(
    quor_orvexfile_query_handle_t query, quor_gdo_handle_t* out_response);

/* ------------------------------------------------------------------------------------------ */
/* XML exchange of the FileInfos of a query (FILEINFO_LIST document).                          */
/* ------------------------------------------------------------------------------------------ */

/* Writes the query's FileInfos as a FILEINFO_LIST document. The text is registered with the
 * manager's handle manager; the caller frees it with handle_release. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_fileinfo_render_to_xml(quor_orvexfile_query_handle_t query, char** out_xml);

/* Creates a FileInfo for every FILEINFO element with an IDENT not yet in the query; the number
 * created goes to out_created (optional). A document that does not parse creates nothing and
 * gives the parser's failure. */
QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_create_from_xml(
    quor_orvexfile_query_handle_t query, const char* xml, uint32_t* out_created);

/* ------------------------------------------------------------------------------------------ */
/* Identification. run_flags: QUOR_ORVEXFILE_RUN_FLAG_*, not 0, only the allowed bits (else     */
/* E_INVALID_ARG). E_BUSY while a run is in progress; E_NOTHING_TO_DO without FileInfos;       */
/* E_UNSUPPORTED when the query's lookup mode is not available. Without RUN_FLAG_ASYNC the run   */
/* happens on the calling thread and its result is returned.                                   */
/* ------------------------------------------------------------------------------------------ */

/* Identifies every file by itself (TUI, MUI, TOC, fingerprint, then text lookups). */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_do_trackid(quor_orvexfile_query_handle_t query, uint32_t run_flags);

/* Identifies all files together, as albums. */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_do_albumid(quor_orvexfile_query_handle_t query, uint32_t run_flags);

/* Identifies a whole library folder by folder in bounded batches; results only through the
 * callbacks (a status or result_available callback is required, else E_UNSUPPORTED). */
QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_do_libraryid(quor_orvexfile_query_handle_t query, uint32_t run_flags);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_ORVEX_FILE_H */
