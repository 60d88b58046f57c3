// nshost with the plug-in, the sample engine and transport, driven by curl
// the way a user tries the demo.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>

#include "e2e_support.h"

namespace e2e {
namespace {

// Splits on '\n' only, so a trailing '\r' stays part of its line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whole-line equality: a line that merely contains the wanted text does not count.
bool HasLine(const std::string &text, const std::string &line) {
  const auto lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One server with the demo configuration for all page tests.
class DemoServer : public ::testing::Test {
 protected:
  // One server serves every page test. If it never prints the listening line, its port stays 0 and
  // SetUp fails each test instead of letting them run against nothing.
  static void SetUpTestSuite() {
    dir_ = new nstest::TempDir;
    demo_ = new Demo(dir_->path());
    server_ = new Server(*demo_);
    ASSERT_TRUE(server_->WaitListening()) << server_->first_line();
  }
  static void TearDownTestSuite() {
    if (server_ != nullptr) {
      // A waitpid status of 0 means the server exited by itself with code 0 after SIGTERM. Once it
      // has been reaped, deleting it sends no SIGKILL.
      EXPECT_EQ(server_->Signal(SIGTERM), 0);
    }
    // The server is deleted before the demo and folder it runs from.
    delete server_;
    delete demo_;
    delete dir_;
  }
  void SetUp() override { ASSERT_GT(server_->port(), 0) << "the server did not start"; }

  static Response Get(const std::string &path, const std::vector<std::string> &args = {}) {
    return Curl(server_->url(path), args);
  }

  static nstest::TempDir *dir_;
  static Demo *demo_;
  static Server *server_;
};

nstest::TempDir *DemoServer::dir_ = nullptr;
Demo *DemoServer::demo_ = nullptr;
Server *DemoServer::server_ = nullptr;

TEST_F(DemoServer, HelloPage) {
  const Response r = Get("/servlet/hello");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), std::vector<std::string>{"text/html"});
  EXPECT_EQ(r.header("Content-Length"), std::vector<std::string>{std::to_string(r.body.size())});
  EXPECT_NE(r.body.find("<h1>Hello from the sample engine</h1>"), std::string::npos) << r.body;
  // The bodies pair a clone's hex prefix with its id: 00a1 is 161 in decimal, and the session test
  // relies on the same pairing.
  EXPECT_NE(r.body.find("Clone 00a1 answering for 127.0.0.1."), std::string::npos) << r.body;
}

TEST_F(DemoServer, SnoopShowsWhatTheStubCarries) {
  // The custom header carries a raw '%', and the query holds a slash path. Both must come back
  // unchanged as whole lines.
  const Response r = Get("/servlet/snoop?alias=/manual/readme.txt&x=1",
                         {"-A", "e2e-agent", "-H", "X-Custom: a%b"});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), std::vector<std::string>{"text/plain"});
  const std::string port = std::to_string(server_->port());
  for (const std::string &line : {
           std::string("scheme: http"),
           std::string("method: GET"),
           std::string("protocol: HTTP/1.1"),
           std::string("uri: /servlet/snoop"),
           std::string("query: alias=/manual/readme.txt&x=1"),
           std::string("remote address: 127.0.0.1"),
           std::string("remote user: (none)"),
           std::string("auth type: (none)"),
           std::string("server name: 127.0.0.1"),
           "server port: " + port,
           std::string("ssl: 0"),
           std::string("cipher: (none)"),
           std::string("client certificate bytes: 0"),
           std::string("content length: 0"),
           "document root: " + demo_->root + "/docs",
           "alias /manual/readme.txt: " + demo_->root + "/manual/readme.txt",
           std::string("mime translation: not offered"),
           "header host: 127.0.0.1:" + port,
           std::string("header user-agent: e2e-agent"),
           std::string("header x-custom: a%b"),
       }) {
    EXPECT_TRUE(HasLine(r.body, line)) << line << "\n---\n" << r.body;
  }
}

TEST_F(DemoServer, EchoReturnsAMebibyteIntact) {
  // 1 << 20 = 1048576 bytes of seeded pseudo-random data, the same on every run. It includes zero
  // bytes, so any text handling of the body would show.
  std::string payload(1 << 20, '\0');
  std::mt19937 random(42);
  for (char &ch : payload) ch = static_cast<char>(random());
  nstest::TempDir dir;
  const Response r = Get("/servlet/echo", {"--data-binary", "@" + dir.write("payload", payload),
                                           "-H", "Content-Type: application/x-test"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), std::vector<std::string>{"application/x-test"});
  EXPECT_EQ(r.header("Content-Length"), std::vector<std::string>{"1048576"});
  // Compared with EXPECT_TRUE so that a mismatch does not print a mebibyte of both sides.
  EXPECT_TRUE(r.body == payload) << "echoed " << r.body.size() << " bytes differ";
}

