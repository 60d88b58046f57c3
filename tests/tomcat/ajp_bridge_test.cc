// The AJP bridge end to end: curl -> nshost -> the plug-in -> the AJP engine
// -> two real Tomcat instances running the probe. Counts come from the probe
// (routes, sessions, tagged requests, body hashes) and from the bridge's
// status page. The Tomcats start once for the whole program; the suites
// share them, and a test that kills one starts it again on its ports.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "bridge_support.h"
#include "nsapi_harness.h"
#include "tomcat_support.h"

namespace tomcat {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

Cluster *g_tomcats = nullptr;

// Tomcat 0001 and 0002, with the bridge's default session cookie name.
class Tomcats : public ::testing::Environment {
 public:
  void SetUp() override {
    g_tomcats = new Cluster({{.route = "0001", .cookie_name = "sesessionid"},
                             {.route = "0002", .cookie_name = "sesessionid"}});
    ASSERT_TRUE(g_tomcats->StartAll());
  }
  void TearDown() override {
    delete g_tomcats;
    g_tomcats = nullptr;
  }
};

Instance &tomcat(std::size_t i) { return (*g_tomcats)[i]; }

long Elapsed(steady_clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - since).count();
}

// How many requests the running instances counted under tag.
long Seen(const std::string &tag) {
  long total = 0;
  for (std::size_t i = 0; i < g_tomcats->size(); ++i) {
    if (!tomcat(i).running()) continue;
    const e2e::Response r = e2e::Curl(tomcat(i).url("/?seen=" + tag));
    total += std::atol(ParseReport(r.body).get("seen").c_str());
  }
  return total;
}

long SeenOn(const Instance &instance, const std::string &tag) {
  return std::atol(ParseReport(e2e::Curl(instance.url("/?seen=" + tag)).body).get("seen").c_str());
}

std::map<std::string, int> CountRoutes(const std::vector<Answer> &answers) {
  std::map<std::string, int> counts;
  for (const auto &answer : answers) ++counts[answer.route];
  return counts;
}

int CountStatus(const std::vector<Answer> &answers, int status) {
  return static_cast<int>(std::count_if(answers.begin(), answers.end(),
                                        [status](const Answer &a) { return a.status == status; }));
}

// Lines of curl's standard error that report a failed transfer.
int CurlFailures(const std::string &errors) {
  int count = 0;
  for (std::size_t at = 0; (at = errors.find("curl: (", at)) != std::string::npos; ++at) ++count;
  return count;
}

// Log lines written since the first `from` of them.
std::vector<LogLine> Since(const std::vector<LogLine> &lines, std::size_t from) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
}

int CountTexts(const std::vector<LogLine> &lines, const std::string &degree,
               const std::string &text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), LogLine{degree, text}));
}

// Lines of degree whose text starts with head (and ends with tail).
int CountLike(const std::vector<LogLine> &lines, const std::string &degree,
              const std::string &head, const std::string &tail = "") {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const LogLine &line) {
    return line.degree == degree && line.text.starts_with(head) && line.text.ends_with(tail) &&
           line.text.size() >= head.size() + tail.size();
  }));
}

std::string OutOfService(const Instance &instance, int clone) {
  return "ajp engine: queue tomcats clone" + std::to_string(clone) + " (127.0.0.1:" +
         std::to_string(instance.ajp_port()) + ") out of service: ";
}

std::string WriteRandomFile(const std::string &path, std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < size;) {
    for (auto &word : block) word = random();
    const std::size_t n = std::min(size - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  return path;
}

// The resident memory of a process, sampled every 20 ms on a thread of its
// own until Stop; the largest value seen.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid) : thread_([this, pid] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), ResidentKiB(pid));
        std::this_thread::sleep_for(milliseconds(20));
      }
    }) {}
  ~RssSampler() { Stop(); }
  long Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

constexpr int kPoolMax = 8;
constexpr int kRefreshSeconds = 2;
constexpr int kReplyTimeoutMs = 2000;

