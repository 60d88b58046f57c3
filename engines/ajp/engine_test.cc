// The engine against scripted AJP backends on loopback: forwarding,
// balancing, affinity, failover and the engine's own answers.
#include "engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "capture_logger.h"
#include "test_support.h"

namespace ajp {
namespace {

using ajptest::Answer;
using ajptest::Exchange;
using ajptest::FakeBackend;
using ajptest::Pairs;
using ajptest::Request;
using nstest::CaptureLogger;
using nstest::LogLine;

// The bootstrap text of queue "q" mounted at /app with one clone per port.
std::string Bootstrap(const std::vector<int> &ports, const std::string &extra = "",
                      const std::vector<std::string> &lbfs = {}) {
  // Queue "q" is mounted at /app with the secret "sesame" and the affinity cookie `JSESSIONID`.
  // The refresh interval of 7 reappears as Retry-After in the engine's 503. `clonescount` follows
  // the number of ports, and `CloneLines` adds each clone's lines, with `lbfs` as weights.
  std::string text =
      "kel.adminqueue=q\nkel.srvgrp.q.type=FASTLINK\nkel.srvgrp.q.mount=/app\n"
      "kel.srvgrp.q.secret=sesame\nkel.srvgrp.q.affinityidname=JSESSIONID\n"
      "kel.refresh.interval=7\nkel.srvgrp.q.clonescount=" +
      std::to_string(ports.size()) + "\n";
  // `extra` comes last, so a test can add or set keys for the queue or its clones.
  return text + ajptest::CloneLines(ports, lbfs) + extra;
}

// Each test builds its engine through `Start`; maintenance runs only where a test calls `Maintain`
// with a clock value of its choosing.
class EngineTest : public ::testing::Test {
 protected:
  void Start(const std::vector<int> &ports, const std::string &extra = "",
             const std::vector<std::string> &lbfs = {}) {
    ajptest::Props props(Bootstrap(ports, extra, lbfs));
    std::optional<Config> config = ReadConfig(props.get(), nullptr);
    ASSERT_TRUE(config.has_value());
    // The engine logs into `log_`, which is declared before `engine_` and so outlives it.
    engine_ = std::make_unique<Engine>(std::move(*config), log_.get());
  }
  // Serves one request; the engine's result must be 0.
  void Serve(Request &request) { ASSERT_EQ(engine_->Service(request.stub()), 0); }
  // Finds "key=" in the status text and returns the rest of that line, or "?" when the key is
  // absent. For example, "queue.q.clone1.requests=3\n" gives "3".
  std::string Status(const std::string &key) {
    const std::string text = engine_->Status();
    const auto at = text.find(key + "=");
    if (at == std::string::npos) return "?";
    const auto start = at + key.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
  }
  // One mask covering both levels collects warnings and errors together.
  std::vector<LogLine> Warnings() { return log_.at(KEL_LOG_WARNING | KEL_LOG_ERROR); }

