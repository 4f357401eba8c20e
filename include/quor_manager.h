/*
 * quor_manager.h - the manager library that orvex-file runs on.
 *
 * The manager is started by the host before any package. It owns the process-wide services every
 * package uses: memory, logging, per-thread error records, handle registration, users and their
 * options, data objects (GDOs), serialization, and the components (lookup, DSP) that packages
 * reach by interface name.
 *
 * A host creates one manager with quor_manager_create(), passes the context it returns to the
 * packages it initializes (quor_orvexfile_initialize), creates user handles for queries, and
 * destroys the manager when every package has shut down.
 *
 * Valid C11 and C++. Every function returns a 32-bit status (0 = success) unless stated otherwise;
 * out-parameters come last and are written only on success.
 */
#ifndef QUOR_MANAGER_H
#define QUOR_MANAGER_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUOR_MANAGER_BUILDING)
#define QUOR_MANAGER_API __attribute__((visibility("default")))
#else
#define QUOR_MANAGER_API
#endif

typedef uint32_t quor_status_t;

/* ------------------------------------------------------------------------------------------ */
/* Manager context: handed by the host to every package it initializes.                        */
/* ------------------------------------------------------------------------------------------ */

#define QUOR_MANAGER_CONTEXT_MAGIC 0x1EEEEEE1u
#define QUOR_MANAGER_VERSION "3.05.4"

typedef void* quor_package_token_t;
typedef struct quor_user_s* quor_user_handle_t;

/* Called by the manager to stop a package it is tearing down. */
typedef quor_status_t (*quor_package_shutdown_fn)(void);

typedef struct quor_manager_context_s {
  uint32_t magic;      /* QUOR_MANAGER_CONTEXT_MAGIC */
  const char* version; /* QUOR_MANAGER_VERSION */
  quor_status_t (*register_package)(uint32_t package_id, const char* package_name,
                                    quor_package_shutdown_fn shutdown,
                                    quor_package_token_t* out_token);
  /* Non-zero while services of the package are still in use (QUOR_MANAGER_E_BUSY while handles
   * registered or GDOs created under the package are alive). */
  quor_status_t (*unregister_package)(quor_package_token_t token);
  quor_status_t (*reserved_operation_5)(void);
  quor_status_t (*reserved_operation_6)(void);
  /* Hands out the named interface table; the caller releases it through its position 0. The six
   * service tables ignore flags. "_quor_lookup_interface" needs exactly one of the flags 1
   * (online) and 2 (local); the configured component's factory gets the flags unchanged
   * (0x100000 included). A component that is not configured gives QUOR_MANAGER_E_NOT_FOUND, as
   * does an unknown name. */
  quor_status_t (*get_interface)(const char* interface_name, uint32_t flags, uint32_t reserved,
                                 const void** out_table);
} quor_manager_context_t;

/* ------------------------------------------------------------------------------------------ */
/* Manager exports.                                                                            */
/* ------------------------------------------------------------------------------------------ */

/* Reference-counted start and stop. The first start needs a context (or a manager created by
 * quor_manager_create); later starts may pass NULL. */
QUOR_MANAGER_API quor_status_t quor_manager_start(const quor_manager_context_t* context);
QUOR_MANAGER_API quor_status_t quor_manager_stop(void);

/* Memory service. Every allocation of every package goes through these; NULL means out of
 * memory. quor_mem_free accepts NULL. quor_mem_compare returns 0 when the blocks are equal. */
QUOR_MANAGER_API void* quor_mem_alloc(size_t size);
QUOR_MANAGER_API void* quor_mem_calloc(size_t count, size_t size);
QUOR_MANAGER_API void* quor_mem_realloc(void* block, size_t size);
QUOR_MANAGER_API void quor_mem_free(void* block);
QUOR_MANAGER_API void* quor_mem_copy(void* dest, const void* src, size_t size);
QUOR_MANAGER_API void* quor_mem_move(void* dest, const void* src, size_t size);
QUOR_MANAGER_API void* quor_mem_fill(void* dest, int byte, size_t size);
QUOR_MANAGER_API int quor_mem_compare(const void* a, const void* b, size_t size);

/* Logging. A record is written only when quor_manager_log_function is not NULL and the mask of
 * the record's package (bits 16 to 23 of package_word) has the record's level bit.
 * Levels: 1 error, 2 warning, 4 information, 8 trace. The function accepts concurrent calls. */
