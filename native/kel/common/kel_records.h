/*
 * Records exchanged with the servlet engine library.
 *
 * Conventions of this header:
 *  1. Every record is plain data; the layout (field order and types) is an
 *     interface between separately built libraries and never changes. On a
 *     target with 4-byte pointers the sizes and offsets are those checked at
 *     the bottom of this file.
 *  2. Texts are NUL-terminated and borrowed: they belong to the web server or
 *     to the request's pool and are valid only while the call that handed
 *     them over lasts (request stubs) or for the life of the process (the
 *     init record and its tables).
 *  3. Every callback takes its stub as the first argument.
 */
#ifndef KEL_RECORDS_H
#define KEL_RECORDS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_logger kel_logger;
typedef struct ns_request_context ns_request_context;

/* A translation table handed to the engine: keys[i] maps to values[i]. */
typedef struct kel_trans_table {
  int reserved;
  int spare; /* never written by the plug-in */
  int count;
  char **keys;
  char **values;
} kel_trans_table;

/* One table slot of the init record (alias or MIME data). */
typedef struct kel_trans_data {
  int version;
  int reserved;
  kel_trans_table *table; /* null while there is none */
  int valid;              /* 1 once table, keys and values exist and count is set */
} kel_trans_data;

/* Given to kel_init once; lives for the whole process. */
typedef struct kel_init_data {
  int version;
  int reserved1;
  int reserved2;
  int flag1;
  char *boot_props;
  int default_port;
  char *default_server_name;
  char *default_server_software;
  kel_trans_data alias_data;
  kel_trans_data mime_data;
  kel_logger *logger;
} kel_init_data;

/* The part common to both request stubs. */
typedef struct kel_request_stub {
  int version;
  ns_request_context *context; /* opaque to the engine */
  char *scheme;
  char *method;
  char *protocol;
  char *req_uri;
  char *remote_addr;
  char *remote_host;
  char *remote_user;
  char *auth_type;
  char *query_string;
  char *server_name;
  int server_port;
  int is_ssl;
  unsigned char *ssl_cert;
  int ssl_cert_len;
  char *cipher;
  char *content_type;
  int content_length;
  char **header_names;
  char **header_values;
  int header_count;
} kel_request_stub;

typedef struct kel_service_stub kel_service_stub;
typedef struct kel_protect_stub kel_protect_stub;

/* Service stub callbacks (results: 0 success, 1 incomplete or refused by the
 * host, 3 invalid arguments, 4 does not fit, 7 call out of order, -1 not
 * offered). */
typedef char *(*kel_get_document_root_cb)(kel_service_stub *stub);
typedef int (*kel_read_cb)(kel_service_stub *stub, char *buffer, unsigned size,
                           unsigned *count_read);
typedef int (*kel_alias_trans_cb)(kel_service_stub *stub, const char *uri, char *buffer,
                                  unsigned length);
typedef int (*kel_mime_trans_cb)(kel_service_stub *stub, const char *name, char *buffer,
                                 unsigned length);
typedef int (*kel_write_cb)(kel_service_stub *stub, const char *buffer, unsigned size,
                            unsigned *count_written);
typedef int (*kel_prepare_for_write_cb)(kel_service_stub *stub, int status,
                                        const char *reason, char **header_names,
                                        char **header_values, unsigned header_count);
typedef int (*kel_send_error_cb)(kel_service_stub *stub, int status, const char *reason,
                                 const char *message);
typedef void *(*kel_malloc_cb)(kel_service_stub *stub, unsigned size);

struct kel_service_stub {
  kel_request_stub common;
  int host_id;
  char *cred_buf;
  int cred_buf_len;
  int spare;
  kel_get_document_root_cb get_document_root_cb;
  kel_read_cb read_cb;
  kel_alias_trans_cb alias_trans_cb;
  kel_mime_trans_cb mime_trans_cb;
  kel_write_cb write_cb;
  kel_prepare_for_write_cb prepare_for_write_cb;
  kel_send_error_cb send_error_cb;
  kel_malloc_cb malloc_cb;
};

/* Protect stub callbacks. */
typedef int (*kel_protect_alias_trans_cb)(kel_protect_stub *stub, const char *uri,
                                          char *buffer, unsigned length);
typedef int (*kel_protect_mime_trans_cb)(kel_protect_stub *stub, const char *name,
                                         char *buffer, unsigned length);
typedef int (*kel_reject_cb)(kel_protect_stub *stub, int status, const char *reason,
                             const char *message);
typedef int (*kel_add_header_cb)(kel_protect_stub *stub, const char *name,
                                 const char *value);
typedef int (*kel_set_securityvars_cb)(kel_protect_stub *stub, const char *user,
                                       const char *auth_type, const char *credential,
                                       int reserved);
typedef void *(*kel_protect_malloc_cb)(kel_protect_stub *stub, unsigned size);

struct kel_protect_stub {
  kel_request_stub common;
  kel_protect_alias_trans_cb alias_trans_cb;
  kel_protect_mime_trans_cb mime_trans_cb;
  kel_reject_cb reject_cb;
  kel_add_header_cb add_header_cb;
  kel_set_securityvars_cb set_securityvars_cb;
  kel_protect_malloc_cb malloc_cb;
};

/* The question asked before authorization. */
typedef struct kel_protect_query {
  char *uri;
  char *host;
  char *method;
  int port;
} kel_protect_query;

/* The engine object returned by kel_init: one operation per slot. */
typedef struct kel_conn_data kel_conn_data;
typedef void (*kel_unused_op)(void);
typedef int (*kel_is_request_protected_op)(kel_conn_data *engine, int *is_protected,
                                           kel_protect_query *query);
