// The status page served by the engine: its counters after real exchanges
// with scripted backends, its three forms, and the actions with their nonce
// and the queues file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <map>

#include "activation_store.h"
#include "capture_logger.h"
#include "engine.h"
#include "test_support.h"

namespace ajp {
namespace {

using ajptest::Exchange;
using ajptest::FakeBackend;
using ajptest::Pairs;
using ajptest::Request;
using nstest::CaptureLogger;
using nstest::LogLine;

// Builds a bootstrap with one queue "q" mounted at /app, JSESSIONID affinity and the status page
// at /ajp-status. CloneLines appends one loopback clone per port, numbered from 1.
std::string Bootstrap(const std::vector<int> &ports) {
  std::string text =
      "kel.adminqueue=q\nkel.srvgrp.q.type=FASTLINK\nkel.srvgrp.q.mount=/app\n"
      "kel.srvgrp.q.affinityidname=JSESSIONID\nkel.status.uri=/ajp-status\n"
      "kel.srvgrp.q.clonescount=" +
      std::to_string(ports.size()) + "\n";
  return text + ajptest::CloneLines(ports);
}

std::string ReadFile(const std::string &path) {
  // If the file was never written, the stream yields nothing and this returns an empty string. The
  // tests use that to show an action saved nothing.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class StatusServiceTest : public ::testing::Test {
 protected:
  // The engine as kel_init makes it: activations saved in the queues file
  // applied over the bootstrap's.
  void Start(const std::vector<int> &ports) {
    // Saved activations are applied to the config before the Engine is built, so a second Start
    // after engine_.reset() picks up what the first engine wrote.
    ajptest::Props props(Bootstrap(ports));
    std::optional<Config> config = ReadConfig(props.get(), nullptr);
    ASSERT_TRUE(config.has_value());
    ApplySavedActivations(queues_file_, *config, nullptr);
    engine_ = std::make_unique<Engine>(std::move(*config), log_.get(), queues_file_);
  }
  void Get(const std::string &uri, Pairs headers = {}) {
    Request request("GET", uri, std::move(headers));
    ASSERT_EQ(engine_->Service(request.stub()), 0);
    ASSERT_EQ(request.status, 200);
  }
  std::map<std::string, std::string> Status() {
    std::map<std::string, std::string> values;
    std::istringstream in(engine_->Status());
    for (std::string line; std::getline(in, line);) {
      // Each line is split at its first '=', so a value that itself contains '=' is kept whole.
      values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return values;
  }
  // A form posted to the status page.
  std::unique_ptr<Request> Post(const std::string &form, Pairs headers = {}) {
    // The Request sets content_length from the form's size, so no Content-Length header is added
    // here. EXPECT rather than ASSERT is used because this helper returns a value.
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    auto request = std::make_unique<Request>("POST", "/ajp-status", std::move(headers), form);
    EXPECT_EQ(engine_->Service(request->stub()), 0);
    return request;
  }
  std::string Form(const std::string &action, const std::string &clone = "1") {
    // The nonce comes from the running engine, so a form built here passes Act's nonce check.
    return "nonce=" + engine_->nonce() + "&queue=q&clone=" + clone + "&action=" + action;
  }

  nstest::TempDir dir_;
  // dir_ is declared first, so it exists before this path is built from it.
  const std::string queues_file_ = dir_ / "queues.properties";
  CaptureLogger log_;
  std::unique_ptr<Engine> engine_;
};

// The backend reads any body and answers 5 bytes, with a 404 for /app/missing. The four requests
// give 3 2xx and 1 4xx, 10 bytes in from the POST body, and 20 bytes out (4 × 5). One cookie
// request counts as a sticky hit. Since the requests run one after another, busy_max is 1 and a
// single connection is reused, ending open and idle.
TEST_F(StatusServiceTest, CountersFollowTheExchanges) {
  FakeBackend backend([](Exchange &exchange) {
    const std::string body = exchange.ReadBody();
    const int status = exchange.request.uri == "/app/missing" ? 404 : 200;
    exchange.Headers(status, "", {{"Content-Length", "5"}});
    exchange.Chunk("hello");
    exchange.End();
  });
  Start({backend.port()});
  Get("/app/a");
  Get("/app/b", {{"Cookie", "JSESSIONID=ABC.0001"}});
  Request missing("GET", "/app/missing");
  ASSERT_EQ(engine_->Service(missing.stub()), 0);
  Request post("POST", "/app/form", {{"Content-Length", "10"}}, "0123456789");
  ASSERT_EQ(engine_->Service(post.stub()), 0);

  const auto status = Status();
  for (const auto &[key, value] : std::vector<std::pair<std::string, std::string>>{
           {"queue.q.clone1.state", "ok"},
           {"queue.q.clone1.activation", "active"},
           {"queue.q.clone1.host", "127.0.0.1"},
           {"queue.q.clone1.port", std::to_string(backend.port())},
           {"queue.q.clone1.weight", "10"},
           {"queue.q.clone1.requests", "4"},
           {"queue.q.clone1.sticky.hits", "1"},
           {"queue.q.clone1.sticky.misses", "0"},
           {"queue.q.clone1.status.2xx", "3"},
           {"queue.q.clone1.status.4xx", "1"},
           {"queue.q.clone1.bytes.in", "10"},
           {"queue.q.clone1.bytes.out", "20"},
           {"queue.q.clone1.busy", "0"},
           {"queue.q.clone1.busy_max", "1"},
           {"queue.q.clone1.open", "1"},
           {"queue.q.clone1.idle", "1"},
           {"queue.q.clone1.acquire_waits", "0"},
           {"queue.q.clone1.last_error", ""},
           {"queue.q.clone1.last_error_ago_s", "-1"},
           {"queue.q.clone1.cping_us", "-1"},
           {"nonce", engine_->nonce()},
       }) {
    EXPECT_EQ(status.at(key), value) << key;
  }
  EXPECT_GE(std::stoll(status.at("queue.q.clone1.latency.p50_us")), 50);
  EXPECT_GE(std::stoll(status.at("queue.q.clone1.latency.p99_us")),
            std::stoll(status.at("queue.q.clone1.latency.p50_us")));
}

TEST_F(StatusServiceTest, AFailedCloneShowsItsLastErrorAndMissedSessions) {
  FakeBackend backend([](Exchange &e) { ajptest::Answer(e, "ok"); });
  // The script does nothing and the backend is stopped right after its port is read, so connecting
  // to clone 2 is refused.
  FakeBackend gone([](Exchange &) {});
  const int dead = gone.port();
  gone.Stop();
  Start({backend.port(), dead});
  // Clone 2's session: its clone refuses, the request goes to clone 1.
  Get("/app/x", {{"Cookie", "JSESSIONID=S.0002"}});
  // The sticky hit is counted on clone 2 even though its connect failed. The failover then moves
  // the request to clone 1, which serves it.
  const auto status = Status();
  EXPECT_EQ(status.at("queue.q.clone2.state"), "failed");
  EXPECT_EQ(status.at("queue.q.clone2.last_error"), "connect");
  EXPECT_EQ(status.at("queue.q.clone2.last_error_ago_s"), "0");
  EXPECT_EQ(status.at("queue.q.clone2.errors.connect"), "1");
  EXPECT_EQ(status.at("queue.q.clone2.sticky.hits"), "1");
  EXPECT_EQ(status.at("queue.q.clone2.failovers"), "1");
  EXPECT_EQ(status.at("queue.q.clone1.requests"), "1");
  // Now the session's clone is known to be out: a miss.
  Get("/app/x", {{"Cookie", "JSESSIONID=S.0002"}});
  EXPECT_EQ(Status().at("queue.q.clone2.sticky.misses"), "1");
}

TEST_F(StatusServiceTest, ThreeFormsByQueryOrAccept) {
  FakeBackend backend([](Exchange &e) { ajptest::Answer(e, "ok"); });
  Start({backend.port()});
  struct Case {
    std::string uri;
    Pairs headers;
    std::string type, begins;
  };
  const Case cases[] = {
      {"/ajp-status", {}, "text/plain", "queue.q.clone1.route=0001\n"},
      {"/ajp-status", {{"Accept", "*/*"}}, "text/plain", "queue.q.clone1.route=0001\n"},
      {"/ajp-status", {{"Accept", "text/html,*/*;q=0.8"}}, "text/html; charset=utf-8",
       "<!DOCTYPE html>"},
      {"/ajp-status", {{"Accept", "application/json"}}, "application/json", "{\"uri\":"},
      {"/ajp-status?format=json", {{"Accept", "text/html"}}, "application/json", "{\"uri\":"},
      {"/ajp-status?format=html", {}, "text/html; charset=utf-8", "<!DOCTYPE html>"},
      {"/ajp-status?format=txt", {{"Accept", "text/html"}}, "text/plain", "queue."},
  };
  for (const Case &c : cases) {
    Request request("GET", c.uri, c.headers);
    ASSERT_EQ(engine_->Service(request.stub()), 0);
    EXPECT_EQ(request.status, 200) << c.uri;
    EXPECT_EQ(request.Header("Content-Type"), c.type) << c.uri;
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size())) << c.uri;
    EXPECT_EQ(request.Header("Cache-Control"), "no-store") << c.uri;
    // rfind with position 0 only tests whether the body begins with the expected prefix.
    EXPECT_EQ(request.body.rfind(c.begins, 0), 0U) << c.uri << "\n" << request.body;
  }
  Request head("HEAD", "/ajp-status");
  ASSERT_EQ(engine_->Service(head.stub()), 0);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// Each rejected form must leave clone 1 active and leave the queues file unwritten. This covers a
// missing or wrong nonce, an unknown action, an unknown queue, and an unknown or zero-padded clone
// number.
TEST_F(StatusServiceTest, ActionsNeedTheNonceAndKnownNames) {
  FakeBackend backend([](Exchange &e) { ajptest::Answer(e, "ok"); });
  Start({backend.port()});
  struct Case {
    std::string form;
    int status;
    std::string answer;
  };
  const std::string nonce = engine_->nonce();
  const Case cases[] = {
      {"queue=q&clone=1&action=stop", 403,
       "the nonce does not match this page's: load the status page again\n"},
      {"nonce=00&queue=q&clone=1&action=stop", 403,
       "the nonce does not match this page's: load the status page again\n"},
      {"nonce=" + nonce + "&queue=q&clone=1&action=drain", 400,
       "unknown action \"drain\": activate, disable, stop or reset\n"},
      {"nonce=" + nonce + "&queue=x&clone=1&action=stop", 400, "no queue \"x\"\n"},
      {"nonce=" + nonce + "&queue=q&clone=2&action=stop", 400, "queue q has no clone \"2\"\n"},
      {"nonce=" + nonce + "&queue=q&clone=01&action=stop", 400, "queue q has no clone \"01\"\n"},
  };
  for (const Case &c : cases) {
    const auto request = Post(c.form);
    EXPECT_EQ(request->status, c.status) << c.form;
    EXPECT_EQ(request->body, c.answer) << c.form;
  }
  EXPECT_EQ(Status().at("queue.q.clone1.activation"), "active");
  EXPECT_EQ(ReadFile(queues_file_), "");

  Request put("PUT", "/ajp-status", {{"Content-Length", "0"}});
  ASSERT_EQ(engine_->Service(put.stub()), 0);
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.Header("Allow"), "GET, HEAD, POST");

