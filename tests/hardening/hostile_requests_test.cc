// Hostile requests against the running host (nshost with the plug-in and the
// sample engine): each gets a defined answer - an HTTP error, or the
// connection closed - and the server answers the next request as before.
// At the end the server still stops cleanly (under the sanitizers: without
// a report).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "raw_client.h"

namespace hardening {
namespace {

using namespace std::chrono_literals;

constexpr int kClosed = 0;  // the connection ended without a response head

std::string Get(const std::string &target, const std::string &headers = "",
                const std::string &host = "localhost") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
         "Connection: close\r\n\r\n";
}

std::string Post(const std::string &target, const std::string &headers, const std::string &body) {
  return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers +
         "Connection: close\r\n\r\n" + body;
}

std::string Repeat(const std::string &text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string AllByteValues(int rounds) {
  std::string out;
  for (int round = 0; round < rounds; ++round)
    for (int byte = 0; byte < 256; ++byte) out.push_back(static_cast<char>(byte));
  return out;
}

class HostileRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<nstest::TempDir>();
    demo_ = std::make_unique<e2e::Demo>(dir_->path());
    server_ = std::make_unique<e2e::Server>(*demo_);
    ASSERT_TRUE(server_->WaitListening()) << server_->first_line();
    // The same demo with deadlines of a few seconds, so that attackers are
    // cut within a test: 2 s of I/O timeout, bodies and responses at 4 MiB/s
    // at least, and up to 8 MiB of a response kept for a client that does
    // not take it.
    brisk_demo_ = std::make_unique<e2e::Demo>(dir_->path() + "/brisk");
    e2e::WriteFile(brisk_demo_->conf + "/magnus.conf",
                   e2e::ReadFile(brisk_demo_->conf + "/magnus.conf") +
                       "IOTimeout 2\nMinBodyRate 4194304\nOutputBufferSize 8388608\n");
    brisk_ = std::make_unique<e2e::Server>(*brisk_demo_);
    ASSERT_TRUE(brisk_->WaitListening()) << brisk_->first_line();
  }
  static void TearDownTestSuite() {
    // A clean stop: exit status 0 (a sanitizer report would change it).
    if (server_ && server_->port() > 0) {
      EXPECT_EQ(server_->Signal(SIGTERM), 0) << e2e::ReadFile(demo_->error_log);
    }
    if (brisk_ && brisk_->port() > 0) {
      EXPECT_EQ(brisk_->Signal(SIGTERM), 0) << e2e::ReadFile(brisk_demo_->error_log);
    }
    brisk_.reset();
    brisk_demo_.reset();
    server_.reset();
    demo_.reset();
    dir_.reset();
  }
  void SetUp() override {
    ASSERT_GT(server_->port(), 0) << "the server did not start";
    ASSERT_GT(brisk_->port(), 0) << "the server with short deadlines did not start";
  }

  // Sends the bytes, half-closes and reads until the server closes; to the
  // server on port (0: the demo's).
  static std::string Exchange(const std::string &bytes, bool *closed = nullptr,
                              const char *source = nullptr, int port = 0) {
    RawClient client(port > 0 ? port : server_->port(), source);
    EXPECT_TRUE(client.connected());
    client.Send(bytes);
    client.ShutdownWrite();
    std::string answer = client.ReadToEnd();
    if (closed != nullptr) *closed = client.closed();
    return answer;
  }

  // The hello page, as every well-behaved client gets it.
  static void ExpectHelloServed(const std::string &after, const char *source = nullptr,
                                int port = 0) {
    const std::string answer = Exchange(Get("/servlet/hello"), nullptr, source, port);
    EXPECT_EQ(StatusOf(answer), 200) << "after " << after << ": " << answer.substr(0, 200);
    EXPECT_NE(BodyOf(answer).find("Hello from the sample engine"), std::string_view::npos)
        << "after " << after;
  }

  // The hello page within a second, while attackers are at work.
  static void ExpectHelloServedWithinASecond(const std::string &during,
                                             const char *source = nullptr, int port = 0) {
    const auto start = std::chrono::steady_clock::now();
    ExpectHelloServed(during, source, port);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << during;
  }

