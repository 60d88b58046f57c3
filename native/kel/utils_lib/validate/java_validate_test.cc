/*
 * Table-driven tests of the Java runtime checks. Each case lays out files and directories in a
 * fresh temporary directory and writes property lines into a bootstrap file there. It loads that
 * file with load_properties, runs one check for queue Q, and compares the result code and the
 * Error and Warning lines logged, in order. "@" in lines, names and messages is expanded to the
 * temporary path, so expectations do not depend on where the directory is made. Further tests
 * cover a null table, classpath generation that stops early, a successful build with its trace
 * output, and a missing system classpath.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_logger.h"
#include "handles.h"
#include "property.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "validate.h"

namespace {

using nstest::LogLine;
using Check = int (*)(const props_t *, const char *, kel_logger *);

// 9 is error and trace together as the captured log records them; kProblems selects the lines each
// case compares.
constexpr int kError = KEL_LOG_ERROR, kWarning = KEL_LOG_WARNING, kErrorTrace = 9;
constexpr int kProblems = KEL_LOG_ERROR | KEL_LOG_WARNING;

struct File {
  const char *name;  // below the temporary directory
  // kWriteOnly files get mode 0200, which drops the owner read bit.
  enum Kind { kFile, kDirectory, kWriteOnly } kind = kFile;
};

// One queue "Q" in a bootstrap table over a fresh temporary directory; "@"
// in property lines, file names and expected messages stands for that
// directory.
class JavaRuntime {
 public:
  // Directories are made, files are written with the content x, and write-only files are chmodded.
  // Every property line is then expanded and ended with a newline.
  JavaRuntime(const std::vector<File> &files, const std::vector<std::string> &lines) {
    for (const auto &file : files) {
      if (file.kind == File::kDirectory) {
        tmp_.mkdir(file.name);
        continue;
      }
      const std::string path = tmp_.write(file.name, "x");
      if (file.kind == File::kWriteOnly) chmod(path.c_str(), 0200);
    }
    std::string text;
    for (const auto &line : lines) text += expand(line) + "\n";
    // The load happens before the case's logger exists, so nothing it logs is compared; lines go
    // through the same parsing as any bootstrap file.
    table_.reset(load_properties(tmp_.write("bootstrap.properties", text).c_str(), nullptr));
  }

  // Null when loading failed; the parameterised test asserts that it is not.
  const props_t *table() const { return table_.get(); }
  // Each '@' becomes the whole temporary path; every other character is copied as is.
  std::string expand(const std::string &text) const {
    std::string out;
    for (const char c : text) {
      if (c == '@')
        out += tmp_.path();
      else
        out += c;
    }
    return out;
  }
  // Keeps each line's level and expands only its text.
  std::vector<LogLine> expand(const std::vector<LogLine> &lines) const {
    std::vector<LogLine> out;
    for (const auto &line : lines) out.push_back({line.level, expand(line.text)});
    return out;
  }

 private:
  nstest::TempDir tmp_;
  // Declared after tmp_, so the table is released before tmp_ is destroyed.
  kel::PropertiesHandle table_;
};

// One row: the check, the layout, property lines, queue, expected code (0 valid, 1 invalid, 3
// wrong input) and expected problem lines.
struct Case {
  const char *label;
  Check check;
  std::vector<File> files;
  std::vector<std::string> properties;
  const char *queue;
  int result;
  std::vector<LogLine> problems;  // Error and Warning lines, in order
};

// Lets gtest print a row by its label.
std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.label; }

// Over 1100 characters after the temporary path, longer than the 1025-byte buffer the accessors
// fill, so getting the exe fails with no message from the accessor itself.
const std::string kLongDir = "@/" + std::string(1100, 'd');
// With "kel.srvgrp." and a suffix no key of this queue fits 1024 bytes.
const std::string kLongQueue(1010, 'q');

// A null queue gives 1 for the file checks, which pass it to their accessor, but 3 for the
// directory checks, which test it themselves.
const Case kCases[] = {
    // Java executables: both the normal and the debug one must be readable.
    {"exe: java and java_g present", validate_java_exe, {{"bin/java"}, {"bin/java_g"}},
     {"kel.srvgrp.Q.java.path=@/bin"}, "Q", 0, {}},
    {"exe: names from the table",
     validate_java_exe,
     {{"bin/jre"}, {"bin/jre_dbg"}},
     {"kel.srvgrp.Q.java.path=@/bin/", "kel.srvgrp.Q.java.exe=jre",
      "kel.srvgrp.Q.java.debugexe=jre_dbg"},
     "Q",
     0,
     {}},
    {"exe: java present, java_g missing",
     validate_java_exe,
     {{"bin/java"}},
     {"kel.srvgrp.Q.java.path=@/bin"},
     "Q",
     1,
     {{kWarning, "validate_java_exe : [@/bin/java_g] not a file or not readable\n"}}},
    {"exe: java missing",
     validate_java_exe,
     {{"bin/java_g"}},
     {"kel.srvgrp.Q.java.path=@/bin"},
     "Q",
     1,
     {{kWarning, "validate_java_exe : [@/bin/java] not a file or not readable\n"}}},
    {"exe: java is a directory",
     validate_java_exe,
     {{"bin/java", File::kDirectory}, {"bin/java_g"}},
     {"kel.srvgrp.Q.java.path=@/bin"},
     "Q",
     1,
     {{kWarning, "validate_java_exe : [@/bin/java] not a file or not readable\n"}}},
    {"exe: java without the owner's read bit",
     validate_java_exe,
     {{"bin/java", File::kWriteOnly}, {"bin/java_g"}},
     {"kel.srvgrp.Q.java.path=@/bin"},
     "Q",
     1,
     {{kWarning, "validate_java_exe : [@/bin/java] not a file or not readable\n"}}},
    {"exe: no java path",
     validate_java_exe,
     {},
     {},
     "Q",
     1,
     {{kErrorTrace, "Error : in cfg_get_java_exe no java path given.\n"},
      {kError, "validate_java_exe : Can not get the java exe\n"}}},
    {"exe: java path too long for the path buffer",
     validate_java_exe,
     {},
     {"kel.srvgrp.Q.java.path=" + kLongDir},
     "Q",
     1,
     {{kError, "validate_java_exe : Can not get the java exe\n"}}},
    {"exe: null queue",
     validate_java_exe,
     {},
     {},
     nullptr,
     1,
     {{kErrorTrace, "Error : wrong input to cfg_get_java_exe\n"},
      {kError, "validate_java_exe : Can not get the java exe\n"}}},

    // JVM libraries: no default names; levels differ from the executables.
    {"lib: both present",
     validate_java_lib,
     {{"jre/libjvm.so"}, {"jre/libjvm_g.so"}},
     {"kel.srvgrp.Q.java.libpath=@/jre", "kel.srvgrp.Q.library=libjvm.so",
      "kel.srvgrp.Q.library.debug=libjvm_g.so"},
     "Q",
     0,
     {}},
    {"lib: no debug library name",
     validate_java_lib,
     {{"jre/libjvm.so"}},
     {"kel.srvgrp.Q.java.libpath=@/jre", "kel.srvgrp.Q.library=libjvm.so"},
     "Q",
     1,
     {{kErrorTrace, "Error : in cfg_get_java_lib no java lib name given.\n"},
      {kWarning, "validate_java_lib : Can not get the debug java library\n"}}},
    {"lib: debug library missing",
     validate_java_lib,
     {{"jre/libjvm.so"}},
     {"kel.srvgrp.Q.java.libpath=@/jre", "kel.srvgrp.Q.library=libjvm.so",
      "kel.srvgrp.Q.library.debug=libjvm_g.so"},
     "Q",
     1,
     {{kError, "validate_java_lib : [@/jre/libjvm_g.so] not a file or not readable\n"}}},
    {"lib: library missing",
     validate_java_lib,
     {{"jre/libjvm_g.so"}},
     {"kel.srvgrp.Q.java.libpath=@/jre", "kel.srvgrp.Q.library=libjvm.so",
      "kel.srvgrp.Q.library.debug=libjvm_g.so"},
     "Q",
     1,
     {{kError, "validate_java_lib : [@/jre/libjvm.so] not a file or not readable\n"}}},
    {"lib: no library path",
     validate_java_lib,
     {},
     {"kel.srvgrp.Q.library=libjvm.so"},
     "Q",
     1,
     {{kErrorTrace, "Error : in cfg_get_java_lib no java libpath given.\n"},
      {kError, "validate_java_lib : Can not get the java library\n"}}},

    // Stub library in the engine's library directory.
    {"stub: default name present", validate_stub_lib, {{"kel/brmstub.dll"}},
     {"kel.library.path=@/kel"}, "Q", 0, {}},
    {"stub: name from the table", validate_stub_lib, {{"kel/libstub.so"}},
     {"kel.library.path=@/kel", "kel.srvgrp.Q.stub=libstub.so"}, "Q", 0, {}},
    {"stub: path is a directory",
     validate_stub_lib,
     {{"kel/brmstub.dll", File::kDirectory}},
     {"kel.library.path=@/kel"},
     "Q",
     1,
     {{kError, "validate_stub_lib : [@/kel/brmstub.dll] not a file or not readable\n"}}},
    {"stub: no library directory",
     validate_stub_lib,
     {},
     {},
     "Q",
     1,
     {{kErrorTrace, "Error : in function cfg_get_kel_lib, can not locate [kel.library.path]\n"},
      {kError, "validate_stub_lib : Can not get the stub library\n"}}},

    // Directories of the executables and of the JVM library.
    {"java path: directory", validate_java_path, {{"bin", File::kDirectory}},
     {"kel.srvgrp.Q.java.path=@/bin"}, "Q", 0, {}},
    {"java path: missing",
     validate_java_path,
     {},
     {},
     "Q",
     1,
     {{kError, "validate_java_path : Can not get [kel.srvgrp.Q.java.path]\n"}}},
    {"java path: a file",
     validate_java_path,
     {{"bin"}},
     {"kel.srvgrp.Q.java.path=@/bin"},
     "Q",
     1,
     {{kErrorTrace, "Error : in validate_dir, @/bin is not a directory\n"}}},
    {"java path: null queue",
     validate_java_path,
     {},
     {},
     nullptr,
     3,
     {{kErrorTrace, "Error : wrong input to validate_java_path\n"}}},
    {"java path: queue name too long for a key",
     validate_java_path,
     {},
     {},
     kLongQueue.c_str(),
     3,
     {{kErrorTrace, "Error : wrong input to validate_java_path\n"}}},
    {"lib path: directory", validate_java_lib_path, {{"jre", File::kDirectory}},
     {"kel.srvgrp.Q.java.libpath=@/jre"}, "Q", 0, {}},
    {"lib path: missing",
     validate_java_lib_path,
     {},
     {},
     "Q",
     1,
     {{kErrorTrace,
       "Error : in validate_java_lib_path no java libpath given in kel.srvgrp.Q.java.libpath.\n"}}},
    {"lib path: not there",
     validate_java_lib_path,
     {},
     {"kel.srvgrp.Q.java.libpath=@/none"},
     "Q",
     1,
     {{kErrorTrace, "Error : in validate_dir, @/none is not a directory\n"}}},
    {"lib path: null queue",
     validate_java_lib_path,
     {},
     {},
     nullptr,
     3,
     {{kErrorTrace, "Error : wrong input to validate_java_lib_path\n"}}},
    {"lib path: queue name too long for a key",
     validate_java_lib_path,
     {},
     {},
     kLongQueue.c_str(),
     3,
     {{kErrorTrace, "Error : wrong input to validate_java_lib_path\n"}}},
};

class JavaChecks : public ::testing::TestWithParam<Case> {};

// Builds the row's runtime and compares result and problem lines. Trace lines are left out because
// the table's own lookups trace too.
TEST_P(JavaChecks, ResultAndProblemsReported) {
  const auto &c = GetParam();
  const JavaRuntime runtime(c.files, c.properties);
  // Stops the test if the bootstrap file could not be loaded.
  ASSERT_NE(runtime.table(), nullptr);
  nstest::CaptureLogger log;
  EXPECT_EQ(c.check(runtime.table(), c.queue, log.get()), c.result);
  // Expected lines are expanded with the same temporary path as the files.
  EXPECT_EQ(log.at(kProblems), runtime.expand(c.problems));
}

INSTANTIATE_TEST_SUITE_P(Table, JavaChecks, ::testing::ValuesIn(kCases));

// With a null table, the file checks return 3 without logging and the directory checks log wrong
// input. Classpath generation logs only its entry trace.
TEST(JavaChecksNullTable, GiveThreeQuietly) {
  for (const Check check : {validate_java_exe, validate_java_lib, validate_stub_lib}) {
    nstest::CaptureLogger log;
    // The result is 3 with no log line: check_file_pair and validate_stub_lib return before any
    // accessor runs.
    EXPECT_EQ(check(nullptr, "Q", log.get()), 3);
    EXPECT_TRUE(log.lines().empty());
  }
  nstest::CaptureLogger log;
  EXPECT_EQ(validate_java_path(nullptr, "Q", log.get()), 3);
  // These two go through check_dir_setting, which logs wrong input for a null table.
  EXPECT_EQ(validate_java_lib_path(nullptr, "Q", log.get()), 3);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{kErrorTrace, "Error : wrong input to validate_java_path\n"},
                                  {kErrorTrace, "Error : wrong input to validate_java_lib_path\n"}}));
  // Cleared so that only classpath generation's lines are compared next.
  log.clear();
  EXPECT_EQ(validate_java_cp_generation(nullptr, "Q", log.get()), 3);
  // 1 is the trace level as the captured log records it.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{1, "Enterred validate_java_cp_generation"}}));
}

// Classpath generation from a queue's settings.
struct CpCase {
  const char *label;
  std::vector<std::string> properties;
  const char *queue;
  int result;
  std::vector<LogLine> problems;
};

std::ostream &operator<<(std::ostream &os, const CpCase &c) { return os << c.label; }

// Each row stops at a different step. A null queue gives 1, not 3, because cfg_get_use_sys_cp
// rejects it and that failure is reported as invalid.
const CpCase kCpCases[] = {
    {"no classpath",
     {"server.root=@/root"},
     "Q",
     1,
     {{kError, "validate_java_cp_generation : java classpath is missing for interface Q\n"}}},
    {"no server root",
     {"kel.srvgrp.Q.classpath=@/app.jar"},
     "Q",
     1,
     {{kError, "validate_java_cp_generation : server root is missing\n"}}},
    {"null queue",
     {"server.root=@/root", "kel.srvgrp.Q.classpath=@/app.jar"},
     nullptr,
     1,
     {{kErrorTrace, "Error : wrong input to cfg_get_use_sys_cp\n"},
      {kError, "validate_java_cp_generation : cfg_get_use_sys_cp failed\n"}}},
};

class CpGeneration : public ::testing::TestWithParam<CpCase> {};

TEST_P(CpGeneration, ReportsWhatIsMissing) {
  const auto &c = GetParam();
  // The same layout in every row; each row fails before any classpath is built.
  const JavaRuntime runtime({{"root/lib", File::kDirectory}}, c.properties);
  nstest::CaptureLogger log;
  EXPECT_EQ(validate_java_cp_generation(runtime.table(), c.queue, log.get()), c.result);
  EXPECT_EQ(log.at(kProblems), runtime.expand(c.problems));
}

INSTANTIATE_TEST_SUITE_P(Table, CpGeneration, ::testing::ValuesIn(kCpCases));

// The lines of the log that these functions write themselves at Trace (the
// table's own lookups trace too).
std::vector<std::string> own_trace(const nstest::CaptureLogger &log) {
  std::vector<std::string> out;
  for (const auto &line : log.at(KEL_LOG_TRACE)) {
    if (line.text.starts_with("Enterred validate_java_cp_generation") ||
        line.text.starts_with("validate_java_cp_generation") ||
        line.text.starts_with("Exitting validate_java_cp_generation"))
      out.push_back(line.text);
  }
  return out;
}

// The built classpath lists the configured entry, then root/lib, the jars in it and
// root/web/admin/classes, joined by ':'.
TEST(CpGenerationBuilt, TracesTheClasspathItBuilt) {
  const JavaRuntime runtime({{"root/lib", File::kDirectory}, {"root/lib/x.jar"}, {"app.jar"}},
                            {"server.root=@/root", "kel.srvgrp.Q.classpath=@/app.jar"});
  nstest::CaptureLogger log;
  EXPECT_EQ(validate_java_cp_generation(runtime.table(), "Q", log.get()), 0);
  EXPECT_EQ(own_trace(log),
            (std::vector<std::string>{
                "Enterred validate_java_cp_generation",
                runtime.expand("validate_java_cp_generation : server root = @/root, classpath = "
                               "@/app.jar use system classpath = false\n"),
                runtime.expand("validate_java_cp_generation : classpath = "
                               "@/app.jar:@/root/lib:@/root/lib/x.jar:@/root/web/admin/classes\n"),
                "Exitting validate_java_cp_generation",
            }));
  // The admin classes directory does not exist: reported, still accepted.
  EXPECT_EQ(log.at(kProblems),
            runtime.expand({{kWarning, "Detected bad classpath entry: @/root/web/admin/classes"}}));
}

TEST(CpGenerationBuilt, FailsWhenTheSystemClasspathIsMissing) {
  // Both spellings of the variable are unset for this test, so use.system.classpath=true finds no
  // system classpath.
  const nstest::ScopedEnv upper("CLASSPATH", nullptr);
  const nstest::ScopedEnv lower("classpath", nullptr);

  const JavaRuntime runtime({{"root/lib", File::kDirectory}},
                            {"server.root=@/root", "kel.srvgrp.Q.classpath=@/app.jar",
                             "kel.srvgrp.Q.use.system.classpath=true"});
  nstest::CaptureLogger log;
  EXPECT_EQ(validate_java_cp_generation(runtime.table(), "Q", log.get()), 1);
  // The classpath builder's error comes first, then the check's own.
  EXPECT_EQ(log.at(kProblems),
            (std::vector<LogLine>{
                {kError, "ERROR: can't find system environment variable [CLASSPATH]"},
                {kError, "validate_java_cp_generation : Can not create classpath\n"}}));
  // The settings trace is still written, because it comes before the build fails.
  EXPECT_TRUE(log.contains(runtime.expand(
      "validate_java_cp_generation : server root = @/root, classpath = @/app.jar use system "
      "classpath = true\n")));
}

}  // namespace
