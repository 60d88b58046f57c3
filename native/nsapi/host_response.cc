// protocol_status and protocol_start_response: the response head, sent once.
// As in real servers the status lives in the request's published records:
// "NNN reason" as "status" in srvhdrs (never sent as a header) and the code in
// status_num.
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "host_http.h"
#include "host_internal.h"

namespace nsapi_host {
namespace {

// A response that never has a body: to HEAD, or with status 1xx, 204, 304.
bool without_body(const Request &rq, int status) {
  const char *method = impl::pblock_findval("method", rq.reqpb);
  if (method != nullptr && std::strcmp(method, "HEAD") == 0) return true;
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// The code and reason of "NNN reason"; 200 OK when nothing was set.
std::pair<int, std::string> status_of(const Request &rq) {
  const char *text = impl::pblock_findval("status", rq.srvhdrs);
  if (text == nullptr) return {200, std::string(reason_phrase(200))};
  const std::string_view status = text;
  int code = 0;
  const auto [end, ec] = std::from_chars(status.data(), status.data() + status.size(), code);
  if (ec != std::errc{} || code < 100 || code > 999) {
    return {500, std::string(reason_phrase(500))};
  }
  std::string_view reason(end, static_cast<std::size_t>(status.data() + status.size() - end));
  if (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  return {code, std::string(reason)};
}

}  // namespace

namespace impl {

void protocol_status(Session *, Request *rq, int status, const char *reason) {
  if (rq == nullptr || rq->srvhdrs == nullptr) return;
  // The status goes into the status line as three digits, whatever the
  // caller passed.
  if (status < 100 || status > 999) {
    status = 500;
    reason = nullptr;
  }
  const std::string text = std::to_string(status) + " " +
                           (reason != nullptr ? std::string(reason) : std::string(reason_phrase(status)));
  while (pb_param *old = pblock_fr("status", rq->srvhdrs, 1)) param_free(old);
  pblock_nvinsert("status", text.c_str(), rq->srvhdrs);
  rq->status_num = static_cast<short>(status);
}

int protocol_start_response(Session *sn, Request *rq) {
  if (sn == nullptr || rq == nullptr || rq->srvhdrs == nullptr) return REQ_ABORTED;
  const auto [status, reason] = status_of(*rq);
  const int answer = without_body(*rq, status) ? REQ_NOACTION : REQ_PROCEED;
  if (rq->senthdrs != 0) return answer;
  const auto connection = find_connection(sn->csd);
  if (connection == nullptr) {
    set_last_error("the session has no connection");
    return REQ_ABORTED;
  }
  rq->senthdrs = 1;
  const std::string head = format_response_head(status, reason, rq->srvhdrs);
  const int written = write_all(*connection, head.data(), head.size());
  // The client is gone.
  if (written != static_cast<int>(head.size())) return REQ_EXIT;
  return answer;
}

}  // namespace impl
}  // namespace nsapi_host