// One bridge for the suite: clone 1 is Tomcat 0001 with weight 1, clone 2 is
// Tomcat 0002 with weight 3. Its connections are counted at the end.
class AjpBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bridge_ = new Bridge({.clones = {{&tomcat(0), "1.0"}, {&tomcat(1), "3.0"}},
                          .refresh_s = kRefreshSeconds,
                          .queue = {{"pool_max", std::to_string(kPoolMax)},
                                    {"reply_timeout_ms", std::to_string(kReplyTimeoutMs)}}});
  }
  static void TearDownTestSuite() {
    delete bridge_;
    bridge_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(bridge_->started()) << bridge_->server().first_line() << bridge_->ErrorLog();
    for (std::size_t i = 0; i < g_tomcats->size(); ++i) ASSERT_TRUE(tomcat(i).running());
  }

  static std::string Url(const std::string &path) { return bridge_->url(path); }
  // A request through the bridge that must answer 200 with the probe's report.
  static Report Get(const std::string &path, const std::vector<std::string> &args = {}) {
    const e2e::Response r = e2e::Curl(Url(path), args);
    EXPECT_EQ(r.status, 200) << path << "\n" << r.headers << r.body;
    return ParseReport(r.body);
  }
  // A new session through the bridge on the Tomcat with route (bounded).
  static std::string SessionOn(const std::string &route) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      const Report r = Get("/probe/new?session=1");
      if (r.get("route") == route) return r.get("session");
    }
    ADD_FAILURE() << "no session on " << route;
    return "";
  }
  // Sequential requests until Tomcat route answers one (bounded by
  // bound_ms); the milliseconds it took, or -1. Every answer must be 200.
  static long UntilRouteAnswers(const std::string &route, long bound_ms) {
    const auto start = steady_clock::now();
    while (Elapsed(start) <= bound_ms) {
      const e2e::Response r = e2e::Curl(Url("/probe/back"));
      EXPECT_EQ(r.status, 200) << r.body;
      if (r.header("X-Probe-Route") == std::vector<std::string>{route}) return Elapsed(start);
      std::this_thread::sleep_for(milliseconds(50));
    }
    return -1;
  }

  static Bridge *bridge_;
};

Bridge *AjpBridge::bridge_ = nullptr;

TEST_F(AjpBridge, WeightsOneToThree) {
  // One sequential client on a fresh bridge: the smooth weighted
  // round-robin gives B A B B, over and over.
  const auto sequential = CurlRoutes(std::vector<std::string>(400, Url("/probe/w")));
  ASSERT_EQ(sequential.size(), 400u);
  std::string pattern;
  for (std::size_t i = 0; i < sequential.size(); ++i) {
    ASSERT_EQ(sequential[i].status, 200) << i;
    pattern += sequential[i].route == "0001" ? 'A' : sequential[i].route == "0002" ? 'B' : '?';
  }
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "BABB";
  EXPECT_EQ(pattern, expected);

  // Thousands of requests without sessions from 8 clients at once.
  const long long before_1 = bridge_->CloneValue(1, "requests");
  const long long before_2 = bridge_->CloneValue(2, "requests");
  const auto start = steady_clock::now();
  const auto answers = CurlRoutes(std::vector<std::string>(4000, Url("/probe/w")), 8);
  const long ms = Elapsed(start);
  ASSERT_EQ(answers.size(), 4000u);
  EXPECT_EQ(CountStatus(answers, 200), 4000);
  const auto counts = CountRoutes(answers);
  const int a = counts.count("0001") ? counts.at("0001") : 0;
  const int b = counts.count("0002") ? counts.at("0002") : 0;
  std::printf("weights 1:3: %d / %d of 4000 in %ld ms (%.0f req/s)\n", a, b, ms,
              4000 * 1000.0 / static_cast<double>(std::max(ms, 1L)));
  EXPECT_EQ(a + b, 4000);
  EXPECT_NEAR(100.0 * a / 4000, 25.0, 3.0);
  EXPECT_EQ(bridge_->CloneValue(1, "requests") - before_1, a);
  EXPECT_EQ(bridge_->CloneValue(2, "requests") - before_2, b);
}

