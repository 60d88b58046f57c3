// Two real Tomcat instances made by the support library, reached directly
// over their HTTP connectors with curl: the probe reports what the
// container saw, sessions carry the jvmRoute, bodies arrive intact, and an
// instance killed with SIGKILL comes back on the same ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "e2e_support.h"
#include "tomcat_support.h"

namespace tomcat {
namespace {

// The whole suite shares one Cluster. Later tests see state left by earlier ones (session hits,
// per-id counters), and the last test kills and restarts the second instance.
class TomcatInstances : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The second instance uses "sesessionid", the same name BridgeOptions uses for affinity. The
    // first keeps the default from Options.
    cluster_ = new Cluster({{.route = "0a01"}, {.route = "0a02", .cookie_name = "sesessionid"}});
    // If startup fails the suite setup stops here, and each test's SetUp then fails on the
    // instance that is not running.
    ASSERT_TRUE(cluster_->StartAll());
  }
  static void TearDownTestSuite() {
    if (cluster_ != nullptr) {
      // Stop returns false when an instance was not running or needed SIGKILL, so either case
      // shows as a failure here.
      for (std::size_t i = 0; i < cluster_->size(); ++i) EXPECT_TRUE((*cluster_)[i].Stop());
    }
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    for (std::size_t i = 0; i < cluster_->size(); ++i) {
      // The route is streamed into the message so the failing instance is named.
      ASSERT_TRUE((*cluster_)[i].running()) << "tomcat " << (*cluster_)[i].route();
    }
  }

  static Report Probe(const Instance &tomcat, const std::string &path,
                      const std::vector<std::string> &args = {}) {
    const e2e::Response r = e2e::Curl(tomcat.url(path), args);
    // This is EXPECT rather than ASSERT, so a non-200 body is still parsed and returned.
    EXPECT_EQ(r.status, 200) << r.headers << r.body;
    return ParseReport(r.body);
  }

  static Cluster *cluster_;
};

Cluster *TomcatInstances::cluster_ = nullptr;