typedef int (*kel_protect_op)(kel_conn_data *engine, kel_protect_stub *stub);
typedef int (*kel_is_servlet_uri_op)(kel_conn_data *engine, int *is_servlet,
                                     const char *uri, const char *host, int port);
typedef int (*kel_service_op)(kel_conn_data *engine, kel_service_stub *stub);
typedef int (*kel_destroy_op)(kel_conn_data **engine);

struct kel_conn_data {
  kel_unused_op slot0;
  kel_unused_op slot1;
  kel_is_request_protected_op kel_is_request_protected;
  kel_protect_op kel_protect;
  kel_is_servlet_uri_op kel_is_servlet_uri;
  kel_service_op kel_service;
  kel_unused_op slot6;
  kel_destroy_op kel_destroy;
};

/* The engine library's entry point, exported as "kel_init". kind is 8 for
 * the NSAPI adapter. Result 0: the engine stored its object in *engine_out. */
typedef int (*kel_init_fn)(kel_conn_data **engine_out, kel_init_data *init, int kind);

#define KEL_NSAPI_KIND 8

#ifdef __cplusplus
} /* extern "C" */
#define KEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4 && defined(__SIZEOF_INT__) && \
    __SIZEOF_INT__ == 4
KEL_STATIC_ASSERT(sizeof(kel_init_data) == 68, "kel_init_data is 68 bytes");
KEL_STATIC_ASSERT(offsetof(kel_init_data, boot_props) == 16, "boot_props at 16");
KEL_STATIC_ASSERT(offsetof(kel_init_data, default_port) == 20, "default_port at 20");
KEL_STATIC_ASSERT(offsetof(kel_init_data, default_server_name) == 24, "server name at 24");
KEL_STATIC_ASSERT(offsetof(kel_init_data, default_server_software) == 28, "software at 28");
KEL_STATIC_ASSERT(offsetof(kel_init_data, alias_data) == 32, "alias_data at 32");
KEL_STATIC_ASSERT(offsetof(kel_init_data, mime_data) == 48, "mime_data at 48");
KEL_STATIC_ASSERT(offsetof(kel_init_data, logger) == 64, "logger at 64");
KEL_STATIC_ASSERT(sizeof(kel_trans_data) == 16, "kel_trans_data is 4 words");
KEL_STATIC_ASSERT(sizeof(kel_trans_table) == 20, "kel_trans_table is 20 bytes");
KEL_STATIC_ASSERT(offsetof(kel_trans_table, count) == 8, "count at 8");
KEL_STATIC_ASSERT(offsetof(kel_trans_table, values) == 16, "values at 16");
KEL_STATIC_ASSERT(sizeof(kel_request_stub) == 88, "kel_request_stub is 88 bytes");
KEL_STATIC_ASSERT(offsetof(kel_request_stub, context) == 4, "context at 4");
KEL_STATIC_ASSERT(offsetof(kel_request_stub, remote_host) == 28, "remote_host at 28");
KEL_STATIC_ASSERT(offsetof(kel_request_stub, server_name) == 44, "server_name at 44");
KEL_STATIC_ASSERT(offsetof(kel_request_stub, server_port) == 48, "server_port at 48");
KEL_STATIC_ASSERT(offsetof(kel_request_stub, ssl_cert) == 56, "ssl_cert at 56");
KEL_STATIC_ASSERT(offsetof(kel_request_stub, cipher) == 64, "cipher at 64");
KEL_STATIC_ASSERT(offsetof(kel_request_stub, content_length) == 72, "content_length at 72");
KEL_STATIC_ASSERT(offsetof(kel_request_stub, header_names) == 76, "header_names at 76");
KEL_STATIC_ASSERT(offsetof(kel_request_stub, header_count) == 84, "header_count at 84");
KEL_STATIC_ASSERT(sizeof(struct kel_service_stub) == 136, "kel_service_stub is 136 bytes");
KEL_STATIC_ASSERT(offsetof(struct kel_service_stub, host_id) == 88, "host_id at 88");
KEL_STATIC_ASSERT(offsetof(struct kel_service_stub, cred_buf) == 92, "cred_buf at 92");
KEL_STATIC_ASSERT(offsetof(struct kel_service_stub, spare) == 100, "spare at 100");
KEL_STATIC_ASSERT(offsetof(struct kel_service_stub, get_document_root_cb) == 104,
                  "get_document_root_cb at 104");
KEL_STATIC_ASSERT(offsetof(struct kel_service_stub, read_cb) == 108, "read_cb at 108");
KEL_STATIC_ASSERT(offsetof(struct kel_service_stub, write_cb) == 120, "write_cb at 120");
KEL_STATIC_ASSERT(offsetof(struct kel_service_stub, malloc_cb) == 132, "malloc_cb at 132");
KEL_STATIC_ASSERT(sizeof(struct kel_protect_stub) == 112, "kel_protect_stub is 112 bytes");
KEL_STATIC_ASSERT(offsetof(struct kel_protect_stub, alias_trans_cb) == 88, "alias cb at 88");
KEL_STATIC_ASSERT(offsetof(struct kel_protect_stub, reject_cb) == 96, "reject_cb at 96");
KEL_STATIC_ASSERT(offsetof(struct kel_protect_stub, set_securityvars_cb) == 104,
                  "set_securityvars_cb at 104");
KEL_STATIC_ASSERT(offsetof(struct kel_protect_stub, malloc_cb) == 108, "malloc_cb at 108");
KEL_STATIC_ASSERT(offsetof(struct kel_conn_data, kel_is_request_protected) == 8, "slot 2");
KEL_STATIC_ASSERT(offsetof(struct kel_conn_data, kel_service) == 20, "slot 5");
KEL_STATIC_ASSERT(offsetof(struct kel_conn_data, kel_destroy) == 28, "slot 7");
#endif

#endif /* KEL_RECORDS_H */
