/*
 * Tests of build_path and is_absolute. The case table drives BuildPathTest: each case joins into a
 * 64-character string of '#', then checks the result code, the joined text and that the capacity
 * was only read. Separate tests cover null arguments and a zero capacity.
 */
#include <gtest/gtest.h>

#include <string>

#include "loadlib.h"

namespace {

struct JoinCase {
  const char *label;
  const char *dir;
  const char *file;
  unsigned capacity;
  int result;
  const char *joined;
};

std::ostream &operator<<(std::ostream &os, const JoinCase &c) { return os << c.label; }

// "/opt/lib" (8) + "a.so" (4): the result needs 14 bytes, the check asks for 15.
const JoinCase kJoinCases[] = {
    {"separator added", "/opt/lib", "a.so", 1024, 0, "/opt/lib/a.so"},
    {"separator not doubled", "/opt/lib/", "a.so", 1024, 0, "/opt/lib/a.so"},
    {"capacity d + f + 3 fits", "/opt/lib", "a.so", 15, 0, "/opt/lib/a.so"},
    {"capacity d + f + 2 refused", "/opt/lib", "a.so", 14, 4, ""},
    {"trailing slash still needs d + f + 3", "/opt/lib/", "a.so", 14, 4, ""},
    {"empty directory gives the file alone", "", "a.so", 1024, 0, "a.so"},
    {"empty file", "/opt", "", 1024, 0, "/opt/"},
    {"root directory", "/", "etc", 1024, 0, "/etc"},
};

class BuildPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(BuildPathTest, JoinsWithOneSeparatorWhenItFits) {
  const auto &c = GetParam();
  // If build_path wrote no terminator, c_str() would show the '#' filler rather than the expected
  // text.
  std::string out(64, '#');
  const unsigned capacity = c.capacity;
  EXPECT_EQ(build_path(out.data(), &capacity, c.dir, c.file), c.result);
  EXPECT_STREQ(out.c_str(), c.joined);
  EXPECT_EQ(capacity, c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildPathTest, testing::ValuesIn(kJoinCases));

TEST(BuildPath, NullArgumentsAreWrongInput) {
  char out[16] = "unchanged";
  const unsigned capacity = sizeof out;
  EXPECT_EQ(build_path(nullptr, &capacity, "d", "f"), 3);
  EXPECT_EQ(build_path(out, nullptr, "d", "f"), 3);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(build_path(out, &capacity, nullptr, "f"), 3);
  // A null dir is caught after out[0] has been cleared, so out reads "", while a null out or
  // capacity returns before out is touched.
  EXPECT_STREQ(out, "");
  EXPECT_EQ(build_path(out, &capacity, "d", nullptr), 3);
}

TEST(BuildPath, ZeroCapacityWritesNothing) {
  char out[1] = {'#'};
  const unsigned capacity = 0;
  // "" + "" + 2 >= 0, so the result is 4, and with no room out[0] is left unwritten.
  EXPECT_EQ(build_path(out, &capacity, "", ""), 4);
  EXPECT_EQ(out[0], '#');
}

TEST(IsAbsolute, AnySlashOrBackslash) {
  EXPECT_EQ(is_absolute("/opt/jdk"), 1);
  // Any slash counts, so a relative path such as this one gives 1.
  EXPECT_EQ(is_absolute("lib/a.so"), 1);
  EXPECT_EQ(is_absolute("C:\\jdk"), 1);
  EXPECT_EQ(is_absolute("a.so"), 0);
  EXPECT_EQ(is_absolute(""), 0);
  EXPECT_EQ(is_absolute(nullptr), 0);
}

}  // namespace
