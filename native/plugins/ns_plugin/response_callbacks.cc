// The callbacks through which the engine reads the request body and writes
// the response. Order per request: at most one of prepare or send_error,
// then any number of writes; reads and allocations at any time.
#include <algorithm>
#include <climits>
#include <cstring>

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

// The next byte of the connection's input, the way netbuf_getc takes it:
// from the buffer while it has unread bytes, else through the host's refill;
// -1 at the end of the input or on an error.
int next_input_byte(const nsapi_dispatch_t *host, netbuf *input) {
  if (input->inbuf != nullptr && input->pos < input->cursize) return input->inbuf[input->pos++];
  if (host == nullptr) return -1;
  // Servers answer the end of the input with IO_EOF, which is also the value
  // of a 0 byte, and leave pos and cursize alone then; a refill sets them.
  // With both at 0 beforehand (nothing is unread), a refill is told from the
  // end by cursize.
  input->pos = 0;
  input->cursize = 0;
  const int byte = host->f_netbuf_next(input, 1);
  if (byte == IO_EOF && input->cursize <= 0) return -1;
  return byte < 0 ? -1 : byte;
}

}  // namespace

extern "C" int ns_read_cb(kel_service_stub *stub, char *buffer, unsigned size,
                          unsigned *count_read) {
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "Enterred ns_read_cb\n");
  ns_request_context *context = context_of(stub);
  if (context == nullptr || buffer == nullptr || size == 0)
    return kel::to_c(CallbackStatus::kWrongInput);

  nsapi_dispatch_t *host = ns_adapter::host_table();
  netbuf *input = context->sn != nullptr ? context->sn->inbuf : nullptr;
  unsigned stored = 0;
  while (input != nullptr && stored < size) {
    const int byte = next_input_byte(host, input);
    if (byte < 0) break;
    buffer[stored++] = static_cast<char>(byte);
  }
  if (count_read != nullptr) *count_read = stored;
  if (stored < size) {
    kel_log(logger, KEL_LOG_WARNING, "ns_read_cb attempted to read %d bytes\n",
            static_cast<int>(size));
    kel_log(logger, KEL_LOG_WARNING, "ns_read_cb actually read %d bytes\n",
            static_cast<int>(stored));
  }
  kel_log(logger, KEL_LOG_TRACE, "Exitting ns_read_cb\n");
  return stored == size ? kel::to_c(CallbackStatus::kOk) : kel::to_c(CallbackStatus::kRefused);
}

extern "C" int ns_prepare_for_write_cb(kel_service_stub *stub, int status, const char *reason,
                                       char **header_names, char **header_values,
                                       unsigned header_count) {
  kel_logger *logger = ns_adapter::adapter_logger();
  // Trace is off for most requests: one test instead of a call per line.
  const bool tracing = log_level_should_log(logger, KEL_LOG_TRACE) != 0;
  if (tracing) kel_log(logger, KEL_LOG_TRACE, "Enterred ns_prepare_for_write_cb\n");
  ns_request_context *context = context_of(stub);
  nsapi_dispatch_t *host = ns_adapter::host_table();
  if (context == nullptr || reason == nullptr || host == nullptr)
    return kel::to_c(CallbackStatus::kWrongInput);
  if (tracing) {
    kel_log(logger, KEL_LOG_TRACE, "response code: %d\n", status);
    kel_log(logger, KEL_LOG_TRACE, "response reason: %s\n", reason);
    kel_log(logger, KEL_LOG_TRACE, "Set headers: %d\n", static_cast<int>(header_count));
  }
  if (context->response_started != 0 || context->body_started != 0) {
    kel_log(logger, KEL_LOG_ERROR,
            "KEL specification violation!!! ns_prepare_for_write() was already called\n");
    kel_log(logger, KEL_LOG_ERROR, "Exitting ns_prepare_for_write_cb with failure\n");
    return kel::to_c(CallbackStatus::kOutOfOrder);
  }
  context->response_started = 1;

  Request *rq = context->rq;
  pblock *headers = rq != nullptr ? rq->srvhdrs : nullptr;
  const bool pairs = header_names != nullptr && header_values != nullptr;
  const auto taken = [&](unsigned i) {
    return header_names[i] != nullptr && header_values[i] != nullptr;
  };
  const auto replaces = [](const char *name) { return std::strcmp(name, "Set-Cookie") != 0; };
  if (pairs && headers != nullptr) {
    // Every header replaces the host's headers of its name, whatever their
    // case; cookies add up. Names in lower case (the server's and ours) are
    // found by name below; the rare others in one walk here.
    ns_adapter::remove_params_where(*host, headers, [&](const char *host_name) {
      if (!ns_adapter::has_capital(host_name)) return false;
      for (unsigned i = 0; i < header_count; ++i) {
        if (taken(i) && replaces(header_names[i]) &&
            ns_adapter::same_name(host_name, header_names[i]))
          return true;
      }
      return false;
    });
  }
  for (unsigned i = 0; pairs && i < header_count; ++i) {
    if (!taken(i)) continue;
    const char *name = header_names[i];
    const char *value = header_values[i];
    if (tracing) {
      kel_log(logger, KEL_LOG_TRACE, "header_names[%d]=%s\n", static_cast<int>(i), name);
      kel_log(logger, KEL_LOG_TRACE, "header_values[%d]=%s\n", static_cast<int>(i), value);
    }
    if (headers == nullptr) continue;
    const ns_adapter::LowerName lower(name);
    if (replaces(name)) ns_adapter::remove_param(*host, lower.c_str(), headers);
    host->f_pblock_nvinsert(lower.c_str(), value, headers);
  }
  if (header_count == 0 && headers != nullptr) {
    ns_adapter::remove_header(*host, "content-type", headers);
    host->f_pblock_nvinsert("content-type", "text/html", headers);
  }

  host->f_http_status(context->sn, rq, status, reason);
  int result = kel::to_c(CallbackStatus::kOk);
  const int rc = host->f_http_start_response(context->sn, rq);
  if (rc == REQ_NOACTION) {
    // The headers went out and the response has no body (HEAD, 1xx, 204,
    // 304): the engine's body is taken and not sent.
    context->head_only = 1;
  } else if (rc != REQ_PROCEED) {
    kel_log(logger, KEL_LOG_TRACE, "Return code %d from NS client protocol_start_response\n",
            rc);
    result = kel::to_c(CallbackStatus::kRefused);
  }
  if (tracing) kel_log(logger, KEL_LOG_TRACE, "Exitting ns_prepare_for_write_cb rc = %d\n", result);
  return result;
}