#define QUOR_LOG_LEVEL_ERROR 1u
#define QUOR_LOG_LEVEL_WARNING 2u
#define QUOR_LOG_LEVEL_INFO 4u
#define QUOR_LOG_LEVEL_TRACE 8u

typedef void (*quor_log_fn)(uint32_t line, const char* unit, uint32_t level, uint32_t package_word,
                            const char* format, ...);
QUOR_MANAGER_API extern quor_log_fn quor_manager_log_function;
QUOR_MANAGER_API extern uint32_t quor_manager_log_masks[256];

/* Thread-local-storage slot for the support runtime's thread records. QUOR_MANAGER_TLS_NONE when
 * the manager has none; the runtime then allocates a slot and stores its index here. */
#define QUOR_MANAGER_TLS_NONE 0xFFFFFFFFu
QUOR_MANAGER_API extern uint32_t quor_manager_tls_index;

/* Releases an object the manager handed out (a handle-less service object). NULL accepted. */
QUOR_MANAGER_API quor_status_t quor_manager_release(void* object);

/* Records the calling thread's error: the status returned, the underlying status, the API that
 * returned it and an optional message. */
QUOR_MANAGER_API quor_status_t error_info_set(quor_status_t status, quor_status_t source_status,
                                              const char* api_name, const char* message);

/* ------------------------------------------------------------------------------------------ */
/* Interface tables. Position 0 of every table releases it.                                    */
/* ------------------------------------------------------------------------------------------ */

#define QUOR_IFACE_HANDLEMANAGER "_quor_handlemanager_interface"
#define QUOR_IFACE_USERINFO "_quor_userinfo_interface"
#define QUOR_IFACE_ERRORINFO "_quor_errorinfo_interface"
#define QUOR_IFACE_GDO "_quor_gdo_interface"
#define QUOR_IFACE_SERIALIZATION "_quor_serialization_interface"
#define QUOR_IFACE_LISTMANAGER "_quor_listmanager_interface"
#define QUOR_IFACE_LOOKUP "_quor_lookup_interface"
#define QUOR_IFACE_DSP "_quor_dsp_interface"

typedef quor_status_t (*quor_handle_destructor_fn)(void* object);
/* A hold on a registered handle (handle_hold, handle_drop). */
typedef struct quor_handle_hold_s* quor_handle_hold_t;

typedef struct quor_handlemanager_interface_s {
  quor_status_t (*release)(const struct quor_handlemanager_interface_s* table);
  /* Registers object (an address not registered yet) under a registered package token;
   * QUOR_MANAGER_E_NO_MEMORY when the registration cannot be stored. */
  quor_status_t (*handle_register)(quor_package_token_t package, void* object, uint32_t magic,
                                   quor_handle_destructor_fn destructor);
  /* 0 when the handle is registered with this magic; never dereferences an unknown handle. */
  quor_status_t (*handle_validate)(const void* handle, uint32_t magic);
  /* Withdraws the registration at once (validate and hold refuse the handle from then on) and
   * drops the reference the registration held: the destructor runs exactly once, here when no
   * hold is left (its status is returned), else when the last hold is dropped (0 is returned). */
  quor_status_t (*handle_release)(void* handle);
  quor_status_t (*user_validate)(quor_user_handle_t user);
  /* Registers object like handle_register, as a handle that belongs to parent (a registered
   * handle): a hold on object is also a hold on parent, and object is refused by hold once parent
   * is released. The parent's destructor usually releases its children. QUOR_MANAGER_E_BAD_HANDLE
   * when parent is not a registered handle. */
  quor_status_t (*handle_register_child)(quor_package_token_t package, void* object, uint32_t magic,
                                         quor_handle_destructor_fn destructor, const void* parent);
  /* Validates like handle_validate and takes a hold that keeps the object alive: a release
   * meanwhile withdraws the handle but defers the destructor to the last drop. Writes a token for
   * handle_drop. QUOR_MANAGER_E_BAD_HANDLE as handle_validate, or when the handle belongs to a
   * released parent. */
  quor_status_t (*handle_hold)(const void* handle, uint32_t magic, quor_handle_hold_t* out_hold);
  /* Drops a hold taken by handle_hold (each token exactly once). Runs the destructors of the
   * handle and then of its parent when this was the last reference of a released one; returns the
   * first failure of those, else 0. */
  quor_status_t (*handle_drop)(quor_handle_hold_t hold);
} quor_handlemanager_interface_t;

