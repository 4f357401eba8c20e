/*
 * Plain-C test of the public headers: a host written in C creates a manager, initializes the
 * module, reads its version and build date and shuts it down, and gets the documented statuses
 * for the module calls made out of turn.
 */
#include <string.h>

#include "capi_check.h"

int main(void) {
  quor_manager_config_t config;
  quor_manager_context_t* manager = NULL;
  quor_manager_context_t wrong_magic;

  /* Version and build date answer without initialize. */
  CHECK(strcmp(quor_orvexfile_get_version(), "3.05.4.1615") == 0);
  CHECK(strcmp(quor_orvexfile_get_build_date(), "2014-01-16 22:42-0800") == 0);

  CHECK_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  CHECK_STATUS(quor_orvexfile_initialize(NULL), QUOR_ORVEXFILE_E_INVALID_ARG);

  quor_manager_config_init(&config);
  CHECK_STATUS(quor_manager_create(&config, &manager), 0);
  if (manager == NULL) return 1;

  wrong_magic = *manager;
  wrong_magic.magic = 0x1EEEEEE2u;
  CHECK_STATUS(quor_orvexfile_initialize(&wrong_magic), QUOR_ORVEXFILE_E_NOT_MANAGER);

  CHECK_STATUS(quor_orvexfile_initialize(manager), QUOR_ORVEXFILE_SUCCESS);
  CHECK(strcmp(quor_orvexfile_get_version(), "3.05.4.1615") == 0);
  CHECK_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_SUCCESS);
  CHECK_STATUS(quor_orvexfile_shutdown(), QUOR_ORVEXFILE_E_NOT_INITIALIZED);

  CHECK_STATUS(quor_manager_destroy(manager), 0);

  return capi_check_finish("capi_module_test");
}