  CaptureLogger log_;
  std::unique_ptr<Engine> engine_;
};

// A port nothing listens on.
int DeadPort() {
  // Binding a backend only to stop it yields a port whose connections are refused.
  FakeBackend gone([](Exchange &) {});
  const int port = gone.port();
  gone.Stop();
  return port;
}

TEST_F(EngineTest, RelaysAnAnswerAndReusesTheConnection) {
  FakeBackend backend([](Exchange &exchange) {
    // The duplicated header differs in case, and `Set-Cookie` comes twice. The expected result
    // keeps the two cookies apart, joins the `X-Multi` values under the first spelling and place,
    // and replaces the reason "200" with "OK".
    exchange.Headers(200, "200", {{"Content-Type", "text/plain"},
                                  {"X-Multi", "one"},
                                  {"Set-Cookie", "a=1"},
                                  {"x-multi", "two"},
                                  {"Set-Cookie", "b=2"},
                                  {"Content-Length", "5"}});
    exchange.Chunk("hello");
    exchange.End();
  });
  Start({backend.port()});
  for (int i = 0; i < 3; ++i) {
    Request request("GET", "/app/x?q=1", {{"Host", "localhost:8080"}, {"X-Test", "yes"}});
    Serve(request);
    EXPECT_EQ(request.status, 200);
    EXPECT_EQ(request.reason, "OK");
    EXPECT_EQ(request.body, "hello");
    EXPECT_EQ(request.headers, (Pairs{{"Content-Type", "text/plain"},
                                      {"X-Multi", "one, two"},
                                      {"Set-Cookie", "a=1"},
                                      {"Set-Cookie", "b=2"},
                                      {"Content-Length", "5"}}));
  }
  // Three requests over one connection show that the connection went back to the pool after each
  // answer.
  EXPECT_EQ(backend.connections(), 1);
  const auto seen = backend.seen();
  ASSERT_EQ(seen.size(), 3U);
  // In AJP13 the method code 2 is GET; attribute 5 carries the query string, 6 the route ("0001"
  // for clone1) and 12 the secret.
  EXPECT_EQ(seen[0].method, 2);
  EXPECT_EQ(seen[0].uri, "/app/x");
  EXPECT_EQ(seen[0].attributes.at(5), "q=1");
  EXPECT_EQ(seen[0].attributes.at(6), "0001");
  EXPECT_EQ(seen[0].attributes.at(12), "sesame");
  EXPECT_EQ(seen[0].Header("host"), "localhost:8080");
  EXPECT_EQ(seen[0].Header("X-Test"), "yes");
  // A request without a body says so: the clone need not ask for one.
  EXPECT_EQ(seen[0].Header("content-length"), "0");
  // After the three requests, the one connection is both the only one open and idle.
  EXPECT_EQ(Status("queue.q.clone1.requests"), "3");
  EXPECT_EQ(Status("queue.q.clone1.open"), "1");
  EXPECT_EQ(Status("queue.q.clone1.idle"), "1");
  EXPECT_TRUE(Warnings().empty());
}

// The 100,000 bytes span many AJP body packets, each holding at most 8186 bytes (8192 less the
// 4-byte header and 2-byte length).
TEST_F(EngineTest, StreamsARequestBodyInPackets) {
  // Written by the backend's thread, read here after the answer: the lock
  // tells the thread checker what the socket already orders.
  std::mutex mutex;
  std::string received;
  std::vector<int> asked;
  FakeBackend backend([&](Exchange &exchange) {
    std::string body = exchange.ReadBody();
    const std::size_t size = body.size();
    {
      std::lock_guard lock(mutex);
      received = std::move(body);
      asked = exchange.asked;
    }
    Answer(exchange, std::to_string(size));
  });
  Start({backend.port()});
  std::string body(100000, 'x');
  // A repeating alphabet instead of one letter would show bytes that were reordered or dropped.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  Request request("POST", "/app/upload", {{"Content-Length", "100000"}}, body);
  Serve(request);
  EXPECT_EQ(request.body, "100000");
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, body);
  // The first 8186 bytes came unasked; each later read was what was asked.
  ASSERT_FALSE(asked.empty());
  // The remaining 91,814 bytes are 11 full packets of 8186 plus 1768, so the last read the backend
  // asked for is 1768.
  EXPECT_EQ(request.largest_read, 8186U);
  EXPECT_EQ(asked.back(), static_cast<int>((100000 - 8186) % 8186));
}

TEST_F(EngineTest, BodyChunksThatArriveTogetherReachTheClientTogether) {
  // 200,000 bytes in chunks of 8184 and an empty (flush) chunk midway.
  std::string body(200000, 'x');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  FakeBackend backend([&](Exchange &exchange) {
    // Every chunk reaches the client; the empty one only asks for a flush.
    exchange.Headers(200, "OK", {{"Content-Length", std::to_string(body.size())}});
    exchange.Chunk(body.substr(0, 100000));
    exchange.Chunk("");
    exchange.Chunk(body.substr(100000));
    exchange.End();
  });
  Start({backend.port()});
  Request request("GET", "/app/x");
  Serve(request);
  EXPECT_EQ(request.status, 200);
  EXPECT_EQ(request.body, body);
  // Never more than 64 KiB at once, so at least four writes.
  EXPECT_LE(request.largest_write, 65536U);
  EXPECT_GE(request.writes, 4U);
  // `bytes.out` counts the answer body: all 200,000 bytes, with no headers.
  EXPECT_EQ(Status("queue.q.clone1.bytes.out"), "200000");
  EXPECT_EQ(Status("queue.q.clone1.idle"), "1");
  // A request with a length of its own carries that one only.
  Request post("POST", "/app/x", {{"Content-Length", "0"}});
  Serve(post);
  const auto seen = backend.seen();
  ASSERT_EQ(seen.size(), 2U);
  // The GET got an added "content-length: 0", while the POST's own header reached the clone once,
  // not doubled.
  EXPECT_EQ(seen[1].headers, (Pairs{{"content-length", "0"}}));
  EXPECT_EQ(seen[0].headers, (Pairs{{"content-length", "0"}}));
}

// With weights 1 and 3, every four requests are B, A, B, B. Eight requests therefore repeat that
// four-step cycle twice.
TEST_F(EngineTest, WeightsGiveTheExactRoundRobinPattern) {
  std::string order;
  std::mutex mutex;
  const auto script = [&](char name) {
    return [&, name](Exchange &exchange) {
      {
        std::lock_guard lock(mutex);
        order += name;
      }
      Answer(exchange, "x");
    };
  };
  FakeBackend a(script('A')), b(script('B'));
  Start({a.port(), b.port()}, "", {"1", "3"});
  for (int i = 0; i < 8; ++i) {
    Request request("GET", "/app/x");
    Serve(request);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, "BABBBABB");
}

// The suffix after the dot in the session id names the clone's route. A `;JSESSIONID` path
// parameter wins over the cookie, so "by_path" goes to clone1 although its cookie names 0002.
TEST_F(EngineTest, SessionsStickToTheirRoute) {
  FakeBackend a([](Exchange &e) { Answer(e, "a"); }), b([](Exchange &e) { Answer(e, "b"); });
  Start({a.port(), b.port()});
  for (int i = 0; i < 4; ++i) {
    Request by_cookie("GET", "/app/x", {{"Cookie", "JSESSIONID=F00D.0002"}});
    Serve(by_cookie);
    EXPECT_EQ(by_cookie.body, "b");
    Request by_path("GET", "/app/x;JSESSIONID=F00D.0001", {{"Cookie", "JSESSIONID=F00D.0002"}});
    Serve(by_path);
    EXPECT_EQ(by_path.body, "a");
  }
}

// The connection is refused before any byte of the body is sent, so even a POST moves to the other
// clone. clone1 is then failed and skipped, and its connect error count stays 1 for the next
// request.
TEST_F(EngineTest, AConnectFailureMovesAnyRequestAndTakesTheCloneOut) {
  FakeBackend alive([](Exchange &e) {
    e.ReadBody();
    Answer(e, "alive");
  });
  Start({DeadPort(), alive.port()});
  Request post("POST", "/app/x", {{"Content-Length", "3"}}, "abc");
  Serve(post);
  EXPECT_EQ(post.body, "alive");
  EXPECT_EQ(alive.requests(), 1);
  EXPECT_EQ(Status("queue.q.clone1.state"), "failed");
  EXPECT_EQ(Status("queue.q.clone1.errors.connect"), "1");
  EXPECT_EQ(Status("queue.q.clone1.failovers"), "1");
  Request next("GET", "/app/x");
  Serve(next);
  EXPECT_EQ(next.body, "alive");
  EXPECT_EQ(Status("queue.q.clone1.errors.connect"), "1");
}

// clone1 consumed the body before dropping the connection, so the body cannot be sent again: the
// client gets 502 and the other clone never sees it.
TEST_F(EngineTest, AClonePassingAwayMidPostGives502AndNoOtherCloneSeesIt) {
  FakeBackend dying([](Exchange &e) {
    e.ReadBody();
    e.Drop();
  });
  FakeBackend other([](Exchange &e) { Answer(e, "other"); });
  Start({dying.port(), other.port()});
  Request post("POST", "/app/x", {{"Content-Length", "3"}}, "abc");
  Serve(post);
  EXPECT_EQ(post.status, 502);
  EXPECT_EQ(other.requests(), 0);
  EXPECT_EQ(Status("engine.answers.502"), "1");
  EXPECT_EQ(Status("queue.q.clone1.errors.eof"), "1");
  EXPECT_EQ(Status("queue.q.clone1.state"), "failed");
}

// A GET that got no answer is sent once more to another clone. The two warnings come in order:
// first clone1 goes out of service, then the retry.
TEST_F(EngineTest, AGetWithoutAnswerIsSentOnceMoreElsewhere) {
  FakeBackend dying([](Exchange &e) { e.Drop(); });
  FakeBackend other([](Exchange &e) { Answer(e, "other"); });
  Start({dying.port(), other.port()});
  Request get("GET", "/app/x");
  Serve(get);
  EXPECT_EQ(get.body, "other");
  EXPECT_EQ(dying.requests(), 1);
  EXPECT_EQ(other.requests(), 1);
  EXPECT_EQ(Warnings(),
            (std::vector<LogLine>{
                {KEL_LOG_WARNING, "ajp engine: queue q clone1 (127.0.0.1:" +
                                      std::to_string(dying.port()) + ") out of service: eof\n"},
                {KEL_LOG_WARNING, "ajp engine: queue q: GET /app/x failed on clone1 before any "
                                  "answer; trying another clone\n"}}));
}

// The 300 ms delay exceeds the 50 ms reply timeout. The result is 504 with no second attempt, and
// clone1 stays "ok" because a slow clone is not a failed one.
TEST_F(EngineTest, ASlowReplyIs504WithoutASecondRunOrTheCloneOut) {
  FakeBackend slow([](Exchange &e) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Answer(e, "late");
  });
  FakeBackend other([](Exchange &e) { Answer(e, "other"); });
  Start({slow.port(), other.port()}, "kel.srvgrp.q.reply_timeout_ms=50\n");
  Request get("GET", "/app/x");
  Serve(get);
  EXPECT_EQ(get.status, 504);
  EXPECT_EQ(other.requests(), 0);
  EXPECT_EQ(Status("queue.q.clone1.state"), "ok");
  EXPECT_EQ(Status("queue.q.clone1.errors.reply_timeout"), "1");
  EXPECT_EQ(Status("engine.answers.504"), "1");
}

