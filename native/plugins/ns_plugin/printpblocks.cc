// A diagnostic directive: every parameter block of the request at Trace.
#include "adapter_state.h"
#include "host_dispatch.h"
#include "kel_logger.h"
#include "ns_plugin.h"
#include "request_common.h"

namespace {

// One line "<name>: <the block as text>".
void log_block(const nsapi_dispatch_t &host, kel_logger *logger, const char *name,
               const pblock *block) {
  // An absent block gives no line at all, not an empty one.
  if (block == nullptr) return;
  // With a null second argument the host returns a fresh string. That string is handed back
  // through the host's system_free, not free.
  char *text = host.f_pblock_pblock2str(block, nullptr);
  kel_log(logger, KEL_LOG_TRACE, "%s: %s\n", name, text != nullptr ? text : "");
  if (text != nullptr) host.f_system_free(text);
}

}  // namespace

extern "C" int printpblocks(pblock *pb, Session *sn, Request *rq) {
  nsapi_dispatch_t *host = ns_adapter::host_table();
  if (host == nullptr) return REQ_ABORTED;
  kel_logger *logger = ns_adapter::adapter_logger();

  // With no pb the label marks a direct call; with a pb that lacks "directive" the plain name is
  // used.
  const char *label = "printpblocks-local";
  if (pb != nullptr) {
    label = ns_adapter::find_param(*host, "directive", pb);
    if (label == nullptr) label = "printpblocks";
  }
  kel_log(logger, KEL_LOG_TRACE, "--- start --- %s\n", label);
  log_block(*host, logger, "_pb", pb);
  if (rq != nullptr) {
    log_block(*host, logger, "_rq->srvhdrs", rq->srvhdrs);
    log_block(*host, logger, "_rq->reqpb", rq->reqpb);
    log_block(*host, logger, "_rq->vars", rq->vars);
    log_block(*host, logger, "_rq->headers", rq->headers);
  }
  if (sn != nullptr) log_block(*host, logger, "_sn->client", sn->client);
  kel_log(logger, KEL_LOG_TRACE, "---- end ---- %s\n", label);
  // REQ_NOACTION tells the server this directive did nothing, so request processing goes on
  // unchanged.
  return REQ_NOACTION;
}
