// The adapter's internal functions. Not exported: only the five entry points
// of ns_plugin.h leave the library. They keep C linkage because the engine
// calls them through the C function-pointer types of kel_records.h.
#ifndef NS_PLUGIN_INTERNAL_H
#define NS_PLUGIN_INTERNAL_H

#include "kel_records.h"
#include "nsapi.h"

typedef struct qz_pool qz_pool;

// The per-request context every stub's `context` points to. It lives on the
// request thread's stack for one service_exit or auth_exit call.
struct ns_request_context {
  int body_started;      // the response body began (service callbacks)
  int response_started;  // status and headers went to the host
  int result;            // what auth_exit returns after kel_protect
  Session *sn;
  Request *rq;
  pblock *pb;            // the calling directive's parameters
  qz_pool *pool;         // the request's memory pool
  // The host sent the headers of a response without a body (HEAD, 1xx,
  // 204, 304): the engine's writes are taken and not sent.
  int head_only = 0;
};

extern "C" {

// Start-up and shutdown.
void StartMeUp(void *arg);
void InitNetscapeNativeAdapter(pblock *pb);
// The "bootstrap.properties" parameter of pb, or the default file name.
// Never null.
const char *ns_get_bootstrap_properties(pblock *pb);

// Service path.
int ns_init_kel_service_stub(kel_service_stub *stub, pblock *pb, Session *sn, Request *rq,
                             ns_request_context *context, qz_pool *pool);
int ns_parse_headers(kel_service_stub *stub, pblock *headers, qz_pool *pool);

// Service callbacks (results: 0, 1 incomplete or refused by the host,
// 3 invalid arguments, 7 out of order).
int ns_read_cb(kel_service_stub *stub, char *buffer, unsigned size, unsigned *count_read);
int ns_prepare_for_write_cb(kel_service_stub *stub, int status, const char *reason,
                            char **header_names, char **header_values,
                            unsigned header_count);
int ns_write_cb(kel_service_stub *stub, const char *buffer, unsigned size,
                unsigned *count_written);
int ns_send_error_cb(kel_service_stub *stub, int status, const char *reason,
                     const char *message);
void *ns_malloc_cb(kel_service_stub *stub, unsigned size);

// The adapter logger's output into the host's error log.
void ns_logger_cb(kel_logger *logger, int level, const char *message);
void ns_log_error(int degree, const char *tag, const char *message);

// Authorization path.
int ns_init_kel_protect_stub(kel_protect_stub *stub, pblock *pb, Session *sn, Request *rq,
                             ns_request_context *context, qz_pool *pool);
int ns_parse_protect_headers(kel_protect_stub *stub, pblock *headers, qz_pool *pool);

int ns_protect_reject_cb(kel_protect_stub *stub, int status, const char *reason,
                         const char *message);
int ns_protect_add_header_cb(kel_protect_stub *stub, const char *name, const char *value);
int ns_protect_set_securityvars_cb(kel_protect_stub *stub, const char *user,
                                   const char *auth_type, const char *credential,
                                   int reserved);
void *ns_protect_malloc_cb(kel_protect_stub *stub, unsigned size);
int ns_protect_aliastrans_cb(kel_protect_stub *stub, const char *uri, char *buffer,
                             unsigned length);
int ns_protect_mimetrans_cb(kel_protect_stub *stub, const char *name, char *buffer,
                            unsigned length);

// Alias and MIME tables of the init record, and the translation callbacks.
int ns_add_mime_data(kel_init_data *init);
int ns_add_alias_data(kel_init_data *init);
// 0 success, 1 the host has no translation (buffer untouched), 3 invalid
// arguments, 4 the path is longer than length (buffer untouched). The buffer
// holds length + 1 bytes.
int ns_alias_translation_cb(kel_service_stub *stub, const char *uri, char *buffer,
                            unsigned length);
int ns_mime_translation_cb(kel_service_stub *stub, const char *name, char *buffer,
                           unsigned length);
char *ns_get_document_root(kel_service_stub *stub);

}  // extern "C"

#endif  // NS_PLUGIN_INTERNAL_H
