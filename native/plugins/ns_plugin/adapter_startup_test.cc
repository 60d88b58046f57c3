/*
 * Tests the adapter's start-up and shutdown through the host entry points init_exit, auth_exit,
 * service_exit and term_exit, against a scripted engine. The fixture links that engine into the
 * bootstrap layout as its common-services library, so init_exit reaches it through get_kel_init.
 * The adapter, the pending restart hooks and the engine are reset both before and after each test.
 * Tests check the init record the engine received, the host's error log, the Init directive's
 * "error" parameter, and whether later requests reach the engine at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapter_test_support.h"
#include "bootstrap_setup.h"
#include "host_dispatch.h"

namespace {

using namespace adapter_test;
using nsapi_host::LogRecord;

// Every failed start-up sets this text as the directive's "error" parameter and logs it as the
// last failure record.
constexpr const char *kInitError = "Maredo Quillon Initialization Error occurred.";

// The working directory for the scope (start-up reads "mime.types" there).
class WorkingDirectory {
 public:
  // The old directory is captured before the change, so the destructor can put it back even when a
  // check inside the scope fails.
  explicit WorkingDirectory(const std::string &dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

class AdapterStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_adapter::reset_for_testing();
    // Running leftover hooks here means pending_restart_hooks counts only hooks this test
    // registered.
    nsapi_host::run_restart_hooks();
    engine().reset();
    // The scripted engine is the common-services library of the layout.
    std::filesystem::create_symlink(SCRIPTED_ENGINE_PATH, setup_.dir() / "libs/scripted.so");
    setup_.settings()["kel.commonserv.lib"] = "scripted.so";
  }
  void TearDown() override {
    ns_adapter::reset_for_testing();
    nsapi_host::run_restart_hooks();
    engine().reset();
  }

  // init_exit with the Init directive's "bootstrap.properties" (none when
  // nullopt); the block stays for the checks.
  int init(std::optional<std::string> path) {
    nsapi_host::ParamList list{{"fn", "init_exit"}};
    if (path) list.emplace_back("bootstrap.properties", *path);
    // The block is kept in a member so init_param can read what init_exit wrote into it after
    // init_exit returns.
    init_pb_ = params(list);
    return init_exit(init_pb_.get(), nullptr, nullptr);
  }
  const char *init_param(const char *name) const {
    return __nsapi30_table->f_pblock_findval(name, init_pb_.get());
  }
  // A request through both entry points; their results.
  std::pair<int, int> request_results() {
    auto ex = request("GET /app HTTP/1.0\r\n\r\n");
    // A braced initializer evaluates left to right, so auth_exit always runs before service_exit,
    // as the host would call them.
    return {auth_exit(nullptr, ex->sn(), ex->rq()), service_exit(nullptr, ex->sn(), ex->rq())};
  }

  // The port, hostname and version are what the init record's defaults are checked against.
  nsapi_host::ConfigScope config_{{.port = 8080, .server_hostname = "www.example.com",
                                   .version = "TestServer/4.1"}};
  nsapi_host::LogCapture error_log_;
  doubles::BootstrapSetup setup_;
  nsapi_host::PblockPtr init_pb_;
};

TEST_F(AdapterStartup, BootstrapFileFromTheInitDirectiveOrTheDefault) {
  auto with = params({{"bootstrap.properties", "/etc/b.properties"}});
  auto without = params({{"fn", "init_exit"}});
  EXPECT_STREQ(ns_get_bootstrap_properties(with.get()), "/etc/b.properties");
  EXPECT_STREQ(ns_get_bootstrap_properties(without.get()), "bootstrap.properties");
  EXPECT_STREQ(ns_get_bootstrap_properties(nullptr), "bootstrap.properties");
}

TEST_F(AdapterStartup, ReadyEngineWithInitRecordAndTables) {
  // "htm,html" must come out as two pairs in the record. The file is found only because the
  // working directory is "www" while init runs.
  setup_.dir().write("www/mime.types", "type=text/html exts=htm,html\ntype=image/png exts=png\n");
  nsapi_host::ConfigScope with_objects({
      .port = 8080,
      .server_hostname = "www.example.com",
      .version = "TestServer/4.1",
      .objset = nsapi_host::ObjectSet::with_default_object(
          {{nsapi_host::Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/d"}, {"dir", "/srv/d"}}},
           {nsapi_host::Phase::kService, {{"fn", "service_exit"}, {"root", "/srv/www"}}}})});
  const std::string path = setup_.write();
  int rc = 0;
  {
    WorkingDirectory cwd(setup_.dir() / "www");
    rc = init(path);
  }
  ASSERT_EQ(rc, REQ_PROCEED);
  EXPECT_EQ(init_param("error"), nullptr);
  // Start-up registers exactly one restart hook; running it later is how the host's stop is
  // simulated.
  EXPECT_EQ(nsapi_host::pending_restart_hooks(), 1u);
  EXPECT_TRUE(error_log_.records().empty());

  const auto inits = engine().records().inits;
  ASSERT_EQ(inits.size(), 1u);
  const auto &init_record = inits[0];
  EXPECT_EQ(init_record.kind, 8);
  EXPECT_EQ(init_record.version, 1);
  EXPECT_EQ(init_record.reserved1, -1);
  EXPECT_EQ(init_record.reserved2, -1);
  EXPECT_EQ(init_record.flag1, 1);
  EXPECT_EQ(init_record.boot_props, path);
  EXPECT_EQ(init_record.default_port, 8080);
  EXPECT_EQ(init_record.default_server_name, "www.example.com");
  EXPECT_EQ(init_record.default_server_software, "TestServer/4.1");
  EXPECT_TRUE(init_record.has_logger);
  EXPECT_EQ(init_record.mime_valid, 1);
  EXPECT_EQ(init_record.mime, (std::vector<std::pair<std::string, std::string>>{
                                  {"htm", "text/html"}, {"html", "text/html"}, {"png", "image/png"}}));
  // As in a real server, Init sees no object set (Vstd_os is null): the
  // alias table waits for the first request (below).
  EXPECT_EQ(init_record.alias_valid, 0);
  EXPECT_TRUE(init_record.alias.empty());
  // The record outlives the Init directive: the engine may keep it.
  init_pb_.reset();
  EXPECT_EQ(p_init_data->boot_props, path);

  SCOPED_TRACE("requests reach the engine; the default server name is the host's");
  engine().set_plan({{.uri = "/app", .is_protected = 0}});
  EXPECT_EQ(request_results(), std::make_pair(REQ_PROCEED, REQ_PROCEED));
  // The request carries no Host header, so the engine gets the configured server name.
  EXPECT_EQ(engine().records().servlet_queries.at(0).host, "www.example.com");

  SCOPED_TRACE("the host stops: term_exit destroys the engine and detaches the logger");
  EXPECT_EQ(nsapi_host::run_restart_hooks(), 1u);
  EXPECT_EQ(engine().records().destroys, 1);
  EXPECT_TRUE(engine().records().destroy_got_engine);
  EXPECT_EQ(ns_adapter::adapter_logger(), nullptr);
  // After the engine is destroyed, both entry points refuse requests without error-log lines.
  EXPECT_EQ(request_results(), std::make_pair(REQ_ABORTED, REQ_ABORTED));
  EXPECT_TRUE(error_log_.records().empty());
}

TEST_F(AdapterStartup, FailedStartUpRefusesEveryRequest) {
  struct Row {
    const char *name;
    std::function<std::optional<std::string>()> arrange;
    std::string reason;  // an Error line that reaches the host's log
  };
  const std::string missing = setup_.dir() / "absent.properties";
  const Row rows[] = {
      {"bootstrap file missing", [&] { return missing; },
       "Failed to load bootstrap properties file: " + missing},
      {"default bootstrap file missing in the working directory",
       [] { return std::nullopt; },
       "Failed to load bootstrap properties file: bootstrap.properties"},
      {"invalid bootstrap",
       [&] {
         setup_.settings().erase("kel.adminqueue");
         return setup_.write();
       },
       "Failed to validate bootstrap properties file: " + (setup_.dir() / "bootstrap.properties")},
      {"kel_init fails",
       [&] {
         setup_.settings()["kel.adminqueue"] = "admin";
         engine().set_init(1, false);
         return setup_.write();
       },
       ""},
      {"kel_init gives no engine object",
       [&] {
         engine().set_init(0, false);
         return setup_.write();
       },
       "kel_init() returned no usable engine object"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ns_adapter::reset_for_testing();
    error_log_.clear();
    int rc = 0;
    {
      WorkingDirectory cwd(setup_.dir().mkdir("cwd"));
      rc = init(row.arrange());
    }
    EXPECT_EQ(rc, REQ_ABORTED);
    EXPECT_STREQ(init_param("error"), kInitError);
    const auto records = error_log_.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), (LogRecord{LOG_FAILURE, "[plx error]", kInitError}));
    if (!row.reason.empty()) {
      EXPECT_TRUE(error_log_.contains(row.reason));
    }

    // The count is taken before the request. An unchanged count shows the refusal happens in the
    // adapter, not in the engine.
    const long long asked = engine().requests_seen();
    EXPECT_EQ(request_results(), std::make_pair(REQ_ABORTED, REQ_ABORTED));
    EXPECT_EQ(engine().requests_seen(), asked);
    engine().reset();
  }
}

TEST_F(AdapterStartup, AliasTableWaitsForTheFirstRequestWithAnObjectSet) {
  nsapi_host::ConfigScope with_objects({
      .port = 8080,
      .server_hostname = "www.example.com",
      .objset = nsapi_host::ObjectSet::with_default_object(
          {{nsapi_host::Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/d"}, {"dir", "/srv/d"}}},
           {nsapi_host::Phase::kService, {{"fn", "service_exit"}, {"root", "/srv/www"}}}})});
  // As in a real server, the host gives Init no object set (Vstd_os null).
  ASSERT_EQ(init(setup_.write()), REQ_PROCEED);
  // With no object set at Init, the record is marked invalid and the shared table is still null.
  EXPECT_EQ(engine().records().inits.at(0).alias_valid, 0);
  EXPECT_EQ(p_init_data->alias_data.table, nullptr);

  // The first requests come at once; the table is built once, before any
  // of them reaches the engine.
  engine().set_plan({{.uri = "/app", .is_protected = 0}});
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Four threads race to be first. All must be served, and the table must end up with one entry
    // per translation.
    threads.emplace_back([&] {
      if (request_results() == std::make_pair(REQ_PROCEED, REQ_PROCEED)) ++served;
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(served.load(), 4);
  const kel_trans_data &alias = p_init_data->alias_data;
  ASSERT_EQ(alias.valid, 1);
  ASSERT_NE(alias.table, nullptr);
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < alias.table->count; ++i)
    entries.emplace_back(alias.table->keys[i], alias.table->values[i]);
  // The pfx2dir directive gives "/d" → "/srv/d", and the service root gives "/" → "/srv/www", in
  // the object set's order.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"/d", "/srv/d"},
                                                                       {"/", "/srv/www"}}));
}

TEST_F(AdapterStartup, TermExitWithoutEngineDoesNothing) {
  nstest::CaptureLogger logger;
  ns_adapter::install_for_testing(nullptr, logger.get());
  term_exit(nullptr);
  // With no engine, term_exit leaves the logger installed, logs nothing and destroys nothing.
  EXPECT_EQ(ns_adapter::adapter_logger(), logger.get());
  EXPECT_TRUE(logger.lines().empty());
  EXPECT_EQ(engine().records().destroys, 0);
}

TEST_F(AdapterStartup, TermExitWithEngine) {
  nstest::CaptureLogger logger;
  ns_adapter::install_for_testing(engine().engine(), logger.get());
  engine().set_destroy(6, false);
  term_exit(nullptr);
  // The "6" is the return code the engine was scripted to give from destroy.
  EXPECT_EQ(logger.texts(), (std::vector<std::string>{"In Adapter Terminate\n", "kel_destroy()\n",
                                                      "kel_destroy return code = 6\n"}));
  EXPECT_EQ(engine().records().destroys, 1);
  EXPECT_EQ(ns_adapter::adapter_logger(), nullptr);
}

TEST_F(AdapterStartup, NothingReachesTheEngineAfterTermExit) {
  // Whether or not the engine clears its pointer, the object is gone.
  for (const bool clears : {false, true}) {
    SCOPED_TRACE(clears);
    ns_adapter::install_for_testing(engine().engine(), nullptr);
    engine().set_destroy(0, clears);
    engine().set_plan({{.uri = "*", .is_protected = 1}});
    term_exit(nullptr);
    EXPECT_EQ(request_results(), std::make_pair(REQ_ABORTED, REQ_ABORTED));
    EXPECT_EQ(engine().requests_seen(), 0);
    term_exit(nullptr);
    EXPECT_EQ(engine().records().destroys, 1);
    engine().reset();
  }
}

TEST_F(AdapterStartup, NoStartUpThread) {
  nsapi_host::Override no_threads(__nsapi30_table->f_systhread_start,
                                  +[](int, int, void (*)(void *), void *) -> SYS_THREAD {
                                    return nullptr;
                                  });
  // With no thread, kel_init never runs, so no init record exists and start-up fails with the
  // usual error.
  EXPECT_EQ(init(setup_.write()), REQ_ABORTED);
  EXPECT_STREQ(init_param("error"), kInitError);
  EXPECT_EQ(error_log_.records().back(), (LogRecord{LOG_FAILURE, "[plx error]", kInitError}));
  EXPECT_TRUE(engine().records().inits.empty());
}

TEST_F(AdapterStartup, WithoutAHostEverythingRefusesWork) {
  // The host's pointer is null for the test: no table to call through.
  struct NoTable {
    // The destructor restores the table even if a check fails, so later tests still have a host.
    nsapi_dispatch_t *saved = std::exchange(__nsapi30_table, nullptr);
    ~NoTable() { __nsapi30_table = saved; }
  } no_table;
  testing::internal::CaptureStderr();
  EXPECT_EQ(init(setup_.write()), REQ_ABORTED);
  const std::string err = testing::internal::GetCapturedStderr();
  // With no host log to write to, the message goes to stderr, and no restart hook is registered.
  EXPECT_NE(err.find("no web-server host table \"__nsapi30_table\""), std::string::npos) << err;
  EXPECT_EQ(nsapi_host::pending_restart_hooks(), 0u);

  // The engine is installed directly, so these refusals come from each entry point's own check of
  // the table, not from a failed start-up.
  ns_adapter::install_for_testing(engine().engine(), nullptr);
  engine().set_plan({{.uri = "*", .is_protected = 1}});
  auto ex = request("GET /app HTTP/1.0\r\n\r\n");
  EXPECT_EQ(service_exit(nullptr, ex->sn(), ex->rq()), REQ_ABORTED);
  EXPECT_EQ(auth_exit(nullptr, ex->sn(), ex->rq()), REQ_ABORTED);
  EXPECT_EQ(printpblocks(nullptr, ex->sn(), ex->rq()), REQ_ABORTED);
  EXPECT_EQ(engine().requests_seen(), 0);
}

}  // namespace