  static std::unique_ptr<nstest::TempDir> dir_;
  static std::unique_ptr<e2e::Demo> demo_;
  static std::unique_ptr<e2e::Server> server_;
  static std::unique_ptr<e2e::Demo> brisk_demo_;
  static std::unique_ptr<e2e::Server> brisk_;
};

std::unique_ptr<nstest::TempDir> HostileRequests::dir_;
std::unique_ptr<e2e::Demo> HostileRequests::demo_;
std::unique_ptr<e2e::Server> HostileRequests::server_;
std::unique_ptr<e2e::Demo> HostileRequests::brisk_demo_;
std::unique_ptr<e2e::Server> HostileRequests::brisk_;

TEST_F(HostileRequests, EachGetsADefinedAnswerAndTheServerGoesOn) {
  struct Row {
    const char *name;
    std::string request;
    std::vector<int> answers;  // accepted statuses; kClosed: no response head
    std::string body_has;      // text the body must hold ("" for none)
  };
  const std::string h1023(1023, 'h');
  const std::string h1024(1024, 'h');
  const Row rows[] = {
      {"host of 1023 characters", Get("/servlet/snoop", "", h1023), {200},
       "server name: " + h1023 + "\n"},
      {"host of 1024 characters", Get("/servlet/snoop", "", h1024 + ":81"), {200},
       "server name: " + h1024 + "\n"},
      {"host of 65536 characters", Get("/servlet/snoop", "", std::string(65536, 'h')), {431}, ""},
      {"10,000 headers beyond the head limit",
       Get("/servlet/snoop", Repeat("X-Header: value\r\n", 10000)), {431}, ""},
      {"10,000 headers within the head limit", Get("/servlet/snoop", Repeat("a:\r\n", 10000)),
       {431}, ""},
      {"21,000 repeats of one header name", Get("/servlet/snoop", Repeat("a:\n", 21000)), {431},
       ""},
      // With Host and Connection: the server's bound on header fields (100).
      {"100 header fields", Get("/servlet/snoop", Repeat("a:\r\n", 98)), {200},
       "headers: 100\n"},
      {"101 header fields", Get("/servlet/snoop", Repeat("a:\r\n", 99)), {431}, ""},
      {"'%' and '%n' in header names and values",
       Get("/servlet/snoop", "X-%n%s: %n%n%s%x%p\r\n%: %\r\n", "%25n%25s"), {200},
       "header x-%n%s: %n%n%s%x%p\n"},
      {"'%n' in the Host header", Get("/servlet/snoop", "", "%n%s"), {400}, ""},
      {"no Host on HTTP/1.1", "GET /servlet/hello HTTP/1.1\r\nConnection: close\r\n\r\n", {400},
       ""},
      {"two Host headers", Get("/servlet/hello", "Host: localhost\r\n"), {400}, ""},
      {"a Host that is no host name", Get("/servlet/hello", "", "<b>a</b>"), {400}, ""},
      {"markup characters a host name may hold, in the hello page",
       Get("/servlet/hello", "", "a&b'c"), {200}, "answering for a&amp;b&#39;c.</p>"},
      {"absolute-form target",
       "GET http://localhost:81/servlet/snoop?x=1 HTTP/1.1\r\nHost: other\r\n"
       "Connection: close\r\n\r\n",
       {200}, "uri: /servlet/snoop\nquery: x=1\n"},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       {200}, ""},
      {"unknown method", "FROB /servlet/hello HTTP/1.1\r\nHost: localhost\r\n\r\n", {501}, ""},
      {"CONNECT", "CONNECT localhost:80 HTTP/1.1\r\nHost: localhost:80\r\n\r\n", {501}, ""},
      {"control characters in a header value",
       Get("/servlet/snoop", "X-Ctl: a\x01" "b\x1b[2Jc\x7f\r\n"), {400}, ""},
      {"a control character in a header name", Get("/servlet/snoop", "X-\x01" "Ctl: v\r\n"),
       {400}, ""},
      {"a NUL byte in a header value",
       Get("/servlet/snoop", std::string("X-Nul: a\0b\r\n", 12)), {400}, ""},
      {"a bare carriage return in a header value", Get("/servlet/snoop", "X-Cr: a\rInjected: 1\r\n"),
       {400}, ""},
      {"negative Content-Length", Post("/servlet/echo", "Content-Length: -1\r\n", "abc"), {400}, ""},
      {"huge Content-Length",
       Post("/servlet/echo", "Content-Length: 99999999999999999999999\r\n", "abc"), {400}, ""},
      {"Content-Length of 2 GiB", Post("/servlet/echo", "Content-Length: 2147483648\r\n", "abc"),
       {413}, ""},
      {"non-numeric Content-Length", Post("/servlet/echo", "Content-Length: abc\r\n", "abc"), {400},
       ""},
      {"two different Content-Length headers",
       Post("/servlet/echo", "Content-Length: 3\r\nContent-Length: 5\r\n", "abcde"), {400}, ""},
      {"chunked body", Post("/servlet/echo", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"),
       {411}, ""},
      {"garbage bytes without an end of head", AllByteValues(4), {kClosed}, ""},
      {"garbage bytes with an end of head", AllByteValues(4) + "\r\n\r\n", {400}, ""},
      {"request line of 64 KiB", Get("/" + std::string(64 * 1024, 'a')), {414}, ""},
      {"request line of 9 KiB", Get("/" + std::string(9 * 1024, 'a')), {414}, ""},
      {"method of 5000 characters",
       std::string(5000, 'X') + " / HTTP/1.1\r\nHost: localhost\r\n\r\n", {501}, ""},
      {"session cookie of 1 MiB",
       Get("/servlet/session", "Cookie: sesessionid=" + std::string(1 << 20, '0') + "\r\n"),
       {431, kClosed}, ""},
      {"session cookie of 60 KiB",
       Get("/servlet/session", "Cookie: sesessionid=00a1" + std::string(60 * 1024, 'f') + "\r\n"),
       {200}, "clone id: "},
      {"path outside the document root", Get("/../../../../etc/passwd"), {400, 403, 404}, ""},
      {"encoded path outside a mapped folder", Get("/manual/..%2f..%2f..%2f..%2fetc/passwd"),
       {400, 403, 404}, ""},
      {"an encoded NUL in the path", Get("/servlet/hello%00.txt"), {400, 404}, ""},
      {"HTTP/0.9 request line", "GET /servlet/hello\r\n\r\n", {400, 505}, ""},
      {"unknown HTTP version", "GET /servlet/hello HTTP/9.9\r\nHost: a\r\n\r\n", {505}, ""},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {400, 505}, ""},
      {"an empty head", "\r\n\r\n", {400, kClosed}, ""},
      {"the engine's bulk page asked for more than 64 MiB",
       Get("/servlet/bulk?size=67108865"), {400}, "up to 67108864"},
      {"the engine's bulk page asked for a negative size", Get("/servlet/bulk?size=-1"), {400},
       ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    bool closed = false;
    const std::string answer = Exchange(row.request, &closed);
    const int status = StatusOf(answer);
    EXPECT_NE(std::find(row.answers.begin(), row.answers.end(), status), row.answers.end())
        << "status " << status << ": " << answer.substr(0, 300);
    EXPECT_TRUE(closed) << "the server kept the connection open";
    if (!row.body_has.empty()) {
      EXPECT_NE(BodyOf(answer).find(row.body_has), std::string_view::npos)
          << BodyOf(answer).substr(0, 300);
    }
    // Nothing outside the document root leaks out.
    EXPECT_EQ(answer.find("root:x:0:0"), std::string::npos);
    ExpectHelloServed(row.name);
  }
}

