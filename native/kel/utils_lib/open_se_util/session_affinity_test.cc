/*
 * Table-driven checks of the session-state search: the URI form "$name$state", the cookie form
 * "name=state", which form wins, and how kelu_parse_session_state_to_clone_id reads four hex
 * digits from the located start. Request builds a stub over borrowed strings; each case records
 * the expected status, the located text and the parsed clone. Further tests pin the returned
 * pointer into the URI, the empty-name shortcut, which arguments count as bad input and which
 * function logs it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture_logger.h"
#include "open_se_util.h"

namespace {

using Headers = std::vector<std::pair<const char *, const char *>>;

// A request stub over a URI and a header list; a null URI or an absent
// header list leaves the stub's fields null, as a bare stub has them.
class Request {
 public:
  // The stub points at the caller's strings without copying them, so a Request must not outlive
  // them; the vectors are not changed after their data pointers are taken.
  Request(const char *uri, std::optional<Headers> headers) : uri_(uri) {
    stub_.req_uri = const_cast<char *>(uri_);
    if (!headers) return;
    for (const auto &[name, value] : *headers) {
      names_.push_back(const_cast<char *>(name));
      values_.push_back(const_cast<char *>(value));
    }
    // Keep the arrays non-null even for an empty list.
    names_.reserve(1);
    values_.reserve(1);
    stub_.header_names = names_.data();
    stub_.header_values = values_.data();
    stub_.header_count = static_cast<int>(names_.size());
  }
  const kel_request_stub *get() const { return &stub_; }

 private:
  const char *uri_;
  std::vector<char *> names_;
  std::vector<char *> values_;
  kel_request_stub stub_{};
};

// The status numbers the search and parse functions return, as the tests compare them.
constexpr int kFound = 0, kNotFound = 1, kBadInput = 3;

struct LocateCase {
  const char *label;
  const char *uri;
  std::optional<Headers> headers;
  const char *name;
  int result;
  const char *state;  // expected located text when found
  int clone_result;   // parse of the located start
  int clone;
};

std::ostream &operator<<(std::ostream &os, const LocateCase &c) { return os << c.label; }

// The parse starts at the located pointer and ignores the located length: "00A1XYZ" gives 0x00A1 =
// 161, and "12;x=1234" stops at ";". With the opening "$" first the name sits at index 1, which
// the at >= 2 rule rejects. Without header arrays the cookie search reports bad input, 3, and a
// null URI still lets the combined search fall back to the cookies. "mysesessionid" follows a
// letter, so it cannot replace the earlier match.
const LocateCase kLocateCases[] = {
    {"uri state before ';'", "/app/page$sesessionid$00A1XYZ;other", Headers{}, "sesessionid",
     kFound, "00A1XYZ", kFound, 161},
    {"uri state to the end", "/a$sesessionid$FFFF", Headers{}, "sesessionid", kFound, "FFFF",
     kFound, 65535},
    {"uri empty state", "/a$sesessionid$;x", Headers{}, "sesessionid", kFound, "", kNotFound, 0},
    {"uri without closing '$'", "/a$sesessionid=1234", Headers{}, "sesessionid", kNotFound,
     nullptr, 0, 0},
    {"uri name at the very end", "/a$sesessionid", Headers{}, "sesessionid", kNotFound, nullptr,
     0, 0},
    {"uri opening '$' is the first character", "$sesessionid$1234", Headers{}, "sesessionid",
     kNotFound, nullptr, 0, 0},
    {"uri opening '$' first, cookie decides", "$sesessionid$1234",
     Headers{{"Cookie", "sesessionid=0010abc"}}, "sesessionid", kFound, "0010abc", kFound, 16},
    {"uri second occurrence counts", "/x$sesessionidz$sesessionid$0002", Headers{},
     "sesessionid", kFound, "0002", kFound, 2},
    {"uri name is case-sensitive", "/a$SESESSIONID$1234", Headers{}, "sesessionid", kNotFound,
     nullptr, 0, 0},
    {"uri wins over cookie", "/a$sesessionid$00A1", Headers{{"cookie", "sesessionid=0002"}},
     "sesessionid", kFound, "00A1", kFound, 161},
    {"cookie among others", "/a", Headers{{"cookie", "a=1; sesessionid=0010abc, b=2"}},
     "sesessionid", kFound, "0010abc", kFound, 16},
    {"cookie after ','", "/a", Headers{{"cookie", "a=1,sesessionid=0003"}}, "sesessionid",
     kFound, "0003", kFound, 3},
    {"cookie after ';' without blank", "/a", Headers{{"cookie", "a=1;sesessionid=0004;b"}},
     "sesessionid", kFound, "0004", kFound, 4},
    {"cookie name after a letter", "/a", Headers{{"cookie", "mysesessionid=0001"}},
     "sesessionid", kNotFound, nullptr, 0, 0},
    {"cookie name without '='", "/a", Headers{{"cookie", "sesessionid 0001"}}, "sesessionid",
     kNotFound, nullptr, 0, 0},
    {"cookie last occurrence wins", "/a",
     Headers{{"cookie", "sesessionid=0001; sesessionid=0002"}}, "sesessionid", kFound, "0002",
     kFound, 2},
    {"cookie counting one wins over a later non-counting one", "/a",
     Headers{{"cookie", "sesessionid=0005; mysesessionid=0006"}}, "sesessionid", kFound, "0005",
     kFound, 5},
    {"cookie header name in any case", "/a", Headers{{"CoOkIe", "sesessionid=000a"}},
     "sesessionid", kFound, "000a", kFound, 10},
    {"cookie name itself is case-sensitive", "/a", Headers{{"cookie", "SESESSIONID=0001"}},
     "sesessionid", kNotFound, nullptr, 0, 0},
    {"other headers are not searched", "/a",
     Headers{{"x-cookie", "sesessionid=0001"}, {"referer", "sesessionid=0002"}}, "sesessionid",
     kNotFound, nullptr, 0, 0},
    {"null header entries are skipped", "/a",
     Headers{{nullptr, "sesessionid=0001"}, {"cookie", nullptr}, {"cookie", "sesessionid=0007"}},
     "sesessionid", kFound, "0007", kFound, 7},
    {"first cookie header that matches stops the search", "/a",
     Headers{{"cookie", "a=1"}, {"cookie", "sesessionid=0008"}, {"cookie", "sesessionid=0009"}},
     "sesessionid", kFound, "0008", kFound, 8},
    {"cookie empty state", "/a", Headers{{"cookie", "sesessionid=; b=2"}}, "sesessionid", kFound,
     "", kNotFound, 0},
    {"short cookie state does not parse", "/a", Headers{{"cookie", "sesessionid=12;x=1234"}},
     "sesessionid", kFound, "12", kNotFound, 0},
    {"no match at all", "/a", Headers{{"cookie", "a=1"}}, "sesessionid", kNotFound, nullptr, 0,
     0},
    {"no headers and no uri match", "/a", std::nullopt, "sesessionid", kBadInput, nullptr, 0, 0},
    {"no uri, cookie decides", nullptr, Headers{{"cookie", "sesessionid=0010"}}, "sesessionid",
     kFound, "0010", kFound, 16},
};

class Locate : public ::testing::TestWithParam<LocateCase> {};

// The sentinel pointer and -1 length show that a failed search leaves both out-pointers as they
// were; valid input must log nothing.
TEST_P(Locate, FindsTheStateAndItsClone) {
  const auto &c = GetParam();
  const Request request(c.uri, c.headers);
  nstest::CaptureLogger log;
  const char sentinel[] = "untouched";
  const char *start = sentinel;
  int length = -1;

  ASSERT_EQ(kelu_locate_clone_id_in_session_state(request.get(), c.name, &start, &length,
                                                  log.get()),
            c.result);
  EXPECT_TRUE(log.lines().empty());
  if (c.result != kFound) {
    EXPECT_EQ(start, sentinel);
    EXPECT_EQ(length, -1);
    return;
  }
  EXPECT_EQ(std::string(start, static_cast<std::size_t>(length)), c.state);
  // The clone starts at -1 so a failed parse can be seen to leave it unchanged.
  int clone = -1;
  EXPECT_EQ(kelu_parse_session_state_to_clone_id(start, &clone), c.clone_result);
  EXPECT_EQ(clone, c.clone_result == kFound ? c.clone : -1);
}

INSTANTIATE_TEST_SUITE_P(Table, Locate, ::testing::ValuesIn(kLocateCases));

TEST(LocateState, LocatedTextPointsIntoTheStub) {
  const char *uri = "/app/page$sesessionid$00A1XYZ;other";
  const Request request(uri, Headers{});
  const char *start = nullptr;
  int length = 0;
  ASSERT_EQ(kelu_locate_session_state_in_uri(request.get(), "sesessionid", &start, &length),
            kFound);
  // "/app/page" is nine characters, the name eleven and each "$" one, so the state starts at
  // offset 22 and runs seven characters to the ";".
  EXPECT_EQ(start, uri + 22);
  EXPECT_EQ(length, 7);
}

TEST(LocateState, EmptyNameMeansNothingToLookFor) {
  const char sentinel[] = "x";
  // With an empty name the URI search succeeds at once, so the combined search never reaches the
  // cookie search, which would refuse these header-less stubs; "$$" is not read as an empty-name
  // match.
  for (const auto *uri : {"/a$$1234", "/a"}) {
    const Request request(uri, std::nullopt);
    const char *start = sentinel;
    int length = 5;
    EXPECT_EQ(kelu_locate_clone_id_in_session_state(request.get(), "", &start, &length, nullptr),
              kFound)
        << uri;
    EXPECT_EQ(start, nullptr) << uri;
    EXPECT_EQ(length, 0) << uri;
  }
  // The cookie search takes the same shortcut rather than reading "=1" as a value for the empty
  // name.
  const Request cookies(nullptr, Headers{{"cookie", "=1"}});
  const char *start = sentinel;
  int length = 5;
  EXPECT_EQ(kelu_locate_session_state_in_cookie(cookies.get(), "", &start, &length), kFound);
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(length, 0);
}

TEST(LocateState, BadInputIsLoggedOnlyByTheCombinedSearch) {
  const Request request("/a$s$1", Headers{{"cookie", "s=1"}});
  const char *start = nullptr;
  int length = 0;
  const std::vector<nstest::LogLine> bad_input = {
      {9, "Error : in kelu_locate_clone_id_in_session_state, bad input\n"}};

  struct Row {
    const char *label;
    const kel_request_stub *stub;
    const char *name;
    const char **start;
    int *length;
  };
  const Row rows[] = {{"null stub", nullptr, "s", &start, &length},
                      {"null name", request.get(), nullptr, &start, &length},
                      {"null start", request.get(), "s", nullptr, &length},
                      {"null length", request.get(), "s", &start, nullptr}};
  // Only the combined search logs; the URI and cookie searches report bad input through the status
  // alone. A fresh logger per row keeps lines from piling up.
  for (const auto &row : rows) {
    nstest::CaptureLogger log;
    EXPECT_EQ(kelu_locate_clone_id_in_session_state(row.stub, row.name, row.start, row.length,
                                                    log.get()),
              kBadInput)
        << row.label;
    EXPECT_EQ(log.lines(), bad_input) << row.label;
    EXPECT_EQ(kelu_locate_session_state_in_uri(row.stub, row.name, row.start, row.length),
              kBadInput)
        << row.label;
    EXPECT_EQ(kelu_locate_session_state_in_cookie(row.stub, row.name, row.start, row.length),
              kBadInput)
        << row.label;
  }
  // A stub with neither URI nor header arrays is bad input for both single searches, even with
  // every other argument valid.
  const Request bare(nullptr, std::nullopt);
  EXPECT_EQ(kelu_locate_session_state_in_uri(bare.get(), "s", &start, &length), kBadInput);
  EXPECT_EQ(kelu_locate_session_state_in_cookie(bare.get(), "s", &start, &length), kBadInput);
}

TEST(ParseClone, ReadsFourHexDigits) {
  struct Row {
    const char *text;
    int result;
    int clone;
  };
  // "1a2B;x" mixes cases and gives 0x1a2b; "12", "123" and "" stop at their zero, "12 4" at the
  // blank, and "-123" and "0x12" fail because no sign or prefix is accepted.
  const Row rows[] = {{"00A1XYZ", kFound, 161}, {"0010abc", kFound, 16},
                      {"FFFF", kFound, 65535},  {"ffff", kFound, 65535},
                      {"0000", kFound, 0},      {"1a2B;x", kFound, 0x1a2b},
                      {"12G4", kNotFound, -1},  {"12", kNotFound, -1},
                      {"", kNotFound, -1},      {"123", kNotFound, -1},
                      {"12 4", kNotFound, -1},  {"-123", kNotFound, -1},
                      {"0x12", kNotFound, -1}};
  for (const auto &row : rows) {
    int clone = -1;
    EXPECT_EQ(kelu_parse_session_state_to_clone_id(row.text, &clone), row.result) << row.text;
    EXPECT_EQ(clone, row.clone) << row.text;
  }
  int clone = 0;
  EXPECT_EQ(kelu_parse_session_state_to_clone_id(nullptr, &clone), kBadInput);
  EXPECT_EQ(kelu_parse_session_state_to_clone_id("1234", nullptr), kBadInput);
}

}  // namespace
