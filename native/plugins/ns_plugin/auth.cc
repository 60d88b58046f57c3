// The AuthTrans function: asks the engine whether a request is protected
// and, if so, lets it authenticate the request through a protect stub.
#include "adapter_state.h"
#include "host_table.h"
#include "kel_logger.h"
#include "ns_plugin.h"
#include "ns_plugin_internal.h"
#include "plugins_util.h"
#include "request_common.h"

extern "C" int ns_parse_protect_headers(kel_protect_stub *stub, pblock *headers,
                                        qz_pool *pool) {
  if (stub == nullptr) return 0;
  return ns_adapter::flatten_headers(stub->common, headers, pool);
}

namespace {

// ns_init_kel_protect_stub with the request's target, when the caller has
// looked it up already (else null: looked up here).
int init_protect_stub(kel_protect_stub *stub, Session *sn, Request *rq,
                      ns_request_context *context, qz_pool *pool,
                      const ns_adapter::RequestTarget *known) {
  using namespace ns_adapter;
  kel_logger *logger = adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "--> ns_init_kel_protect %08X req %08X\n",
          trace_address(stub), trace_address(rq));
  nsapi_dispatch *host = host_table();
  if (stub == nullptr || sn == nullptr || rq == nullptr || host == nullptr) return 1;

  kel_request_stub &common = stub->common;
  const RequestTarget target = known != nullptr ? *known : find_request_target(*host, rq);
  fill_request_identity(*host, target, common, context, sn, rq, pool);
  common.content_length = 0;
  common.content_type = nullptr;
  ns_parse_protect_headers(stub, rq->headers, pool);
  fill_request_security(*host, common, sn, rq, pool, "protect");

  stub->alias_trans_cb = ns_protect_aliastrans_cb;
  stub->mime_trans_cb = ns_protect_mimetrans_cb;
  stub->reject_cb = ns_protect_reject_cb;
  stub->add_header_cb = ns_protect_add_header_cb;
  stub->set_securityvars_cb = ns_protect_set_securityvars_cb;
  stub->malloc_cb = ns_protect_malloc_cb;
  kel_log(logger, KEL_LOG_TRACE, "<-- ns_init_kel_protect\n");
  return 1;
}

}  // namespace

extern "C" int ns_init_kel_protect_stub(kel_protect_stub *stub, pblock *, Session *sn,
                                        Request *rq, ns_request_context *context,
                                        qz_pool *pool) {
  return init_protect_stub(stub, sn, rq, context, pool, nullptr);
}

extern "C" int auth_exit(pblock *pb, Session *sn, Request *rq) {
  using namespace ns_adapter;
  ExitCall call;
  if (!open_exit(sn, rq, call)) return REQ_ABORTED;
  kel_conn_data *engine = call.engine;
  kel_logger *logger = call.logger;

  // The engine is never handed a null text: absent values are "".
  char empty[] = "";
  kel_protect_query query{};
  query.uri = call.target.uri != nullptr ? call.target.uri : empty;
  query.host = call.server.data();
  query.method = find_param(*call.host, "method", rq->reqpb);
  query.port = call.target.port;
  if (query.method == nullptr) query.method = empty;
  kel_log(logger, KEL_LOG_TRACE, "In authorization_exit\n");

  int is_protected = 0;
  if (const int rc = engine->kel_is_request_protected(engine, &is_protected, &query); rc != 0) {
    kel_log(logger, KEL_LOG_ERROR, "Failure in kel_is_request_protected %d\n", rc);
    return REQ_ABORTED;
  }
  if (is_protected == 0) {
    kel_log(logger, KEL_LOG_TRACE, "Request is not protected\n");
    return REQ_PROCEED;
  }
  kel_log(logger, KEL_LOG_TRACE, "is protected\n");

  int rc = 0;
  ns_request_context context{};
  {
    RequestPool pool;
    context = ns_request_context{0, 0, 0, sn, rq, pb, pool.get()};
    kel_protect_stub stub;
    null_init_kel_protect_stub(&stub);
    init_protect_stub(&stub, sn, rq, &context, pool.get(), &call.target);
    dump_kel_protect_stub(logger, &stub);
    rc = engine->kel_protect(engine, &stub);
  }
  if (rc != 0) {
    kel_log(logger, KEL_LOG_TRACE, "kel_protect() Failed: return code: %d\n", rc);
    return REQ_ABORTED;
  }
  return context.result;
}
