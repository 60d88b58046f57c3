// The Service function: hands a request that the engine claims to the
// engine's kel_service, with a stub of the request and the response
// callbacks.
#include "adapter_state.h"
#include "kel_logger.h"
#include "ns_plugin.h"
#include "request_common.h"
#include "request_stub.h"

extern "C" int service_exit(pblock *pb, Session *sn, Request *rq) {
  using namespace ns_adapter;
  ExitCall call;
  if (!open_exit(sn, rq, call)) return REQ_ABORTED;
  kel_conn_data *engine = call.engine;
  kel_logger *logger = call.logger;
  // Trace is off for most requests: one test instead of a call per line.
  const bool tracing = log_level_should_log(logger, KEL_LOG_TRACE) != 0;
  if (tracing) kel_log(logger, KEL_LOG_TRACE, "Enterring service_exit\n");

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
  if (tracing) kel_log(logger, KEL_LOG_TRACE, "kel_is_servlet_uri(): %s\n", "TRUE");

  // The response's content type comes only from the engine's headers or
  // from the default of ns_prepare_for_write_cb.
  remove_param(*call.host, "content-type", rq->srvhdrs);
  RequestStub<kel_service_stub> stub(call, pb, sn, rq);
  if (const int served = engine->kel_service(engine, stub.get()); served != 0)
    kel_log(logger, KEL_LOG_TRACE, "kel_service() Failed: return code: %d\n", served);
  return REQ_PROCEED;
}
