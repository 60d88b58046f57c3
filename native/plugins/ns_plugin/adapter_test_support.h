// Test vocabulary for the adapter: the scripted engine, a ready adapter
// around it, requests from raw HTTP text through the host layer.
//
//   class ServicePath : public adapter_test::ReadyAdapter {};
//   TEST_F(ServicePath, Something) {
//     plan({{.uri = "/app", .service = {prepare(200, "OK"), write("hi")}}});
//     auto ex = request("GET /app HTTP/1.1\r\nHost: a.example:81\r\n\r\n");
//     EXPECT_EQ(service(*ex), REQ_PROCEED);
//     EXPECT_EQ(ex->response().body, "hi");
//   }
//
// Header-only: test executables include it; nothing of it enters the
// product.
#ifndef NS_PLUGIN_ADAPTER_TEST_SUPPORT_H
#define NS_PLUGIN_ADAPTER_TEST_SUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "adapter_state.h"
#include "capture_logger.h"
#include "ns_plugin.h"
#include "ns_plugin_internal.h"
#include "nsapi_harness.h"
#include "scripted_engine.h"

namespace adapter_test {

using engine_double::Call;
using engine_double::Route;
using engine_double::Step;

// The scripted engine library, loaded once as the product's loader loads it.
inline engine_double::Control &engine() {
  static engine_double::Control *control = [] {
    void *handle = dlopen(SCRIPTED_ENGINE_PATH, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    using control_fn = engine_double::Control *(*)();
    auto fn = reinterpret_cast<control_fn>(dlsym(handle, "engine_double_control"));
    if (fn == nullptr) throw std::runtime_error("no engine_double_control");
    return fn();
  }();
  return *control;
}

// Steps of a plan.
inline Step read(unsigned size) { return {.call = Call::kRead, .size = size}; }
inline Step prepare(int status, const char *reason,
                    std::vector<engine_double::Header> headers = {}) {
  return {.call = Call::kPrepare, .status = status, .text = reason, .headers = std::move(headers)};
}
inline Step write(const char *bytes) { return {.call = Call::kWrite, .text = bytes}; }
inline Step send_error(int status, const char *reason, const char *message) {
  return {.call = Call::kSendError, .status = status, .text = reason, .text2 = message};
}
inline Step reject(int status, const char *third = "realm", const char *fourth = "denied") {
  return {.call = Call::kReject, .status = status, .text = third, .text2 = fourth};
}
inline Step add_header(const char *name, const char *value) {
  return {.call = Call::kAddHeader, .text = name, .text2 = value};
}
inline Step security_vars(const char *user, const char *type, const char *credential) {
  return {.call = Call::kSetSecurityVars, .text = user, .text2 = type, .text3 = credential};
}

// A request from raw HTTP text (head and body), through the host layer.
inline std::unique_ptr<nsapi_host::Exchange> request(std::string_view raw,
                                                     const nsapi_host::ClientFields &client = {},
                                                     int buffer_size =
                                                         nsapi_host::kDefaultInputBufferSize) {
  std::string error;
  auto exchange = nsapi_host::Exchange::parse(raw, client, buffer_size, &error);
  if (!exchange) throw std::runtime_error("bad request text: " + error);
  return exchange;
}

// A directive's parameter block, freed with the owner.
inline nsapi_host::PblockPtr params(const nsapi_host::ParamList &list) {
  return nsapi_host::make_pblock(list);
}

// The adapter in its ready state around the scripted engine, logging every
// level into log, with a host configured for port 8080. Each test starts from
// the state at library load and leaves it so.
class ReadyAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_adapter::reset_for_testing();
    engine().reset();
    ns_adapter::install_for_testing(engine().engine(), log.get());
  }
  void TearDown() override {
    ns_adapter::reset_for_testing();
    engine().reset();
  }

  // A new plan; the records start again.
  void plan(std::vector<Route> routes) {
    engine().reset();
    engine().set_plan(std::move(routes));
  }
  engine_double::Records records() const { return engine().records(); }
  int service(nsapi_host::Exchange &ex, pblock *pb = nullptr) {
    return service_exit(pb, ex.sn(), ex.rq());
  }
  int auth(nsapi_host::Exchange &ex, pblock *pb = nullptr) {
    return auth_exit(pb, ex.sn(), ex.rq());
  }
  // The only service visit so far.
  engine_double::Visit served() const {
    const auto visits = records().services;
    if (visits.size() != 1) throw std::runtime_error("not exactly one service visit");
    return visits.front();
  }
  engine_double::Visit protected_visit() const {
    const auto visits = records().protects;
    if (visits.size() != 1) throw std::runtime_error("not exactly one protect visit");
    return visits.front();
  }

  nsapi_host::ConfigScope config{{.port = 8080, .server_hostname = "www.example.com"}};
  nsapi_host::LogCapture error_log;
  nstest::CaptureLogger log;
};

}  // namespace adapter_test

#endif  // NS_PLUGIN_ADAPTER_TEST_SUPPORT_H
