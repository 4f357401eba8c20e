/*
 * chromaprint_dsp.h - the fingerprint (DSP) component over Chromaprint.
 *
 * Serves "_quor_dsp_interface": PCM audio in, Chromaprint's compressed, base64-encoded
 * fingerprint text out. Accepted PCM: interleaved little-endian signed 16-bit, unsigned 8-bit or
 * signed 32-bit, 1 or 2 channels, sample rates from 1001 to 1000000 Hz (audio is downmixed, and
 * converted to Chromaprint's 11025 Hz, with the same results Chromaprint's own conversion gives).
 *
 * A session delivers its fingerprint from inside fp_write as soon as `fingerprint_seconds` of
 * audio have arrived (120 seconds by default: the length Chromaprint's own fpcalc reads), and
 * ignores audio after that. When the stream ends earlier, fp_finish delivers what arrived and
 * reports "reduced audio" (QUOR_DSP_RESULT_REDUCED_AUDIO); when every sample was zero it also
 * reports "all silence" (QUOR_DSP_RESULT_ALL_SILENCE).
 */
#ifndef QUOR_DSP_CHROMAPRINT_H
#define QUOR_DSP_CHROMAPRINT_H

#include <stdint.h>

#include "quor_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUOR_DSP_CHROMAPRINT_DEFAULT_SECONDS 120u

typedef struct quor_dsp_chromaprint_config_s {
  /* Audio length after which the fingerprint is delivered; 0 means the default. */
  uint32_t fingerprint_seconds;
} quor_dsp_chromaprint_config_t;

/* Component factory for quor_manager_config_t.dsp; factory_context is a
 * quor_dsp_chromaprint_config_t* (kept by reference, so it must outlive the manager) or NULL for
 * the defaults. */
quor_status_t quor_dsp_chromaprint_create(void* factory_context, uint32_t flags,
                                          const void** out_table);

/* Plugs the component into a manager configuration: sets config->dsp to this component's factory
 * with settings as its context (NULL for the defaults; kept by reference, so they must outlive
 * the manager). Call it after quor_manager_config_init and before quor_manager_create. Does
 * nothing when config is NULL. */
void quor_dsp_chromaprint_plug(quor_manager_config_t* config,
                               const quor_dsp_chromaprint_config_t* settings);

/* DSP status codes (package 0x40). */
#define QUOR_DSP_E_INVALID_ARG 0x90400001u
#define QUOR_DSP_E_NO_MEMORY 0x90400002u
#define QUOR_DSP_E_UNSUPPORTED_FORMAT 0x9040000Bu
#define QUOR_DSP_E_ENGINE 0x9040003Eu
#define QUOR_DSP_E_NO_FINGERPRINT 0x10400003u

#ifdef __cplusplus
}
#endif

#endif /* QUOR_DSP_CHROMAPRINT_H */
