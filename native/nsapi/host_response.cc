// protocol_status and protocol_start_response: the response head, sent once.
#include "host_http.h"
#include "host_internal.h"
#include "host_request_internal.h"

namespace nsapi_host {
namespace impl {

int protocol_status(Session *, Request *rq, int status, const char *reason) {
  RequestState *state = state_of(rq);
  if (state == nullptr) return REQ_ABORTED;
  // The status goes into the status line as three digits, whatever the
  // caller passed.
  if (status < 100 || status > 999) {
    status = 500;
    reason = nullptr;
  }
  state->reason = reason != nullptr ? std::string(reason) : std::string(reason_phrase(status));
  rq->status = status;
  rq->status_reason = state->reason.data();
  return REQ_PROCEED;
}

int protocol_start_response(Session *sn, Request *rq) {
  RequestState *state = state_of(rq);
  SessionState *session = state_of(sn);
  if (state == nullptr || session == nullptr) return REQ_ABORTED;
  if (state->response_started) return REQ_PROCEED;
  state->response_started = true;
  rq->senthdrs = 1;
  const int status = rq->status != 0 ? rq->status : 200;
  const std::string reason =
      rq->status_reason != nullptr ? std::string(rq->status_reason) : std::string(reason_phrase(status));
  const std::string head = format_response_head(status, reason, rq->srvhdrs);
  const auto connection = find_connection(sn->csd);
  if (connection == nullptr) {
    set_last_error("the session has no connection");
    return REQ_ABORTED;
  }
  const int written = write_all(*connection, head.data(), head.size());
  return written == static_cast<int>(head.size()) ? REQ_PROCEED : REQ_ABORTED;
}

}  // namespace impl
}  // namespace nsapi_host
