/*
 * Test fixture of the plain-C response test: leaves a query in the state a finished TrackID run
 * leaves it in, which a host cannot produce without a lookup service. Written in C++ against the
 * library's internals; the test itself reads the results through the public headers only.
 */
#ifndef CAPI_RESPONSE_FIXTURE_H
#define CAPI_RESPONSE_FIXTURE_H

#include "quor_orvex_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets aside the library's candidate operations, so that the FileInfos created afterwards hold
 * the fixture's candidates without sorting or deleting them. Call after initialize, before the
 * FileInfos are created. */
void capi_fixture_prepare(void);

/* Gives file_a and file_b one candidate each on track 5 of the album with TUI 1001 (12 tracks;
 * the candidate of file_a is certified, text scores 91 and 62), puts both into one album group of
 * the query and marks the query's TrackID run complete. 0 on success. */
int capi_fixture_place_results(quor_orvexfile_query_handle_t query,
                               quor_orvexfile_fileinfo_handle_t file_a,
                               quor_orvexfile_fileinfo_handle_t file_b);

/* Frees the candidates made by capi_fixture_place_results; call after the query is released. */
void capi_fixture_free(void);

#ifdef __cplusplus
}
#endif

#endif /* CAPI_RESPONSE_FIXTURE_H */