// Five of ten bytes reached the client before the drop, so `Service` returns 1, the partial answer
// stands and no other clone is tried.
TEST_F(EngineTest, NothingIsRetriedOnceTheAnswerStarted) {
  FakeBackend cut([](Exchange &e) {
    e.Headers(200, "OK", {{"Content-Length", "10"}});
    e.Chunk("12345");
    e.Drop();
  });
  FakeBackend other([](Exchange &e) { Answer(e, "other"); });
  Start({cut.port(), other.port()});
  Request get("GET", "/app/x");
  EXPECT_EQ(engine_->Service(get.stub()), 1);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "12345");
  EXPECT_EQ(other.requests(), 0);
  EXPECT_EQ(Status("engine.aborted_after_start"), "1");
}

// The head is rejected before any connection is used, so the backend sees no request.
TEST_F(EngineTest, AHeadLargerThanThePacketGets431AndAHint) {
  FakeBackend backend([](Exchange &e) { Answer(e, "x"); });
  Start({backend.port()});
  Request big("GET", "/app/x", {{"Cookie", std::string(9000, 'c')}});
  Serve(big);
  EXPECT_EQ(big.status, 431);
  EXPECT_EQ(big.reason, "Request Header Fields Too Large");
  EXPECT_EQ(backend.requests(), 0);
  ASSERT_EQ(Warnings().size(), 1U);
  // 9081 bytes of the request's own and the 6 of its "content-length: 0".
  EXPECT_EQ(Warnings()[0].text,
            "ajp engine: queue q: a request head of 9087 bytes does not fit the AJP packet of "
            "8192 bytes: raise [kel.srvgrp.q.packet_size] here and packetSize on the Tomcat "
            "connector\n");
}

