/*
 * Tests ParseRequestHead on raw byte strings by checking its status, HTTP error code, head length
 * and the RequestHead fields it fills. Most tests go through Parse, which fixes the field bound at
 * the server's default; HeaderFieldsUpToTheBound passes its own bound. The incremental tests pass
 * scan_from, the count of bytes already scanned in an earlier call on a shorter prefix, and expect
 * the same answer as a single call on all the bytes. Each table-driven test builds a fresh
 * RequestHead per case, so no case sees fields left by another.
 */
#include "http_head.h"

#include <gtest/gtest.h>

#include "server.h"

namespace nshost {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The server's bound on header fields, unless magnus.conf changes it.
const std::size_t kMaxFields = ServerOptions{}.max_header_fields;

// scan_from defaults to 0, so a single call scans the bytes from their start.
HeadResult Parse(std::string_view bytes, RequestHead *head, std::size_t scan_from = 0) {
  return ParseRequestHead(bytes, head, scan_from, kMaxFields);
}

// A request head with Host and then fields more header fields.
std::string HeadWithFields(std::size_t fields) {
  // Host is the first field, so HeadWithFields(n) holds exactly n fields; HeadWithFields(3) is
  // Host plus "X: 1" and "X: 2".
  std::string bytes = "GET / HTTP/1.1\r\nHost: a\r\n";
  for (std::size_t i = 1; i < fields; ++i) bytes += "X: " + std::to_string(i) + "\r\n";
  return bytes + "\r\n";
}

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
  const HeadResult result = Parse(bytes, &head);
  ASSERT_EQ(result.status, HeadStatus::kComplete);
  // head_length ends just past the empty line, so the body starts there and the pipelined GET
  // after it is left for a later parse.
  EXPECT_EQ(bytes.substr(result.head_length, 5), "hello");
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.uri, "/servlet/echo");
  // The target splits at its first '?' only, so the second '?' and the undecoded %20 stay in the
  // query.
  EXPECT_EQ(head.query, "a=1&b=%20?c");
  EXPECT_EQ(head.protocol, "HTTP/1.1");
  EXPECT_EQ(head.content_length, 5u);
  EXPECT_TRUE(head.keep_alive);
  // Names come out lower-cased, in the order sent, and a repeated name keeps both entries.
  EXPECT_EQ(head.headers, (Headers{{"host", "localhost:8080"},
                                   {"content-length", "5"},
                                   {"x-twice", "one"},
                                   {"x-twice", "two"}}));
  // find gives the first of the two x-twice entries.
  EXPECT_EQ(*head.find("x-twice"), "one");
}

// HTTP/1.1 keeps the connection alive unless Connection: close is sent, HTTP/1.0 closes unless
// Connection: keep-alive is sent, and bare LF line ends parse like CRLF.
TEST(ParseRequestHead, VersionsAndKeepAlive) {
  const struct {
    const char *bytes;
    const char *protocol;
    bool keep_alive;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1", true},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1", false},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0", true},
      {"GET / HTTP/1.1\nHost: a\n\n", "HTTP/1.1", true},
  };
  for (const auto &c : cases) {
    RequestHead head;
    ASSERT_EQ(Parse(c.bytes, &head).status, HeadStatus::kComplete) << c.bytes;
    EXPECT_EQ(head.protocol, c.protocol) << c.bytes;
    EXPECT_EQ(head.keep_alive, c.keep_alive) << c.bytes;
    // With no '?' in the target, query is an empty optional, not an empty string.
    EXPECT_FALSE(head.query) << c.bytes;
  }
}

// Each prefix from 0 to size - 1 bytes lacks the final empty line, and each call passes the
// previous prefix length as scan_from, as a server would after each read.
TEST(ParseRequestHead, IncompleteUntilTheEmptyLine) {
  const std::string bytes = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  RequestHead head;
  std::size_t scanned = 0;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const HeadResult result = Parse(bytes.substr(0, n), &head, scanned);
    ASSERT_EQ(result.status, HeadStatus::kIncomplete) << n;
    scanned = n;
  }
  const HeadResult result = Parse(bytes, &head, scanned);
  ASSERT_EQ(result.status, HeadStatus::kComplete);
  // Nothing follows the empty line, so the head is all the bytes.
  EXPECT_EQ(result.head_length, bytes.size());
}

