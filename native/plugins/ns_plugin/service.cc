// The Service function: hands a request that the engine claims to the
// engine's kel_service, with a stub of the request and the response
// callbacks.
#include <cstring>

#include "adapter_state.h"
#include "host_table.h"
#include "kel_logger.h"
#include "ns_plugin.h"
#include "ns_plugin_internal.h"
#include "plugins_util.h"
#include "request_common.h"

extern "C" int ns_parse_headers(kel_service_stub *stub, pblock *headers, qz_pool *pool) {
  if (stub == nullptr) return 0;
  return ns_adapter::flatten_headers(stub->common, headers, pool);
}

namespace {

// ns_init_kel_service_stub with the request's target, when the caller has
// looked it up already (else null: looked up here).
int init_service_stub(kel_service_stub *stub, pblock *pb, Session *sn, Request *rq,
                      ns_request_context *context, qz_pool *pool,
                      const ns_adapter::RequestTarget *known) {
  using namespace ns_adapter;
  kel_logger *logger = adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "--> ns_init_kel_service %08X req %08X\n",
          trace_address(stub), trace_address(rq));
  nsapi_dispatch *host = host_table();
  if (stub == nullptr || sn == nullptr || rq == nullptr || host == nullptr) return 1;
  if (log_level_should_log(logger, KEL_LOG_TRACE) != 0) printpblocks(pb, sn, rq);

  kel_request_stub &common = stub->common;
  const RequestTarget target = known != nullptr ? *known : find_request_target(*host, rq);
  fill_request_identity(*host, target, common, context, sn, rq, pool);
  common.content_length = 0;
  common.content_type = nullptr;
  ns_parse_headers(stub, rq->headers, pool);
  fill_request_security(*host, common, sn, rq, pool, "service");

  stub->host_id = 0;
  stub->cred_buf = find_param(*host, "PRIVATE_CREDENTIAL", rq->vars);
  stub->cred_buf_len = stub->cred_buf != nullptr ? static_cast<int>(std::strlen(stub->cred_buf)) : 0;

  stub->get_document_root_cb = ns_get_document_root;
  stub->read_cb = ns_read_cb;
  stub->alias_trans_cb = ns_alias_translation_cb;
  stub->mime_trans_cb = ns_mime_translation_cb;
  stub->write_cb = ns_write_cb;
  stub->prepare_for_write_cb = ns_prepare_for_write_cb;
  stub->send_error_cb = ns_send_error_cb;
  stub->malloc_cb = ns_malloc_cb;
  kel_log(logger, KEL_LOG_TRACE, "<-- ns_init_kel_service\n");
  return 1;
}

}  // namespace

extern "C" int ns_init_kel_service_stub(kel_service_stub *stub, pblock *pb, Session *sn,
                                        Request *rq, ns_request_context *context,
                                        qz_pool *pool) {
  return init_service_stub(stub, pb, sn, rq, context, pool, nullptr);
}

extern "C" int service_exit(pblock *pb, Session *sn, Request *rq) {
  using namespace ns_adapter;
  ExitCall call;
  if (!open_exit(sn, rq, call)) return REQ_ABORTED;
  kel_conn_data *engine = call.engine;
  kel_logger *logger = call.logger;
  kel_log(logger, KEL_LOG_TRACE, "Enterring service_exit\n");

  // The engine is never handed a null text: an absent URI asks about "".
  const char *uri = call.target.uri != nullptr ? call.target.uri : "";
  const char *server = call.server.data();
  int is_servlet = 0;
  const int rc = engine->kel_is_servlet_uri(engine, &is_servlet, uri, server, call.target.port);
  if (rc != 0) {
    kel_log(logger, KEL_LOG_TRACE,
            "service_exit:  kel_is_servlet_uri() failed with return code %d\n", rc);
    return REQ_NOACTION;
  }
  if (is_servlet == 0) {
    kel_log(logger, KEL_LOG_TRACE, "service_exit:  kel_is_servlet_uri(%s,%s) is FALSE\n", uri,
            server);
    return REQ_NOACTION;
  }
  kel_log(logger, KEL_LOG_TRACE, "kel_is_servlet_uri(): %s\n", "TRUE");

  RequestPool pool;
  ns_request_context context{0, 0, 0, sn, rq, pb, pool.get()};
  // The response's content type comes only from the engine's headers or
  // from the default of ns_prepare_for_write_cb.
  remove_param(*call.host, "content-type", rq->srvhdrs);

  kel_service_stub stub;
  null_init_kel_service_stub(&stub);
  init_service_stub(&stub, pb, sn, rq, &context, pool.get(), &call.target);
  dump_kel_service_stub(logger, &stub);
  if (const int served = engine->kel_service(engine, &stub); served != 0)
    kel_log(logger, KEL_LOG_TRACE, "kel_service() Failed: return code: %d\n", served);
  return REQ_PROCEED;
}
