/*
 * Exercises the C accessors of config.h against in-memory property tables: generic string, boolean
 * and integer items, per-queue numbers and raw text pointers, global flags and the two log-level
 * readers. Each group runs as a parameterized suite over a table of accessor, key and expected
 * result, so covering another accessor means adding a row. The expected statuses are 0 for
 * success, 1 for failure, 3 for wrong input and 4 for a short buffer. A CaptureLogger records the
 * Error lines each call emits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture_logger.h"
#include "config.h"
#include "property_test_support.h"

namespace {

using kel::props::Table;
using nstest::CaptureLogger;
using nstest::LogLine;

// Loggers here take Error only: every lookup also traces at level 1.

LogLine wrong_input(const std::string &name) {
  // Builds the error line an accessor logs when it rejects its arguments.
  return {9, "Error : wrong input to " + name + "\n"};
}

// ---- generic accessors ----

TEST(StringItem, CopiesWhenTheValueAndItsZeroFit) {
  // "abcdef" needs 7 bytes with its zero, so the 6-byte buffer gets status 4, size becomes 7 and
  // nothing is written.
  Table table{"six=abcdef", "five=abcde"};
  char buffer[6] = "#####";
  unsigned size = sizeof buffer;
  EXPECT_EQ(cfg_get_string_item(table, "six", nullptr, buffer, &size, nullptr), 4);
  EXPECT_EQ(size, 7U);
  EXPECT_STREQ(buffer, "#####");

  size = sizeof buffer;
  // "abcde" plus its zero fills all 6 bytes exactly, and size stays 6.
  EXPECT_EQ(cfg_get_string_item(table, "five", nullptr, buffer, &size, nullptr), 0);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(size, 6U);

  EXPECT_EQ(cfg_get_string_item(table, "missing", "dflt", buffer, &size, nullptr), 0);
  EXPECT_STREQ(buffer, "dflt");
  CaptureLogger log(KEL_LOG_ERROR);
  // A missing key without a default fails with status 1, yet logs no error line.
  EXPECT_EQ(cfg_get_string_item(table, "missing", nullptr, buffer, &size, log.get()), 1);
  EXPECT_TRUE(log.lines().empty());
}

TEST(GenericItems, NullArgumentsNameTheAccessor) {
  Table table{};
  char buffer[8];
  unsigned size = sizeof buffer;
  int out = -1;
  CaptureLogger log(KEL_LOG_ERROR);
  // Each null argument gives 3 and one line naming the accessor, six lines in all, and out keeps
  // -1.
  EXPECT_EQ(cfg_get_string_item(nullptr, "k", nullptr, buffer, &size, log.get()), 3);
  EXPECT_EQ(cfg_get_string_item(table, nullptr, nullptr, buffer, &size, log.get()), 3);
  EXPECT_EQ(cfg_get_string_item(table, "k", nullptr, nullptr, &size, log.get()), 3);
  EXPECT_EQ(cfg_get_string_item(table, "k", nullptr, buffer, nullptr, log.get()), 3);
  EXPECT_EQ(cfg_get_boolean_item(table, "k", 1, nullptr, log.get()), 3);
  EXPECT_EQ(cfg_get_int_item(table, nullptr, 1, &out, log.get()), 3);
  std::vector<LogLine> expected(4, wrong_input("cfg_get_string_item"));
  expected.push_back(wrong_input("cfg_get_boolean_item"));
  expected.push_back(wrong_input("cfg_get_int_item"));
  EXPECT_EQ(log.lines(), expected);
  EXPECT_EQ(out, -1);
}

TEST(GenericItems, MissingKeysGiveTheDefaultAndSucceed) {
  // "True" reads as true whatever its case. A missing boolean returns its default 5 unchanged, and
  // "2k" is 2 × 1024.
  Table table{"b=True", "n=2k"};
  int out = -1;
  EXPECT_EQ(cfg_get_boolean_item(table, "b", 0, &out, nullptr), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(cfg_get_boolean_item(table, "none", 5, &out, nullptr), 0);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(cfg_get_int_item(table, "n", 0, &out, nullptr), 0);
  EXPECT_EQ(out, 2048);
  EXPECT_EQ(cfg_get_int_item(table, "none", -7, &out, nullptr), 0);
  EXPECT_EQ(out, -7);
}

// ---- settings of one queue ----

using QueueNumberFn = int (*)(const props_t *, const char *, int *, kel_logger *);

struct QueueNumberCase {
  const char *name;
  QueueNumberFn fn;
  const char *suffix;
  bool boolean;
};

std::ostream &operator<<(std::ostream &os, const QueueNumberCase &c) { return os << c.name; }

// Each accessor with its key suffix and whether it reads a boolean.
const QueueNumberCase kQueueNumbers[] = {
    {"cfg_get_native_stack_sz", cfg_get_native_stack_sz, ".ss", false},
    {"cfg_get_java_stack_sz", cfg_get_java_stack_sz, ".oss", false},
    {"cfg_get_min_heap_sz", cfg_get_min_heap_sz, ".ms", false},
    {"cfg_get_max_heap_sz", cfg_get_max_heap_sz, ".mx", false},
    {"cfg_get_use_class_gc", cfg_get_use_class_gc, ".classgc", true},
    {"cfg_get_use_async_gc", cfg_get_use_async_gc, ".asyncgc", true},
    {"cfg_get_use_verify", cfg_get_use_verify, ".verify", true},
    {"cfg_get_use_debug", cfg_get_use_debug, ".debug", true},
    {"cfg_get_debug_port", cfg_get_debug_port, ".debug.port", false},
    {"cfg_get_use_verbose_gc", cfg_get_use_verbose_gc, ".verbosegc", true},
    {"cfg_get_use_verbose", cfg_get_use_verbose, ".verbose", true},
    {"cfg_get_use_sys_cp", cfg_get_use_sys_cp, ".use.system.classpath", true},
};

class QueueNumberTest : public testing::TestWithParam<QueueNumberCase> {};

TEST_P(QueueNumberTest, ReadsItsKeyWithDefaultZero) {
  const auto &c = GetParam();
  Table table{};
  int out = -1;
  // With an empty table, each row's default of 0 comes back.
  EXPECT_EQ(c.fn(table, "Q", &out, nullptr), 0);
  EXPECT_EQ(out, 0);

  // The same key under another queue is not read.
  table.add(std::string("kel.srvgrp.Other") + c.suffix + "=1");
  // The entry under Other is added first and must be ignored; only Q's key counts. "64m" is 64 ×
  // 1048576 = 67108864.
  table.add(std::string("kel.srvgrp.Q") + c.suffix + (c.boolean ? "=TRUE" : "=64m"));
  EXPECT_EQ(c.fn(table, "Q", &out, nullptr), 0);
  EXPECT_EQ(out, c.boolean ? 1 : 64 * 1048576);
}

TEST_P(QueueNumberTest, NullArgumentsAreWrongInput) {
  const auto &c = GetParam();
  Table table{};
  int out = -1;
  CaptureLogger log(KEL_LOG_ERROR);
  // A null table, queue or out each give 3 and one line, and out keeps -1.
  EXPECT_EQ(c.fn(nullptr, "Q", &out, log.get()), 3);
  EXPECT_EQ(c.fn(table, nullptr, &out, log.get()), 3);
  EXPECT_EQ(c.fn(table, "Q", nullptr, log.get()), 3);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(log.lines(), std::vector<LogLine>(3, wrong_input(c.name)));
}

INSTANTIATE_TEST_SUITE_P(Accessors, QueueNumberTest, testing::ValuesIn(kQueueNumbers));

using RawFn = int (*)(const props_t *, const char *, const char **, kel_logger *);

struct RawCase {
  const char *name;
  RawFn fn;
  const char *key;  // "%s" stands for the queue
};

std::ostream &operator<<(std::ostream &os, const RawCase &c) { return os << c.name; }

const RawCase kRaws[] = {
    {"cfg_get_jit_raw", cfg_get_jit_raw, "kel.srvgrp.Q.compiler"},
    {"cfg_get_java_cp_raw", cfg_get_java_cp_raw, "kel.srvgrp.Q.classpath"},
    {"cfg_get_java_libpath_raw", cfg_get_java_libpath_raw, "kel.srvgrp.Q.java.libpath"},
    {"cfg_get_server_root_raw", cfg_get_server_root_raw, "server.root"},
};

class RawTest : public testing::TestWithParam<RawCase> {};

// A missing key gives status 0 and a null pointer. A present key gives the table's own stored
// pointer rather than a copy, checked by pointer equality.
TEST_P(RawTest, PointsIntoTheTableOrIsNull) {
  const auto &c = GetParam();
  Table table{};
  const char *out = "unset";
  EXPECT_EQ(c.fn(table, "Q", &out, nullptr), 0);
  EXPECT_EQ(out, nullptr);

  table.add(std::string(c.key) + "=/some/value");
  EXPECT_EQ(c.fn(table, "Q", &out, nullptr), 0);
  EXPECT_EQ(out, table.get()->values[0]);

  // The queue name is required even where the key does not use it.
  CaptureLogger log(KEL_LOG_ERROR);
  EXPECT_EQ(c.fn(table, nullptr, &out, log.get()), 3);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{wrong_input(c.name)}));
}

INSTANTIATE_TEST_SUITE_P(Accessors, RawTest, testing::ValuesIn(kRaws));

TEST(QueueKeys, OverlongQueueNamesAreWrongInputNotOverruns) {
  // "kel.srvgrp." (11) + name + ".mx" (3) must stay below the 1024-byte key.
  const std::string fits(1009, 'q');
  const std::string too_long(1010, 'q');
  Table table{};
  table.add("kel.srvgrp." + fits + ".mx=5");
  int out = -1;
  EXPECT_EQ(cfg_get_max_heap_sz(table, fits.c_str(), &out, nullptr), 0);
  EXPECT_EQ(out, 5);

  CaptureLogger log(KEL_LOG_ERROR);
  out = -1;
  // The overlong name is rejected as wrong input before any lookup, and out keeps -1.
  EXPECT_EQ(cfg_get_max_heap_sz(table, too_long.c_str(), &out, log.get()), 3);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{wrong_input("cfg_get_max_heap_sz")}));
}

// ---- global settings ----

using GlobalFn = int (*)(const props_t *, int *, kel_logger *);

struct GlobalCase {
  const char *name;
  GlobalFn fn;
  const char *key;
  int def;
  const char *value;
  int expected;
};

std::ostream &operator<<(std::ostream &os, const GlobalCase &c) { return os << c.name; }

// One row per global flag. "no" reads as 0 because only "1" and "true" are true, and "1k" is 1024.
const GlobalCase kGlobals[] = {
    {"cfg_get_is_in_ping_mode", cfg_get_is_in_ping_mode, "kel.commonservice.ping", 0, "true", 1},
    {"cfg_get_refresh_interval", cfg_get_refresh_interval, "kel.refresh.interval", 10, "1k", 1024},
    {"cfg_get_is_single_threaded_servlets", cfg_get_is_single_threaded_servlets,
     "kel.single.thread", 0, "1", 1},
    {"cfg_get_is_using_kel_security", cfg_get_is_using_kel_security, "kel.security.enabled", 1,
     "0", 0},
    {"cfg_get_session_affinity", cfg_get_session_affinity, "kel.session.affinity", 1, "no", 0},
};

class GlobalTest : public testing::TestWithParam<GlobalCase> {};

TEST_P(GlobalTest, DefaultValueAndSilentNullInput) {
  const auto &c = GetParam();
  Table table{};
  int out = -1;
  EXPECT_EQ(c.fn(table, &out, nullptr), 0);
  EXPECT_EQ(out, c.def);
  table.add(std::string(c.key) + "=" + c.value);
  EXPECT_EQ(c.fn(table, &out, nullptr), 0);
  EXPECT_EQ(out, c.expected);

  CaptureLogger log(KEL_LOG_ERROR);
  // Null inputs to global accessors give 3 without any line, unlike the queue accessors.
  EXPECT_EQ(c.fn(nullptr, &out, log.get()), 3);
  EXPECT_EQ(c.fn(table, nullptr, log.get()), 3);
  EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Accessors, GlobalTest, testing::ValuesIn(kGlobals));

// ---- log levels ----

using LevelFn = int (*)(const props_t *, int *, kel_logger *);

struct LevelCase {
  const char *label;
  LevelFn fn;
  const char *name;
  const char *key;
  std::string value;  // empty: no entry
  int result;
  int mask;
  std::vector<LogLine> lines;
};

std::ostream &operator<<(std::ostream &os, const LevelCase &c) { return os << c.label; }

// 5 + 1018 = 1023 characters, one less than the copy buffer.
const std::string kLongest = "ERROR" + std::string(1018, '|');  // 1023 characters

std::vector<LevelCase> level_cases() {
  std::vector<LevelCase> cases;
  const std::pair<LevelFn, std::pair<const char *, const char *>> accessors[] = {
      {cfg_get_plugin_log_level, {"cfg_get_plugin_log_level", "kel.plugin.log.level"}},
      {cfg_get_native_log_level, {"cfg_get_native_log_level", "kel.native.log.level"}}};
  for (const auto &[fn, names] : accessors) {
    const auto [name, key] = names;
    const std::string n = name;
    // Without an entry the row's default "ERROR|INFORM" is parsed, and the expected mask is 10.
    cases.push_back({"default", fn, name, key, "", 0, 10, {}});
    cases.push_back({"trace and warning", fn, name, key, "TRACE|WARNING", 0, 5, {}});
    cases.push_back({"unknown word", fn, name, key, "ERROR|DEBUG", 1, 0,
                     {{8, n + " : Error parsing attribute ERROR|DEBUG\n"}}});
    // Text with separators but no level name is a parse error, logged with the text as given.
    cases.push_back({"separators only", fn, name, key, "|,|", 1, 0,
                     {{8, n + " : Error parsing attribute |,|\n"}}});
    cases.push_back({"1023 characters", fn, name, key, kLongest, 0, 8, {}});
    // One more character reaches the buffer size, so the length check refuses it before parsing
    // and logs "not available".
    cases.push_back({"1024 characters", fn, name, key, kLongest + "|", 1, 0,
                     {{8, n + " : [" + key + "] is not available\n"}}});
  }
  return cases;
}

class LevelTest : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelTest, ParsesACopyOfTheConfiguredText) {
  const auto &c = GetParam();
  Table table{};
  if (!c.value.empty()) table.add(std::string(c.key) + "=" + c.value);
  CaptureLogger log(KEL_LOG_ERROR);
  int mask = -1;
  EXPECT_EQ(c.fn(table, &mask, log.get()), c.result) << c.name;
  EXPECT_EQ(mask, c.mask) << c.name;
  EXPECT_EQ(log.lines(), c.lines) << c.name;
  // The stored value is unchanged after the call, which shows the parser worked on a copy.
  if (!c.value.empty()) {
    EXPECT_EQ(table.get()->values[0], c.value) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Accessors, LevelTest, testing::ValuesIn(level_cases()));

TEST(LevelAccessors, EmptyTextIsNotAvailableAndNullInputIsSilent) {
  Table table{};
  // An empty value is present but has length 0, so it counts as not available and the mask is
  // still zeroed.
  std::free(set_property(table, "kel.native.log.level", "", nullptr));
  CaptureLogger log(KEL_LOG_ERROR);
  int mask = -1;
  EXPECT_EQ(cfg_get_native_log_level(table, &mask, log.get()), 1);
  EXPECT_EQ(mask, 0);
  EXPECT_TRUE(log.contains("cfg_get_native_log_level : [kel.native.log.level] is not available\n"));

  log.clear();
  // Null inputs to the level accessors give 3 without any line.
  EXPECT_EQ(cfg_get_plugin_log_level(nullptr, &mask, log.get()), 3);
  EXPECT_EQ(cfg_get_plugin_log_level(table, nullptr, log.get()), 3);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