TEST_F(AjpBridge, SessionsStayWithTheirRouteByCookieAndByPath) {
  constexpr int kSessions = 16;
  constexpr int kRounds = 6;
  struct Held {
    std::string id, route;
  };
  std::vector<Held> sessions;
  for (int i = 0; i < kSessions; ++i) {
    const Report r = Get("/probe/a?session=1");
    const Held held{r.get("session"), r.get("route")};
    ASSERT_TRUE(held.id.ends_with("." + held.route)) << held.id;
    sessions.push_back(held);
  }
  const auto on_1 = std::count_if(sessions.begin(), sessions.end(),
                                  [](const Held &s) { return s.route == "0001"; });
  EXPECT_GT(on_1, 0);
  EXPECT_LT(on_1, kSessions);

  // By cookie: one client per session, kRounds requests each.
  for (const Held &s : sessions) {
    const auto answers = CurlRoutes(std::vector<std::string>(kRounds, Url("/probe/a?session=1")),
                                    1, {"-b", "sesessionid=" + s.id});
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRounds));
    for (const Answer &answer : answers) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.route, s.route) << s.id;
    }
  }
  // By path parameter: every session in turn, kRounds times, 4 clients.
  std::vector<std::string> urls;
  for (int round = 0; round < kRounds; ++round) {
    for (const Held &s : sessions) urls.push_back(Url("/probe/a;sesessionid=" + s.id + "?session=1"));
  }
  const auto by_path = CurlRoutes(urls, 4);
  ASSERT_EQ(by_path.size(), urls.size());
  const auto counts = CountRoutes(by_path);
  EXPECT_EQ(CountStatus(by_path, 200), static_cast<int>(urls.size()));
  EXPECT_EQ(counts.count("0001") ? counts.at("0001") : 0, on_1 * kRounds);
  // Each session saw every request made in it: its first, kRounds by
  // cookie, kRounds by path and this one.
  for (const Held &s : sessions) {
    const Report r = Get("/probe/a?session=1", {"-b", "sesessionid=" + s.id});
    EXPECT_EQ(r.get("session"), s.id);
    EXPECT_EQ(r.get("session-hits"), std::to_string(2 + 2 * kRounds)) << s.id;
  }
}

TEST_F(AjpBridge, SlowReplyIs504OnceAndTheCloneStaysInRotation) {
  const long long answers_504 = bridge_->StatusValue("engine.answers.504");
  const auto start = steady_clock::now();
  const e2e::Response slow = e2e::Curl(Url("/probe/slow?id=slow-1&sleep=5000"));
  const long ms = Elapsed(start);
  EXPECT_EQ(slow.status, 504) << slow.body;
  EXPECT_GE(ms, kReplyTimeoutMs);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(bridge_->StatusValue("engine.answers.504"), answers_504 + 1);
  // Once the servlet is done, it ran once.
  std::this_thread::sleep_for(milliseconds(5500 - Elapsed(start)));
  EXPECT_EQ(Seen("slow-1"), 1);
  // One slow reply takes no clone out.
  const auto answers = CurlRoutes(std::vector<std::string>(8, Url("/probe/after-slow")));
  const auto counts = CountRoutes(answers);
  EXPECT_EQ(CountStatus(answers, 200), 8);
  EXPECT_EQ(counts.count("0001") ? counts.at("0001") : 0, 2);
  EXPECT_EQ(counts.count("0002") ? counts.at("0002") : 0, 6);
}