TEST_F(HostileRequests, BodyShorterThanItsLengthEndsTheConnection) {
  // The engine echoes the body it reads: it announces the length the client
  // gave, reads ten bytes, then end of file. The connection ends there.
  bool closed = false;
  const std::string answer =
      Exchange(Post("/servlet/echo", "Content-Length: 1000\r\n", "only ten b"), &closed);
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(BodyOf(answer), "only ten b");
  EXPECT_TRUE(closed);
  const std::string log = e2e::ReadFile(demo_->error_log);
  EXPECT_NE(log.find("[plx warning] reports: ns_read_cb attempted to read 1000 bytes\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[plx warning] reports: ns_read_cb actually read 10 bytes\n"),
            std::string::npos)
      << log;
  ExpectHelloServed("a short body");

  // The client goes away altogether before its body is complete.
  {
    RawClient client(server_->port());
    client.Send(Post("/servlet/echo", "Content-Length: 100000\r\n", std::string(5000, 'x')));
  }
  ExpectHelloServed("a client that went away in its body");
}

TEST_F(HostileRequests, SlowSendersAreCutAtTheHeadDeadlineWhileOthersAreServed) {
  // 32 clients send a head one byte a second: none is whole before the
  // server's head deadline (15 s from connecting) cuts it with 408.
  constexpr int kSlow = 32;
  const std::string head = Get("/servlet/hello");
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < kSlow; ++i) slow.push_back(std::make_unique<RawClient>(server_->port()));
  std::vector<std::string> answers(kSlow);
  const auto start = std::chrono::steady_clock::now();
  int cut = 0;
  for (std::size_t second = 0; second < head.size() && cut < kSlow; ++second) {
    for (int i = 0; i < kSlow; ++i) {
      if (slow[i]->closed()) continue;
      slow[i]->Send(head.substr(second, 1), 100ms);
      answers[i] += slow[i]->ReadToEnd(5ms);
      if (slow[i]->closed()) ++cut;
    }
    ExpectHelloServedWithinASecond("slow senders, second " + std::to_string(second));
    std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
  }
  EXPECT_EQ(cut, kSlow);
  for (const auto &answer : answers) EXPECT_EQ(StatusOf(answer), 408) << answer;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 14s);
}

