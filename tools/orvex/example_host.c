/*
 * example_host.c - the smallest host of orvex-file.
 *
 * Creates a manager with the Chromaprint fingerprint component plugged in, logging information
 * records of the module's package to stderr; initializes the module, prints its version and build
 * date, creates and releases a user, shuts the module down and destroys the manager.
 */
#include <stdarg.h>
#include <stdio.h>

#include "chromaprint_dsp.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"

/* The manager's log sink: one line per record on stderr. */
static void log_to_stderr(uint32_t line, const char* unit, uint32_t level, uint32_t package_word,
                          const char* format, ...) {
  va_list arguments;
  (void)line;
  fprintf(stderr, "[log level %u package 0x%08x %s] ", (unsigned)level, (unsigned)package_word,
          unit != NULL ? unit : "-");
  if (format != NULL) {
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
  }
  fputc('\n', stderr);
}

static int fail(const char* what, quor_status_t status) {
  fprintf(stderr, "example_host: %s failed: 0x%08x\n", what, (unsigned)status);
  return 1;
}

int main(void) {
  quor_manager_config_t config;
  quor_manager_context_t* manager = NULL;
  quor_user_handle_t user = NULL;
  quor_status_t status;
  int result = 0;

  quor_manager_config_init(&config);
  quor_dsp_chromaprint_plug(&config, NULL); /* the fingerprint component, default settings */
  config.log_function = log_to_stderr;
  config.log_masks[0x82] = QUOR_LOG_LEVEL_INFO;

  status = quor_manager_create(&config, &manager);
  if (status != 0) return fail("quor_manager_create", status);

  status = quor_orvexfile_initialize(manager);
  if (status != 0) {
    result = fail("quor_orvexfile_initialize", status);
  } else {
    printf("orvex-file version %s\n", quor_orvexfile_get_version());
    printf("orvex-file build date %s\n", quor_orvexfile_get_build_date());

    status = quor_manager_user_create(&user);
    if (status != 0) {
      result = fail("quor_manager_user_create", status);
    } else {
      status = quor_manager_user_release(user);
      if (status != 0) result = fail("quor_manager_user_release", status);
    }

    status = quor_orvexfile_shutdown();
    if (status != 0) result = fail("quor_orvexfile_shutdown", status);
  }

  status = quor_manager_destroy(manager);
  if (status != 0) result = fail("quor_manager_destroy", status);
  return result;
}
