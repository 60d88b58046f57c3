#include "http_head.h"

#include <gtest/gtest.h>

namespace nshost {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(ParseRequestHead, RequestLineHeadersAndWhatFollows) {
  const std::string bytes =
      "POST /servlet/echo?a=1&b=%20?c HTTP/1.1\r\n"
      "Host: localhost:8080\r\n"
      "Content-Length: 5\r\n"
      "X-Twice: one\r\n"
      "x-twice: two\r\n"
      "\r\n"
      "hello"
      "GET /next HTTP/1.1\r\n\r\n";
  RequestHead head;
  const HeadResult result = ParseRequestHead(bytes, &head);
  ASSERT_EQ(result.status, HeadStatus::kComplete);
  EXPECT_EQ(bytes.substr(result.head_length, 5), "hello");
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.uri, "/servlet/echo");
  EXPECT_EQ(head.query, "a=1&b=%20?c");
  EXPECT_EQ(head.protocol, "HTTP/1.1");
  EXPECT_EQ(head.content_length, 5u);
  EXPECT_TRUE(head.keep_alive);
  EXPECT_EQ(head.headers, (Headers{{"host", "localhost:8080"},
                                   {"content-length", "5"},
                                   {"x-twice", "one"},
                                   {"x-twice", "two"}}));
  EXPECT_EQ(*head.find("x-twice"), "one");
}

TEST(ParseRequestHead, VersionsAndKeepAlive) {
  const struct {
    const char *bytes;
    const char *protocol;
    bool keep_alive;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1", false},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0", true},
      {"GET / HTTP/1.1\n\n", "HTTP/1.1", true},
  };
  for (const auto &c : cases) {
    RequestHead head;
    ASSERT_EQ(ParseRequestHead(c.bytes, &head).status, HeadStatus::kComplete) << c.bytes;
    EXPECT_EQ(head.protocol, c.protocol) << c.bytes;
    EXPECT_EQ(head.keep_alive, c.keep_alive) << c.bytes;
    EXPECT_FALSE(head.query) << c.bytes;
  }
}

TEST(ParseRequestHead, IncompleteUntilTheEmptyLine) {
  const std::string bytes = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  RequestHead head;
  std::size_t scanned = 0;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const HeadResult result = ParseRequestHead(bytes.substr(0, n), &head, scanned);
    ASSERT_EQ(result.status, HeadStatus::kIncomplete) << n;
    scanned = n;
  }
  const HeadResult result = ParseRequestHead(bytes, &head, scanned);
  ASSERT_EQ(result.status, HeadStatus::kComplete);
  EXPECT_EQ(result.head_length, bytes.size());
}

TEST(ParseRequestHead, BadRequestsGetTheirStatus) {
  const std::string big_header = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a');
  const struct {
    std::string bytes;
    int status;
  } cases[] = {
      {"garbage\r\n\r\n", 400},
      {"\x01\x02\x03\n\n", 400},
      {"GET /a b HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\x01" "b\r\n\r\n", 400},
      {"GET http://h/ HTTP/1.1\r\n\r\n", 400},
      {"GET * HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {big_header, 431},
      {big_header + "\r\n\r\n", 431},
  };
  for (const auto &c : cases) {
    RequestHead head;
    const HeadResult result = ParseRequestHead(c.bytes, &head);
    EXPECT_EQ(result.status, HeadStatus::kBad) << c.bytes.substr(0, 60);
    EXPECT_EQ(result.http_status, c.status) << c.bytes.substr(0, 60);
  }
}

TEST(ParseRequestHead, LargestContentLengthAccepted) {
  RequestHead head;
  const HeadResult result = ParseRequestHead(
      "PUT /x HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\n", &head);
  ASSERT_EQ(result.status, HeadStatus::kComplete);
  EXPECT_EQ(head.content_length, 2147483647u);
}

}  // namespace
}  // namespace nshost