TEST_F(AjpBridge, RequestHeadLargerThanThePacketIs431WithAHint) {
  const long long answers_431 = bridge_->StatusValue("engine.answers.431");
  const std::size_t logged = bridge_->Log().size();
  const e2e::Response r =
      e2e::Curl(Url("/probe/cookie"), {"-H", "Cookie: big=" + std::string(9000, 'c')});
  EXPECT_EQ(r.status, 431);
  EXPECT_EQ(bridge_->StatusValue("engine.answers.431"), answers_431 + 1);
  const auto lines = Since(bridge_->Log(), logged);
  ASSERT_EQ(lines.size(), 1u) << bridge_->ErrorLog();
  EXPECT_EQ(CountLike(lines, "warning", "ajp engine: queue tomcats: a request head of ",
                      " bytes does not fit the AJP packet of 8192 bytes: raise "
                      "[kel.srvgrp.tomcats.packet_size] here and packetSize on the Tomcat "
                      "connector"),
            1)
      << lines[0].text;
  EXPECT_EQ(Get("/probe/after-cookie").get("method"), "GET");
}

TEST_F(AjpBridge, LargeBodiesArriveIntactWhileTheBridgeMemoryStaysFlat) {
  nstest::TempDir dir;
  constexpr std::size_t kUpload = 256u << 20;
  constexpr long long kDownload = 1LL << 30;
  const std::string upload = WriteRandomFile(dir / "upload", kUpload, 256);
  const std::string upload_hash = FileSha256(upload);
  const std::string download_hash =
      ParseReport(e2e::Curl(tomcat(0).url("/?size=" + std::to_string(kDownload) + "&hash=1"),
                            {"--max-time", "300"})
                      .body)
          .get("pattern-sha256");
  ASSERT_EQ(download_hash.size(), 64u);
  const std::vector<std::string> post = {"-T", upload, "-X", "POST", "-H", "Expect:",
                                         "-H", "Content-Type: application/octet-stream",
                                         "--max-time", "600"};

  // 16 MiB each way first, so pools and buffers exist before the baseline.
  const std::string warm = WriteRandomFile(dir / "warm", 16u << 20, 16);
  std::vector<std::string> warm_post = post;
  warm_post[1] = warm;
  EXPECT_EQ(Get("/probe/warm", warm_post).get("body-length"), std::to_string(16u << 20));
  EXPECT_EQ(CurlHashed(Url("/probe/warm?size=16777216")).bytes, 16 << 20);
  const pid_t pid = bridge_->server().pid();
  const long baseline = ResidentKiB(pid);

  RssSampler sampler(pid);
  auto start = steady_clock::now();
  const Report up = Get("/probe/up?id=up-1", post);
  const long up_ms = Elapsed(start);
  EXPECT_EQ(up.get("body-length"), std::to_string(kUpload));
  EXPECT_EQ(up.get("body-sha256"), upload_hash);
  EXPECT_EQ(Seen("up-1"), 1);

  start = steady_clock::now();
  const Transfer down = CurlHashed(Url("/probe/down?size=" + std::to_string(kDownload)));
  const long down_ms = Elapsed(start);
  EXPECT_EQ(down.status, 200) << down.errors;
  EXPECT_EQ(down.bytes, kDownload);
  EXPECT_EQ(down.sha256, download_hash);
  const long peak = sampler.Stop();

  std::printf("256 MiB up in %ld ms, 1 GiB down in %ld ms; nshost resident %ld KiB before, "
              "%ld KiB at most during\n",
              up_ms, down_ms, baseline, peak);
  EXPECT_LT(peak - baseline, 16 * 1024) << "the bridge holds bodies in memory";
}