typedef struct quor_userinfo_interface_s {
  quor_status_t (*release)(const struct quor_userinfo_interface_s* table);
  quor_status_t (*user_addref)(quor_user_handle_t user);
  quor_status_t (*user_release)(quor_user_handle_t user);
  /* The option text stays valid while the user lives; out_text may be NULL (existence check). */
  quor_status_t (*user_option_get)(quor_user_handle_t user, const char* key, const char** out_text);
} quor_userinfo_interface_t;

/* The calling thread's last error record: six words. */
typedef struct quor_error_record_s {
  uintptr_t status;        /* status returned by the API */
  uintptr_t source_status; /* underlying status */
  uintptr_t api_name;      /* const char*: the API that returned it, or 0 */
  uintptr_t message;       /* const char*: message text, or 0 */
  uintptr_t thread_id;     /* id of the thread that recorded it */
  uintptr_t sequence;      /* increases with every record the thread writes */
} quor_error_record_t;

typedef struct quor_errorinfo_interface_s {
  quor_status_t (*release)(const struct quor_errorinfo_interface_s* table);
  quor_status_t (*error_set)(quor_status_t status, quor_status_t source_status,
                             const char* api_name, const char* message);
  quor_status_t (*error_set_format)(quor_status_t status, quor_status_t source_status,
                                    const char* api_name, const char* format, ...);
  /* Copies the calling thread's record; texts stay valid until the thread's next record. */
  quor_status_t (*error_get)(quor_error_record_t* out_record);
} quor_errorinfo_interface_t;

/* GDO: the manager's reference-counted data object, read by context name, key and 1-based
 * ordinal. Objects are served by provider tables; the manager calls the provider whenever a
 * reader asks. */
typedef struct quor_gdo_s* quor_gdo_handle_t;

/* Provider table of a GDO: positions 1 to 5, 8 and 10 are used; the others stay NULL. */
typedef struct quor_gdo_provider_s {
  void* reserved_0;
  quor_status_t (*context_get)(void* record, const char** out_context);
  quor_status_t (*child_count)(void* record, const char* key, uint32_t* out_count);
  quor_status_t (*child_get)(void* record, const char* key, uint32_t ordinal, uint32_t flags,
                             quor_gdo_handle_t* out_child);
  quor_status_t (*value_count)(void* record, const char* key, uint32_t* out_count);
  quor_status_t (*value_get)(void* record, const char* key, uint32_t ordinal,
                             const char** out_text);
  void* reserved_6;
  void* reserved_7;
  quor_status_t (*operation_13)(void* record, uint32_t operation, void* argument);
  void* reserved_9;
  quor_status_t (*release)(void* record);
} quor_gdo_provider_t;

typedef struct quor_gdo_interface_s {
  quor_status_t (*release)(const struct quor_gdo_interface_s* table);
  /* Creates a GDO over record served by provider; the caller holds one reference. package and
   * user may be NULL; a user is held until the GDO goes, the locale text is copied. On failure
   * the record stays the caller's. The provider's release runs when the last reference goes. */
  quor_status_t (*gdo_create)(quor_package_token_t package, void* record,
                              const quor_gdo_provider_t* provider, quor_user_handle_t user,
                              const char* locale, uint32_t content_flags,
                              quor_gdo_handle_t* out_gdo);
  quor_status_t (*gdo_addref)(quor_gdo_handle_t gdo);
  quor_status_t (*gdo_release)(quor_gdo_handle_t gdo);
  quor_status_t (*gdo_context_get)(quor_gdo_handle_t gdo, const char** out_context);
  quor_status_t (*gdo_value_count)(quor_gdo_handle_t gdo, const char* key, uint32_t* out_count);
  quor_status_t (*gdo_value_get)(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal,
                                 const char** out_text);
  quor_status_t (*gdo_child_count)(quor_gdo_handle_t gdo, const char* key, uint32_t* out_count);
  /* The caller releases the child. */
  quor_status_t (*gdo_child_get)(quor_gdo_handle_t gdo, const char* key, uint32_t ordinal,
                                 uint32_t flags, quor_gdo_handle_t* out_child);
  void* reserved_9;
  void* reserved_10;
  void* reserved_11;
  void* reserved_12;
  /* Passes an operation on to the object's provider (position 8 of the provider table). */
  quor_status_t (*gdo_operation_13)(quor_gdo_handle_t gdo, uint32_t operation, void* argument);
} quor_gdo_interface_t;

