// The callbacks of the protect stub: reject the request, add response
// headers, store the authenticated identity, allocate request memory.
// Translation is not offered during authorization.
#include "adapter_state.h"
#include "host_dispatch.h"
#include "kel_logger.h"
#include "ns_plugin_internal.h"
#include "pool.h"
#include "request_common.h"
#include "request_stub.h"
#include "results.h"

namespace {

using kel::CallbackStatus;

using ns_adapter::context_of;

// This fixed reason goes to the host in place of the reason the engine passes, which is ignored.
constexpr const char *kRejectReason = "Failure during Authentication Process detected by Quillon";

}  // namespace

extern "C" int ns_protect_reject_cb(kel_protect_stub *stub, int status, const char *,
                                    const char *message) {
  ns_request_context *context = context_of(stub);
  nsapi_dispatch_t *host = ns_adapter::host_table();
  if (context == nullptr || message == nullptr || host == nullptr)
    return kel::to_c(CallbackStatus::kWrongInput);
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "Enterred ns_protect_reject_cb()\n");
  // Both flags are set before any host call, so auth_exit returns REQ_ABORTED even when starting
  // the response fails below.
  context->response_started = 1;
  context->result = REQ_ABORTED;

  host->f_http_status(context->sn, context->rq, status, kRejectReason);
  int result = kel::to_c(CallbackStatus::kOk);
  // A nonzero result from start_response turns into kRefused. The status is already set and the
  // context is still marked as responded.
  if (const int rc = host->f_http_start_response(context->sn, context->rq); rc != 0) {
    kel_log(logger, KEL_LOG_TRACE,
            "Return code %d from NS client protocol_start_response (reject_cb)\n", rc);
    result = kel::to_c(CallbackStatus::kRefused);
  }
  kel_log(logger, KEL_LOG_TRACE, "Exitting ns_protect_reject_cb(), rc %d\n", result);
  return result;
}

extern "C" int ns_protect_add_header_cb(kel_protect_stub *stub, const char *name,
                                        const char *value) {
  ns_request_context *context = context_of(stub);
  nsapi_dispatch_t *host = ns_adapter::host_table();
  if (context == nullptr || name == nullptr || host == nullptr)
    return kel::to_c(CallbackStatus::kWrongInput);
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "Enterred ns_protect_add_header_cb\n");
  // With no request or no srvhdrs block the header has nowhere to go, and the engine gets kRefused
  // instead of kWrongInput.
  pblock *headers = context->rq != nullptr ? context->rq->srvhdrs : nullptr;
  if (headers == nullptr) return kel::to_c(CallbackStatus::kRefused);
  // A null value becomes an empty header. The header is added next to any existing header of that
  // name, without removing it.
  ns_adapter::insert_header(*host, name, value != nullptr ? value : "", headers);
  kel_log(logger, KEL_LOG_TRACE, "Exitting ns_protect_add_header_cb\n");
  return kel::to_c(CallbackStatus::kOk);
}

extern "C" int ns_protect_set_securityvars_cb(kel_protect_stub *stub, const char *user,
                                              const char *auth_type, const char *credential,
                                              int) {
  ns_request_context *context = context_of(stub);
  nsapi_dispatch_t *host = ns_adapter::host_table();
  // Only credential is required. user and auth_type are optional, and the trailing int is ignored.
  if (context == nullptr || credential == nullptr || host == nullptr)
    return kel::to_c(CallbackStatus::kWrongInput);
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "Enterred ns_protect_set_securityvars_cb\n");
  pblock *vars = context->rq != nullptr ? context->rq->vars : nullptr;
  if (vars == nullptr) return kel::to_c(CallbackStatus::kRefused);

  const struct {
    const char *name;
    const char *value;
  } variables[] = {{"auth-user", user}, {"auth-type", auth_type}, {"PRIVATE_CREDENTIAL", credential}};
  // Each present value replaces the variable's earlier entry, so vars keeps one entry per name,
  // and a null value leaves that variable as it was.
  for (const auto &variable : variables)
    if (variable.value != nullptr) ns_adapter::replace_param(*host, variable.name, variable.value, vars);
  kel_log(logger, KEL_LOG_TRACE, "Exitting ns_protect_set_securityvars_cb\n");
  return kel::to_c(CallbackStatus::kOk);
}

extern "C" void *ns_protect_malloc_cb(kel_protect_stub *stub, unsigned size) {
  ns_request_context *context = context_of(stub);
  if (context == nullptr || context->pool == nullptr) return nullptr;
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "Enterred ns_protect_malloc_cb\n");
  // The memory comes from the request's stack pool and lasts only as long as that pool. No context
  // or no pool gives null.
  void *block = qz_pool_alloc(context->pool, size);
  kel_log(logger, KEL_LOG_TRACE, "Exitted ns_malloc_cb\n");
  return block;
}

extern "C" int ns_protect_aliastrans_cb(kel_protect_stub *, const char *, char *, unsigned) {
  // Translation is never offered here: the buffer is left untouched whatever the arguments.
  return kel::to_c(CallbackStatus::kNotOffered);
}

extern "C" int ns_protect_mimetrans_cb(kel_protect_stub *, const char *, char *, unsigned) {
  return kel::to_c(CallbackStatus::kNotOffered);
}
