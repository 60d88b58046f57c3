/*
 * Tests the trace-file output and the time helpers. Each test on the common logger opens a trace
 * file in the fixture's directory, writes through qz_file_logger or kel_log, and matches the
 * file's text against a line pattern of time, pid, thread, level name and message. The TimeText
 * tests check gettime's ctime text, the in-place suffix that append_time and add_time_to_buffer
 * add to a name, and its size limit.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "kel_logger.h"
#include "logger_internal.h"
#include "logger_test_support.h"

namespace {

using kel::log::CommonLoggerTest;

// Weekday, month, day right-aligned in two places, clock, year.
const std::string kTimeText =
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

// Renders a value as the file logger does with "%08x", so the pid and thread match the line
// exactly.
std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

class TraceFileTest : public CommonLoggerTest {
 protected:
  // Uses EXPECT rather than ASSERT because a helper that returns a value cannot hold a fatal
  // assertion; a failed open gives a null logger.
  kel_logger *start(int mask) {
    kel_logger *logger = nullptr;
    const std::string base = dir_.path() + "/trace.log";
    EXPECT_EQ(log_init_common_file_logger(base.c_str(), "ns", mask, nullptr, &logger), 0);
    return logger;
  }
};

// The logger adds no newline, so "no newline" ends the file; 12 is strlen("hello world\n").
TEST_F(TraceFileTest, LineIsTimePidThreadLevelMessage) {
  kel_logger *logger = start(KEL_LOG_ALL);
  ASSERT_EQ(logger, &the_common_logger);
  EXPECT_EQ(kel_log(logger, KEL_LOG_INFORM, "hello %s\n", "world"), 12);
  kel_log(logger, KEL_LOG_ERROR, "no newline");
  const std::string ids = hex8(static_cast<std::uint32_t>(getpid())) + " " +
                          hex8(static_cast<std::uint32_t>(pthread_self()));
  const std::regex line(kTimeText + " - " + ids + " - Inform - hello world\n" + kTimeText +
                        " - " + ids + " - Error - no newline");
  const std::string content = dir_.only_file();
  EXPECT_TRUE(std::regex_match(content, line)) << content;
}

struct NameCase {
  int mask;
  int level;
  const char *name;
};

std::ostream &operator<<(std::ostream &os, const NameCase &c) {
  return os << "mask " << c.mask << " level " << c.level;
}

class LevelNameTest : public TraceFileTest, public testing::WithParamInterface<NameCase> {};

// The name comes from mask & level. Levels are tested in the order Error, Warning, Inform, Trace
// and the last match wins, so the lowest shared bit names the line. For example mask 12 with level
// 9 shares only 8 and gives Error, and mask 15 with level 6 gives Inform. Level 16 matches none of
// the four and gives "", while 24 keeps bit 8 and gives Error.
TEST_P(LevelNameTest, LowestSharedLevelNamesTheLine) {
  const auto &c = GetParam();
  kel_logger *logger = start(c.mask);
  qz_file_logger(logger, c.level, "m\n");
  const std::string content = dir_.only_file();
  const std::regex line(kTimeText + " - [0-9a-f]{8} [0-9a-f]{8} - " + c.name + " - m\n");
  EXPECT_TRUE(std::regex_match(content, line)) << content;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelNameTest,
    testing::Values(NameCase{15, 9, "Trace"}, NameCase{12, 9, "Error"}, NameCase{8, 9, "Error"},
                    NameCase{15, 6, "Inform"}, NameCase{4, 6, "Warning"},
                    NameCase{15, 15, "Trace"}, NameCase{31, 16, ""},
                    NameCase{31, 24, "Error"}));

TEST_F(TraceFileTest, IgnoresLevelsOutsideItsMask) {
  kel_logger *logger = start(KEL_LOG_ERROR);
  qz_file_logger(logger, KEL_LOG_TRACE, "not taken\n");
  qz_file_logger(nullptr, KEL_LOG_ERROR, "no logger\n");
  // The file exists from start but stays empty: Trace is outside the Error mask, and a null logger
  // is ignored.
  EXPECT_EQ(dir_.only_file(), "");
  EXPECT_EQ(dir_.files().size(), 1U);
}

TEST(TimeText, IsTheCtimeTextWithoutNewline) {
  char buffer[kel::log::kTimeSize];
  // Filling with '#' proves gettime writes its own terminator after dropping ctime's newline,
  // leaving 24 characters.
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(gettime(buffer), buffer);
  EXPECT_EQ(std::strlen(buffer), 24U);
  EXPECT_TRUE(std::regex_match(buffer, std::regex(kTimeText))) << buffer;
  EXPECT_EQ(gettime(nullptr), nullptr);
}

TEST(TimeText, SuffixTurnsBlanksAndLaterColonsIntoFileNameCharacters) {
  // The "C:" prefix keeps its colon because colons are swapped only from the fourth character on;
  // "a:b" becomes "a.b" and the blank becomes '-'.
  char name[kel::log::kFileNameSize] = "C:/my logs/a:b";
  add_time_to_buffer(name);
  const std::regex suffixed(
      "C:/my-logs/a\\.b\\.[A-Z][a-z]{2}-[A-Z][a-z]{2}-[-1-3][0-9]-[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}-"
      "[0-9]{4}");
  EXPECT_TRUE(std::regex_match(name, suffixed)) << name;
  add_time_to_buffer(nullptr);
}

TEST(TimeText, SuffixThatDoesNotFitLeavesTheNameAlone) {
  // "." + 24 time characters + the zero: 998 characters fit 1024 bytes.
  char name[kel::log::kFileNameSize];
  // 998 + 1 + 24 = 1023, which is under 1024 and so fits with the terminator.
  std::memset(name, 'n', 998);
  name[998] = '\0';
  ASSERT_TRUE(kel::log::append_time(name, sizeof name));
  EXPECT_EQ(std::strlen(name), 1023U);

  // 999 + 1 + 24 = 1024, which reaches the capacity, so the name is left as it was.
  // add_time_to_buffer uses the same 1024 limit and leaves it too.
  std::memset(name, 'n', 999);
  name[999] = '\0';
  EXPECT_FALSE(kel::log::append_time(name, sizeof name));
  EXPECT_EQ(std::strlen(name), 999U);
  add_time_to_buffer(name);
  EXPECT_EQ(std::strlen(name), 999U);
}

TEST(CharExchange, ReplacesEveryOccurrenceInPlace) {
  char text[] = "a b  c";
  // Every match is replaced, including the two adjacent blanks; a character that is absent, or a
  // null text, changes nothing.
  char_exchng(text, ' ', '-');
  EXPECT_STREQ(text, "a-b--c");
  char_exchng(text, 'x', 'y');
  EXPECT_STREQ(text, "a-b--c");
  char_exchng(nullptr, ' ', '-');
}

}  // namespace
