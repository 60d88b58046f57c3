// The AuthTrans function: asks the engine whether a request is protected
// and, if so, lets it authenticate the request through a protect stub.
#include "adapter_state.h"
#include "kel_logger.h"
#include "ns_plugin.h"
#include "request_common.h"
#include "request_stub.h"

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
  const bool tracing = log_level_should_log(logger, KEL_LOG_TRACE) != 0;
  if (tracing) kel_log(logger, KEL_LOG_TRACE, "In authorization_exit\n");

  int is_protected = 0;
  if (const int rc = engine->kel_is_request_protected(engine, &is_protected, &query); rc != 0) {
    kel_log(logger, KEL_LOG_ERROR, "Failure in kel_is_request_protected %d\n", rc);
    return REQ_ABORTED;
  }
  if (is_protected == 0) {
    if (tracing) kel_log(logger, KEL_LOG_TRACE, "Request is not protected\n");
    return REQ_PROCEED;
  }
  kel_log(logger, KEL_LOG_TRACE, "is protected\n");

  int rc = 0;
  int result = REQ_PROCEED;
  {
    RequestStub<kel_protect_stub> stub(call, pb, sn, rq);
    rc = engine->kel_protect(engine, stub.get());
    result = stub.context().result;
  }
  if (rc != 0) {
    kel_log(logger, KEL_LOG_TRACE, "kel_protect() Failed: return code: %d\n", rc);
    return REQ_ABORTED;
  }
  return result;
}
