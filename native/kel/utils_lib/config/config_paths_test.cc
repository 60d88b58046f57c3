/*
 * Checks the path, library and Java-launcher accessors against an in-memory property Table and a
 * logger that captures error lines. Each call goes through run, which hands it a zeroed buffer and
 * a size. run then folds the result code, the text left in the buffer and the logged lines into
 * one Outcome, so a single EXPECT_EQ covers all three. Parameterised suites take one row per
 * accessor or case. The expected codes are 0 for success, 1 for failure, 3 for wrong input and 4
 * for a short buffer.
 */
#include <gtest/gtest.h>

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

// The buffer an accessor filled, with its result and what it logged.
struct Outcome {
  // The accessor's int code as returned.
  int result;
  // The buffer up to its first zero; empty when nothing was written.
  std::string text;
  std::vector<LogLine> lines;
  // Defaulted, so all three members must match, including the log lines in their order.
  bool operator==(const Outcome &) const = default;
};

// Lets gtest print an Outcome when an expectation fails: the code, the quoted text, then each
// line.
std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  os << "{" << o.result << ", \"" << o.text << "\", {";
  for (const auto &line : o.lines) os << line << " ";
  return os << "}}";
}

template <typename Call>
Outcome run(unsigned capacity, Call &&call) {
  // The buffer is one byte beyond capacity and all zero. c_str() then stops at a terminator even
  // if the accessor fills every declared byte, and an untouched buffer reads as empty.
  std::string buffer(capacity + 1, '\0');
  unsigned size = capacity;
  CaptureLogger log(KEL_LOG_ERROR);
  const int result = call(buffer.data(), &size, log.get());
  // Every accessor under test, even on a short buffer, must leave *size as it was given.
  EXPECT_EQ(size, capacity) << "the size is only read";
  return {result, buffer.c_str(), log.lines()};
}

// Every error line these tests expect carries level 9; this builds one from its text.
LogLine line9(const std::string &text) { return {9, text}; }

// ---- files in the logs and tmp directories ----

using FileFn = int (*)(const props_t *, char *, unsigned *, kel_logger *);

// One row per wrapper that names a file in a configured directory. join is needed because the
// missing-directory message comes from the inner accessor, not the wrapper.
struct FileCase {
  const char *name;
  FileFn fn;
  const char *dir_key;
  const char *join;  // the function named in the missing-directory message
  const char *file;
};

std::ostream &operator<<(std::ostream &os, const FileCase &c) { return os << c.name; }

// Only trace.log lives in the logs directory; the other three files are in the tmp directory.
const FileCase kFiles[] = {
    {"cfg_get_trace_log_file", cfg_get_trace_log_file, "kel.logs.dir", "cfg_get_file_in_logs_dir",
     "trace.log"},
    {"cfg_get_queues_file", cfg_get_queues_file, "kel.tmp.dir", "cfg_get_file_in_tmp_dir",
     "queues.properties"},
    {"cfg_get_rules_file", cfg_get_rules_file, "kel.tmp.dir", "cfg_get_file_in_tmp_dir",
     "rules.properties"},
    {"cfg_get_vhosts_file", cfg_get_vhosts_file, "kel.tmp.dir", "cfg_get_file_in_tmp_dir",
     "vhosts.properties"},
};

class FileTest : public testing::TestWithParam<FileCase> {};

TEST_P(FileTest, JoinsTheDirectorySettingAndTheFileName) {
  const auto &c = GetParam();
  Table table{};
  auto call = [&](char *buffer, unsigned *size, kel_logger *log) {
    return c.fn(table, buffer, size, log);
  };
  // With an empty table the directory is missing. The result is code 1 and one message naming the
  // inner accessor and the key.
  EXPECT_EQ(run(64, call),
            (Outcome{1, "", {line9(std::string("Error : in ") + c.join + ", property " +
                                   c.dir_key + " is missing\n")}}));

  table.add(std::string(c.dir_key) + "=/var/kel");
  const std::string path = std::string("/var/kel/") + c.file;
  EXPECT_EQ(run(64, call), (Outcome{0, path, {}}));
  // d + f + 2 bytes is one short: the check keeps room for a separator.
  const auto exact = static_cast<unsigned>(path.size() + 1);
  EXPECT_EQ(run(exact, call), (Outcome{4, "", {}}));
  EXPECT_EQ(run(exact + 1, call), (Outcome{0, path, {}}));
}