TEST_F(AjpBridge, TomcatKilledUnderGetLoad) {
  Instance &victim = tomcat(1);
  std::vector<std::string> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(SessionOn("0002"));
  const long long aborted = bridge_->StatusValue("engine.aborted_after_start");

  CurlBatch load(std::vector<std::string>(3000, Url("/probe/load")), 4);
  const std::size_t logged = bridge_->Log().size();
  std::this_thread::sleep_for(milliseconds(500));
  victim.Kill();
  const auto answers = load.Wait();
  const std::string errors = load.errors();

  ASSERT_EQ(answers.size(), 3000u);
  const auto counts = CountRoutes(answers);
  const long long cut = bridge_->StatusValue("engine.aborted_after_start") - aborted;
  std::printf("killed under load: %d of 3000 answered 200 (%d by 0001, %d by 0002); "
              "%d transfers cut (bridge: %lld)\n%s",
              CountStatus(answers, 200), counts.count("0001") ? counts.at("0001") : 0,
              counts.count("0002") ? counts.at("0002") : 0, CurlFailures(errors), cut,
              errors.c_str());
  // No client got an error; only responses already under way (status line
  // sent) may be cut, and the bridge counts them. A clone that dies after its
  // last body byte but before its end-of-response message is a cut to the
  // bridge while the client already holds every byte it was promised, so the
  // bridge may count more cuts than the clients see, never fewer.
  EXPECT_EQ(CountStatus(answers, 200), 3000) << errors;
  EXPECT_LE(CurlFailures(errors), cut);
  const auto lines = Since(bridge_->Log(), logged);
  EXPECT_EQ(CountLike(lines, "warning", OutOfService(victim, 2)), 1) << bridge_->ErrorLog();
  EXPECT_EQ(CountLike(lines, "warning", "ajp engine: queue tomcats clone2: the response to GET ",
                      " was cut after it started"),
            cut);
  EXPECT_EQ(bridge_->CloneState(2), "failed");

  // The dead clone's sessions go on, new, on the survivor.
  for (const std::string &id : sessions) {
    const Report r = Get("/probe/k?session=1", {"-b", "sesessionid=" + id});
    EXPECT_EQ(r.get("route"), "0001");
    EXPECT_EQ(r.get("requested-session"), id);
    EXPECT_EQ(r.get("session-new"), "true");
  }

  // Started again: back in rotation within one refresh interval of its
  // port answering, with no client error on the way.
  ASSERT_TRUE(victim.Start()) << victim.Log();
  const long back = UntilRouteAnswers("0002", 3 * kRefreshSeconds * 1000L);
  std::printf("tomcat 0002 restarted in %ld ms, back in rotation %ld ms after it answered\n",
              victim.startup_ms(), back);
  EXPECT_GE(back, 0);
  EXPECT_LE(back, kRefreshSeconds * 1000L + 500);
  EXPECT_EQ(bridge_->CloneState(2), "ok");
}

TEST_F(AjpBridge, PostThatFailsAtConnectIsSentOnceToAnotherClone) {
  Instance &victim = tomcat(1);
  const std::string session = SessionOn("0002");
  const long long failovers = bridge_->CloneValue(2, "failovers");
  const std::size_t logged = bridge_->Log().size();
  victim.Kill();
  // The bridge has not noticed yet: the POST goes to the session's clone,
  // whose pooled connections are closed and whose port refuses.
  const Report post = Get("/probe/c?id=post-refused",
                          {"--data-binary", "refused at connect", "-b", "sesessionid=" + session});
  EXPECT_EQ(post.get("route"), "0001");
  EXPECT_EQ(post.get("body-length"), "18");
  EXPECT_EQ(post.get("session"), "");
  EXPECT_EQ(SeenOn(tomcat(0), "post-refused"), 1);
  EXPECT_EQ(bridge_->CloneValue(2, "failovers"), failovers + 1);
  const auto lines = Since(bridge_->Log(), logged);
  EXPECT_EQ(CountTexts(lines, "warning",
                       "ajp engine: queue tomcats: POST /probe/c failed on clone2 before any "
                       "answer; trying another clone"),
            1)
      << bridge_->ErrorLog();
  EXPECT_EQ(CountLike(lines, "warning", OutOfService(victim, 2) + "connect"), 1);

  ASSERT_TRUE(victim.Start()) << victim.Log();
  EXPECT_GE(UntilRouteAnswers("0002", 3 * kRefreshSeconds * 1000L), 0);
}

