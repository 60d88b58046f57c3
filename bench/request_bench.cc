// Cases 1 to 3: a request with ten headers through auth_exit and
// service_exit to the benchmark engine, which sends status, three headers and
// 1 KiB of body, all in-process on the host layer with an in-memory client
// connection; beside it, in the same run, the host alone sending the same
// response. Requests are made in batches outside the timed part (building a
// request from its raw text is the host's business, before the plug-in is
// called) and dropped outside it as well.
//
// Case 3 counts heap allocations per request with the executable's own
// malloc (alloc_counter.h): counting runs only around auth_exit and
// service_exit, and every host function the plug-in calls runs suspended,
// so the plug-in's own allocations and the host's are told apart.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "browser_request.h"
#include "bench_response.h"
#include "host_scope.h"
#include "ns_plugin.h"
#include "nsapi_harness.h"
#include "plugin_setup.h"
#include "summary.h"

namespace {

namespace response = nsbench::response;
using ExchangePtr = std::unique_ptr<nsapi_host::Exchange>;

// Small enough that a batch's requests stay in the caches, as a request the
// server has just read would be.
constexpr int kBatch = 32;
// Making the requests takes far longer than handling them and is not timed;
// a shorter measurement keeps the whole run within minutes.
constexpr double kMinTime = 0.1;

constexpr char kPlainUri[] = "/app/catalog/item?id=42";
constexpr char kProtectedUri[] = "/secure/catalog/item?id=42";

// What a server does to send the engine's response without the plug-in:
// its default content type replaced, three headers, status, body.
int host_alone(nsapi_host::Exchange &exchange) {
  const nsapi_dispatch_t &host = *__nsapi30_table;
  Session *sn = exchange.sn();
  Request *rq = exchange.rq();
  if (pb_param *old = host.f_pblock_fr("content-type", rq->srvhdrs, 1); old != nullptr)
    host.f_param_free(old);
  for (std::size_t i = 0; i < response::kHeaderCount; ++i)
    host.f_pblock_nvinsert(response::kHeaderNames[i], response::kHeaderValues[i], rq->srvhdrs);
  host.f_http_status(sn, rq, response::kStatus, response::kReason);
  if (host.f_http_start_response(sn, rq) != REQ_PROCEED) return REQ_ABORTED;
  const int written = host.f_net_write(sn->csd, response::kBody.data(), response::kBodySize);
  return written == static_cast<int>(response::kBodySize) ? REQ_PROCEED : REQ_ABORTED;
}

// The AuthTrans and Service directives' parameter blocks.
struct Directives {
  nsapi_host::PblockPtr auth{nsapi_host::pblock_create(3)};
  nsapi_host::PblockPtr service{nsapi_host::pblock_create(3)};
  Directives() {
    nsapi_host::pblock_insert_all(auth.get(), {{"fn", "auth_exit"}});
    nsapi_host::pblock_insert_all(service.get(), {{"fn", "service_exit"}});
  }
};

const Directives &directives() {
  static const Directives blocks;
  return blocks;
}

int through_plugin(nsapi_host::Exchange &exchange) {
  const int authorized = auth_exit(directives().auth.get(), exchange.sn(), exchange.rq());
  if (authorized != REQ_PROCEED) return authorized;
  return service_exit(directives().service.get(), exchange.sn(), exchange.rq());
}

using Handler = int (*)(nsapi_host::Exchange &);

// Empty when the exchange carries the benchmark's response (and, for a
// protected request, the engine's user), else what is wrong.
std::string check_response(nsapi_host::Exchange &exchange, bool is_protected) {
  const nsapi_host::Response sent = exchange.response();
  if (!sent.has_head || sent.status != response::kStatus) return "wrong status";
  if (sent.body != std::string_view(response::kBody.data(), response::kBodySize))
    return "wrong body";
  for (std::size_t i = 0; i < response::kHeaderCount; ++i) {
    if (sent.header(response::kHeaderNames[i]) != response::kHeaderValues[i])
      return std::string("wrong header ") + response::kHeaderNames[i];
  }
  const char *user = __nsapi30_table->f_pblock_findval("auth-user", exchange.rq()->vars);
  if (is_protected && (user == nullptr || std::string_view(user) != response::kUser))
    return "no auth-user";
  return {};
}

ExchangePtr make_exchange(const std::string &raw) {
  return nsapi_host::Exchange::parse(raw);
}

// Requests are dropped in the reverse order of their making: each was the
// current request of the thread while the later ones were made.
void drop(std::vector<ExchangePtr> &batch) {
  while (!batch.empty()) batch.pop_back();
}

bool refill(std::vector<ExchangePtr> &batch, const std::string &raw) {
  drop(batch);
  for (int i = 0; i < kBatch; ++i) {
    batch.push_back(make_exchange(raw));
    if (!batch.back()) return false;
  }
  return true;
}

// Runs one request outside the measurement and checks its response.
bool ready(benchmark::State &state, const std::string &raw, Handler handle,
           bool is_protected) {
  if (!nsbench::plugin_setup().ready) {
    state.SkipWithError(nsbench::plugin_setup().error.c_str());
    return false;
  }
  const ExchangePtr exchange = make_exchange(raw);
  if (!exchange) {
    state.SkipWithError("the request text does not parse");
    return false;
  }
  const int result = handle(*exchange);
  const std::string wrong = check_response(*exchange, is_protected);
  if (result != REQ_PROCEED || !wrong.empty()) {
    static std::string message;
    message = "request failed: " + (wrong.empty() ? "result " + std::to_string(result) : wrong);
    state.SkipWithError(message.c_str());
    return false;
  }
  return true;
}

// Runs each request of fresh batches through per_request, inside the timed
// part; building the batches stays outside it.
template <typename PerRequest>
void run_batches(benchmark::State &state, const std::string &raw, PerRequest per_request) {
  std::vector<ExchangePtr> batch;
  while (state.KeepRunningBatch(kBatch)) {
    state.PauseTiming();
    const bool made = refill(batch, raw);
    state.ResumeTiming();
    if (!made) break;
    for (const ExchangePtr &exchange : batch) {
      const nsapi_host::RequestBinding current(exchange->request());
      per_request(*exchange);
    }
  }
  drop(batch);  // the measurement has ended with the loop
}

void time_requests(benchmark::State &state, const char *uri, Handler handle, bool is_protected) {
  const std::string raw = nsbench::browser_request(uri);
  if (!ready(state, raw, handle, is_protected)) return;
  int failures = 0;
  run_batches(state, raw,
              [&](nsapi_host::Exchange &exchange) { failures += handle(exchange) != REQ_PROCEED; });
  if (failures > 0) state.SkipWithError("a request failed");
}

void BM_HostAlone(benchmark::State &state) { time_requests(state, kPlainUri, host_alone, false); }
BENCHMARK(BM_HostAlone)->MinTime(kMinTime);

void BM_PluginRequest(benchmark::State &state) {
  time_requests(state, kPlainUri, through_plugin, false);
}
BENCHMARK(BM_PluginRequest)->MinTime(kMinTime);

void BM_PluginProtectedRequest(benchmark::State &state) {
  time_requests(state, kProtectedUri, through_plugin, true);
}
BENCHMARK(BM_PluginProtectedRequest)->MinTime(kMinTime);

// Allocations per request: "own" are the caller's (the plug-in's, or the
// baseline's code around the host), "host" those of the host's functions.
void count_allocations(benchmark::State &state, const char *uri, Handler handle,
                       bool is_protected) {
  const std::string raw = nsbench::browser_request(uri);
  if (!ready(state, raw, handle, is_protected)) return;
  const nsbench::CountingHostTable counting;
  long own = 0;
  long host = 0;
  run_batches(state, raw, [&](nsapi_host::Exchange &exchange) {
    nsbench::allocs::start();
    handle(exchange);
    const nsbench::allocs::Counts counts = nsbench::allocs::stop();
    own += counts.own;
    host += counts.suspended;
  });
  using benchmark::Counter;
  state.counters["own_allocs"] = Counter(static_cast<double>(own), Counter::kAvgIterations);
  state.counters["host_allocs"] = Counter(static_cast<double>(host), Counter::kAvgIterations);
}

void BM_AllocsHostAlone(benchmark::State &state) {
  count_allocations(state, kPlainUri, host_alone, false);
}
BENCHMARK(BM_AllocsHostAlone)->MinTime(kMinTime);

void BM_AllocsPluginRequest(benchmark::State &state) {
  count_allocations(state, kPlainUri, through_plugin, false);
}
BENCHMARK(BM_AllocsPluginRequest)->MinTime(kMinTime);

void BM_AllocsPluginProtectedRequest(benchmark::State &state) {
  count_allocations(state, kProtectedUri, through_plugin, true);
}
BENCHMARK(BM_AllocsPluginProtectedRequest)->MinTime(kMinTime);

using nsbench::Bound;
using nsbench::Row;
Row host_ns{{"1  host alone sends the response (ns)", "BM_HostAlone", "", "", {}}};
Row plugin_ns{{"1  auth_exit + service_exit, unprotected (ns)", "BM_PluginRequest", "", "", {}}};
Row plugin_ratio{{"1  unprotected request: plug-in path / host alone", "BM_PluginRequest",
                  "BM_HostAlone", "", {Bound::kAtMost, 1.5}}};
Row protected_ns{{"2  auth_exit + service_exit, protected (ns)", "BM_PluginProtectedRequest",
                  "", "", {}}};
Row protected_ratio{{"2  protected request: plug-in path / host alone",
                     "BM_PluginProtectedRequest", "BM_HostAlone", "", {}}};
Row plugin_allocs{{"3  heap allocations by the plug-in, unprotected request",
                   "BM_AllocsPluginRequest", "", "own_allocs", {Bound::kAtMost, 0}}};
Row protected_allocs{{"3  heap allocations by the plug-in, protected request",
                      "BM_AllocsPluginProtectedRequest", "", "own_allocs", {Bound::kAtMost, 0}}};
Row host_allocs{{"3  host's allocations, plug-in path (unprotected)", "BM_AllocsPluginRequest",
                 "", "host_allocs", {}}};
Row host_alone_allocs{{"3  host's allocations, host alone", "BM_AllocsHostAlone", "",
                       "host_allocs", {}}};

}  // namespace
