#include "request_handler.h"

#include "exchange_test_support.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace nshost {
namespace {

nsapi_dispatch_t &Host() { return (*__nsapi30_table); }

// Service functions that answer in the ways a plug-in may.
int AnswerWithLength(pblock *, Session *sn, Request *rq) {
  Host().f_pblock_nvinsert("content-length", "3", rq->srvhdrs);
  Host().f_http_status(sn, rq, 200, nullptr);
  Host().f_http_start_response(sn, rq);
  Host().f_net_write(sn->csd, "abc", 3);
  return REQ_PROCEED;
}

int AnswerWithoutLength(pblock *, Session *sn, Request *rq) {
  Host().f_pblock_nvinsert("Connection", "keep-alive", rq->srvhdrs);
  Host().f_http_status(sn, rq, 200, nullptr);
  Host().f_http_start_response(sn, rq);
  Host().f_net_write(sn->csd, "abc", 3);
  return REQ_PROCEED;
}

// Reads n bytes of the body through the input buffer, then answers.
template <int n>
int ReadThenAnswer(pblock *pb, Session *sn, Request *rq) {
  for (int i = 0; i < n; ++i) {
    netbuf *buf = sn->inbuf;
    if (buf->pos < buf->cursize) {
      ++buf->pos;
    } else if (Host().f_netbuf_next(buf, 1) == IO_ERROR) {
      break;
    }
  }
  return AnswerWithLength(pb, sn, rq);
}

// Announces a body of `announced` bytes with `status`, writes `written`
// bytes of 'w' in writes of at most 64 KiB, and keeps the last write's
// result.
int g_last_write = 0;

template <int status, int announced, int written>
int Announce(pblock *, Session *sn, Request *rq) {
  Host().f_pblock_nvinsert("content-length", std::to_string(announced).c_str(), rq->srvhdrs);
  Host().f_http_status(sn, rq, status, nullptr);
  if (Host().f_http_start_response(sn, rq) != REQ_PROCEED) return REQ_PROCEED;
  const std::string block(64 * 1024, 'w');
  for (int left = written; left > 0;) {
    const int n = std::min<int>(left, static_cast<int>(block.size()));
    g_last_write = Host().f_net_write(sn->csd, block.data(), n);
    if (g_last_write != n) break;
    left -= n;
  }
  return REQ_PROCEED;
}

// Starts a response; then the client goes away (its end shut), then the
// body is written.
int g_client = -1;

int WriteAfterTheClientWent(pblock *, Session *sn, Request *rq) {
  Host().f_pblock_nvinsert("content-length", "3", rq->srvhdrs);
  Host().f_http_status(sn, rq, 200, nullptr);
  if (Host().f_http_start_response(sn, rq) != REQ_PROCEED) return REQ_PROCEED;
  ::shutdown(g_client, SHUT_RDWR);
  g_last_write = Host().f_net_write(sn->csd, "abc", 3);
  return REQ_PROCEED;
}

// Starts a response and notes whether any of it reached the client before
// the body was written; then writes the body.
bool g_head_alone = false;

int NoteWhatArrivesBeforeTheBody(pblock *, Session *sn, Request *rq) {
  Host().f_pblock_nvinsert("content-length", "3", rq->srvhdrs);
  Host().f_http_status(sn, rq, 200, nullptr);
  if (Host().f_http_start_response(sn, rq) != REQ_PROCEED) return REQ_PROCEED;
  char byte;
  g_head_alone = ::recv(g_client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  Host().f_net_write(sn->csd, "abc", 3);
  return REQ_PROCEED;
}

// Starts a response, then reads a body of 3 bytes and writes it back.
int StartThenEcho(pblock *, Session *sn, Request *rq) {
  Host().f_pblock_nvinsert("content-length", "3", rq->srvhdrs);
  Host().f_http_status(sn, rq, 200, nullptr);
  if (Host().f_http_start_response(sn, rq) != REQ_PROCEED) return REQ_PROCEED;
  char body[3];
  for (char &c : body) {
    netbuf *buf = sn->inbuf;
    const int byte =
        buf->pos < buf->cursize ? buf->inbuf[buf->pos++] : Host().f_netbuf_next(buf, 1);
    if (byte < 0) return REQ_ABORTED;
    c = static_cast<char>(byte);
  }
  Host().f_net_write(sn->csd, body, 3);
  return REQ_PROCEED;
}

// Starts a response without a body, then takes its time.
int StartThenDawdle(pblock *, Session *sn, Request *rq) {
  Host().f_pblock_nvinsert("content-length", "0", rq->srvhdrs);
  Host().f_http_status(sn, rq, 200, nullptr);
  Host().f_http_start_response(sn, rq);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return REQ_PROCEED;
}

// Starts the response without the session, then with it.
int g_refused_start = 0;

int StartWithoutTheSession(pblock *pb, Session *sn, Request *rq) {
  g_refused_start = Host().f_http_start_response(nullptr, rq);
  return AnswerWithLength(pb, sn, rq);
}

int StartWithoutTheRequest(pblock *pb, Session *sn, Request *rq) {
  g_refused_start = Host().f_http_start_response(sn, nullptr);
  return AnswerWithLength(pb, sn, rq);
}

int Forbid(pblock *, Session *sn, Request *rq) {
  Host().f_http_status(sn, rq, 403, nullptr);
  return REQ_ABORTED;
}

int Decline(pblock *, Session *, Request *) { return REQ_NOACTION; }

class RequestHandlerTest : public ExchangeTest {
 protected:
  void Service(NsapiFn fn) { site_.service.push_back({fn, nullptr}); }
};

TEST_F(RequestHandlerTest, LengthKeepsTheConnection) {
  Service(AnswerWithLength);
  EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kKeepAlive);
  const auto answer = Answer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("connection"), std::nullopt);
  EXPECT_EQ(answer.body, "abc");
  EXPECT_EQ(connection_.pending, "GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
}

TEST_F(RequestHandlerTest, NoLengthMeansConnectionClose) {
  Service(AnswerWithoutLength);
  EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kClose);
  const auto answer = Answer();
  EXPECT_EQ(answer.headers_named("connection"), std::vector<std::string>{"close"});
  EXPECT_EQ(answer.body, "abc");
}