TEST_F(AjpBridge, TomcatKilledWhileItRunsAPostGives502AndNoOtherCloneSeesIt) {
  Instance &victim = tomcat(1);
  const std::string session = SessionOn("0002");
  nstest::TempDir dir;
  const std::string body = WriteRandomFile(dir / "body", 1 << 20, 502);
  const long long answers_502 = bridge_->StatusValue("engine.answers.502");
  const std::size_t logged = bridge_->Log().size();

  CurlBatch post({Url("/probe/p;sesessionid=" + session + "?id=post-killed&sleep=20000")}, 1,
                 {"--data-binary", "@" + body, "-H", "Expect:"});
  // Killed once the servlet has the whole body (the probe counts the tag
  // then) and sleeps.
  bool running_post = false;
  for (int i = 0; i < 200 && !running_post; ++i) {
    running_post = SeenOn(victim, "post-killed") == 1;
    if (!running_post) std::this_thread::sleep_for(milliseconds(25));
  }
  ASSERT_TRUE(running_post);
  victim.Kill();
  const auto answers = post.Wait();
  ASSERT_EQ(answers.size(), 1u) << post.errors();
  EXPECT_EQ(answers[0].status, 502);
  EXPECT_EQ(bridge_->StatusValue("engine.answers.502"), answers_502 + 1);
  EXPECT_EQ(SeenOn(tomcat(0), "post-killed"), 0);
  const auto lines = Since(bridge_->Log(), logged);
  EXPECT_EQ(lines, (std::vector<LogLine>{{"warning", OutOfService(victim, 2) + "eof"}}));

  ASSERT_TRUE(victim.Start()) << victim.Log();
  EXPECT_GE(UntilRouteAnswers("0002", 3 * kRefreshSeconds * 1000L), 0);
  // Still nobody else ran it, the restarted instance included.
  EXPECT_EQ(Seen("post-killed"), 0);
}

// Last of the suite: after everything above, each clone has no more
// connections open than its pool allows, and the bridge knows them all.
TEST_F(AjpBridge, OpenConnectionsStayWithinThePoolBound) {
  for (std::size_t i = 0; i < g_tomcats->size(); ++i) {
    SCOPED_TRACE(tomcat(i).route());
    const int open = EstablishedTo(tomcat(i).ajp_port());
    std::printf("tomcat %s: %d connections open from the bridge\n", tomcat(i).route().c_str(),
                open);
    EXPECT_LE(open, kPoolMax);
    EXPECT_EQ(open, bridge_->CloneValue(static_cast<int>(i + 1), "open"));
  }
}

// A clone taken out by configuration: "disabled" keeps serving its own
// sessions only, "stopped" serves nothing; its sessions then go to a
// weighted pick, or get 503 when the queue forces stickiness.
TEST(AjpBridgeActivation, DisabledKeepsItsSessionsStoppedLosesThem) {
  // A session made on Tomcat 0002 directly.
  const std::string session =
      ParseReport(e2e::Curl(tomcat(1).url("/probe/direct?session=1")).body).get("session");
  ASSERT_TRUE(session.ends_with(".0002")) << session;
  const std::vector<std::string> cookie = {"-b", "sesessionid=" + session};
  struct Row {
    const char *activation;
    const char *sticky_force;
    int status;         // of the request in the session
    const char *route;  // that answers it, "" when none
  };
  const Row rows[] = {
      {"disabled", "0", 200, "0002"},
      {"stopped", "0", 200, "0001"},
      {"stopped", "1", 503, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.activation) + " sticky_force=" + row.sticky_force);
    Bridge bridge({.clones = {{&tomcat(0)}, {&tomcat(1)}},
                   .queue = {{"clone2.activation", row.activation},
                             {"sticky_force", row.sticky_force}}});
    ASSERT_TRUE(bridge.started()) << bridge.ErrorLog();
    // Requests without a session never reach clone 2.
    const auto answers = CurlRoutes(std::vector<std::string>(10, bridge.url("/probe/free")));
    EXPECT_EQ(CountStatus(answers, 200), 10);
    EXPECT_EQ(CountRoutes(answers), (std::map<std::string, int>{{"0001", 10}}));
    const e2e::Response r = e2e::Curl(bridge.url("/probe/held?session=1"), cookie);
    EXPECT_EQ(r.status, row.status) << r.body;
    const std::vector<std::string> route =
        *row.route ? std::vector<std::string>{row.route} : std::vector<std::string>{};
    EXPECT_EQ(r.header("X-Probe-Route"), route);
    if (row.status == 503) {
      EXPECT_EQ(r.header("Retry-After"), std::vector<std::string>{"2"});
    }
    EXPECT_EQ(bridge.CloneState(2), row.activation);
  }
}