// `End(false)` closes the connection after the 403, and the engine reports this as a likely secret
// mismatch. The client still gets the 403, with the reason replaced by "Forbidden".
TEST_F(EngineTest, AWrongSecretIsAnErrorNamingTheClone) {
  FakeBackend strict([](Exchange &e) {
    e.Headers(403, "403", {});
    e.End(false);
  });
  Start({strict.port()});
  Request get("GET", "/app/x");
  Serve(get);
  EXPECT_EQ(get.status, 403);
  EXPECT_EQ(get.reason, "Forbidden");
  EXPECT_EQ(Warnings(),
            (std::vector<LogLine>{
                {KEL_LOG_ERROR,
                 "ajp engine: queue q clone1 (127.0.0.1:" + std::to_string(strict.port()) +
                     ") answered 403 and closed the connection: the AJP secret "
                     "([kel.srvgrp.q.secret]) does not match the connector's, or a request "
                     "attribute is not allowed\n"}}));
}

// clone1 is marked active, but its port is dead, so the only clone fails and the plain GET gets
// 503 with Retry-After equal to the refresh interval. The chunked POST gets 411 and the malformed
// length gets 400.
TEST_F(EngineTest, TheEnginesOwnAnswers) {
  Start({DeadPort()}, "kel.srvgrp.q.clone1.activation=active\n");
  Request chunked("POST", "/app/x", {{"Transfer-Encoding", "chunked"}});
  Serve(chunked);
  EXPECT_EQ(chunked.status, 411);
  Request bad("POST", "/app/x", {{"Content-Length", "12x"}});
  Serve(bad);
  EXPECT_EQ(bad.status, 400);
  Request none("GET", "/app/x");
  Serve(none);
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(none.Header("Retry-After"), "7");
  EXPECT_EQ(none.body, "Service Unavailable: no server in service\n");
  EXPECT_EQ(Status("engine.answers.503"), "1");
  EXPECT_EQ(Status("engine.answers.411"), "1");
  EXPECT_EQ(Status("engine.answers.400"), "1");
}

