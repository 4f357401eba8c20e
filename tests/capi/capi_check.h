/*
 * Checks and set-up shared by the plain-C tests: CHECK and CHECK_STATUS count their failures
 * (each test is one program with its own count), capi_check_finish turns the count into the exit
 * status, and capi_manager_start brings up a manager, the module and the GDO interface as a C host
 * does before its first query.
 */
#ifndef ORVEX_TESTS_CAPI_CHECK_H
#define ORVEX_TESTS_CAPI_CHECK_H

#include <stdio.h>

#include "quor_manager.h"
#include "quor_orvex_file.h"

static int g_failures = 0;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++g_failures;                                                                 \
    }                                                                               \
  } while (0)

#define CHECK_STATUS(expr, expected)                                                             \
  do {                                                                                           \
    quor_status_t status_ = (expr);                                                              \
    if (status_ != (expected)) {                                                                 \
      fprintf(stderr, "%s:%d: %s returned 0x%08x, expected 0x%08x\n", __FILE__, __LINE__, #expr, \
              (unsigned)status_, (unsigned)(expected));                                          \
      ++g_failures;                                                                              \
    }                                                                                            \
  } while (0)

/* The program's exit status: 1 (with the count of failed checks) when any check failed. */
static inline int capi_check_finish(const char* test_name) {
  if (g_failures != 0) {
    fprintf(stderr, "%s: %d check(s) failed\n", test_name, g_failures);
    return 1;
  }
  printf("%s: all checks passed\n", test_name);
  return 0;
}

/*
 * Creates a manager from config, initializes the module on it and takes the manager's GDO
 * interface, each step checked. Returns 0 with *out_manager and *out_gdo set, else 1 (what was
 * made is left in the outputs).
 */
static inline int capi_manager_start(const quor_manager_config_t* config,
                                     quor_manager_context_t** out_manager,
                                     const quor_gdo_interface_t** out_gdo) {
  const void* table = NULL;
  *out_manager = NULL;
  *out_gdo = NULL;
  CHECK_STATUS(quor_manager_create(config, out_manager), 0);
  if (*out_manager == NULL) return 1;
  CHECK_STATUS(quor_orvexfile_initialize(*out_manager), 0);
  CHECK_STATUS((*out_manager)->get_interface(QUOR_IFACE_GDO, 0, 0, &table), 0);
  *out_gdo = (const quor_gdo_interface_t*)table;
  CHECK(*out_gdo != NULL);
  return *out_gdo != NULL ? 0 : 1;
}

#endif /* ORVEX_TESTS_CAPI_CHECK_H */