TEST_F(DemoServer, SessionCookieCarriesTheCloneId) {
  const Response first = Get("/servlet/session");
  ASSERT_EQ(first.status, 200);
  const auto cookies = first.header("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u) << first.headers;
  // The id is the clone's four hex digits 00a1 followed by sixteen more; match[1] keeps the whole
  // id for the next requests.
  const std::regex cookie("sesessionid=(00a1[0-9a-f]{16}); Path=/");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(cookies[0], match, cookie)) << cookies[0];
  const std::string state = match[1];
  EXPECT_EQ(first.body, "new session " + state + "\nclone id: 161\n");

  // A second cookie comes first, so the engine must pick sesessionid out of the list. A known
  // session gets no new Set-Cookie.
  const Response again = Get("/servlet/session", {"-b", "other=1; sesessionid=" + state});
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.header("Set-Cookie").empty());
  EXPECT_EQ(again.body, "session " + state + "\nclone id: 161\nthis clone holds the session\n");

  // An id whose first four hex digits are 0002 belongs to clone 2, not to this one.
  const Response elsewhere = Get("/servlet/session", {"-b", "sesessionid=0002beef"});
  EXPECT_EQ(elsewhere.body,
            "session 0002beef\nclone id: 2\nthe session belongs to another clone\n");
}

TEST_F(DemoServer, SeveralSetCookieHeaders) {
  const Response r = Get("/servlet/cookies");
  EXPECT_EQ(r.status, 200);
  // Each cookie must arrive as its own Set-Cookie header, in the order the engine set them.
  EXPECT_EQ(r.header("Set-Cookie"),
            (std::vector<std::string>{"flavour=chocolate; Path=/", "colour=blue; Path=/",
                                      "size=large; Path=/; HttpOnly"}));
  EXPECT_EQ(r.body, "three cookies set\n");
}

TEST_F(DemoServer, ErrorPagesFromTheEngine) {
  const Response error = Get("/servlet/error");
  EXPECT_EQ(error.status, 503);
  EXPECT_EQ(error.header("Content-Type"), std::vector<std::string>{"text/html"});
  EXPECT_NE(error.body.find("<h1>503 Service Unavailable</h1>"), std::string::npos);
  const Response missing = Get("/servlet/no-such-page");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "<html><body><h1>404 Not Found</h1></body></html>\n");
}

TEST_F(DemoServer, StaticFilesWithTheirTypes) {
  const struct {
    const char *path;
    int status;
    const char *type;
    const char *file;  // under the demo folder; null: no body check
  } cases[] = {
      {"/", 200, "text/html", "/docs/index.html"},
      {"/hello.txt", 200, "text/plain", "/docs/hello.txt"},
      {"/style.css", 200, "text/css", "/docs/style.css"},
      {"/manual/readme.txt", 200, "text/plain", "/manual/readme.txt"},
      {"/missing.txt", 404, "text/html", nullptr},
  };
  for (const auto &c : cases) {
    const Response r = Get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.header("Content-Type"), std::vector<std::string>{c.type}) << c.path;
    if (c.file != nullptr) {
      EXPECT_EQ(r.body, ReadFile(demo_->root + c.file)) << c.path;
    }
  }
}

TEST_F(DemoServer, ProtectedAreaWantsBasicCredentials) {
  const Response none = Get("/servlet/secure/snoop");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.header("WWW-Authenticate"),
            std::vector<std::string>{"Basic realm=\"Sample Engine\""});
  // The challenge carries no body at all.
  EXPECT_EQ(none.body, "");

  const Response wrong = Get("/servlet/secure/snoop", {"-u", "alice:wrong"});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.header("WWW-Authenticate").size(), 1u);

  const Response right = Get("/servlet/secure/snoop", {"-u", "alice:wonderland"});
  EXPECT_EQ(right.status, 200);
  EXPECT_TRUE(HasLine(right.body, "remote user: alice")) << right.body;
  EXPECT_TRUE(HasLine(right.body, "auth type: Basic")) << right.body;
  EXPECT_TRUE(HasLine(right.body, "credential bytes: 28")) << right.body;

  const Response greeting = Get("/servlet/secure/", {"-u", "bob:builder"});
  EXPECT_EQ(greeting.status, 200);
  EXPECT_EQ(greeting.body, "Hello bob\nauth type: Basic\ncredential bytes: 26\n");
}