// `sticky_force` makes a session whose clone is out get 503 rather than moving. A request without
// a session still goes to the clone that works.
TEST_F(EngineTest, StrictStickinessRefusesASessionWhoseCloneIsOut) {
  FakeBackend other([](Exchange &e) { Answer(e, "other"); });
  Start({DeadPort(), other.port()}, "kel.srvgrp.q.sticky_force=true\n");
  engine_->balancer(0).Fail(0);
  Request session("GET", "/app/x", {{"Cookie", "JSESSIONID=AB.0001"}});
  Serve(session);
  EXPECT_EQ(session.status, 503);
  EXPECT_EQ(other.requests(), 0);
  Request fresh("GET", "/app/x");
  Serve(fresh);
  EXPECT_EQ(fresh.body, "other");
}

// The loop waits until the first request holds the only pooled connection at the backend. The
// second then waits 20 ms for a connection and gets 503.
TEST_F(EngineTest, AFullPoolSends503AfterTheAcquireTimeout) {
  FakeBackend slow([](Exchange &e) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Answer(e, "slow");
  });
  Start({slow.port()}, "kel.srvgrp.q.pool_max=1\nkel.srvgrp.q.acquire_timeout_ms=20\n");
  Request first("GET", "/app/x");
  std::thread busy([&] { Serve(first); });
  while (slow.requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Request second("GET", "/app/x");
  Serve(second);
  busy.join();
  EXPECT_EQ(first.body, "slow");
  EXPECT_EQ(second.status, 503);
  EXPECT_EQ(second.body, "Service Unavailable: every connection is busy\n");
}

// The first `Maintain` finds the port still closed, so clone1 stays failed. Once the port answers
// again, one CPING brings it back, and no request is used to test it.
TEST_F(EngineTest, MaintenanceBringsARestartedCloneBack) {
  FakeBackend other([](Exchange &e) { Answer(e, "other"); });
  std::optional<FakeBackend> first;
  first.emplace([](Exchange &e) { Answer(e, "first"); });
  const int port = first->port();
  Start({port, other.port()});
  first->Stop();
  first.reset();
  Request moved("GET", "/app/x");
  Serve(moved);
  EXPECT_EQ(moved.body, "other");
  EXPECT_EQ(Status("queue.q.clone1.state"), "failed");
  engine_->Maintain(Clock::now());
  EXPECT_EQ(Status("queue.q.clone1.state"), "failed");
  first.emplace([](Exchange &e) { Answer(e, "first"); }, port);
  engine_->Maintain(Clock::now());
  EXPECT_EQ(Status("queue.q.clone1.state"), "ok");
  EXPECT_EQ(first->cpings(), 1);
  EXPECT_EQ(first->requests(), 0);
  EXPECT_TRUE(log_.contains("ajp engine: queue q clone1 (127.0.0.1:" + std::to_string(port) +
                            ") answers again: back in service\n"));
}