// A null table, buffer or size gives code 3 with no line logged, unlike the Java launcher
// accessors, which log wrong input.
TEST_P(FileTest, NullArgumentsAreSilent) {
  const auto &c = GetParam();
  Table table{};
  char buffer[8];
  unsigned size = sizeof buffer;
  CaptureLogger log(KEL_LOG_ERROR);
  EXPECT_EQ(c.fn(nullptr, buffer, &size, log.get()), 3);
  EXPECT_EQ(c.fn(table, nullptr, &size, log.get()), 3);
  EXPECT_EQ(c.fn(table, buffer, nullptr, log.get()), 3);
  EXPECT_TRUE(log.lines().empty());
}

// One instance per row of kFiles, printed under its name.
INSTANTIATE_TEST_SUITE_P(Accessors, FileTest, testing::ValuesIn(kFiles));

// The public file-in-dir accessors take any file name. A null name is wrong input and, like the
// other null arguments, logs nothing.
TEST(FileInDir, AnyFileNameAndNullFileIsWrongInput) {
  Table table{"kel.logs.dir=/logs", "kel.tmp.dir=/tmp/kel"};
  EXPECT_EQ(run(64, [&](char *b, unsigned *s, kel_logger *l) {
              return cfg_get_file_in_logs_dir(table, b, s, "x.log", l);
            }),
            (Outcome{0, "/logs/x.log", {}}));
  EXPECT_EQ(run(64, [&](char *b, unsigned *s, kel_logger *l) {
              return cfg_get_file_in_tmp_dir(table, b, s, nullptr, l);
            }),
            (Outcome{3, "", {}}));
}

// ---- libraries ----

TEST(Libraries, StubLibraryUnderTheQueueNameOrTheDefault) {
  // Q2 has its own stub entry and Q1 does not, so Q1 shows the row's default file.
  Table table{"kel.library.path=/opt/kel/lib", "kel.srvgrp.Q2.stub=q2stub.so"};
  auto stub = [&](const char *queue) {
    // queue is captured by value because the inner lambda is used after stub returns, when a
    // reference to its parameter would no longer be valid.
    return [&table, queue](char *b, unsigned *s, kel_logger *l) {
      return cfg_get_stub_lib(table, queue, b, s, l);
    };
  };
  EXPECT_EQ(run(64, stub("Q1")), (Outcome{0, "/opt/kel/lib/brmstub.dll", {}}));
  EXPECT_EQ(run(64, stub("Q2")), (Outcome{0, "/opt/kel/lib/q2stub.so", {}}));
  // "/opt/kel/lib/q2stub.so" is 22 characters, far beyond a capacity of 10, so the result is code
  // 4 with no message.
  EXPECT_EQ(run(10, stub("Q2")), (Outcome{4, "", {}}));
  // The null-queue message uses the accessor's fixed name, cnf_get_stub_lib, not the C function's
  // name.
  EXPECT_EQ(run(64, stub(nullptr)),
            (Outcome{3, "", {line9("Error : wrong input to cnf_get_stub_lib\n")}}));

  Table no_path{};
  // With no library path the failure comes from cfg_get_kel_lib, and that is the name the message
  // carries.
  EXPECT_EQ(run(64, [&](char *b, unsigned *s, kel_logger *l) {
              return cfg_get_stub_lib(no_path, "Q1", b, s, l);
            }),
            (Outcome{1, "", {line9("Error : in function cfg_get_kel_lib, can not locate "
                                   "[kel.library.path]\n")}}));
}

