/* A host of an installed orvex-file: starts a manager (with the Chromaprint component when it
 * was linked), initializes the library, creates a query with one FileInfo and shuts down. */
#include <stdio.h>
#include <string.h>

#include "quor_manager.h"
#include "quor_orvex_file.h"
#ifdef WITH_CHROMAPRINT_COMPONENT
#include "chromaprint_dsp.h"
#endif

/* Gives each step that can go wrong its own exit code. The setup calls return 1 to 5 at once,
   while 6 to 8 are kept in failed so that the teardown still runs. Zero means that the title read
   back equal to the one set and that shutdown and destroy both succeeded. */
int main(void) {
  quor_manager_config_t config;
  quor_manager_context_t* manager = NULL;
  quor_user_handle_t user = NULL;
  quor_orvexfile_query_handle_t query = NULL;
  quor_orvexfile_fileinfo_handle_t fileinfo = NULL;
  const char* value = NULL;
  int failed = 0;

  quor_manager_config_init(&config);
#ifdef WITH_CHROMAPRINT_COMPONENT
  config.dsp.create = quor_dsp_chromaprint_create;
  config.dsp.context = NULL;
#endif
  if (quor_manager_create(&config, &manager) != 0) return 1;
  if (quor_orvexfile_initialize(manager) != QUOR_ORVEXFILE_SUCCESS) return 2;
  if (quor_manager_user_create(&user) != 0) return 3;
  if (quor_orvexfile_query_create(user, NULL, NULL, &query) != 0) return 4;
  if (quor_orvexfile_query_fileinfo_create(query, "one", NULL, NULL, &fileinfo) != 0) return 5;
  if (quor_orvexfile_fileinfo_metadata_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, "Song") !=
          0 ||
      quor_orvexfile_fileinfo_metadata_get(fileinfo, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE, &value,
                                           NULL) != 0 ||
      value == NULL || strcmp(value, "Song") != 0) {
    failed = 6;
  }
  printf("orvex-file %s\n", quor_orvexfile_get_version());
  /* Teardown runs in the reverse order of setup: query, user, library, then the manager the
     library was initialized with. */
  quor_orvexfile_query_release(query);
  quor_manager_user_release(user);
  /* A later failure replaces an earlier one, so a failed title check (6) followed by a failed
     destroy exits with 8. */
  if (quor_orvexfile_shutdown() != 0) failed = 7;
  if (quor_manager_destroy(manager) != 0) failed = 8;
  return failed;
}