extern "C" int ns_write_cb(kel_service_stub *stub, const char *buffer, unsigned size,
                           unsigned *count_written) {
  ns_request_context *context = context_of(stub);
  nsapi_dispatch_t *host = ns_adapter::host_table();
  if (context == nullptr || buffer == nullptr || host == nullptr)
    return kel::to_c(CallbackStatus::kWrongInput);
  kel_logger *logger = ns_adapter::adapter_logger();
  if (context->response_started == 0) {
    kel_log(logger, KEL_LOG_ERROR,
            "KEL specification violation!!! prepare_for_write() was not called before "
            "write()\n");
    kel_log(logger, KEL_LOG_ERROR, "Exitting ns_write_cb with failure\n");
    return kel::to_c(CallbackStatus::kOutOfOrder);
  }
  context->body_started = 1;
  if (context->head_only != 0) {
    if (count_written != nullptr) *count_written = size;
    kel_log(logger, KEL_LOG_TRACE, "Exitting ns_write_cb\n");
    return kel::to_c(CallbackStatus::kOk);
  }

  const SYS_NETFD socket = context->sn != nullptr ? context->sn->csd : nullptr;
  unsigned written = 0;
  while (written < size) {
    const unsigned chunk = std::min<unsigned>(size - written, INT_MAX);
    const int sent = host->f_net_write(socket, buffer + written, static_cast<int>(chunk));
    if (sent == IO_ERROR) {
      const char *reason = host->f_system_errmsg();
      kel_log(logger, KEL_LOG_ERROR, "net_write error %s\n", reason != nullptr ? reason : "");
      break;
    }
    // A host that makes no progress would otherwise keep this loop going.
    if (sent <= 0) break;
    written += std::min(static_cast<unsigned>(sent), chunk);
  }
  if (written != size)
    kel_log(logger, KEL_LOG_WARNING, "Wrote %d bytes out of %d bytes\n",
            static_cast<int>(written), static_cast<int>(size));
  if (count_written != nullptr) *count_written = written;
  kel_log(logger, KEL_LOG_TRACE, "Exitting ns_write_cb\n");
  return written == size ? kel::to_c(CallbackStatus::kOk) : kel::to_c(CallbackStatus::kRefused);
}

extern "C" int ns_send_error_cb(kel_service_stub *stub, int status, const char *reason,
                                const char *message) {
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "Enterred ns_send_error_cb\n");
  ns_request_context *context = context_of(stub);
  if (context == nullptr) return kel::to_c(CallbackStatus::kWrongInput);
  if (context->response_started != 0) {
    kel_log(logger, KEL_LOG_ERROR,
            "KEL specification violation!!! ns_send_error_cb() was called after "
            "prepare_for_write()\n");
    return kel::to_c(CallbackStatus::kRefused);
  }
  kel_log(logger, KEL_LOG_TRACE, "ns_send_error_cb(): prepare response for write\n");
  ns_prepare_for_write_cb(stub, status, reason, nullptr, nullptr, 0);

  int result = kel::to_c(CallbackStatus::kOk);
  if (message != nullptr) {
    const std::size_t length = std::strlen(message);
    kel_log(logger, KEL_LOG_TRACE, "ns_send_error_cb(): writing response message. length=%d\n",
            static_cast<int>(length));
    unsigned written = 0;
    result = ns_write_cb(stub, message, static_cast<unsigned>(std::min<std::size_t>(length, UINT_MAX)),
                         &written);
    if (result != kel::to_c(CallbackStatus::kOk))
      kel_log(logger, KEL_LOG_TRACE,
              "Return code %d writing send_error response message to NS client\n", result);
    else
      context->body_started = 1;
    if (reason != nullptr) kel_log(logger, KEL_LOG_ERROR, "%s", reason);
  }
  kel_log(logger, KEL_LOG_TRACE, "Exitting ns_send_error_cb\n");
  return result;
}

extern "C" void *ns_malloc_cb(kel_service_stub *stub, unsigned size) {
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "Enterred ns_malloc_cb\n");
  ns_request_context *context = context_of(stub);
  if (context == nullptr || context->pool == nullptr || size == 0) return nullptr;
  void *block = qz_pool_alloc(context->pool, size);
  kel_log(logger, KEL_LOG_TRACE, "Exitted ns_malloc_cb\n");
  return block;
}