typedef struct quor_serialization_interface_s {
  quor_status_t (*release)(const struct quor_serialization_interface_s* table);
  /* Decodes RFC 4648 base64 text (standard alphabet, '=' padding); the bytes are NUL-terminated
   * beyond out_length and are freed with serial_free. Strict: whitespace, line breaks, missing
   * padding, misplaced '=', characters outside the alphabet and non-zero unused bits in the last
   * symbol give QUOR_MANAGER_E_INVALID_DATA. "" decodes to zero bytes. */
  quor_status_t (*serial_decode)(const char* text, uint8_t** out_bytes, size_t* out_length);
  quor_status_t (*serial_free)(uint8_t* bytes);
} quor_serialization_interface_t;

typedef struct quor_listmanager_interface_s {
  quor_status_t (*release)(const struct quor_listmanager_interface_s* table);
} quor_listmanager_interface_t;

/* ------------------------------------------------------------------------------------------ */
/* Lookup component.                                                                           */
/* ------------------------------------------------------------------------------------------ */

#define QUOR_LOOKUP_FLAG_ONLINE 0x1u
#define QUOR_LOOKUP_FLAG_LOCAL 0x2u
#define QUOR_LOOKUP_FLAG_ONLINE_PROCESSING 0x100000u

#define QUOR_LOOKUP_CAP_TUI 0x100u
#define QUOR_LOOKUP_CAP_MUI 0x400u
#define QUOR_LOOKUP_CAP_TOC 0x800u
#define QUOR_LOOKUP_CAP_TEXT 0x2000u
#define QUOR_LOOKUP_CAP_FINGERPRINT 0x4000u

typedef struct quor_lookup_s* quor_lookup_handle_t;

typedef struct quor_lookup_interface_s {
  quor_status_t (*release)(const struct quor_lookup_interface_s* table); /* 0 */
  quor_status_t (*get_capabilities)(const struct quor_lookup_interface_s* table,
                                    uint32_t* out_flags); /* 1 */
  quor_status_t (*lookup_create)(uint32_t reserved_a, uint32_t reserved_b,
                                 quor_lookup_handle_t* out_lookup); /* 2 */
  quor_status_t (*lookup_add)(quor_lookup_handle_t lookup, const char* type_name, const char* ident,
                              const char* tag, uint32_t grouping); /* 3 */
  quor_status_t (*data_add)(quor_lookup_handle_t lookup, const char* ident, const char* key,
                            const char* value, uint32_t ordinal); /* 4 */
  void* reserved_5;
  void* reserved_6;
  quor_status_t (*option_set)(quor_lookup_handle_t lookup, const char* ident, const char* key,
                              const char* value); /* 7 */
  /* Blocks until every lookup of the handle is answered. */
  quor_status_t (*execute)(quor_lookup_handle_t lookup, quor_user_handle_t user); /* 8 */
  /* The caller releases the response GDO. */
  quor_status_t (*response_get)(quor_lookup_handle_t lookup, const char* ident,
                                quor_gdo_handle_t* out_response); /* 9 */
  void* reserved_10;
  quor_status_t (*lookup_release)(quor_lookup_handle_t lookup); /* 11 */
} quor_lookup_interface_t;

/* ------------------------------------------------------------------------------------------ */
/* DSP (fingerprint) component.                                                                */
/* ------------------------------------------------------------------------------------------ */

#define QUOR_DSP_SAMPLE_U8 1u
#define QUOR_DSP_SAMPLE_S16 2u
#define QUOR_DSP_SAMPLE_S32 3u

#define QUOR_DSP_RESULT_REDUCED_AUDIO 0x1u
#define QUOR_DSP_RESULT_ALL_SILENCE 0x2u

typedef struct quor_fp_session_s* quor_fp_session_t;
typedef struct quor_fp_data_s* quor_fp_data_t;

/* Delivery of a finished fingerprint: (the context given to fp_create, source, data). */
typedef void (*quor_fp_deliver_fn)(void* context, void* source, quor_fp_data_t data);

