// Per-request translation callbacks of the service stub.
#include <cstring>
#include <string>

#include "adapter_state.h"
#include "host_dispatch.h"
#include "kel_logger.h"
#include "ns_plugin_internal.h"
#include "request_common.h"
#include "request_stub.h"
#include "results.h"

namespace {

using kel::CallbackStatus;

using ns_adapter::context_of;

}  // namespace

// Implements the per-request translation callbacks that the engine calls through a service stub.
// Each callback first resolves the request context from the stub, and the two that use the host
// also fetch the host dispatch table; if a required input is missing, the callback returns the
// wrong-input status, or null for the document root. Alias translation asks the host to translate
// a URI, copies the result into the caller's buffer and releases the host's allocation. MIME
// translation only checks its inputs and reports that it is not offered. The document root is the
// "root" parameter of the request's parameter block.
extern "C" int ns_alias_translation_cb(kel_service_stub *stub, const char *uri, char *buffer,
                                       unsigned length) {
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "Enterred ns_alias_translation_cb\n");
  ns_request_context *context = context_of(stub);
  nsapi_dispatch_t *host = ns_adapter::host_table();
  // All checks happen before any host call. A zero length is refused here, so a zero-size buffer
  // is never written.
  if (context == nullptr || uri == nullptr || buffer == nullptr || length == 0 ||
      host == nullptr)
    return kel::to_c(CallbackStatus::kWrongInput);
  kel_log(logger, KEL_LOG_TRACE, "Enterring ns_alias_translation_cb(): lookup [%s]\n", uri);

  // The host's interface takes a modifiable text: it gets a copy.
  std::string copy(uri);
  // A non-null result is host-allocated and must be released with the host's f_system_free.
  char *path = host->f_servact_translate_uri(copy.data(), context->sn);
  if (path == nullptr) {
    kel_log(logger, KEL_LOG_TRACE, "ns_alias_translation_cb(): no translation for [%s]\n", uri);
    return kel::to_c(CallbackStatus::kRefused);
  }
  const std::size_t path_length = std::strlen(path);
  int result = kel::to_c(CallbackStatus::kOk);
  // Example: "/data/img/a.png" is 15 characters. With length 15, 16 bytes including the terminator
  // are copied. With length 14, kTooSmall is returned and the buffer is left untouched.
  if (path_length > length) {
    kel_log(logger, KEL_LOG_ERROR, "Length error in ns_alias_translation_cb\n");
    result = kel::to_c(CallbackStatus::kTooSmall);
  } else {
    // length counts the characters: the caller's buffer holds length + 1.
    std::memcpy(buffer, path, path_length + 1);
    kel_log(logger, KEL_LOG_TRACE, "Exitting ns_alias_translation_cb\n");
  }
  // This runs on both the copy and too-small branches. The refused branch returns earlier because
  // the host allocated nothing.
  host->f_system_free(path);
  return result;
}

extern "C" int ns_mime_translation_cb(kel_service_stub *stub, const char *name, char *,
                                      unsigned) {
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "Enterred ns_mime_translation_cb\n");
  // The output buffer and its length are never used; only the stub's context and the name are
  // checked.
  if (context_of(stub) == nullptr || name == nullptr) return kel::to_c(CallbackStatus::kWrongInput);
  kel_log(logger, KEL_LOG_TRACE, "Exitting ns_mime_translation_cb\n");
  // Any valid name gets this status, so no buffer is ever filled.
  return kel::to_c(CallbackStatus::kNotOffered);
}

extern "C" char *ns_get_document_root(kel_service_stub *stub) {
  ns_request_context *context = context_of(stub);
  nsapi_dispatch_t *host = ns_adapter::host_table();
  if (context == nullptr || host == nullptr) return nullptr;
  // This returns null when the parameter block has no "root".
  return ns_adapter::find_param(*host, "root", context->pb);
}