  // The padding pushes the body past 4096 bytes, so the form is refused before the nonce is looked
  // at.
  const auto large = Post(Form("stop") + "&pad=" + std::string(5000, 'x'));
  EXPECT_EQ(large->status, 413);

  Request stranger("POST", "/ajp-status", {}, Form("stop"));
  // Only the address changes. A form that is otherwise valid is refused with 403 and the
  // activation stays active.
  stranger.common().remote_addr = const_cast<char *>("10.0.0.1");
  ASSERT_EQ(engine_->Service(stranger.stub()), 0);
  EXPECT_EQ(stranger.status, 403);
  EXPECT_EQ(Status().at("queue.q.clone1.activation"), "active");
}

TEST_F(StatusServiceTest, DisableStopAndActivateAreSavedAndSurviveARestart) {
  FakeBackend one([](Exchange &e) { ajptest::Answer(e, "one"); });
  FakeBackend two([](Exchange &e) { ajptest::Answer(e, "two"); });
  Start({one.port(), two.port()});

  const auto disabled = Post(Form("disable", "2"));
  EXPECT_EQ(disabled->status, 200);
  EXPECT_EQ(disabled->body, "queue q clone2: disabled\n");
  // Both clones are written, the unchanged one included.
  EXPECT_EQ(ReadFile(queues_file_),
            "kel.srvgrp.q.clone1.activation=active\nkel.srvgrp.q.clone2.activation=disabled\n");
  EXPECT_EQ(Status().at("queue.q.clone2.state"), "disabled");
  // Disabled: only its own sessions.
  Get("/app/x");
  Get("/app/x");
  Get("/app/x", {{"Cookie", "JSESSIONID=S.0002"}});
  EXPECT_EQ(one.requests(), 2);
  EXPECT_EQ(two.requests(), 1);

  // A browser's post goes back to the page.
  const auto stopped = Post(Form("stop", "2"), {{"Accept", "text/html,*/*"}});
  EXPECT_EQ(stopped->status, 303);
  EXPECT_EQ(stopped->Header("Location"), "/ajp-status");
  // A stopped clone refuses even its own sessions, so backend two's count stays at 1.
  Get("/app/x", {{"Cookie", "JSESSIONID=S.0002"}});
  EXPECT_EQ(two.requests(), 1);
  EXPECT_EQ(log_.at(KEL_LOG_INFORM),
            (std::vector<LogLine>{
                {KEL_LOG_INFORM,
                 "ajp engine: queue q clone2 is now disabled, set from the status page "
                 "(127.0.0.1)\n"},
                {KEL_LOG_INFORM,
                 "ajp engine: queue q clone2 is now stopped, set from the status page "
                 "(127.0.0.1)\n"}}));

  // The next start reads the file.
  engine_.reset();
  Start({one.port(), two.port()});
  EXPECT_EQ(Status().at("queue.q.clone2.activation"), "stopped");
  EXPECT_EQ(Status().at("queue.q.clone2.state"), "stopped");
  Get("/app/x", {{"Cookie", "JSESSIONID=S.0002"}});
  EXPECT_EQ(two.requests(), 1);

  // After activation, clone 2 takes cookieless traffic again: one of the next two requests reaches
  // it, raising its count from 1 to 2.
  EXPECT_EQ(Post(Form("activate", "2"))->body, "queue q clone2: active\n");
  Get("/app/x");
  Get("/app/x");
  EXPECT_EQ(two.requests(), 2);
  EXPECT_EQ(ReadFile(queues_file_),
            "kel.srvgrp.q.clone1.activation=active\nkel.srvgrp.q.clone2.activation=active\n");
}

TEST_F(StatusServiceTest, ResetStartsTheCountersAgain) {
  FakeBackend backend([](Exchange &e) { ajptest::Answer(e, "ok"); });
  Start({backend.port()});
  Get("/app/x");
  Get("/app/x");
  EXPECT_EQ(Post(Form("reset"))->body, "queue q clone1: counters reset\n");
  const auto status = Status();
  EXPECT_EQ(status.at("queue.q.clone1.requests"), "0");
  EXPECT_EQ(status.at("queue.q.clone1.status.2xx"), "0");
  EXPECT_EQ(status.at("queue.q.clone1.bytes.out"), "0");
  EXPECT_EQ(status.at("queue.q.clone1.latency.p50_us"), "-1");
  // Reset clears counters but not the pool, so the open connection remains. The latency
  // percentiles report -1 once they are empty.
  EXPECT_EQ(status.at("queue.q.clone1.open"), "1");  // connections are no counters
  EXPECT_EQ(ReadFile(queues_file_), "");             // nothing to keep
}

TEST_F(StatusServiceTest, AnActivationThatCannotBeSavedSaysSo) {
  FakeBackend backend([](Exchange &e) { ajptest::Answer(e, "ok"); });
  ajptest::Props props(Bootstrap({backend.port()}));
  std::optional<Config> config = ReadConfig(props.get(), nullptr);
  ASSERT_TRUE(config.has_value());
  // The engine is built without Start so that its queues file sits in a folder that does not
  // exist. The error names a ".partial" file, which is the one the save tries to create.
  const std::string file = dir_ / "no-such-folder/queues.properties";
  engine_ = std::make_unique<Engine>(std::move(*config), log_.get(), file);
  const auto request = Post(Form("stop"));
  EXPECT_EQ(request->status, 500);
  const std::string reason =
      "cannot create " + file + ".partial: No such file or directory";
  EXPECT_EQ(request->body, "queue q clone1: stopped until the next restart, not saved: " +
                               reason + "\n");
  EXPECT_EQ(log_.at(KEL_LOG_ERROR),
            (std::vector<LogLine>{{KEL_LOG_ERROR,
                                   "ajp engine: queue q clone1 is stopped until the next "
                                   "restart: the queues file cannot be written: " +
                                       reason + "\n"}}));
  // The stop remains in effect in memory even though it could not be saved.
  EXPECT_EQ(Status().at("queue.q.clone1.activation"), "stopped");
}

}  // namespace
}  // namespace ajp
