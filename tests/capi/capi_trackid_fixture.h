/*
 * Test fixture of the plain-C TrackID test: a scripted lookup service for the manager, with its
 * answers, which a C host cannot make without a real service. Written in C++ over the test
 * platform's scripted component; the run itself is driven by the test through the public headers
 * only.
 */
#ifndef CAPI_TRACKID_FIXTURE_H
#define CAPI_TRACKID_FIXTURE_H

#include <stdint.h>

#include "quor_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the scripted service (every lookup kind offered) and plugs it into config as the online
 * lookup component. Call before quor_manager_create. */
void capi_trackid_fixture_configure(quor_manager_config_t* config);

/* Scripts the answers, after quor_orvexfile_initialize: TUI "123" is track 1 ("Dawn", TUI 123) of
 * album 900 "First" by "Alpha"; the track title "Dusk" is track 1 (TUI 330) of album 903 "Third"
 * by "Gamma". Anything else has no answer. 0 on success. */
int capi_trackid_fixture_script(void);

/* Lookups the service was asked to execute so far. */
uint32_t capi_trackid_fixture_executes(void);

/* Drops the scripted answers; call before quor_manager_destroy. */
void capi_trackid_fixture_clear(void);

/* Frees the service; call after quor_manager_destroy. */
void capi_trackid_fixture_free(void);

#ifdef __cplusplus
}
#endif

#endif /* CAPI_TRACKID_FIXTURE_H */