TEST_F(RequestHandlerTest, ClientsThatDoNotKeepAliveAreToldSo) {
  const char *requests[] = {"GET / HTTP/1.0\r\n\r\n",
                            "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                            "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"};
  Service(AnswerWithLength);
  for (const char *request : requests) {
    Reconnect();
    EXPECT_EQ(Serve(request), AfterRequest::kClose) << request;
    EXPECT_EQ(Answer().header("connection"), "close") << request;
  }
}

TEST_F(RequestHandlerTest, HeadGetsHeadersOnly) {
  Service(AnswerWithLength);
  EXPECT_EQ(Serve("HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kKeepAlive);
  const auto answer = Answer();
  EXPECT_EQ(answer.header("content-length"), "3");
  EXPECT_EQ(answer.body, "");
}

TEST_F(RequestHandlerTest, TheHeadGoesOutWithTheFirstBodyWrite) {
  Service(NoteWhatArrivesBeforeTheBody);
  g_client = client_.get();
  g_head_alone = true;
  EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kKeepAlive);
  EXPECT_FALSE(g_head_alone);
  // Head and body in one piece.
  char buffer[4096];
  const ssize_t n = ::recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  const auto answer = nsapi_host::parse_response(std::string(buffer, static_cast<std::size_t>(n)));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "abc");
}

TEST_F(RequestHandlerTest, TheHeadGoesOutBeforeAReadWaitsForTheClient) {
  // The client sends its body only once it has the head.
  Service(StartThenEcho);
  bool head_first = false;
  std::thread client([&] {
    head_first = WaitReadable(client_.get(), -1, 2000) == WaitResult::kReady;
    WriteAll(client_.get(), "xyz");
  });
  EXPECT_EQ(Serve("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n"),
            AfterRequest::kKeepAlive);
  client.join();
  EXPECT_TRUE(head_first);
  const auto answer = Answer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "xyz");
}

TEST_F(RequestHandlerTest, AHeadWithoutABodyWriteGoesOutWhenTheRequestEnds) {
  for (const bool later : {false, true}) {
    Reconnect();
    connection_.body_later = later;
    site_.service.clear();
    Service(StartThenDawdle);
    EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kKeepAlive) << later;
    EXPECT_TRUE(connection_.output.empty()) << later;
    const auto answer = Answer();
    EXPECT_EQ(answer.status, 200) << later;
    EXPECT_EQ(answer.header("content-length"), "0") << later;
  }
}

TEST_F(RequestHandlerTest, AStartWithoutItsSessionOrRequestIsRefused) {
  for (const NsapiFn start : {StartWithoutTheSession, StartWithoutTheRequest}) {
    Reconnect();
    site_.service.clear();
    Service(start);
    g_refused_start = 0;
    // A refused start leaves the response in doubt: the connection closes.
    EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kClose);
    EXPECT_EQ(g_refused_start, REQ_ABORTED);
    EXPECT_EQ(Answer().body, "abc");
  }
}

