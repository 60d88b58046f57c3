// The response head: protocol_status keeping the status in the request's
// records, then protocol_start_response sending the status line and srvhdrs
// once, as real servers do.
#include <gtest/gtest.h>

#include <string>

#include "nsapi_harness.h"

namespace nsapi_host {
namespace {

// Every call goes through the dispatch table, the way a plug-in calls the host.
const nsapi_dispatch_t &host = *__nsapi30_table;

// Dropping the default content-type means the written head holds only what each test sets.
RequestFields no_default_headers() {
  RequestFields fields;
  fields.srvhdrs.clear();
  return fields;
}

// The body written with net_write after the head must follow it unchanged.
TEST(Response, SendsStatusLineAndServerHeaders) {
  Exchange ex(RequestFields{});
  host.f_pblock_nvinsert("content-length", "5", ex.rq()->srvhdrs);
  host.f_http_status(ex.sn(), ex.rq(), 404, "Nothing Here");
  EXPECT_EQ(ex.rq()->status_num, 404);
  EXPECT_STREQ(host.f_pblock_findval("status", ex.rq()->srvhdrs), "404 Nothing Here");
  EXPECT_EQ(host.f_http_start_response(ex.sn(), ex.rq()), REQ_PROCEED);
  EXPECT_EQ(host.f_net_write(ex.sn()->csd, "gone!", 5), 5);

  const std::string head = "HTTP/1.1 404 Nothing Here\r\n";
  const std::string written = ex.written();
  ASSERT_EQ(written.substr(0, head.size()), head);
  const Response r = ex.response();
  EXPECT_TRUE(r.has_head);
  EXPECT_EQ(r.protocol, "HTTP/1.1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.reason, "Nothing Here");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  EXPECT_EQ(r.header("content-length"), "5");
  // Only content-type and content-length arrive; the "status" entry kept in srvhdrs never goes out
  // as a header.
  EXPECT_EQ(r.headers.size(), 2U);
  EXPECT_EQ(r.body, "gone!");
  EXPECT_TRUE(ex.request().response_started());
  EXPECT_EQ(ex.rq()->senthdrs, 1);
}

// After the first start, neither a new status nor a late header changes what was sent. The second
// call still answers REQ_PROCEED because 500 allows a body.
TEST(Response, IsSentOnce) {
  Exchange ex(no_default_headers());
  host.f_http_status(ex.sn(), ex.rq(), 200, "OK");
  ASSERT_EQ(host.f_http_start_response(ex.sn(), ex.rq()), REQ_PROCEED);
  host.f_http_status(ex.sn(), ex.rq(), 500, "Again");
  host.f_pblock_nvinsert("x-late", "1", ex.rq()->srvhdrs);
  EXPECT_EQ(host.f_http_start_response(ex.sn(), ex.rq()), REQ_PROCEED);
  EXPECT_EQ(ex.written(), "HTTP/1.1 200 OK\r\n\r\n");
}

struct StatusCase {
  const char *label;
  bool set;
  int status;
  const char *reason;
  const char *line;
};

// Codes outside 100 to 999 become 500 with the standard phrase, and the caller's phrase is
// dropped. A code with no standard phrase, such as 599, gets "Unknown".
TEST(Response, StatusLineFromWhatWasSet) {
  const StatusCase cases[] = {
      {"nothing set", false, 0, nullptr, "HTTP/1.1 200 OK\r\n"},
      {"standard phrase", true, 302, nullptr, "HTTP/1.1 302 Found\r\n"},
      {"own phrase", true, 401, "Who Are You", "HTTP/1.1 401 Who Are You\r\n"},
      {"unknown code", true, 599, nullptr, "HTTP/1.1 599 Unknown\r\n"},
      {"below range", true, 42, "Odd", "HTTP/1.1 500 Internal Server Error\r\n"},
      {"above range", true, 1000, "Odd", "HTTP/1.1 500 Internal Server Error\r\n"},
      {"negative", true, -1, nullptr, "HTTP/1.1 500 Internal Server Error\r\n"},
      {"line breaks in the phrase", true, 403, "No\r\nx-injected: 1", "HTTP/1.1 403 No  x-injected: 1\r\n"},
  };
  for (const auto &c : cases) {
    Exchange ex(no_default_headers());
    if (c.set) {
      host.f_http_status(ex.sn(), ex.rq(), c.status, c.reason);
    }
    EXPECT_EQ(host.f_http_start_response(ex.sn(), ex.rq()), REQ_PROCEED) << c.label;
    // With no headers set, the output is just the status line and the blank line.
    EXPECT_EQ(ex.written(), std::string(c.line) + "\r\n") << c.label;
  }
}

// The CR and LF inside a value come out as spaces, so no second header appears.
TEST(Response, HeaderTextCannotAddHeaders) {
  Exchange ex(no_default_headers());
  host.f_pblock_nvinsert("location", "/a\r\nset-cookie: evil=1", ex.rq()->srvhdrs);
  host.f_http_start_response(ex.sn(), ex.rq());
  const Response r = ex.response();
  EXPECT_EQ(r.headers, (ParamList{{"location", "/a  set-cookie: evil=1"}}));
}

// Both values of a repeated name are sent, in insertion order.
TEST(Response, RepeatedHeadersAreAllSent) {
  Exchange ex(no_default_headers());
  host.f_pblock_nvinsert("set-cookie", "a=1", ex.rq()->srvhdrs);
  host.f_pblock_nvinsert("set-cookie", "b=2", ex.rq()->srvhdrs);
  host.f_http_start_response(ex.sn(), ex.rq());
  EXPECT_EQ(ex.response().headers_named("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
}

TEST(Response, StatusIsKeptOnceAndNeverSentAsAHeader) {
  Exchange ex(no_default_headers());
  host.f_http_status(ex.sn(), ex.rq(), 302, nullptr);
  host.f_http_status(ex.sn(), ex.rq(), 401, "Who Are You");
  // The second status replaces the first rather than adding a second entry.
  EXPECT_EQ(pblock_items(ex.rq()->srvhdrs), (ParamList{{"status", "401 Who Are You"}}));
  EXPECT_EQ(ex.rq()->status_num, 401);
  EXPECT_EQ(host.f_http_start_response(ex.sn(), ex.rq()), REQ_PROCEED);
  EXPECT_EQ(ex.written(), "HTTP/1.1 401 Who Are You\r\n\r\n");
}

struct BodyCase {
  const char *method;
  int status;
  int result;
};

// HEAD, 1xx, 204 and 304 still send the head but answer REQ_NOACTION. 205 stays REQ_PROCEED
// because only 204 and 304 are singled out among success and redirect codes.
TEST(Response, WithoutABodyTheHeadGoesOutAndTheAnswerIsNoAction) {
  const BodyCase cases[] = {
      {"GET", 200, REQ_PROCEED}, {"POST", 404, REQ_PROCEED}, {"HEAD", 200, REQ_NOACTION},
      {"HEAD", 404, REQ_NOACTION}, {"GET", 100, REQ_NOACTION}, {"GET", 204, REQ_NOACTION},
      {"GET", 304, REQ_NOACTION}, {"GET", 205, REQ_PROCEED},
  };
  for (const auto &c : cases) {
    RequestFields fields = no_default_headers();
    fields.method = c.method;
    Exchange ex(fields);
    host.f_http_status(ex.sn(), ex.rq(), c.status, "R");
    EXPECT_EQ(host.f_http_start_response(ex.sn(), ex.rq()), c.result) << c.method << " " << c.status;
    EXPECT_EQ(ex.written(), "HTTP/1.1 " + std::to_string(c.status) + " R\r\n\r\n")
        << c.method << " " << c.status;
    // A second call sends nothing and answers the same.
    EXPECT_EQ(host.f_http_start_response(ex.sn(), ex.rq()), c.result) << c.method << " " << c.status;
  }
}

// The foreign request has no srvhdrs, so setting a status is ignored and starting a response
// aborts. The stranger session's csd matches no registered connection.
TEST(Response, RecordsWithoutAConnectionOrBlocksAreRefused) {
  Exchange ex(RequestFields{});
  Request foreign{};
  Session stranger{};
  host.f_http_status(ex.sn(), &foreign, 200, "OK");  // no block to keep it in: nothing
  host.f_http_status(ex.sn(), nullptr, 200, "OK");
  EXPECT_EQ(host.f_http_start_response(ex.sn(), &foreign), REQ_ABORTED);
  EXPECT_EQ(host.f_http_start_response(&stranger, ex.rq()), REQ_ABORTED);
  EXPECT_EQ(host.f_http_start_response(nullptr, nullptr), REQ_ABORTED);
  EXPECT_EQ(ex.written(), "");
}

// Without the blank line that ends a head, the whole text is treated as body.
TEST(ParseResponse, WithoutACompleteHeadKeepsAllAsBody) {
  const Response r = parse_response("HTTP/1.1 200 OK\r\nx: 1\r\n");
  EXPECT_FALSE(r.has_head);
  EXPECT_EQ(r.body, "HTTP/1.1 200 OK\r\nx: 1\r\n");
  EXPECT_EQ(r.header("x"), std::nullopt);
}

}  // namespace
}  // namespace nsapi_host