typedef struct quor_dsp_interface_s {
  quor_status_t (*release)(const struct quor_dsp_interface_s* table); /* 0 */
  void* reserved_1;
  void* reserved_2;
  quor_status_t (*fp_create)(uint32_t kind, uint32_t sample_rate, uint32_t sample_format,
                             uint32_t channels, uint32_t reserved, quor_fp_deliver_fn deliver,
                             void* context, quor_fp_session_t* out_session); /* 3 */
  void* reserved_4;
  /* May call the delivery function before it returns. */
  quor_status_t (*fp_write)(quor_fp_session_t session, const void* pcm, size_t byte_count,
                            uint32_t reserved_a, uint32_t reserved_b, uint32_t* out_word); /* 5 */
  void* reserved_6;
  void* reserved_7;
  quor_status_t (*fp_finish)(quor_fp_session_t session, uint32_t* out_result_flags); /* 8 */
  void* reserved_9;
  quor_status_t (*fp_release)(quor_fp_session_t session); /* 10 */
  void* reserved_11;
  void* reserved_12;
  void* reserved_13;
  quor_status_t (*fp_data_release)(quor_fp_data_t data); /* 14 */
  /* Renders the data into text; 0 when text was produced. The text is freed with fp_text_free. */
  quor_status_t (*fp_render)(void* source, quor_fp_data_t* data, uint32_t kind,
                             char** out_text); /* 15 */
  quor_status_t (*fp_text_free)(char* text);   /* 16 */
} quor_dsp_interface_t;

/* ------------------------------------------------------------------------------------------ */
/* Host API: creating a manager, its components and its users.                                 */
/* ------------------------------------------------------------------------------------------ */

/* A component factory: hands out a new table (released through its position 0). flags are the
 * flags given to get_interface. */
typedef quor_status_t (*quor_component_factory_fn)(void* factory_context, uint32_t flags,
                                                   const void** out_table);

typedef struct quor_manager_component_s {
  quor_component_factory_fn create; /* NULL: no component */
  void* context;
} quor_manager_component_t;

typedef struct quor_manager_config_s {
  quor_log_fn log_function;               /* NULL: logging off */
  uint32_t log_masks[256];                /* level mask per package id */
  quor_manager_component_t lookup_online; /* served for lookup flag 1 */
  quor_manager_component_t lookup_local;  /* served for lookup flag 2 */
  quor_manager_component_t dsp;           /* NULL create: no DSP interface */
} quor_manager_config_t;

/* Fills a configuration with logging off and no components: no lookup and no DSP. The manager
 * links no component; a host plugs in the ones it wants, e.g. the Chromaprint DSP with
 * quor_dsp_chromaprint_plug (chromaprint_dsp.h). */
QUOR_MANAGER_API void quor_manager_config_init(quor_manager_config_t* config);

/* Creates the process's manager. Only one manager exists at a time: a second create returns
 * QUOR_MANAGER_E_BUSY. The context is valid until quor_manager_destroy. */
QUOR_MANAGER_API quor_status_t quor_manager_create(const quor_manager_config_t* config,
                                                   quor_manager_context_t** out_context);
/* Destroys the manager; refused (QUOR_MANAGER_E_BUSY) while the manager is started or a package
 * that registered a shutdown callback is still registered. Packages registered without one are
 * never withdrawn by their owners and do not keep the manager alive. */
QUOR_MANAGER_API quor_status_t quor_manager_destroy(quor_manager_context_t* context);

/* Users: handles passed to queries, carrying text options such as
 * "quor_useroption_lookup_mode". A user starts with one reference. */
QUOR_MANAGER_API quor_status_t quor_manager_user_create(quor_user_handle_t* out_user);
QUOR_MANAGER_API quor_status_t quor_manager_user_option_set(quor_user_handle_t user,
                                                            const char* key, const char* value);
QUOR_MANAGER_API quor_status_t quor_manager_user_release(quor_user_handle_t user);

/* Manager status codes (package 0x04). The package number is even on purpose: packages keep the
 * low 17 bits of a handle-validation failure under their own prefix, so bit 16 must stay clear. */
#define QUOR_MANAGER_E_INVALID_ARG 0x90040001u
#define QUOR_MANAGER_E_NO_MEMORY 0x90040002u
#define QUOR_MANAGER_E_NOT_FOUND 0x10040003u
#define QUOR_MANAGER_E_BUSY 0x90040006u
#define QUOR_MANAGER_E_NOT_STARTED 0x90040007u
#define QUOR_MANAGER_E_BAD_HANDLE 0x90040380u
#define QUOR_MANAGER_E_UNSUPPORTED 0x9004000Bu
#define QUOR_MANAGER_E_INVALID_DATA 0x90040020u /* malformed encoded text (serial_decode) */

#ifdef __cplusplus
}
#endif

#endif /* QUOR_MANAGER_H */