TEST(Libraries, CommonServicesAndAnyKeyedLibrary) {
  // The trailing slash on the library path does not produce a doubled separator in the results
  // below.
  Table table{"kel.library.path=/opt/kel/lib/", "kel.library.iiop=iiop.so"};
  // There is no key for the common-services library, so the row's default file name is used.
  EXPECT_EQ(run(64, [&](char *b, unsigned *s, kel_logger *l) {
              return cfg_get_kel_commonserv_lib(table, b, s, l);
            }),
            (Outcome{0, "/opt/kel/lib/brmcommon.dll", {}}));
  // A key that is present wins over the given default brmiiop.dll.
  EXPECT_EQ(run(64, [&](char *b, unsigned *s, kel_logger *l) {
              return cfg_get_kel_lib(table, "kel.library.iiop", "brmiiop.dll", b, s, l);
            }),
            (Outcome{0, "/opt/kel/lib/iiop.so", {}}));
  // Neither the key nor a default: there is no file to name.
  EXPECT_EQ(run(64, [&](char *b, unsigned *s, kel_logger *l) {
              return cfg_get_kel_lib(table, "kel.library.out", nullptr, b, s, l);
            }),
            (Outcome{1, "", {line9("Error : in function cfg_get_kel_lib, can not locate "
                                   "[kel.library.out]\n")}}));
  // Two wrong-input codes are summed, 3 + 3 = 6; these library accessors log nothing for null
  // arguments.
  EXPECT_EQ(run(64, [&](char *b, unsigned *s, kel_logger *l) {
              return cfg_get_kel_lib(table, nullptr, "x", b, s, l) +
                     cfg_get_kel_commonserv_lib(nullptr, b, s, l);
            }),
            (Outcome{6, "", {}}));
}

// ---- Java launcher ----

using LauncherFn = int (*)(const props_t *, const char *, char *, unsigned *, int, kel_logger *);

struct LauncherCase {
  // Printed as the parameter's name in failure messages.
  const char *label;
  LauncherFn fn;
  // Property lines added to the table before the call. Their keys use queue Q, the name every case
  // passes.
  std::vector<const char *> lines;
  int debug;
  Outcome expected;
};

std::ostream &operator<<(std::ostream &os, const LauncherCase &c) { return os << c.label; }

class LauncherTest : public testing::TestWithParam<LauncherCase> {};

TEST_P(LauncherTest, JoinsTheQueuesDirectoryAndFile) {
  const auto &c = GetParam();
  Table table{};
  for (const char *line : c.lines) table.add(line);
  EXPECT_EQ(run(64, [&](char *b, unsigned *s, kel_logger *l) {
              return c.fn(table, "Q", b, s, c.debug, l);
            }),
            c.expected);
}

// The cases cover the default exe names with and without debug, a path with a trailing slash,
// configured names, and each missing row. A debugging library never falls back to the plain one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherTest,
    testing::Values(
        LauncherCase{"exe: default", cfg_get_java_exe, {"kel.srvgrp.Q.java.path=/opt/jdk/bin"},
                     0, {0, "/opt/jdk/bin/java", {}}},
        LauncherCase{"exe: default for debugging", cfg_get_java_exe,
                     {"kel.srvgrp.Q.java.path=/opt/jdk/bin"}, 1, {0, "/opt/jdk/bin/java_g", {}}},
        LauncherCase{"exe: path ending in a slash", cfg_get_java_exe,
                     {"kel.srvgrp.Q.java.path=/opt/jdk/bin/"}, 0, {0, "/opt/jdk/bin/java", {}}},
        LauncherCase{"exe: configured",
                     cfg_get_java_exe,
                     {"kel.srvgrp.Q.java.path=/jdk", "kel.srvgrp.Q.java.exe=jre",
                      "kel.srvgrp.Q.java.debugexe=jdb"},
                     1,
                     {0, "/jdk/jdb", {}}},
        LauncherCase{"exe: no path", cfg_get_java_exe, {"kel.srvgrp.Q.java.exe=jre"}, 0,
                     {1, "", {{9, "Error : in cfg_get_java_exe no java path given.\n"}}}},
        LauncherCase{"lib: library",
                     cfg_get_java_lib,
                     {"kel.srvgrp.Q.java.libpath=/jdk/lib", "kel.srvgrp.Q.library=libjvm.so"},
                     0,
                     {0, "/jdk/lib/libjvm.so", {}}},
        LauncherCase{"lib: library for debugging",
                     cfg_get_java_lib,
                     {"kel.srvgrp.Q.java.libpath=/jdk/lib", "kel.srvgrp.Q.library=libjvm.so",
                      "kel.srvgrp.Q.library.debug=libjvm_g.so"},
                     1,
                     {0, "/jdk/lib/libjvm_g.so", {}}},
        LauncherCase{"lib: no library for debugging",
                     cfg_get_java_lib,
                     {"kel.srvgrp.Q.java.libpath=/jdk/lib", "kel.srvgrp.Q.library=libjvm.so"},
                     1,
                     {1, "", {{9, "Error : in cfg_get_java_lib no java lib name given.\n"}}}},
        LauncherCase{"lib: no library path", cfg_get_java_lib, {"kel.srvgrp.Q.library=libjvm.so"},
                     0, {1, "", {{9, "Error : in cfg_get_java_lib no java libpath given.\n"}}}}));

