/*
 * quor_manager_testing.h - the manager's testing API, kept out of the host header.
 *
 * Lets a test make any allocation fail, count allocations, live blocks and live bytes (with their
 * peaks), capture log records, make a chosen register_package or get_interface call fail, and make
 * unregister_package report services still in use. Valid C11 and C++.
 */
#ifndef QUOR_MANAGER_TESTING_H
#define QUOR_MANAGER_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "quor_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Allocation failure. Allocations are numbered from 1 since the last reset; the n-th one fails
 * (fail_at) or every one from the n-th on fails (fail_from). 0 switches failure off. The counts and
 * numbers are exact when these calls, the reset and the peak reset are made while no other thread
 * allocates. */
QUOR_MANAGER_API void quor_manager_testing_fail_alloc_at(uint64_t n);
QUOR_MANAGER_API void quor_manager_testing_fail_alloc_from(uint64_t n);
/* Resets the allocation numbering and switches failure off. */
QUOR_MANAGER_API void quor_manager_testing_alloc_reset(void);
/* Allocations made since the last reset (failed ones included). */
QUOR_MANAGER_API uint64_t quor_manager_testing_alloc_count(void);
/* Blocks allocated through the memory service and not yet freed. */
QUOR_MANAGER_API uint64_t quor_manager_testing_live_blocks(void);
/* Bytes those blocks hold: the sizes asked for (a request of 0 counts 1), without the service's
 * own bookkeeping. */
QUOR_MANAGER_API uint64_t quor_manager_testing_live_bytes(void);
/* The most live blocks and the most live bytes seen since the last peak reset. Peaks are followed
 * from the first peak reset of the process on (following them costs every allocation a shared
 * update); until then they read as the live counts. The two peaks may come from different
 * moments. */
QUOR_MANAGER_API uint64_t quor_manager_testing_peak_blocks(void);
QUOR_MANAGER_API uint64_t quor_manager_testing_peak_bytes(void);
/* Sets both peaks to the current live counts, so that the next peak read covers what came after.
 * The allocation numbering and failure injection are not touched. */
QUOR_MANAGER_API void quor_manager_testing_peak_reset(void);

/* Log capture: every record written through the log function is kept (its format expanded with
 * the C library's vsnprintf) until cleared. */
typedef struct quor_manager_log_entry_s {
  uint32_t line;
  const char* unit; /* NULL when the record had none */
  uint32_t level;
  uint32_t package_word;
  const char* format;  /* NULL when the record had none */
  const char* message; /* the expanded format, "" when none */
} quor_manager_log_entry_t;

/* Capturing log function to put into quor_manager_config_t.log_function. */
QUOR_MANAGER_API void quor_manager_testing_log_capture(uint32_t line, const char* unit,
                                                       uint32_t level, uint32_t package_word,
                                                       const char* format, ...);
QUOR_MANAGER_API size_t quor_manager_testing_log_count(void);
/* Entry i (0-based); its texts stay valid until the next clear. Returns 0 when out of range. */
QUOR_MANAGER_API int quor_manager_testing_log_get(size_t index,
                                                  quor_manager_log_entry_t* out_entry);
QUOR_MANAGER_API void quor_manager_testing_log_clear(void);

/* Failure injection on the context's operations. The n-th call (1-based, counted from the
 * fail_* call that set it, and again from 0 after reset_failures) of register_package or of
 * get_interface returns status instead of working; n 0 switches it off. get_interface can also be
 * made to fail by interface name (every call with that name; NULL name or status 0: off). */
QUOR_MANAGER_API void quor_manager_testing_fail_register_package(uint32_t n, quor_status_t status);
QUOR_MANAGER_API void quor_manager_testing_fail_get_interface(uint32_t n, quor_status_t status);
QUOR_MANAGER_API void quor_manager_testing_fail_get_interface_named(const char* name,
                                                                    quor_status_t status);
/* While set, unregister_package reports services still in use with this status (0: off). */
QUOR_MANAGER_API void quor_manager_testing_unregister_busy(quor_status_t status);
/* Clears every injected failure and the call counters. */
QUOR_MANAGER_API void quor_manager_testing_reset_failures(void);

/* What the manager holds now: registered packages, interface tables handed out and not yet
 * released, registered handles, live users, live GDOs, and the manager start count. */
typedef struct quor_manager_testing_state_s {
  uint32_t packages_registered;
  uint32_t interfaces_held;
  uint32_t handles_registered;
  uint32_t users_live;
  uint32_t gdos_live;
  uint32_t start_count;
} quor_manager_testing_state_t;
QUOR_MANAGER_API void quor_manager_testing_state(quor_manager_testing_state_t* out_state);

/* 1 when a package with this id is registered, else 0. Packages registered without a shutdown
 * callback (the debug package) are never withdrawn by their owners: they stay registered until
 * the manager is destroyed, and registering them again hands back the same token. */
QUOR_MANAGER_API int quor_manager_testing_package_registered(uint32_t package_id);

/* Calls the shutdown callback that the package with this id registered (a manager-driven stop).
 * Returns the callback's status, or QUOR_MANAGER_E_NOT_FOUND when no such package is registered,
 * or QUOR_MANAGER_E_UNSUPPORTED when it registered no shutdown callback. */
QUOR_MANAGER_API quor_status_t quor_manager_testing_shutdown_package(uint32_t package_id);

/* Destroys the manager whatever it still holds: calls the shutdown callback of every registered
 * package that has one, forgets the packages left, sets the start count to 0 and destroys the
 * manager. For test fixtures recovering from a failed test; returns QUOR_MANAGER_E_NOT_STARTED
 * when no manager exists. */
QUOR_MANAGER_API quor_status_t quor_manager_testing_force_destroy(void);

/* What a GDO was created with, and its reference count. */
typedef struct quor_manager_testing_gdo_info_s {
  quor_package_token_t package;
  quor_user_handle_t user;
  const char* locale; /* valid while the GDO lives; NULL when created without */
  uint32_t content_flags;
  uint32_t references;
  const quor_gdo_provider_t* provider;
  void* record;
} quor_manager_testing_gdo_info_t;
/* QUOR_MANAGER_E_BAD_HANDLE when gdo is not a live GDO. */
QUOR_MANAGER_API quor_status_t
quor_manager_testing_gdo_info(quor_gdo_handle_t gdo, quor_manager_testing_gdo_info_t* out_info);

/* Reference count of a live user (0 when user is not a live user). */
QUOR_MANAGER_API uint32_t quor_manager_testing_user_references(quor_user_handle_t user);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_MANAGER_TESTING_H */