// With an idle limit of 1 s, `Maintain` at now plus 2 s closes the idle connection, so the second
// request needs a second connection.
TEST_F(EngineTest, StaleIdleConnectionsAreNotUsed) {
  FakeBackend closing([](Exchange &e) { Answer(e, "fresh"); });
  Start({closing.port()}, "kel.srvgrp.q.pool_idle_s=1\n");
  Request first("GET", "/app/x");
  Serve(first);
  EXPECT_EQ(Status("queue.q.clone1.idle"), "1");
  engine_->Maintain(Clock::now() + std::chrono::seconds(2));
  EXPECT_EQ(Status("queue.q.clone1.open"), "0");
  Request second("GET", "/app/x");
  Serve(second);
  EXPECT_EQ(second.body, "fresh");
  EXPECT_EQ(closing.connections(), 2);
}

// /app is claimed alone or followed by "/", ";" or "?", but "/apple" is not. The status URI is
// claimed only exactly.
TEST_F(EngineTest, MountsAndTheStatusPage) {
  FakeBackend backend([](Exchange &e) { Answer(e, "x"); });
  Start({backend.port()}, "kel.status.uri=/ajp-status\n");
  for (const auto &[uri, claimed] : std::vector<std::pair<std::string, bool>>{
           {"/app", true}, {"/app/x", true}, {"/app;JSESSIONID=1", true}, {"/app?x", true},
           {"/apple", false}, {"/", false}, {"/ajp-status", true}, {"/ajp-status/x", false}}) {
    EXPECT_EQ(engine_->Claims(uri.c_str()), claimed) << uri;
  }
  Request status("GET", "/ajp-status");
  Serve(status);
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find("queue.q.clone1.route=0001\nqueue.q.clone1.state=ok\n"),
            std::string::npos);
  Request stranger("GET", "/ajp-status");
  stranger.common().remote_addr = const_cast<char *>("10.0.0.1");
  Serve(stranger);
  EXPECT_EQ(stranger.status, 403);
}

// The client's writes fail after 100 of 20,000 bytes. The unread rest of the answer means the
// connection is closed (`open` drops to 0), but the clone stays "ok" and the next request gets the
// whole body.
TEST_F(EngineTest, AClientThatStopsReadingCostsTheConnectionOnly) {
  FakeBackend backend([](Exchange &e) { Answer(e, std::string(20000, 'z')); });
  Start({backend.port()});
  Request gone("GET", "/app/x");
  gone.FailWritesAfter(100);
  EXPECT_EQ(engine_->Service(gone.stub()), 1);
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body.size(), 100U);
  EXPECT_EQ(Status("queue.q.clone1.errors.client"), "1");
  EXPECT_EQ(Status("queue.q.clone1.open"), "0");
  EXPECT_EQ(Status("queue.q.clone1.state"), "ok");
  Request next("GET", "/app/x");
  Serve(next);
  EXPECT_EQ(next.body.size(), 20000U);
}

// With `ping_idle_s=0`, any idle time counts as long. The GET is sent without a CPING, while after
// the 5 ms pause the POST is preceded by one CPING on the same connection.
TEST_F(EngineTest, ALongIdleConnectionIsPingedBeforeAPost) {
  FakeBackend backend([](Exchange &e) {
    e.ReadBody();
    Answer(e, "posted");
  });
  Start({backend.port()}, "kel.srvgrp.q.ping_idle_s=0\n");
  Request get("GET", "/app/x");
  Serve(get);
  EXPECT_EQ(backend.cpings(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Request post("POST", "/app/x", {{"Content-Length", "2"}}, "hi");
  Serve(post);
  EXPECT_EQ(post.body, "posted");
  EXPECT_EQ(backend.cpings(), 1);
  EXPECT_EQ(backend.connections(), 1);
}

// Each pass builds a new engine against the same backend; only with `forward_credential` set does
// the credential reach the clone as the attribute `kel.credential`.
TEST_F(EngineTest, TheCredentialIsForwardedOnlyWhenAsked) {
  FakeBackend backend([](Exchange &e) { Answer(e, "x"); });
  char credential[] = "token";
  for (const bool forward : {false, true}) {
    Start({backend.port()}, forward ? "kel.srvgrp.q.forward_credential=1\n" : "");
    Request request("GET", "/app/x");
    request.stub()->cred_buf = credential;
    request.stub()->cred_buf_len = 5;
    Serve(request);
    const Pairs expected = forward ? Pairs{{"kel.credential", "token"}} : Pairs{};
    EXPECT_EQ(backend.seen().back().request_attributes, expected) << forward;
  }
}

}  // namespace
}  // namespace ajp