// Three wrong-input codes are summed, 3 + 3 + 3 = 9, and each is logged in call order under its
// own accessor's name.
TEST(JavaLauncher, NullArgumentsNameTheAccessor) {
  Table table{};
  EXPECT_EQ(run(64, [&](char *b, unsigned *s, kel_logger *l) {
              return cfg_get_java_exe(table, nullptr, b, s, 0, l) +
                     cfg_get_java_lib(nullptr, "Q", b, s, 0, l) +
                     cfg_get_engine_cmd_line_params(table, "Q", nullptr, s, l);
            }),
            (Outcome{9,
                     "",
                     {line9("Error : wrong input to cfg_get_java_exe\n"),
                      line9("Error : wrong input to cfg_get_java_lib\n"),
                      line9("Error : wrong input to cfg_get_engine_cmd_line_params\n")}}));
}

// Each parameter holds the property lines and a pair of buffer capacity and expected Outcome.
class CommandLineTest : public testing::TestWithParam<std::pair<std::vector<const char *>,
                                                                std::pair<unsigned, Outcome>>> {};

TEST_P(CommandLineTest, ParametersOrTheServerRoot) {
  const auto &[lines, expectation] = GetParam();
  const auto &[capacity, expected] = expectation;
  Table table{};
  for (const char *line : lines) table.add(line);
  EXPECT_EQ(run(capacity, [&](char *b, unsigned *s, kel_logger *l) {
              return cfg_get_engine_cmd_line_params(table, "Q", b, s, l);
            }),
            expected);
}

// Expected first whenever .cmdline is missing, even when the server-root fallback then succeeds.
const LogLine kNoCmdline = {9, "Error : in cfg_get_engine_cmd_line_params, property "
                               "kel.srvgrp.Q.cmdline is missing\n"};
const LogLine kShort = {9, "Error : in cfg_get_engine_cmd_line_params, given buffer is short\n"};

// Worked sizes: "-x 1" is 4 characters and fits 6 but not 5, and "serverRoot /srv" fits 18 but not
// 17. With neither entry, both missing-property lines are logged and code 1 is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(
        std::make_pair(std::vector<const char *>{"kel.srvgrp.Q.cmdline=-x 1"},
                       std::make_pair(64U, Outcome{0, "-x 1", {}})),
        // length + 1 must stay below the size, so an exact fit is refused
        std::make_pair(std::vector<const char *>{"kel.srvgrp.Q.cmdline=-x 1"},
                       std::make_pair(6U, Outcome{0, "-x 1", {}})),
        std::make_pair(std::vector<const char *>{"kel.srvgrp.Q.cmdline=-x 1"},
                       std::make_pair(5U, Outcome{1, "", {kShort}})),
        std::make_pair(std::vector<const char *>{"server.root=/srv"},
                       std::make_pair(64U, Outcome{0, "serverRoot /srv", {kNoCmdline}})),
        std::make_pair(std::vector<const char *>{"server.root=/srv"},
                       std::make_pair(18U, Outcome{0, "serverRoot /srv", {kNoCmdline}})),
        std::make_pair(std::vector<const char *>{"server.root=/srv"},
                       std::make_pair(17U, Outcome{1, "", {kNoCmdline, kShort}})),
        std::make_pair(
            std::vector<const char *>{},
            std::make_pair(64U, Outcome{1,
                                        "",
                                        {kNoCmdline,
                                         {9, "Error : in cfg_get_engine_cmd_line_params, "
                                             "property server.root is missing\n"}}}))));

}  // namespace