TEST_F(HostileRequests, SlowBodySendersAreCutAtTheBodyDeadlineWhileOthersAreServed) {
  // 32 clients send a whole head, then its body of 100 bytes one byte a
  // second. The server receives small bodies before a worker runs, so none
  // waits for them, and cuts each with 408 at the body's deadline (2 s of
  // I/O timeout on the brisk server, from the end of the head).
  constexpr int kSlow = 32;
  const int port = brisk_->port();
  const std::string head =
      "POST /servlet/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n"
      "Connection: close\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    slow.back()->Send(head, 100ms);
  }
  std::vector<std::string> answers(kSlow);
  const auto start = std::chrono::steady_clock::now();
  int cut = 0;
  for (int second = 0; second < 8 && cut < kSlow; ++second) {
    for (int i = 0; i < kSlow; ++i) {
      if (slow[i]->closed()) continue;
      slow[i]->Send("x", 100ms);
      answers[i] += slow[i]->ReadToEnd(5ms);
      if (slow[i]->closed()) ++cut;
    }
    ExpectHelloServedWithinASecond("slow body senders, second " + std::to_string(second),
                                   nullptr, port);
    std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
  }
  EXPECT_EQ(cut, kSlow);
  for (const auto &answer : answers) EXPECT_EQ(StatusOf(answer), 408) << answer;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(HostileRequests, ClientsThatNeverReadALargeEngineAnswerHoldNoWorker) {
  // As many clients as the demo has workers ask the engine for 4 MiB,
  // written in blocks through net_write, and read none of it: what the
  // socket does not take is kept (up to 8 MiB on the brisk server) and sent
  // from the poller, so every worker stays free. The server cuts them at
  // the response's deadline: 2 s, and 1 s for 4 MiB at 4 MiB/s.
  constexpr std::size_t kSize = 4 << 20;
  const int port = brisk_->port();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 8; ++i) {
    auto client = std::make_unique<RawClient>(port);
    client->ShrinkReceiveBuffer();
    client->Send(Get("/servlet/bulk?size=" + std::to_string(kSize)), 1s);
    silent.push_back(std::move(client));
  }
  for (int i = 0; i < 5; ++i) {
    ExpectHelloServedWithinASecond("eight clients not reading 4 MiB from the engine, request " +
                                       std::to_string(i),
                                   nullptr, port);
    std::this_thread::sleep_for(200ms);
  }
  std::this_thread::sleep_until(start + 5s);
  for (auto &client : silent) {
    const std::string answer = client->ReadToEnd(5s);
    EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 200);
    EXPECT_TRUE(client->closed());
    EXPECT_LT(BodyOf(answer).size(), kSize);
  }
  // The whole answer, for a client that reads it.
  const std::string whole = Exchange(Get("/servlet/bulk?size=" + std::to_string(kSize)), nullptr,
                                     nullptr, port);
  EXPECT_EQ(BodyOf(whole), std::string(kSize, 'z'));
}