TEST(AjpBridgeSecret, WrongSecretIsAnErrorNamingTheClone) {
  Bridge bridge({.clones = {{&tomcat(0)}}, .secret = "not-the-secret"});
  ASSERT_TRUE(bridge.started()) << bridge.ErrorLog();
  const e2e::Response r = e2e::Curl(bridge.url("/probe/secret"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(CountTexts(bridge.Log(), "failure",
                       "ajp engine: queue tomcats clone1 (127.0.0.1:" +
                           std::to_string(tomcat(0).ajp_port()) +
                           ") answered 403 and closed the connection: the AJP secret "
                           "([kel.srvgrp.tomcats.secret]) does not match the connector's, or a "
                           "request attribute is not allowed"),
            1)
      << bridge.ErrorLog();
}

// The plug-in in this process on the host layer, as a web server with TLS
// runs it: the client block carries the cipher and key size, the request's
// variables the user, the authentication type and the client certificate.
using NsapiFn = int (*)(pblock *, Session *, Request *);

// A self-signed certificate for "CN=alice,O=Bridge Test" (DER, Base64),
// made for this test.
constexpr const char *kAliceCertificate =
    "MIIBpDCCAUmgAwIBAgIUYtHc/rZzOcKp2ES6ew0USHERIKIwCgYIKoZIzj0EAwIwJjEUMBIGA1UECgwLQnJpZGdlIFRl"
    "c3QxDjAMBgNVBAMMBWFsaWNlMCAXDTI2MTIxMzAzMTkzN1oYDzIxMjYxMTE5MDMxOTM3WjAmMRQwEgYDVQQKDAtCcmlk"
    "Z2UgVGVzdDEOMAwGA1UEAwwFYWxpY2UwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAATuSocdhhvTie0FMTDNBYoWjuF7"
    "DcVX7nmYMu8ocq+KgvR6SaorgP/eM2kyzKJN9BbvwQwfNnbpXog33ujlP9jOo1MwUTAdBgNVHQ4EFgQU31eadrGpmsGp"
    "Gsze2AASox/WRUQwHwYDVR0jBBgwFoAU31eadrGpmsGpGsze2AASox/WRUQwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjO"
    "PQQDAgNJADBGAiEAp/pvUGE4koetHhYfysCcIsbUtSrXZ5ydMssjY8OidPUCIQDIlywSlYXGaYpwYpiyOwqwyQqzNnRD"
    "6X39i2omdZZ67g==";

class AjpBridgeInProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    void *plugin = ::dlopen(NS_PLUGIN_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(plugin, nullptr) << ::dlerror();
    init_exit_ = reinterpret_cast<NsapiFn>(::dlsym(plugin, "init_exit"));
    service_exit_ = reinterpret_cast<NsapiFn>(::dlsym(plugin, "service_exit"));
    ASSERT_NE(init_exit_, nullptr);
    ASSERT_NE(service_exit_, nullptr);
    dir_ = new nstest::TempDir;
    config_ = new nsapi_host::ConfigScope({.port = 8443, .server_hostname = "www.example.com"});
    log_ = new nsapi_host::LogCapture;
    const std::string bootstrap = dir_->write(
        "bootstrap.properties", BridgeBootstrap(dir_->path(), {.clones = {{&tomcat(0)}}}));
    // The block stays: the plug-in may keep it.
    init_pb_ = new nsapi_host::PblockPtr(nsapi_host::make_pblock(
        {{"fn", "init_exit"}, {"bootstrap.properties", bootstrap}}));
    ASSERT_EQ(init_exit_(init_pb_->get(), nullptr, nullptr), REQ_PROCEED);
  }
  static void TearDownTestSuite() {
    nsapi_host::run_restart_hooks();  // term_exit: the engine goes
    delete init_pb_;
    delete log_;
    delete config_;
    delete dir_;
  }

  static Report Serve(const nsapi_host::RequestFields &request,
                      const nsapi_host::ClientFields &client) {
    nsapi_host::Exchange ex(request, client);
    auto pb = nsapi_host::make_pblock({{"fn", "service_exit"}});
    EXPECT_EQ(service_exit_(pb.get(), ex.sn(), ex.rq()), REQ_PROCEED);
    const nsapi_host::Response response = ex.response();
    EXPECT_EQ(response.status, 200) << response.body;
    return ParseReport(response.body);
  }

  static NsapiFn init_exit_;
  static NsapiFn service_exit_;
  static nstest::TempDir *dir_;
  static nsapi_host::ConfigScope *config_;
  static nsapi_host::LogCapture *log_;
  static nsapi_host::PblockPtr *init_pb_;
};

NsapiFn AjpBridgeInProcess::init_exit_ = nullptr;
NsapiFn AjpBridgeInProcess::service_exit_ = nullptr;
nstest::TempDir *AjpBridgeInProcess::dir_ = nullptr;
nsapi_host::ConfigScope *AjpBridgeInProcess::config_ = nullptr;
nsapi_host::LogCapture *AjpBridgeInProcess::log_ = nullptr;
nsapi_host::PblockPtr *AjpBridgeInProcess::init_pb_ = nullptr;

TEST_F(AjpBridgeInProcess, UserAuthTypeCipherKeySizeAndCertificateReachTheServlet) {
  struct Row {
    const char *name;
    nsapi_host::ParamList vars;
    nsapi_host::ClientFields client;
    std::map<std::string, std::string> seen;  // what the probe reports
  };
  const std::vector<Row> rows = {
      {"TLS with a client certificate and a user",
       {{"auth-user", "alice"}, {"auth-type", "ssl"}, {"auth-cert", kAliceCertificate}},
       {.cipher = "TLS_AES_128_GCM_SHA256", .secret_keysize = "128"},
       {{"scheme", "https"}, {"secure", "true"}, {"remote-user", "alice"}, {"auth-type", "ssl"},
        {"cipher", "TLS_AES_128_GCM_SHA256"}, {"key-size", "128"},
        {"cert-subject", "CN=alice,O=Bridge Test"}}},
      {"a cipher name ending in _8 is no key size",
       {{"auth-user", "bob"}, {"auth-type", "basic"}},
       {.cipher_complete = "TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8"},
       {{"scheme", "https"}, {"secure", "true"}, {"remote-user", "bob"}, {"auth-type", "basic"},
        {"cipher", "TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8"}, {"key-size", ""},
        {"cert-subject", ""}}},
      {"plain HTTP, nobody logged in",
       {},
       {},
       {{"scheme", "http"}, {"secure", "false"}, {"remote-user", ""}, {"auth-type", ""},
        {"cipher", ""}, {"key-size", ""}, {"cert-subject", ""}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const Report r = Serve({.uri = "/probe/tls",
                            .query = "q=1",
                            .protocol = "HTTP/1.1",
                            .headers = {{"host", "www.example.com:8443"}},
                            .vars = row.vars},
                           row.client);
    EXPECT_EQ(r.get("route"), "0001");
    EXPECT_EQ(r.get("uri"), "/probe/tls");
    EXPECT_EQ(r.get("query"), "q=1");
    for (const auto &[key, value] : row.seen) EXPECT_EQ(r.get(key), value) << key;
  }
}

}  // namespace
}  // namespace tomcat

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tomcat::Tomcats);
  return RUN_ALL_TESTS();
}