TEST_F(DemoServer, BadRequestGetsA400AndTheServerGoesOn) {
  // A request line that starts with a control byte, and a path climbing above the root, must each
  // get a 400 with Connection: close. A normal request afterwards shows the same process still
  // serves.
  const std::string answer = RawExchange(server_->port(), "\x01garbage\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  const std::string dots = RawExchange(server_->port(), "GET /../etc/passwd HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(dots.starts_with("HTTP/1.1 400 Bad Request\r\n")) << dots;
  EXPECT_EQ(Get("/hello.txt").status, 200);
}

// Servers started per test, for start-up and shutdown.
class Lifecycle : public ::testing::Test {
 protected:
  // Starts the server, asks for path (expecting 200), stops it with
  // SIGTERM (expecting exit status 0); the text of the trace file.
  std::string TraceOfOneRequest(const std::string &path) {
    Server server(demo_);
    EXPECT_TRUE(server.WaitListening()) << server.first_line();
    EXPECT_EQ(Curl(server.url(path)).status, 200);
    EXPECT_EQ(server.Signal(SIGTERM), 0);
    // The trace file is looked for only after the server has stopped. An empty string stands for a
    // missing file, so the caller's checks fail instead of indexing an empty list.
    const auto files = FilesStartingWith(demo_.logs, "trace.log.ns.");
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : ReadFile(files[0]);
  }

  // Declared before demo_ because members are built in declaration order, and demo_ needs the
  // folder's path.
  nstest::TempDir dir_;
  Demo demo_{dir_.path()};
};

TEST_F(Lifecycle, MissingRequiredPropertyStopsStartUp) {
  // Dropping kel.tmp.dir must make start-up fail: the server exits with a nonzero code before any
  // listening line.
  SetProperty(demo_.bootstrap, "kel.tmp.dir", nullptr);
  Server server(demo_);
  EXPECT_FALSE(server.WaitListening()) << server.first_line();
  const int status = server.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string log = ReadFile(demo_.error_log);
  // Both messages must sit on a line tagged "[plx error]", not merely appear somewhere in the log.
  const auto has = [&](const std::string &text) {
    for (const auto &line : Lines(log)) {
      if (line.find("[plx error]") != std::string::npos &&
          line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has("Missing required property [kel.tmp.dir]")) << log;
  EXPECT_TRUE(has("Maredo Quillon Initialization Error occurred.")) << log;
  // The host reports the Init function's "error" parameter itself.
  EXPECT_NE(log.find("failure (" + std::to_string(server.pid()) +
                     "): nshost reports: Maredo Quillon Initialization Error occurred.\n"),
            std::string::npos)
      << log;
}

TEST_F(Lifecycle, TraceFileLinesInTheirFormat) {
  // Enables all four levels so that the trace holds Trace, Inform and Warning lines as well.
  SetProperty(demo_.bootstrap, "kel.native.log.level", "TRACE|INFORM|WARNING|ERROR");
  const auto lines = Lines(TraceOfOneRequest("/servlet/hello"));
  // "Sat Dec 12 13:49:38 2026 - 0000beef 7f1a2b3c - Trace - message"
  const std::regex format(
      "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4} - [0-9a-f]{8} [0-9a-f]{8} - "
      "(Trace|Inform|Warning|Error) - .*");
  ASSERT_FALSE(lines.empty());
  // Every line, not only some, must match the date, two eight-digit hex fields, level and message
  // layout.
  for (const auto &line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
  const auto logged = [&](const std::string &level_and_text) {
    for (const auto &line : lines) {
      if (line.find(" - " + level_and_text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged("Trace - Enterring service_exit"));
  EXPECT_TRUE(logged("Trace - kel_is_servlet_uri(): TRUE"));
  EXPECT_TRUE(logged("Inform - sample engine: serving /servlet/ on localhost:"));
}

TEST_F(Lifecycle, SigtermDestroysTheEngine) {
  const std::string trace = TraceOfOneRequest("/servlet/session");
  // Only one session was requested from this fresh server, so the engine reports exactly 1 on
  // destruction.
  EXPECT_NE(trace.find(" - Inform - sample engine: destroyed after issuing 1 sessions\n"),
            std::string::npos)
      << trace;
  const std::string log = ReadFile(demo_.error_log);
  // The SIGTERM notice must be the last thing written to the error log.
  EXPECT_TRUE(log.ends_with("nshost reports: stopped by SIGTERM\n")) << log;
}

TEST_F(Lifecycle, ServerSettingFromMagnusConfTakesEffect) {
  // Appends the directive to the demo's magnus.conf, so the limit comes from the server's own
  // configuration file.
  WriteFile(demo_.conf + "/magnus.conf",
            ReadFile(demo_.conf + "/magnus.conf") + "MaxRqHeaders 5\n");
  Server server(demo_);
  ASSERT_TRUE(server.WaitListening()) << server.first_line();
  const auto get_with = [&](int fields) {
    std::string request = "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    // Host and Connection count as two fields, and the loop adds X-2 through X-(fields-1).
    // get_with(5) therefore sends exactly 5 fields, and get_with(6) sends 6, one over the limit.
    for (int i = 2; i < fields; ++i) request += "X-" + std::to_string(i) + ": x\r\n";
    return RawExchange(server.port(), request + "\r\n");
  };
  const std::string five = get_with(5);
  EXPECT_TRUE(five.starts_with("HTTP/1.1 200 OK\r\n")) << five;
  const std::string six = get_with(6);
  EXPECT_TRUE(six.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << six;
  EXPECT_NE(six.find("Connection: close\r\n"), std::string::npos) << six;
  EXPECT_EQ(server.Signal(SIGTERM), 0);
}

}  // namespace
}  // namespace e2e