TEST_F(HostileRequests, AFloodOfConnectionsFromOneAddressIsBounded) {
  // 200 connections from 127.0.0.1 that send nothing: past the bound of 128
  // per address, the server answers 503 and closes; other addresses are
  // served as before.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 200; ++i) flood.push_back(std::make_unique<RawClient>(server_->port()));
  ExpectHelloServedWithinASecond("a flood from 127.0.0.1", "127.0.0.2");
  int refused = 0;
  for (auto &client : flood) {
    const std::string answer = client->ReadToEnd(5ms);
    if (client->closed() && StatusOf(answer) == 503) ++refused;
  }
  EXPECT_GE(refused, 60);
  EXPECT_LE(refused, 72);
  const std::string log = e2e::ReadFile(demo_->error_log);
  EXPECT_NE(log.find("refused a connection from 127.0.0.1: 128 connections from that address "
                     "are open, the most allowed"),
            std::string::npos)
      << log;
  // Once the flood is gone, its address is served again.
  flood.clear();
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (StatusOf(Exchange(Get("/servlet/hello"))) == 200) break;
    std::this_thread::sleep_for(50ms);
  }
  ExpectHelloServed("the flood went away");
}

TEST_F(HostileRequests, ClientsThatNeverReadALargeFileHoldNoWorker) {
  // As many clients as the demo has workers ask for 50 MB and read none of
  // it: the server sends what they take from its poller, so every worker
  // stays free. (The server cuts them at the body's deadline.)
  const std::string big = demo_->root + "/docs/big.bin";
  {
    std::FILE *file = std::fopen(big.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string block(1 << 20, 'z');
    for (int i = 0; i < 50; ++i) std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
  }
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 8; ++i) {
    auto client = std::make_unique<RawClient>(server_->port());
    client->ShrinkReceiveBuffer();
    client->Send(Get("/big.bin"), 1s);
    silent.push_back(std::move(client));
  }
  for (int i = 0; i < 5; ++i) {
    ExpectHelloServedWithinASecond("eight clients not reading 50 MB, request " +
                                   std::to_string(i));
    std::this_thread::sleep_for(200ms);
  }
  silent.clear();
  std::remove(big.c_str());
}

TEST_F(HostileRequests, ClientsThatStopReadingDoNotStopTheServer) {
  // A staller pipelines thousands of requests and reads none of the
  // answers, so the server's writes to it block.
  const std::string pipeline =
      Repeat("GET /servlet/snoop HTTP/1.1\r\nHost: localhost\r\n\r\n", 5000);
  const auto stall = [&](int count) {
    std::vector<std::unique_ptr<RawClient>> stallers;
    for (int i = 0; i < count; ++i) {
      auto client = std::make_unique<RawClient>(server_->port());
      client->ShrinkReceiveBuffer();
      client->Send(pipeline, 1s);
      stallers.push_back(std::move(client));
    }
    return stallers;
  };
  {
    // Fewer stallers than the demo's eight worker threads: the others serve.
    const auto stallers = stall(3);
    ExpectHelloServed("three stalled clients");
  }
  // Twice as many stallers as workers, then they go away: their workers are
  // free again and every request of a burst is answered.
  stall(16).clear();
  for (int i = 0; i < 16; ++i) ExpectHelloServed("sixteen stalled clients went away");
}

}  // namespace
}  // namespace hardening