TEST_F(TomcatInstances, ReportWhatTheContainerSaw) {
  const Instance &tomcat = (*cluster_)[0];
  // curl adds a custom header and sets the user agent. Both are looked up below as lowercase
  // "name: value" entries.
  const Report r = Probe(tomcat, "/probe/look?a=1&b=two", {"-H", "X-Probe: yes", "-A", "probe-agent"});
  EXPECT_EQ(r.get("route"), "0a01");
  EXPECT_EQ(r.get("session"), "");
  EXPECT_EQ(r.get("method"), "GET");
  EXPECT_EQ(r.get("protocol"), "HTTP/1.1");
  EXPECT_EQ(r.get("scheme"), "http");
  EXPECT_EQ(r.get("secure"), "false");
  // The query string is reported separately under "query", not as part of the uri.
  EXPECT_EQ(r.get("uri"), "/probe/look");
  EXPECT_EQ(r.get("query"), "a=1&b=two");
  EXPECT_EQ(r.get("remote-addr"), "127.0.0.1");
  // curl reaches the HTTP connector directly, so the port the container sees is http_port.
  EXPECT_EQ(r.get("server-port"), std::to_string(tomcat.http_port()));
  EXPECT_EQ(r.get("remote-user"), "");
  EXPECT_EQ(r.get("cipher"), "");
  EXPECT_EQ(r.get("cert-subject"), "");
  // all("header") gives one entry per request header, in report order.
  const auto headers = r.all("header");
  EXPECT_NE(std::find(headers.begin(), headers.end(), "x-probe: yes"), headers.end());
  EXPECT_NE(std::find(headers.begin(), headers.end(), "user-agent: probe-agent"), headers.end());
  // A plain GET sends no body, so the reported length is 0.
  EXPECT_EQ(r.get("body-length"), "0");
  EXPECT_EQ(r.get("body-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(TomcatInstances, SessionsCarryTheRouteByCookieAndByPath) {
  for (std::size_t i = 0; i < cluster_->size(); ++i) {
    const Instance &tomcat = (*cluster_)[i];
    SCOPED_TRACE(tomcat.route());
    // Each instance may use a different cookie name, so the name comes from that instance's
    // options.
    const std::string &name = tomcat.options().cookie_name;
    const e2e::Response first = e2e::Curl(tomcat.url("/probe/s?session=1"));
    ASSERT_EQ(first.status, 200);
    const Report created = ParseReport(first.body);
    const std::string id = created.get("session");
    // The session id must end in "." plus the instance's jvmRoute.
    ASSERT_TRUE(id.ends_with("." + tomcat.route())) << id;
    EXPECT_EQ(created.get("session-new"), "true");
    // There must be exactly one Set-Cookie header, carrying the new id.
    EXPECT_EQ(first.header("Set-Cookie"),
              std::vector<std::string>{name + "=" + id + "; Path=/; HttpOnly"});
    // URL encoding adds the id as a ";name=id" path parameter.
    EXPECT_EQ(created.get("encode-url"), "/probe/next;" + name + "=" + id);

    const Report by_cookie = Probe(tomcat, "/probe/s?session=1", {"-b", name + "=" + id});
    EXPECT_EQ(by_cookie.get("session"), id);
    EXPECT_EQ(by_cookie.get("requested-session-from"), "cookie");
    // The hit counts 2 and then 3 depend on the cookie request and the path request running in
    // this order on the same session.
    EXPECT_EQ(by_cookie.get("session-hits"), "2");

    const Report by_path = Probe(tomcat, "/probe/s;" + name + "=" + id + "?session=1");
    EXPECT_EQ(by_path.get("session"), id);
    EXPECT_EQ(by_path.get("requested-session-from"), "url");
    EXPECT_EQ(by_path.get("session-hits"), "3");
  }
}

TEST_F(TomcatInstances, BodiesArriveIntactAndTaggedRequestsAreCounted) {
  nstest::TempDir dir;
  const std::string upload = dir / "upload";
  {
    // The fixed seed makes the upload the same on every run. (3 << 20) / 4 = 786432 words of 4
    // bytes each gives exactly 3 MiB.
    std::mt19937 random(16);
    std::ofstream out(upload, std::ios::binary);
    for (int i = 0; i < (3 << 20) / 4; ++i) {
      const std::uint32_t word = random();
      out.write(reinterpret_cast<const char *>(&word), sizeof word);
    }
  }
  const Instance &first = (*cluster_)[0];
  const Instance &second = (*cluster_)[1];
  const Report posted = Probe(first, "/probe/up?id=body-1", {"--data-binary", "@" + upload});
  EXPECT_EQ(posted.get("method"), "POST");
  EXPECT_EQ(posted.get("body-length"), std::to_string(3 << 20));
  EXPECT_EQ(posted.get("body-sha256"), FileSha256(upload));
  // The "seen" query counts requests tagged with this id per instance: the first instance saw
  // body-1 once, the second never did.
  EXPECT_EQ(Probe(first, "/?seen=body-1").get("seen"), "1");
  EXPECT_EQ(Probe(second, "/?seen=body-1").get("seen"), "0");

  // A pattern body, with and without a length, against the hash the probe
  // reports for it.
  const long size = 5'000'003;
  // The probe is first asked for the length and hash of a pattern of this size. The download below
  // is checked against those values.
  const Report expected = Probe(first, "/?size=" + std::to_string(size) + "&hash=1");
  ASSERT_EQ(expected.get("pattern-length"), std::to_string(size));
  for (const std::string query : {"", "&nolen=1"}) {
    SCOPED_TRACE(query);
    // CurlHashed streams the body into sha256sum, so the roughly 5 MB body is never held in the
    // test.
    const Transfer t = CurlHashed(first.url("/big?size=" + std::to_string(size) + query));
    EXPECT_EQ(t.status, 200) << t.errors;
    EXPECT_EQ(t.bytes, size);
    EXPECT_EQ(t.sha256, expected.get("pattern-sha256"));
  }
}

TEST_F(TomcatInstances, StatusAndSleepOnRequest) {
  const auto before = std::chrono::steady_clock::now();
  const e2e::Response r = e2e::Curl((*cluster_)[1].url("/x?sleep=300&status=503"));
  // The sleep parameter must delay the answer by at least 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(ParseReport(r.body).get("route"), "0a02");
}

TEST_F(TomcatInstances, ManyRequestsCountedByRoute) {
  // The same 50 requests run once one at a time and once with four in flight.
  for (const int parallel : {1, 4}) {
    SCOPED_TRACE(parallel);
    // 30 URLs go to the first instance and 20 to the second, which is asked to answer 404. Answers
    // are counted by route and status, not by position.
    std::vector<std::string> urls(30, (*cluster_)[0].url("/many"));
    urls.insert(urls.end(), 20, (*cluster_)[1].url("/many?status=404"));
    const auto answers = CurlRoutes(urls, parallel);
    // CurlBatch writes one answer line per URL.
    ASSERT_EQ(answers.size(), 50u);
    int first = 0, missing = 0;
    for (const Answer &a : answers) {
      if (a.route == "0a01" && a.status == 200) ++first;
      if (a.route == "0a02" && a.status == 404) ++missing;
    }
    EXPECT_EQ(first, 30);
    EXPECT_EQ(missing, 20);
  }
}

TEST_F(TomcatInstances, EstablishedConnectionsToAnAjpPortAreCounted) {
  const int port = (*cluster_)[0].ajp_port();
  // A baseline is taken because other connections to the port may already exist.
  const int before = EstablishedTo(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A raw TCP connect is enough; no AJP traffic is needed for the connection to show as
  // established.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  EXPECT_EQ(EstablishedTo(port), before + 1);
  ::close(fd);
  // Once the socket is closed it is no longer in the established state, so the count returns to
  // the baseline.
  EXPECT_EQ(EstablishedTo(port), before);
}

// Last in the suite: the instance is killed and restarted on its ports.
TEST_F(TomcatInstances, KilledInstanceRestartsOnItsPorts) {
  // This test runs last because it kills the second instance that the other tests rely on.
  Instance &tomcat = (*cluster_)[1];
  const std::string id = Probe(tomcat, "/?session=1").get("session");
  const pid_t old_pid = tomcat.pid();
  tomcat.Kill();
  EXPECT_FALSE(tomcat.running());
  // Nothing is listening, so the request gets no HTTP status and Curl reports 0.
  EXPECT_EQ(e2e::Curl(tomcat.url("/")).status, 0);

  // On failure the instance's console log is printed.
  ASSERT_TRUE(tomcat.Start()) << tomcat.Log();
  std::printf("tomcat %s: restarted in %ld ms\n", tomcat.route().c_str(), tomcat.startup_ms());
  EXPECT_NE(tomcat.pid(), old_pid);
  // Sessions are not kept across a restart; the old id is asked for but a
  // new session is made.
  const Report after =
      Probe(tomcat, "/?session=1", {"-b", tomcat.options().cookie_name + "=" + id});
  EXPECT_EQ(after.get("route"), "0a02");
  // The container still reports the id the cookie asked for, even though it makes a new session.
  EXPECT_EQ(after.get("requested-session"), id);
  EXPECT_EQ(after.get("session-new"), "true");
  EXPECT_NE(after.get("session"), id);
}

}  // namespace
}  // namespace tomcat
