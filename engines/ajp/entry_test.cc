// The built library as the plug-in sees it: loaded by path, kel_init and
// the engine object, the maintenance thread, and the transport entry that
// start-up validation calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "capture_logger.h"
#include "kel_records.h"
#include "loadlib.h"
#include "test_support.h"

namespace {

using ajptest::Answer;
using ajptest::Exchange;
using ajptest::FakeBackend;
using nstest::CaptureLogger;

// Loads the built library by path. `RTLD_NOW` makes an unresolved symbol fail at load time, and
// that failure is thrown with the `dlerror` text. An entry point that is missing leaves its
// pointer null, which the first test checks.
class Library {
 public:
  Library() : handle_(dlopen(AJP_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    init = reinterpret_cast<kel_init_fn>(dlsym(handle_, "kel_init"));
    create = reinterpret_cast<sei_create_se_interface_fn>(dlsym(handle_, "sei_create_se_interface"));
  }
  // Unloading ends the library, so every engine and interface object must be destroyed before the
  // Library goes.
  ~Library() { dlclose(handle_); }
  kel_init_fn init = nullptr;
  sei_create_se_interface_fn create = nullptr;

 private:
  void *handle_;
};

// The refresh interval of 1 s sets the maintenance round that the recovery test times.
std::string Bootstrap(int port, const std::string &extra = "") {
  return "kel.adminqueue=q\nkel.srvgrp.q.type=FASTLINK\nkel.srvgrp.q.mount=/app\n"
         "kel.srvgrp.q.secret=s\nkel.refresh.interval=1\nkel.srvgrp.q.clone1.type=remote\n"
         "kel.srvgrp.q.clone1.host=127.0.0.1\nkel.srvgrp.q.clone1.port=" +
         std::to_string(port) + "\n" + extra;
}

TEST(Entry, OnlyTheTwoEntryPointsAreNeeded) {
  Library library;
  EXPECT_NE(library.init, nullptr);
  EXPECT_NE(library.create, nullptr);
}

TEST(Entry, StartUpFaults) {
  Library library;
  ajptest::Props props(Bootstrap(1, "kel.srvgrp.q.pool_max=0\nkel.srvgrp.q.retries=x\n"));
  CaptureLogger log;
  kel_init_data init{};
  init.boot_props = const_cast<char *>(props.path().c_str());
  init.logger = log.get();
  kel_conn_data *engine = nullptr;
  // Kind 7 is refused with 2 before the properties are read.
  EXPECT_EQ(library.init(&engine, &init, 7), 2);
  EXPECT_TRUE(log.contains("ajp engine: unknown adapter kind 7\n"));
  // With the NSAPI kind, both bad values are logged and counted, the result is 1, and the output
  // pointer stays null.
  EXPECT_EQ(library.init(&engine, &init, KEL_NSAPI_KIND), 1);
  EXPECT_EQ(engine, nullptr);
  EXPECT_TRUE(log.contains("ajp engine: [kel.srvgrp.q.pool_max] = 0 is outside 1..4096\n"));
  EXPECT_TRUE(log.contains("ajp engine: [kel.srvgrp.q.retries] = [x] is not an integer\n"));
  EXPECT_TRUE(log.contains("ajp engine: 2 problems in the configuration\n"));
}

TEST(Entry, ServesRecoversAndStops) {
  Library library;
  std::optional<FakeBackend> backend;
  backend.emplace([](Exchange &e) { Answer(e, "up"); });
  const int port = backend->port();
  ajptest::Props props(Bootstrap(port));
  CaptureLogger log;
  kel_init_data init{};
  init.boot_props = const_cast<char *>(props.path().c_str());
  init.logger = log.get();
  kel_conn_data *engine = nullptr;
  ASSERT_EQ(library.init(&engine, &init, KEL_NSAPI_KIND), 0);
  ASSERT_NE(engine, nullptr);

  int claimed = -1;
  // Only the URI decides; the host and port are passed but not used.
  ASSERT_EQ(engine->kel_is_servlet_uri(engine, &claimed, "/app/x", "localhost", 8080), 0);
  EXPECT_EQ(claimed, 1);
  ASSERT_EQ(engine->kel_is_servlet_uri(engine, &claimed, "/other", "localhost", 8080), 0);
  EXPECT_EQ(claimed, 0);
  int is_protected = -1;
  kel_protect_query query{const_cast<char *>("/app/x"), nullptr, nullptr, 0};
  ASSERT_EQ(engine->kel_is_request_protected(engine, &is_protected, &query), 0);
  EXPECT_EQ(is_protected, 0);

  ajptest::Request first("GET", "/app/x");
  ASSERT_EQ(engine->kel_service(engine, first.stub()), 0);
  EXPECT_EQ(first.body, "up");

  // Destroying the backend closes its port, so the next request finds no clone in service.
  backend.reset();  // stopped: the port refuses
  ajptest::Request down("GET", "/app/x");
  ASSERT_EQ(engine->kel_service(engine, down.stub()), 0);
  EXPECT_EQ(down.status, 503);

  // Back within one refresh interval (1 s) of the port answering.
  backend.emplace([](Exchange &e) { Answer(e, "again"); }, port);
  const auto restarted = std::chrono::steady_clock::now();
  std::string body;
  // Polls every 50 ms for up to 10 s. Only the engine's maintenance thread can bring the clone
  // back, because a failed clone is not tried with requests.
  while (body != "again" &&
         std::chrono::steady_clock::now() - restarted < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ajptest::Request probe("GET", "/app/x");
    engine->kel_service(engine, probe.stub());
    body = probe.body;
  }
  EXPECT_EQ(body, "again");
  const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - restarted);
  // Records the measured time in the test's output next to the pass or fail result.
  RecordProperty("back_in_rotation_ms", static_cast<int>(back.count()));
  // One maintenance round (1 s) after the port answers, with room for a
  // loaded machine.
  EXPECT_LE(back.count(), 4000);
  EXPECT_GE(backend->cpings(), 1);

  // `kel_destroy` stops the maintenance thread and clears the caller's pointer.
  EXPECT_EQ(engine->kel_destroy(&engine), 0);
  EXPECT_EQ(engine, nullptr);
}

TEST(Entry, TheTransportEntryVerifiesAQueue) {
  Library library;
  FakeBackend backend([](Exchange &e) { Answer(e, "x"); });
  // Queue "bad" has a clone with a type but no host or port, which makes exactly one configuration
  // problem.
  ajptest::Props props(Bootstrap(backend.port(), "kel.srvgrp=bad\nkel.srvgrp.bad.type=FASTLINK\n"
                                                 "kel.srvgrp.bad.clone1.type=remote\n"));
  CaptureLogger log;
  sei_interface *object = nullptr;
  ASSERT_EQ(library.create(&object, props.get(), log.get()), 0);
  // Verifying "q" sends exactly one CPING to its single clone and logs that it answers.
  EXPECT_EQ(object->sei_verify_interface_configuration(object, "q", props.get(), log.get()), 0);
  EXPECT_TRUE(log.contains("ajp engine: queue q clone1 (127.0.0.1:" +
                           std::to_string(backend.port()) + ") answers CPING\n"));
  EXPECT_EQ(backend.cpings(), 1);
  EXPECT_EQ(object->sei_verify_interface_configuration(object, "bad", props.get(), log.get()), 1);
  EXPECT_TRUE(log.contains("ajp engine: queue bad: 1 problems in the configuration\n"));
  EXPECT_EQ(object->sei_destroy(&object, log.get()), 0);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
