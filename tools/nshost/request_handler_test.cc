#include "request_handler.h"

#include "exchange_test_support.h"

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
  Serve("POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\nab");
  const auto interim = Answer();
  EXPECT_EQ(interim.status, 100);
  EXPECT_TRUE(interim.body.starts_with("HTTP/1.1 200 OK\r\n")) << interim.body;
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
