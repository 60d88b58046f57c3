// Many requests at once on several threads through both entry points: each
// request's stub, pool, context and response stay its own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "adapter_test_support.h"

namespace {

using namespace adapter_test;

// 6 threads × 500 requests make 3000 requests in all.
constexpr int kThreads = 6;
constexpr int kRequestsPerThread = 500;

class AdapterConcurrency : public ReadyAdapter {};

TEST_F(AdapterConcurrency, ThousandsOfRequestsOnSeveralThreads) {
  // Quiet logging keeps the test about the requests; the trace path runs in
  // the single-threaded tests.
  nstest::CaptureLogger quiet(KEL_LOG_ERROR | KEL_LOG_WARNING);
  // The quiet logger records only errors and warnings, so the check at the end shows that none
  // were raised under load.
  ns_adapter::install_for_testing(engine().engine(), quiet.get());
  engine().set_recording(false);
  plan({{.uri = "/app",
         .service = {read(5), {.call = Call::kMalloc, .size = 300},
                     prepare(200, "OK", {{"Content-Type", "text/plain"}, {"Set-Cookie", "s=1"}}),
                     write("served "), write("body")},
         .is_protected = 1,
         .protect = {security_vars("ann", "basic", "cred"), add_header("X-Auth", "ok")}},
        {.uri = "/denied", .is_protected = 1, .protect = {reject(401)}},
        {.uri = "*", .is_servlet = 0}});

  std::atomic<int> failures{0};
  std::atomic<int> rejected{0};
  auto worker = [&](int id) {
    for (int i = 0; i < kRequestsPerThread; ++i) {
      // (id + i) % 3 rotates through the three URIs, so every thread sends every kind, interleaved
      // with the other threads.
      const int kind = (id + i) % 3;
      if (kind == 1) ++rejected;
      const std::string uri = kind == 0 ? "/app" : kind == 1 ? "/denied" : "/static";
      auto ex = request("POST " + uri + " HTTP/1.1\r\nHost: h" + std::to_string(id) +
                        ":80\r\nContent-Length: 5\r\n\r\nhello");
      // Authorization comes first. A rejected request ends there and never reaches service, as at
      // a real host.
      const int authorized = auth(*ex);
      bool ok = authorized == (kind == 1 ? REQ_ABORTED : REQ_PROCEED);
      if (kind != 1) {
        const int served = service(*ex);
        ok = ok && served == (kind == 0 ? REQ_PROCEED : REQ_NOACTION);
      }
      const auto response = ex->response();
      if (kind == 0) {
        ok = ok && response.status == 200 && response.body == "served body" &&
             response.header("X-Auth") == "ok" &&
             std::string(__nsapi30_table->f_pblock_findval("auth-user", ex->rq()->vars)) == "ann";
      } else if (kind == 1) {
        ok = ok && response.status == 401 && response.body.empty();
      } else {
        // "*" is not a servlet, so service answers REQ_NOACTION and no response head is written.
        ok = ok && !response.has_head;
      }
      if (!ok) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) threads.emplace_back(worker, id);
  for (auto &thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  // The engine was asked twice about every request but the rejected ones.
  EXPECT_EQ(engine().requests_seen(), 2LL * kThreads * kRequestsPerThread - rejected.load());
  EXPECT_TRUE(quiet.lines().empty());
}

}  // namespace
