/*
 * Checks the queue accessors against small property tables built for each case. For every call it
 * compares the result code, the output value and the exact lines a capturing logger records.
 * Outputs start at -1 so a test can tell whether an accessor wrote them. The interface count and
 * the interface names are driven together from one case table, so both accessors are held to the
 * same list. Each of the remaining accessors gets one test per behaviour: defaults for missing
 * keys, accepted words, numeric bounds, short buffers and null arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_logger.h"
#include "config.h"
#include "pool.h"
#include "pool_guard.h"
#include "property_test_support.h"

namespace {

using kel::props::Table;
using nstest::CaptureLogger;
using nstest::LogLine;

// Loggers here take Error only: every lookup also traces at level 1.

LogLine wrong_input(const std::string &name) {
  // Expected line when the named accessor is given a null argument or an unusable clone number.
  return {9, "Error : wrong input to " + name + "\n"};
}
LogLine bad_value(const std::string &key) {
  // Expected line when a queue or clone key is absent and has no default, or its value is
  // rejected; the key is given in full.
  return {9, "Error : property " + key + " is missing or have a bad value\n"};
}

// ---- se interfaces ----

struct InterfacesCase {
  const char *label;
  // Property lines of the table, each written as "key=value".
  std::vector<const char *> lines;
  // Expected result code and output of cfg_get_num_of_se_inters.
  int count_result;
  int count;
  // Expected result of cfg_get_names_of_se_inters, its non-null slots in order, and the lines
  // logged by that call alone.
  int names_result;
  std::vector<std::string> names;
  std::vector<LogLine> names_lines;
};

// Prints the label so a failing parameterised case is named in the test output.
std::ostream &operator<<(std::ostream &os, const InterfacesCase &c) { return os << c.label; }

// Holds only the names call's line; the count call's own message is checked inline in the test.
const LogLine kNoAdmin = {
    9, "Error : in function cfg_get_names_of_se_inters, can not locate [kel.adminqueue]\n"};

// The commas-only row has the two accessors disagree: the count succeeds with 1, while the names
// call fails yet keeps the admin copy. The "admin listed again" row shows that names are not
// deduplicated.
const InterfacesCase kInterfaces[] = {
    {"admin and a list", {"kel.adminqueue=Q1", "kel.srvgrp=Q2, Q3"}, 0, 3, 0, {"Q1", "Q2", "Q3"},
     {}},
    {"admin alone", {"kel.adminqueue=Q1"}, 0, 1, 0, {"Q1"}, {}},
    {"commas only",
     {"kel.adminqueue=Q1", "kel.srvgrp=,,"},
     0,
     1,
     1,
     {"Q1"},
     {{9, "Error : in function cfg_get_names_of_se_inters, memory allocation error or empty "
          "property\n"}}},
    {"admin listed again", {"kel.adminqueue=Q1", "kel.srvgrp=Q1 Q2"}, 0, 3, 0, {"Q1", "Q1", "Q2"},
     {}},
    {"mixed separators", {"kel.adminqueue=A", "kel.srvgrp=B,,C  D, E"}, 0, 5, 0,
     {"A", "B", "C", "D", "E"}, {}},
    {"no admin queue", {"kel.srvgrp=Q2"}, 1, 0, 1, {}, {kNoAdmin}},
};

class InterfacesTest : public testing::TestWithParam<InterfacesCase> {};

TEST_P(InterfacesTest, CountAndNamesAgree) {
  const auto &c = GetParam();
  Table table{};
  for (const char *line : c.lines) table.add(line);

  CaptureLogger count_log(KEL_LOG_ERROR);
  int count = -1;
  EXPECT_EQ(cfg_get_num_of_se_inters(table, &count, count_log.get()), c.count_result);
  EXPECT_EQ(count, c.count);
  // Only the missing-admin row fails the count, so this checks its single can-not-locate line.
  if (c.count_result != 0) {
    EXPECT_EQ(count_log.lines(),
              (std::vector<LogLine>{{9, "Error : in function cfg_get_num_of_se_inters, can not "
                                        "locate [kel.adminqueue]\n"}}));
  }

  // 256 aligned bytes back the pool, and eight slots cover the longest row, which needs five.
  alignas(8) char buffer[256];
  kel::PoolGuard pool(buffer);
  // Slots start null, so the loop below collects exactly the filled ones, in order.
  std::vector<char *> names(8, nullptr);
  CaptureLogger names_log(KEL_LOG_ERROR);
  EXPECT_EQ(cfg_get_names_of_se_inters(table, names.data(), pool.get(), names_log.get()),
            c.names_result);
  std::vector<std::string> got;
  for (char *name : names)
    if (name != nullptr) got.emplace_back(name);
  EXPECT_EQ(got, c.names);
  EXPECT_EQ(names_log.lines(), c.names_lines);
}

INSTANTIATE_TEST_SUITE_P(Lists, InterfacesTest, testing::ValuesIn(kInterfaces));

TEST(Interfaces, NamesAreCopiesInThePool) {
  Table table{"kel.adminqueue=Q1", "kel.srvgrp=Q2"};
  // Too small for the buffer: the copies overflow to the heap, released with the pool.
  alignas(8) char buffer[8];
  kel::PoolGuard pool(buffer);
  char *names[2] = {nullptr, nullptr};
  ASSERT_EQ(cfg_get_names_of_se_inters(table, names, pool.get(), nullptr), 0);
  EXPECT_STREQ(names[0], "Q1");
  EXPECT_STREQ(names[1], "Q2");
  // The admin copy must not point into the table's own value storage.
  EXPECT_NE(names[0], table.get()->values[0]);
  // Walking the list leaves the table's list value unchanged.
  EXPECT_STREQ(table.get()->values[1], "Q2");
}

// These three accessors report null arguments with 3 but, unlike the per-queue accessors, log
// nothing.
TEST(Interfaces, NullArgumentsAreSilent) {
  Table table{"kel.adminqueue=Q1"};
  alignas(8) char buffer[64];
  kel::PoolGuard pool(buffer);
  char *names[1];
  int count = 0;
  char text[16];
  unsigned size = sizeof text;
  CaptureLogger log(KEL_LOG_ERROR);
  EXPECT_EQ(cfg_get_num_of_se_inters(nullptr, &count, log.get()), 3);
  EXPECT_EQ(cfg_get_num_of_se_inters(table, nullptr, log.get()), 3);
  EXPECT_EQ(cfg_get_names_of_se_inters(table, nullptr, pool.get(), log.get()), 3);
  EXPECT_EQ(cfg_get_names_of_se_inters(table, names, nullptr, log.get()), 3);
  EXPECT_EQ(cfg_get_name_of_run_servlet_queue(table, text, nullptr, log.get()), 3);
  EXPECT_EQ(cfg_get_name_of_run_servlet_queue(nullptr, text, &size, log.get()), 3);
  EXPECT_TRUE(log.lines().empty());
}

TEST(RunServletQueue, CopiedWhenItFits) {
  Table table{"kel.srvgrp.runsqueue=Servlets"};
  char text[16];
  unsigned size = sizeof text;
  EXPECT_EQ(cfg_get_name_of_run_servlet_queue(table, text, &size, nullptr), 0);
  EXPECT_STREQ(text, "Servlets");
  // "Servlets" needs 9 bytes with its terminator, so 8 gives 4 and size reports the 9 needed.
  size = 8;
  EXPECT_EQ(cfg_get_name_of_run_servlet_queue(table, text, &size, nullptr), 4);
  EXPECT_EQ(size, 9U);

  Table empty{};
  CaptureLogger log(KEL_LOG_ERROR);
  // This key has no default, so a missing key gives 1 and a can-not-locate line naming the key.
  EXPECT_EQ(cfg_get_name_of_run_servlet_queue(empty, text, &size, log.get()), 1);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{9, "Error : in function "
                                                   "cfg_get_name_of_run_servlet_queue, can not "
                                                   "locate [kel.srvgrp.runsqueue]\n"}}));
}

// ---- one queue's interface ----

TEST(InterfaceType, WordsMatchIgnoringCase) {
  // Each pair maps a value to the expected result and type. Matching ignores case but not
  // surrounding spaces, and a value that is not a word (2) leaves type at -1 and logs nothing.
  const std::pair<const char *, std::pair<int, int>> cases[] = {
      {"JNI", {0, 0}},      {"fastlink", {0, 1}},  {"MsJvm", {0, 2}}, {"iiop", {0, 3}},
      {"Fastlink2", {2, -1}}, {" JNI", {2, -1}}, {"", {2, -1}}};
  for (const auto &[value, expected] : cases) {
    Table table{};
    std::free(set_property(table, "kel.srvgrp.Q.type", value, nullptr));
    CaptureLogger log(KEL_LOG_ERROR);
    int type = -1;
    EXPECT_EQ(cfg_get_interface_type_by_name(table, "Q", &type, log.get()), expected.first)
        << value;
    EXPECT_EQ(type, expected.second) << value;
    EXPECT_TRUE(log.lines().empty()) << value;
  }
}

TEST(InterfaceType, MissingOrNull) {
  Table table{"kel.srvgrp.Other.type=JNI"};
  CaptureLogger log(KEL_LOG_ERROR);
  int type = -1;
  // An entry for another queue does not count, so "Q" gives 1 with the full key logged. The null
  // queue is wrong input, and neither call writes type.
  EXPECT_EQ(cfg_get_interface_type_by_name(table, "Q", &type, log.get()), 1);
  EXPECT_EQ(cfg_get_interface_type_by_name(table, nullptr, &type, log.get()), 3);
  EXPECT_EQ(type, -1);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{bad_value("kel.srvgrp.Q.type"),
                                               wrong_input("cfg_get_interface_type_by_name")}));
}

TEST(InterfaceFlags, PushAndAffinityDefaultToOn) {
  // "Q" has no entries, so both flags take their default of 1; on "Off" the values "false" and "0"
  // turn them off.
  Table table{"kel.srvgrp.Off.push=false", "kel.srvgrp.Off.keepaffinity=0"};
  int push = -1, affinity = -1;
  EXPECT_EQ(cfg_get_is_push_model_interface(table, "Q", &push, nullptr), 0);
  EXPECT_EQ(cfg_get_is_keep_session_affinity_interface(table, "Q", &affinity, nullptr), 0);
  EXPECT_EQ(push, 1);
  EXPECT_EQ(affinity, 1);
  EXPECT_EQ(cfg_get_is_push_model_interface(table, "Off", &push, nullptr), 0);
  EXPECT_EQ(cfg_get_is_keep_session_affinity_interface(table, "Off", &affinity, nullptr), 0);
  EXPECT_EQ(push, 0);
  EXPECT_EQ(affinity, 0);

  CaptureLogger log(KEL_LOG_ERROR);
  // A null output and null properties are each wrong input, logged in call order.
  EXPECT_EQ(cfg_get_is_push_model_interface(table, "Q", nullptr, log.get()), 3);
  EXPECT_EQ(cfg_get_is_keep_session_affinity_interface(nullptr, "Q", &push, log.get()), 3);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{wrong_input("cfg_get_is_push_model_interface"),
                                  wrong_input("cfg_get_is_keep_session_affinity_interface")}));
}

TEST(SessionIdName, DefaultAndShortBuffer) {
  Table table{"kel.srvgrp.Custom.affinityidname=jsessionid"};
  char text[16];
  unsigned size = sizeof text;
  EXPECT_EQ(cfg_get_session_id_name_interface(table, "Q", text, &size, nullptr), 0);
  // A queue without its own entry gets the default "sesessionid", 11 characters.
  EXPECT_STREQ(text, "sesessionid");
  EXPECT_EQ(cfg_get_session_id_name_interface(table, "Custom", text, &size, nullptr), 0);
  EXPECT_STREQ(text, "jsessionid");
  // 11 bytes leave no room for the terminator, so the call gives 4 with size raised to 12.
  size = 11;
  EXPECT_EQ(cfg_get_session_id_name_interface(table, "Q", text, &size, nullptr), 4);
  EXPECT_EQ(size, 12U);

  CaptureLogger log(KEL_LOG_ERROR);
  // A null buffer with a valid size is still wrong input, because the accessor withholds size when
  // buffer is null.
  EXPECT_EQ(cfg_get_session_id_name_interface(table, "Q", nullptr, &size, log.get()), 3);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{wrong_input("cfg_get_session_id_name_interface")}));
}

TEST(CloneCount, AtLeastOne) {
  // A missing key and non-numeric text both give the default 1, and "k" multiplies by 1024. Zero
  // and negative values give 1 and leave count at -1.
  const std::pair<const char *, std::pair<int, int>> cases[] = {
      {nullptr, {0, 1}}, {"3", {0, 3}}, {"2k", {0, 2048}}, {"0", {1, -1}}, {"-1k", {1, -1}},
      {"many", {0, 1}}};
  for (const auto &[value, expected] : cases) {
    Table table{};
    if (value != nullptr) set_property(table, "kel.srvgrp.Q.clonescount", value, nullptr);
    CaptureLogger log(KEL_LOG_ERROR);
    int count = -1;
    EXPECT_EQ(cfg_get_num_of_clones_in_queue(table, "Q", &count, log.get()), expected.first)
        << (value ? value : "missing");
    EXPECT_EQ(count, expected.second) << (value ? value : "missing");
    if (expected.first == 1) {
      EXPECT_EQ(log.lines(), (std::vector<LogLine>{bad_value("kel.srvgrp.Q.clonescount")}));
    }
  }
}

// ---- clones ----

TEST(CloneHost, DefaultsToLocalhostAndReportsTheBytesUsed) {
  Table table{"kel.srvgrp.Q.clone2.host=h2.example.com"};
  char text[32];
  unsigned size = sizeof text;
  // Clone 1 has no host, so the default "localhost" is returned and size becomes 10, the bytes
  // used, not the buffer size.
  EXPECT_EQ(cfg_get_remote_clone_dns(table, "Q", 1, text, &size, nullptr), 0);
  EXPECT_STREQ(text, "localhost");
  EXPECT_EQ(size, 10U);
  size = sizeof text;
  EXPECT_EQ(cfg_get_remote_clone_dns(table, "Q", 2, text, &size, nullptr), 0);
  EXPECT_STREQ(text, "h2.example.com");
  EXPECT_EQ(size, 15U);
  // "h2.example.com" is 14 characters, so a 14-byte buffer gives 4 and size 15.
  size = 14;
  EXPECT_EQ(cfg_get_remote_clone_dns(table, "Q", 2, text, &size, nullptr), 4);
  EXPECT_EQ(size, 15U);
}

// Clone numbers 0 and -1 count as wrong input just like null pointers. Every call here logs its
// own line and leaves the outputs at -1.
TEST(CloneAccessors, CloneNumbersStartAtOneAndNullsAreWrongInput) {
  Table table{};
  char text[16];
  unsigned size = sizeof text;
  int number = -1;
  double lbf = -1.0;
  CaptureLogger log(KEL_LOG_ERROR);
  EXPECT_EQ(cfg_get_remote_clone_dns(table, "Q", 0, text, &size, log.get()), 3);
  EXPECT_EQ(cfg_get_remote_clone_dns(table, "Q", 1, nullptr, &size, log.get()), 3);
  EXPECT_EQ(cfg_get_remote_clone_port(table, "Q", -1, &number, log.get()), 3);
  EXPECT_EQ(cfg_get_remote_clone_port(table, nullptr, 1, &number, log.get()), 3);
  EXPECT_EQ(cfg_get_is_clones_remote(table, "Q", 0, &number, log.get()), 3);
  EXPECT_EQ(cfg_get_is_clones_remote(nullptr, "Q", 1, &number, log.get()), 3);
  EXPECT_EQ(cfg_get_clone_lbf(table, "Q", 0, &lbf, log.get()), 3);
  EXPECT_EQ(cfg_get_clone_lbf(table, "Q", 1, nullptr, log.get()), 3);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(lbf, -1.0);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             wrong_input("cfg_get_remote_clone_dns"),
                             wrong_input("cfg_get_remote_clone_dns"),
                             wrong_input("cfg_get_remote_clone_port"),
                             wrong_input("cfg_get_remote_clone_port"),
                             wrong_input("cfg_get_is_clones_remote"),
                             wrong_input("cfg_get_is_clones_remote"),
                             wrong_input("cfg_get_clone_lbf"),
                             wrong_input("cfg_get_clone_lbf")}));
}

TEST(ClonePort, AboveZeroOrAnError) {
  // clone12 checks a two-digit clone number in the key; clone4 has no entry at all.
  Table table{"kel.srvgrp.Q.clone1.port=8080", "kel.srvgrp.Q.clone2.port=0",
              "kel.srvgrp.Q.clone3.port=-5", "kel.srvgrp.Q.clone12.port=9k"};
  CaptureLogger log(KEL_LOG_ERROR);
  int port = -1;
  EXPECT_EQ(cfg_get_remote_clone_port(table, "Q", 1, &port, log.get()), 0);
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(cfg_get_remote_clone_port(table, "Q", 12, &port, log.get()), 0);
  // "9k" reads as 9 times 1024.
  EXPECT_EQ(port, 9 * 1024);
  // Reset so that the failing calls below can be seen to leave port untouched.
  port = -1;
  // Zero, a negative value and a missing key are each a bad value, logged with the full clone key.
  EXPECT_EQ(cfg_get_remote_clone_port(table, "Q", 2, &port, log.get()), 1);
  EXPECT_EQ(cfg_get_remote_clone_port(table, "Q", 3, &port, log.get()), 1);
  EXPECT_EQ(cfg_get_remote_clone_port(table, "Q", 4, &port, log.get()), 1);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{bad_value("kel.srvgrp.Q.clone2.port"),
                                               bad_value("kel.srvgrp.Q.clone3.port"),
                                               bad_value("kel.srvgrp.Q.clone4.port")}));
}

TEST(CloneType, OnlyTheExactRemoteWordsAreRemote) {
  // Only "remote" and "remote_java", spelled in exactly this case, are remote; a capitalised
  // spelling counts as local like any other text.
  const std::pair<const char *, int> cases[] = {
      {"remote", 1}, {"remote_java", 1}, {"Remote", 0}, {"REMOTE_JAVA", 0}, {"local", 0}};
  for (const auto &[value, expected] : cases) {
    Table table{};
    set_property(table, "kel.srvgrp.Q.clone1.type", value, nullptr);
    int remote = -1;
    EXPECT_EQ(cfg_get_is_clones_remote(table, "Q", 1, &remote, nullptr), 0) << value;
    EXPECT_EQ(remote, expected) << value;
  }
  Table table{};
  CaptureLogger log(KEL_LOG_ERROR);
  int remote = -1;
  // A missing type has no default, so the call gives 1 with a bad-value line and remote keeps -1.
  EXPECT_EQ(cfg_get_is_clones_remote(table, "Q", 1, &remote, log.get()), 1);
  EXPECT_EQ(remote, -1);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{bad_value("kel.srvgrp.Q.clone1.type")}));
}

struct LbfCase {
  const char *value;  // null: no entry
  int result;
  // Expected output; -1.0 means the call must leave the caller's value alone.
  double lbf;
};

std::ostream &operator<<(std::ostream &os, const LbfCase &c) {
  return os << "lbf '" << (c.value != nullptr ? c.value : "missing") << "'";
}

class LbfTest : public testing::TestWithParam<LbfCase> {};

TEST_P(LbfTest, SinglePrecisionReadingWithinBounds) {
  const auto &c = GetParam();
  Table table{};
  if (c.value != nullptr) set_property(table, "kel.srvgrp.Q.clone1.lbf", c.value, nullptr);
  CaptureLogger log(KEL_LOG_ERROR);
  double lbf = -1.0;
  EXPECT_EQ(cfg_get_clone_lbf(table, "Q", 1, &lbf, log.get()), c.result);
  EXPECT_EQ(lbf, c.lbf);
  EXPECT_EQ(log.lines(), c.result == 0
                             ? std::vector<LogLine>{}
                             : std::vector<LogLine>{bad_value("kel.srvgrp.Q.clone1.lbf")});
}

// 0.1 is expected as the float nearest to 0.1, widened to double, so the test detects a
// single-precision read. The bounds 0.1 and 10 are accepted while 0.05 and 10.1 are rejected, and
// "abc" falls back to 1.0 like a missing key.
INSTANTIATE_TEST_SUITE_P(
    Values, LbfTest,
    testing::Values(LbfCase{nullptr, 0, 1.0}, LbfCase{"abc", 0, 1.0},
                    LbfCase{"0.1", 0, static_cast<double>(0.1F)}, LbfCase{"10", 0, 10.0},
                    LbfCase{"2.5", 0, 2.5}, LbfCase{"10.1", 1, -1.0}, LbfCase{"0.05", 1, -1.0},
                    LbfCase{"11", 1, -1.0}, LbfCase{"-1", 1, -1.0}));

}  // namespace