// Inputs with no end, such as big_header and long_target, still give kBad, so the parser turns
// some heads down before their empty line arrives.
TEST(ParseRequestHead, BadRequestsGetTheirStatus) {
  // A field value of kMaxHeadBytes bytes with no line end, so the head outgrows its bound whether
  // or not it is ever finished.
  const std::string big_header = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a');
  // The target alone has kMaxRequestLineBytes bytes after the slash, and nothing follows it.
  const std::string long_target = "GET /" + std::string(kMaxRequestLineBytes, 'a');
  const struct {
    std::string bytes;
    int status;
  } cases[] = {
      {"garbage\r\n\r\n", 400},
      {"\x01\x02\x03\n\n", 400},
      {"GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nBad Name: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01" "b\r\n\r\n", 400},
      {"GET ftp://h/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET http://user@h/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET http://h h/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET h:80 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET * HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      // Host: missing on HTTP/1.1, repeated, or not host[:port].
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET http://h/ HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: <script>\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a@b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a:8x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a:1:2\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: %n%s\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: []\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400},
      // Versions other than 1.x, methods not implemented.
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
      {"FROB / HTTP/1.1\r\nHost: a\r\n\r\n", 501},
      {"get / HTTP/1.1\r\nHost: a\r\n\r\n", 501},
      {std::string(5000, 'X') + " / HTTP/1.1\r\nHost: a\r\n\r\n", 501},
      {std::string(kMaxRequestLineBytes + 1, 'X'), 501},
      {"CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n", 501},
      {"CONNECT h:443 HTTP/1.1\r\n", 501},
      // A target longer than the request line may be, complete or not.
      {long_target, 414},
      {long_target + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {big_header, 431},
      {big_header + "\r\n\r\n", 431},
      {HeadWithFields(kMaxFields + 1), 431},
  };
  for (const auto &c : cases) {
    RequestHead head;
    const HeadResult result = Parse(c.bytes, &head);
    // Cases reach thousands of bytes, so failure messages show only their first 60.
    EXPECT_EQ(result.status, HeadStatus::kBad) << c.bytes.substr(0, 60);
    EXPECT_EQ(result.http_status, c.status) << c.bytes.substr(0, 60);
  }
}

// An absolute-form target replaces the Host field with its authority, and its scheme matches in
// any letter case. A target with no path gets "/", and blank lines before the request line are
// skipped.
TEST(ParseRequestHead, TargetFormsAndHosts) {
  const struct {
    std::string bytes;
    std::string uri;
    std::optional<std::string> query;
    Headers headers;
  } cases[] = {
      // The absolute form's authority stands in for the Host sent.
      {"GET http://example.com:8080/p/q?x=1 HTTP/1.1\r\nHost: other\r\nX: y\r\n\r\n", "/p/q",
       "x=1", {{"host", "example.com:8080"}, {"x", "y"}}},
      {"GET HTTPS://h?q HTTP/1.1\r\nHost: h\r\n\r\n", "/", "q", {{"host", "h"}}},
      {"GET http://h HTTP/1.0\r\n\r\n", "/", std::nullopt, {{"host", "h"}}},
      {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", "*", std::nullopt, {{"host", "a"}}},
      {"GET / HTTP/1.0\r\n\r\n", "/", std::nullopt, {}},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", "/", std::nullopt, {{"host", ""}}},
      {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "/", std::nullopt,
       {{"host", "[::1]:8080"}}},
      {"GET / HTTP/1.1\r\nHost: a&b'c:\r\n\r\n", "/", std::nullopt, {{"host", "a&b'c:"}}},
      {"GET / HTTP/1.1\r\nHost: %25n%25s.example\r\n\r\n", "/", std::nullopt,
       {{"host", "%25n%25s.example"}}},
      {"\r\nDELETE /x HTTP/1.1\r\nHost: 10.0.0.1\r\n\r\n", "/x", std::nullopt,
       {{"host", "10.0.0.1"}}},
      {"GET /" + std::string(kMaxRequestLineBytes - 15, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",
       "/" + std::string(kMaxRequestLineBytes - 15, 'a'), std::nullopt, {{"host", "a"}}},
  };
  // The last case's request line is "GET /" (5 bytes), kMaxRequestLineBytes - 15 'a's and "
  // HTTP/1.1" (9 bytes), which is kMaxRequestLineBytes - 1 bytes before its line end, and it still
  // parses.
  for (const auto &c : cases) {
    RequestHead head;
    const HeadResult result = Parse(c.bytes, &head);
    ASSERT_EQ(result.status, HeadStatus::kComplete) << c.bytes.substr(0, 60);
    EXPECT_EQ(head.uri, c.uri) << c.bytes.substr(0, 60);
    EXPECT_EQ(head.query, c.query) << c.bytes.substr(0, 60);
    EXPECT_EQ(head.headers, c.headers) << c.bytes.substr(0, 60);
  }
}

TEST(ParseRequestHead, SameAnswerWhereverTheBytesAreSplit) {
  // As a server reads them: the first part, then everything.
  const std::string long_line = "GET /" + std::string(kMaxRequestLineBytes, 'a') + " HTTP/1.1\r\n";
  const std::string cases[] = {
      "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/2.0\r\n\r\n",
      "\r\n\r\nGET / HTTP/2.0\r\n\r\n",
      "\r\nFROB / HTTP/1.1\r\nHost: a\r\n\r\n",
      "CONNECT h:443 HTTP/1.1\r\n\r\n",
      "OPTIONS * HTTP/1.0\r\n\r\n",
      "GET http://h/x HTTP/1.1\r\nHost: b\r\n\r\n",
      long_line + "Host: a\r\n\r\n",
      std::string(kMaxRequestLineBytes + 10, 'X') + " / HTTP/1.1\r\n\r\n",
  };
  for (const auto &bytes : cases) {
    RequestHead whole_head;
    const HeadResult whole = Parse(bytes, &whole_head);
    // Inputs over 100 bytes are split every 97 bytes rather than every byte, to bound the number
    // of parses.
    for (std::size_t split = 0; split < bytes.size(); split += bytes.size() > 100 ? 97 : 1) {
      RequestHead head;
      HeadResult parts = Parse(std::string_view(bytes).substr(0, split), &head);
      // The second call runs only when the prefix was incomplete; an answer the prefix already
      // gives is compared as it stands.
      if (parts.status == HeadStatus::kIncomplete) parts = Parse(bytes, &head, split);
      EXPECT_EQ(parts.status, whole.status) << bytes.substr(0, 40) << " split at " << split;
      EXPECT_EQ(parts.http_status, whole.http_status) << bytes.substr(0, 40) << " at " << split;
      // The first case ends in an HTTP/2.0 request after a complete head. The whole parse stops at
      // the first head, so every split must also give kComplete.
      EXPECT_EQ(head.uri, whole_head.uri) << bytes.substr(0, 40) << " split at " << split;
    }
  }
}

TEST(ParseRequestHead, HeaderFieldsUpToTheBound) {
  std::string repeated = "GET / HTTP/1.1\r\nHost: a\r\n";
  // Each "a:\n" is a field with an empty value and a bare LF end, so with Host the head holds
  // 21,001 fields.
  for (int i = 0; i < 21000; ++i) repeated += "a:\n";
  repeated += "\r\n";
  const struct {
    const char *name;
    std::string bytes;
    std::size_t max_fields;
    HeadStatus status;
    int http_status;
    // At a bound of N, a head with more fields stops with exactly N in head->headers, because the
    // parse stops at the first field past the bound.
    std::size_t fields_parsed;  // in head->headers afterwards
  } cases[] = {
      {"the default bound", HeadWithFields(kMaxFields), kMaxFields, HeadStatus::kComplete, 0,
       kMaxFields},
      {"one past the default bound", HeadWithFields(kMaxFields + 1), kMaxFields,
       HeadStatus::kBad, 431, kMaxFields},
      // The parse stops at the first field past the bound.
      {"21,000 repeats of one name", repeated, kMaxFields, HeadStatus::kBad, 431, kMaxFields},
      {"21,000 repeats, bound above them", repeated, 30000, HeadStatus::kComplete, 0, 21001},
      {"a bound of 5", HeadWithFields(5), 5, HeadStatus::kComplete, 0, 5},
      {"one past a bound of 5", HeadWithFields(6), 5, HeadStatus::kBad, 431, 5},
      // The Host an absolute-form target adds is not the client's field.
      {"absolute form at the bound", "GET http://h/ HTTP/1.0\r\nX: 1\r\n\r\n", 1,
       HeadStatus::kComplete, 0, 2},
  };
  for (const auto &c : cases) {
    RequestHead head;
    const HeadResult result = ParseRequestHead(c.bytes, &head, 0, c.max_fields);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.http_status, c.http_status) << c.name;
    EXPECT_EQ(head.headers.size(), c.fields_parsed) << c.name;
  }
}

// 2147483647 is 2^31 - 1, the largest length accepted; one more, 2147483648, gives 413 in
// BadRequestsGetTheirStatus.
TEST(ParseRequestHead, LargestContentLengthAccepted) {
  RequestHead head;
  const HeadResult result = Parse(
      "PUT /x HTTP/1.1\r\nHost: a\r\nContent-Length: 2147483647\r\n\r\n", &head);
  ASSERT_EQ(result.status, HeadStatus::kComplete);
  EXPECT_EQ(head.content_length, 2147483647u);
}

}  // namespace
}  // namespace nshost