TEST_F(RequestHandlerTest, UnreadBodyIsSkippedBeforeTheNextRequest) {
  Service(ReadThenAnswer<2>);
  EXPECT_EQ(Serve("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nabcdeGET /next HTTP/1.1\r\nHost: a\r\n\r\n"),
            AfterRequest::kKeepAlive);
  EXPECT_EQ(connection_.pending, "GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
}

TEST_F(RequestHandlerTest, ReadingBeyondTheBodyClosesTheConnection) {
  Service(ReadThenAnswer<7>);
  EXPECT_EQ(Serve("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nabcdeGET /next HTTP/1.1\r\nHost: a\r\n\r\n"),
            AfterRequest::kClose);
}

TEST_F(RequestHandlerTest, ClientsExpectingContinueGetIt) {
  Service(ReadThenAnswer<2>);
  const std::string head =
      "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n";
  // The body is still on its way (the client waits).
  ASSERT_TRUE(WriteAll(client_.get(), "ab"));
  EXPECT_EQ(Serve(head), AfterRequest::kKeepAlive);
  const auto interim = Answer();
  EXPECT_EQ(interim.status, 100);
  EXPECT_TRUE(interim.body.starts_with("HTTP/1.1 200 OK\r\n")) << interim.body;
  // The body came with the head (the server received it first): the client
  // waits for nothing, and no interim answer comes.
  Reconnect();
  EXPECT_EQ(Serve(head + "ab"), AfterRequest::kKeepAlive);
  EXPECT_EQ(Answer().status, 200);
}

TEST_F(RequestHandlerTest, ABodyReadByTheFunctionsHasADeadlineForTheWhole) {
  // The deadline: the I/O timeout plus the body's size at the body rate; a
  // byte every 20 ms would take 20 s for this body.
  options_ = {.io_timeout_ms = 300, .body_bytes_per_second = 1 << 20};
  Service(ReadThenAnswer<1000>);
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int i = 0; i < 1000 && !done.load(); ++i) {
      if (::send(client_.get(), "x", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Serve("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n"),
            AfterRequest::kClose);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  done = true;
  trickle.join();
}

TEST_F(RequestHandlerTest, WritesTheClientDoesNotTakeAreKeptForTheServer) {
  // 2 MiB to a client that reads nothing yet: what the socket does not
  // take stays in the connection's output, and the function goes on.
  connection_.body_later = true;
  options_.output_buffer_bytes = 4 << 20;
  Service(Announce<200, 2 << 20, 2 << 20>);
  EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kKeepAlive);
  EXPECT_EQ(g_last_write, 64 * 1024);
  EXPECT_FALSE(connection_.output.empty());
  std::string received;
  char buffer[64 * 1024];
  for (ssize_t n; (n = ::recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  const auto answer = nsapi_host::parse_response(received + connection_.output);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, std::string(2 << 20, 'w'));
}

TEST_F(RequestHandlerTest, WritesBeyondTheKeptBoundWaitUnderADeadlineForTheWhole) {
  // The client reads nothing: past 64 KiB kept the writes wait, until the
  // I/O timeout (the size adds nothing at this rate), then fail.
  connection_.body_later = true;
  options_ = {.io_timeout_ms = 300, .body_bytes_per_second = 1 << 30,
              .output_buffer_bytes = 64 * 1024};
  Service(Announce<200, 8 << 20, 8 << 20>);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kClose);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(g_last_write, IO_ERROR);
  // A client that is gone: the write fails at once, nothing is kept.
  Reconnect();
  site_.service.clear();
  Service(WriteAfterTheClientWent);
  g_client = client_.get();
  g_last_write = 0;
  EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kClose);
  EXPECT_EQ(g_last_write, IO_ERROR);
  EXPECT_TRUE(connection_.output.empty());
}

TEST_F(RequestHandlerTest, ABodyOtherThanItsAnnouncedLengthClosesTheConnection) {
  const struct {
    const char *name;
    NsapiFn fn;
    AfterRequest after;
  } cases[] = {
      {"as long as announced", Announce<200, 10, 10>, AfterRequest::kKeepAlive},
      {"shorter", Announce<200, 10, 3>, AfterRequest::kClose},
      {"none of it", Announce<200, 10, 0>, AfterRequest::kClose},
      {"longer", Announce<200, 10, 20>, AfterRequest::kClose},
      {"304 with the length of what it stands for", Announce<304, 10, 0>,
       AfterRequest::kKeepAlive},
      {"204 with a length", Announce<204, 10, 0>, AfterRequest::kKeepAlive},
  };
  for (const auto &c : cases) {
    Reconnect();
    site_.service.clear();
    Service(c.fn);
    EXPECT_EQ(Serve("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), c.after) << c.name;
  }
  // A HEAD request announces the length of the body it does not get.
  Reconnect();
  EXPECT_EQ(Serve("HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kKeepAlive);
}

TEST_F(RequestHandlerTest, ErrorPagesWhenNoFunctionAnswered) {
  const struct {
    const char *name;
    std::vector<NsapiFn> service;
    int status;
  } cases[] = {
      {"no service", {}, 404},
      {"all decline", {Decline, Decline}, 404},
      {"aborted with a status", {Decline, Forbid}, 403},
  };
  for (const auto &c : cases) {
    Reconnect();
    site_.service.clear();
    for (NsapiFn fn : c.service) Service(fn);
    EXPECT_EQ(Serve("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kKeepAlive) << c.name;
    const auto answer = Answer();
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.header("content-type"), "text/html") << c.name;
    const std::string title =
        std::to_string(c.status) + " " + std::string(ReasonPhrase(c.status));
    EXPECT_EQ(answer.body, "<html><body><h1>" + title + "</h1></body></html>\n") << c.name;
  }
}

TEST_F(RequestHandlerTest, DotDotPathsAreRefused) {
  Service(AnswerWithLength);
  EXPECT_EQ(Serve("GET /a/%2e%2e/b HTTP/1.1\r\nHost: a\r\n\r\n"), AfterRequest::kClose);
  EXPECT_EQ(Answer().status, 400);
}

}  // namespace
}  // namespace nshost
