#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "socket_io.h"
#include "temp_dir.h"

namespace nshost {
namespace {

// Answers "HTTP/1.1 200 OK" with the URI and the body it was sent as text.
AfterRequest EchoUri(Connection &connection, const RequestHead &head) {
  std::string body = head.uri;
  while (connection.pending.size() < head.content_length) {
    if (WaitReadable(connection.fd.get(), -1, 5000) != WaitResult::kReady) {
      return AfterRequest::kClose;
    }
    char buffer[4096];
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return AfterRequest::kClose;
    connection.pending.append(buffer, static_cast<std::size_t>(n));
  }
  body += ":" + connection.pending.substr(0, head.content_length);
  connection.pending.erase(0, head.content_length);
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
  return WriteAll(connection.fd.get(), response) && head.keep_alive ? AfterRequest::kKeepAlive
                                                                     : AfterRequest::kClose;
}

// A file of a few megabytes, and a handler that answers "/big" with it,
// leaving the body to the server; other URIs as EchoUri does.
constexpr std::size_t kBigSize = 8 << 20;

const std::string &BigFile() {
  static const nstest::TempDir dir;
  static const std::string path = dir.write("big", std::string(kBigSize, 'b'));
  return path;
}

const std::string kBigHead = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBigSize) +
                             "\r\n\r\n";

AfterRequest BigOrEcho(Connection &connection, const RequestHead &head) {
  if (head.uri != "/big") return EchoUri(connection, head);
  if (!WriteAll(connection.fd.get(), kBigHead)) return AfterRequest::kClose;
  connection.body_file.reset(::open(BigFile().c_str(), O_RDONLY | O_CLOEXEC));
  connection.body_left = kBigSize;
  return head.keep_alive ? AfterRequest::kKeepAlive : AfterRequest::kClose;
}

// Answers with the URI and as much of the body as was received before it
// ran, without reading the socket; closes when the body was not all there.
AfterRequest EchoReceived(Connection &connection, const RequestHead &head) {
  const std::size_t n = std::min<std::size_t>(head.content_length, connection.pending.size());
  const std::string body = head.uri + ":" + connection.pending.substr(0, n);
  connection.pending.erase(0, n);
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
  return WriteAll(connection.fd.get(), response) && n == head.content_length
             ? AfterRequest::kKeepAlive
             : AfterRequest::kClose;
}

// "/kept": a response the client did not take, kept by the handler for the
// server to send (its head and part of the body in output, the rest of the
// body from the big file); other URIs as EchoUri does.
constexpr std::size_t kKeptSize = 1 << 20;

AfterRequest KeptOrEcho(Connection &connection, const RequestHead &head) {
  if (head.uri != "/kept") return EchoUri(connection, head);
  connection.output = "HTTP/1.1 200 OK\r\nContent-Length: " +
                      std::to_string(kKeptSize + kBigSize) + "\r\n\r\n" +
                      std::string(kKeptSize, 'k');
  connection.body_file.reset(::open(BigFile().c_str(), O_RDONLY | O_CLOEXEC));
  connection.body_left = kBigSize;
  return head.keep_alive ? AfterRequest::kKeepAlive : AfterRequest::kClose;
}

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options, RequestHandler handler = EchoUri) {
    std::string error;
    UniqueFd listener = Listen("127.0.0.1", 0, &error);
    ASSERT_TRUE(listener) << error;
    port_ = BoundPort(listener.get());
    server_ = std::make_unique<Server>(std::move(listener), options, std::move(handler));
    ASSERT_TRUE(server_->Start(&error)) << error;
  }

  // A connection to the server, from the loopback address source when one
  // is given (127.0.0.x), so that tests can stand for several clients.
  UniqueFd Connect(const char *source = nullptr) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      EXPECT_EQ(::inet_pton(AF_INET, source, &local.sin_addr), 1);
      EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    return fd;
  }

  // Everything the server sends until it closes, or until 5 seconds passed.
  static std::string ReadUntilClosed(int fd) {
    std::string out;
    char buffer[4096];
    while (WaitReadable(fd, -1, 5000) == WaitResult::kReady) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Reads until out ends with expected's size in bytes (or 5 seconds).
  static std::string ReadBytes(int fd, std::size_t size) {
    std::string out;
    char buffer[4096];
    while (out.size() < size && WaitReadable(fd, -1, 5000) == WaitResult::kReady) {
      const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  static std::string Ok(const std::string &body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }

  int port_ = 0;
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, PipelinedRequestsAnsweredInOrderOnOneConnection) {
  StartServer({.threads = 2});
  UniqueFd client = Connect();
  ASSERT_TRUE(WriteAll(client.get(),
                       "POST /one HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
                       "GET /two HTTP/1.1\r\nHost: a\r\n\r\n"
                       "GET /three HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(ReadUntilClosed(client.get()), Ok("/one:abc") + Ok("/two:") + Ok("/three:"));
}

TEST_F(ServerTest, BadHeadsGetTheirStatusAndAClosedConnection) {
  StartServer({.threads = 1});
  const struct {
    const char *request;
    int status;
  } cases[] = {
      {"garbage\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"GET / HTTP/3.0\r\n\r\n", 505},
  };
  for (const auto &c : cases) {
    UniqueFd client = Connect();
    ASSERT_TRUE(WriteAll(client.get(), c.request));
    EXPECT_EQ(ReadUntilClosed(client.get()), ErrorResponse(c.status)) << c.request;
  }
  // The server still serves.
  UniqueFd client = Connect();
  ASSERT_TRUE(WriteAll(client.get(), "GET /after HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(ReadUntilClosed(client.get()), Ok("/after:"));
}

TEST_F(ServerTest, IdleConnectionsHoldNoWorker) {
  StartServer({.threads = 2});
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(Connect());
  // Served last to first: with two workers this only works when the quiet
  // connections wait in the poller, not in a worker.
  for (int round = 0; round < 2; ++round) {
    for (int i = 19; i >= 0; --i) {
      const std::string uri = "/c" + std::to_string(i);
      ASSERT_TRUE(WriteAll(clients[i].get(), "GET " + uri + " HTTP/1.1\r\nHost: a\r\n\r\n"));
      EXPECT_EQ(ReadBytes(clients[i].get(), Ok(uri + ":").size()), Ok(uri + ":"));
    }
  }
}

TEST_F(ServerTest, TimeoutsCloseQuietConnections) {
  StartServer({.threads = 1, .idle_timeout_ms = 200, .head_timeout_ms = 300});
  UniqueFd idle = Connect();
  UniqueFd partial = Connect();
  ASSERT_TRUE(WriteAll(partial.get(), "GET / HTTP/1.1\r\nHost: a\r\n"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadUntilClosed(idle.get()), "");
  EXPECT_EQ(ReadUntilClosed(partial.get()), ErrorResponse(408));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(ServerTest, SlowSendersHoldNoWorker) {
  // One worker; clients that have sent part of a head wait in the poller.
  StartServer({.threads = 1});
  std::vector<UniqueFd> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(Connect());
    ASSERT_TRUE(WriteAll(slow.back().get(), "GET /slow HTTP/1.1\r\nHo"));
  }
  for (int i = 0; i < 3; ++i) {
    UniqueFd client = Connect();
    ASSERT_TRUE(WriteAll(client.get(), "GET /quick HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(ReadBytes(client.get(), Ok("/quick:").size()), Ok("/quick:"));
  }
  // The slow ones are served once their heads are whole.
  for (auto &client : slow) ASSERT_TRUE(WriteAll(client.get(), "st: a\r\n\r\n"));
  for (auto &client : slow) EXPECT_EQ(ReadBytes(client.get(), Ok("/slow:").size()), Ok("/slow:"));
}

TEST_F(ServerTest, TricklingBytesDoNotMoveTheHeadDeadline) {
  StartServer({.threads = 1, .head_timeout_ms = 500});
  UniqueFd client = Connect();
  // One byte every 50 ms would take 5 s for this head; the server cuts it
  // at its deadline, while bytes still come.
  const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(100, 'a') + "\r\n\r\n";
  std::string answer;
  for (const char byte : head) {
    if (::send(client.get(), &byte, 1, MSG_NOSIGNAL) != 1) break;
    if (WaitReadable(client.get(), -1, 50) == WaitResult::kReady) {
      answer = ReadUntilClosed(client.get());
      break;
    }
  }
  EXPECT_EQ(answer, ErrorResponse(408));
}

TEST_F(ServerTest, BoundsOnConnectionsRefuseWithALogLine) {
  std::vector<std::string> reports;
  std::mutex reports_mutex;
  StartServer({.max_connections = 4,
               .max_per_address = 2,
               .report = [&](const std::string &line) {
                 std::lock_guard lock(reports_mutex);
                 reports.push_back(line);
               }});
  // Served connections hold their places; a request each proves acceptance.
  const auto served = [&](const char *source) {
    UniqueFd client = Connect(source);
    EXPECT_TRUE(WriteAll(client.get(), "GET /in HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(ReadBytes(client.get(), Ok("/in:").size()), Ok("/in:")) << source;
    return client;
  };
  std::vector<UniqueFd> open;
  open.push_back(served("127.0.0.1"));
  open.push_back(served("127.0.0.1"));
  UniqueFd third = Connect("127.0.0.1");
  EXPECT_EQ(ReadUntilClosed(third.get()), ErrorResponse(503));
  open.push_back(served("127.0.0.2"));
  open.push_back(served("127.0.0.3"));
  UniqueFd fifth = Connect("127.0.0.4");
  EXPECT_EQ(ReadUntilClosed(fifth.get()), ErrorResponse(503));
  {
    std::lock_guard lock(reports_mutex);
    // The second refusal came within a second of the first: not reported.
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "refused a connection from 127.0.0.1: 2 connections from that "
                           "address are open, the most allowed"}));
  }
  // A connection that goes gives its place back.
  open.front().reset();
  bool accepted = false;
  for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
    UniqueFd again = Connect("127.0.0.1");
    ASSERT_TRUE(WriteAll(again.get(), "GET /in HTTP/1.1\r\nHost: a\r\n\r\n"));
    accepted = ReadBytes(again.get(), Ok("/in:").size()) == Ok("/in:");
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(accepted);
}

TEST_F(ServerTest, ABodyLeftToTheServerGoesOutAndTheConnectionGoesOn) {
  StartServer({.threads = 1}, BigOrEcho);
  UniqueFd client = Connect();
  ASSERT_TRUE(WriteAll(client.get(), "GET /big HTTP/1.1\r\nHost: a\r\n\r\n"
                                     "GET /next HTTP/1.1\r\nHost: a\r\n\r\n"));
  const std::string big = ReadBytes(client.get(), kBigHead.size() + kBigSize);
  EXPECT_EQ(big, kBigHead + std::string(kBigSize, 'b'));
  EXPECT_EQ(ReadBytes(client.get(), Ok("/next:").size()), Ok("/next:"));
}

TEST_F(ServerTest, ClientsThatDoNotReadHoldNoWorker) {
  // One worker; four clients ask for the big body and read none of it.
  StartServer({.threads = 1}, BigOrEcho);
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(Connect());
    ASSERT_TRUE(WriteAll(silent.back().get(), "GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  for (int i = 0; i < 3; ++i) {
    UniqueFd client = Connect();
    ASSERT_TRUE(WriteAll(client.get(), "GET /quick HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(ReadBytes(client.get(), Ok("/quick:").size()), Ok("/quick:"));
  }
}

TEST_F(ServerTest, ABodyNotTakenInTimeIsCut) {
  // The deadline: the I/O timeout plus the body's size at the given rate.
  StartServer({.threads = 1, .io_timeout_ms = 200, .body_bytes_per_second = 64 << 20},
              BigOrEcho);
  UniqueFd client = Connect();
  ASSERT_TRUE(WriteAll(client.get(), "GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string got = ReadUntilClosed(client.get());
  EXPECT_TRUE(got.starts_with(kBigHead));
  EXPECT_LT(got.size(), kBigHead.size() + kBigSize);
}

TEST_F(ServerTest, SmallBodiesAreReceivedBeforeTheirRequestRuns) {
  StartServer({.threads = 1}, EchoReceived);
  UniqueFd client = Connect();
  // Bodies in pieces, the second request pipelined behind the first body,
  // the third's body partly behind the second.
  ASSERT_TRUE(WriteAll(client.get(), "POST /one HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(WriteAll(client.get(), "defghij"
                                     "GET /two HTTP/1.1\r\nHost: a\r\n\r\n"
                                     "POST /three HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nxy"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(WriteAll(client.get(), "z"));
  EXPECT_EQ(ReadBytes(client.get(), (Ok("/one:abcdefghij") + Ok("/two:") + Ok("/three:xyz")).size()),
            Ok("/one:abcdefghij") + Ok("/two:") + Ok("/three:xyz"));
}

TEST_F(ServerTest, BodiesBeyondTheBoundGoToTheWorkerAsTheyCome) {
  StartServer({.threads = 1, .prefetched_body_bytes = 9}, EchoReceived);
  UniqueFd client = Connect();
  ASSERT_TRUE(WriteAll(client.get(), "POST /one HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_EQ(ReadUntilClosed(client.get()), Ok("/one:abc"));
}

TEST_F(ServerTest, SlowBodySendersHoldNoWorker) {
  // One worker; clients that have sent a head and part of its body wait in
  // the poller, the one waiting for leave to send it told to go on.
  StartServer({.threads = 1}, EchoReceived);
  std::vector<UniqueFd> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(Connect());
    ASSERT_TRUE(WriteAll(slow.back().get(), "POST /slow HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nab"));
  }
  UniqueFd waiting = Connect();
  ASSERT_TRUE(WriteAll(waiting.get(), "POST /waiting HTTP/1.1\r\nHost: a\r\n"
                                      "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(ReadBytes(waiting.get(), go_on.size()), go_on);
  for (int i = 0; i < 3; ++i) {
    UniqueFd client = Connect();
    ASSERT_TRUE(WriteAll(client.get(), "GET /quick HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(ReadBytes(client.get(), Ok("/quick:").size()), Ok("/quick:"));
  }
  for (auto &client : slow) ASSERT_TRUE(WriteAll(client.get(), "cd"));
  for (auto &client : slow) {
    EXPECT_EQ(ReadBytes(client.get(), Ok("/slow:abcd").size()), Ok("/slow:abcd"));
  }
  ASSERT_TRUE(WriteAll(waiting.get(), "ok"));
  EXPECT_EQ(ReadBytes(waiting.get(), Ok("/waiting:ok").size()), Ok("/waiting:ok"));
}

TEST_F(ServerTest, TricklingBytesDoNotMoveTheBodyDeadline) {
  // The deadline: the I/O timeout plus the body's size at the body rate,
  // from the end of the head; one byte every 50 ms would take 5 s.
  StartServer({.threads = 1, .io_timeout_ms = 300, .body_bytes_per_second = 1 << 20},
              EchoReceived);
  UniqueFd client = Connect();
  ASSERT_TRUE(WriteAll(client.get(), "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n"));
  std::string answer;
  for (int i = 0; i < 100; ++i) {
    if (::send(client.get(), "x", 1, MSG_NOSIGNAL) != 1) break;
    if (WaitReadable(client.get(), -1, 50) == WaitResult::kReady) {
      answer = ReadUntilClosed(client.get());
      break;
    }
  }
  EXPECT_EQ(answer, ErrorResponse(408));
}

TEST_F(ServerTest, KeptOutputGoesOutBeforeTheBodyAndTheConnectionGoesOn) {
  StartServer({.threads = 1}, KeptOrEcho);
  UniqueFd client = Connect();
  ASSERT_TRUE(WriteAll(client.get(), "GET /kept HTTP/1.1\r\nHost: a\r\n\r\n"
                                     "GET /next HTTP/1.1\r\nHost: a\r\n\r\n"));
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kKeptSize + kBigSize) + "\r\n\r\n";
  EXPECT_EQ(ReadBytes(client.get(), head.size() + kKeptSize + kBigSize),
            head + std::string(kKeptSize, 'k') + std::string(kBigSize, 'b'));
  EXPECT_EQ(ReadBytes(client.get(), Ok("/next:").size()), Ok("/next:"));
}

TEST_F(ServerTest, ClientsThatDoNotReadKeptOutputHoldNoWorkerAndAreCut) {
  StartServer({.threads = 1, .io_timeout_ms = 300, .body_bytes_per_second = 64 << 20},
              KeptOrEcho);
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(Connect());
    ASSERT_TRUE(WriteAll(silent.back().get(), "GET /kept HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  for (int i = 0; i < 3; ++i) {
    UniqueFd client = Connect();
    ASSERT_TRUE(WriteAll(client.get(), "GET /quick HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(ReadBytes(client.get(), Ok("/quick:").size()), Ok("/quick:"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (auto &client : silent) {
    const std::string got = ReadUntilClosed(client.get());
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_LT(got.size(), kKeptSize + kBigSize);
  }
}

TEST_F(ServerTest, StopClosesIdleConnectionsAndReturns) {
  StartServer({.threads = 2});
  UniqueFd client = Connect();
  ASSERT_TRUE(WriteAll(client.get(), "GET /x HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(ReadBytes(client.get(), Ok("/x:").size()), Ok("/x:"));
  server_->Stop();
  EXPECT_EQ(ReadUntilClosed(client.get()), "");
  server_->Stop();  // again: nothing happens
}

}  // namespace
}  // namespace nshost
