// The status page's content and its three forms. A StatusView is a copy of
// what the engine knows at one moment; the renderers turn it into key=value
// text for scripts, JSON, or an HTML page with the actions as forms. Every
// clone field is one row of one table, so the three forms show the same
// fields under the same names.
#ifndef AJP_STATUS_PAGE_H
#define AJP_STATUS_PAGE_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ajp {

struct CloneView {
  int number = 0;
  std::string route, host;
  int port = 0;
  int weight = 0;
  std::string activation;  // active, disabled, stopped
  std::string state;       // ok, failed, recovering, disabled, stopped
  std::int64_t state_s = 0;          // seconds in that state
  std::string last_error;            // a cause, "" when none yet
  std::int64_t last_error_ago_s = -1;  // seconds since it, -1 when none
  std::uint64_t requests = 0, sticky_hits = 0, sticky_misses = 0, failovers = 0;
  std::vector<std::uint64_t> errors;           // by cause, as kCauseNames
  std::array<std::uint64_t, 5> statuses{};     // 1xx .. 5xx
  std::uint64_t bytes_in = 0, bytes_out = 0;   // request bodies sent, answers relayed
  std::int64_t busy = 0, busy_max = 0, open = 0, idle = 0;
  std::uint64_t acquire_waits = 0;
  std::int64_t cping_us = -1;                  // last CPING round trip; -1 none yet
  std::int64_t p50_us = -1, p95_us = -1, p99_us = -1;
};

struct QueueView {
  std::string name;
  std::vector<CloneView> clones;
};

struct StatusView {
  std::string uri;    // where the page and its actions live
  std::string nonce;  // what a POST must carry
  std::vector<QueueView> queues;
  std::vector<std::pair<int, std::uint64_t>> answers;  // the engine's own, by status
  std::uint64_t aborted_after_start = 0;
};

enum class StatusFormat { kText, kJson, kHtml };

// The form a request asks for: format=txt|json|html in the query (or a
// POST's body) first, then the Accept header (text/html, application/json);
// key=value text otherwise.
StatusFormat ChooseFormat(std::string_view format, std::string_view accept);
const char *ContentType(StatusFormat format);

std::string RenderText(const StatusView &view);
std::string RenderJson(const StatusView &view);
// message, when not empty, is shown above the tables (the result of an
// action).
std::string RenderHtml(const StatusView &view, std::string_view message = {});
std::string Render(const StatusView &view, StatusFormat format);

}  // namespace ajp

#endif  // AJP_STATUS_PAGE_H
