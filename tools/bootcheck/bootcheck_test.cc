// bootcheck from the outside: command lines, exit statuses and the exact
// text on standard output and standard error.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bootcheck.h"
#include "bootstrap_setup.h"
#include "config_table.h"
#include "options.h"
#include "stream_logger.h"

namespace bootcheck {
namespace {

// A stream whose text a test can read back.
class MemoryStream {
 public:
  // data_ and size_ are declared before file_, so they already hold nullptr and 0 when
  // open_memstream stores its buffer through them. The buffer belongs to the stream until fclose,
  // which is why the destructor frees it only after closing.
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    std::fclose(file_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream &) = delete;
  MemoryStream &operator=(const MemoryStream &) = delete;

  std::FILE *get() { return file_; }
  std::string text() {
    // open_memstream updates data_ and size_ only on fflush or fclose, so without this the text
    // would lag behind what was written; size_ leaves out the terminating NUL.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char *data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE *file_;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Each call gets fresh streams; the vector converts to the span that run takes, and both texts are
// read only after run returns.
Outcome run_with(std::vector<const char *> args) {
  MemoryStream out;
  MemoryStream err;
  const int status = run(args, out.get(), err.get());
  return {status, out.text(), err.text()};
}

TEST(Options, ParsesEveryForm) {
  struct Row {
    std::vector<const char *> args;
    Options::Action action;
    std::string file;
    std::string queue;
    bool settings;
    std::string levels;
    bool strict;
  };
  // The levels that parse_options reports when the command line gives no --level.
  const std::string all = "ERROR|WARNING|INFORM|TRACE";
  // The "--help" row shows that help wins even when an unknown option follows it.
  const std::vector<Row> rows = {
      {{"boot.properties"}, Options::Action::kCheck, "boot.properties", "", false, all, false},
      {{"--settings", "b"}, Options::Action::kCheck, "b", "", true, all, false},
      {{"--strict", "b"}, Options::Action::kCheck, "b", "", false, all, true},
      {{"b", "--queue", "Q1", "--level", "ERROR"}, Options::Action::kCheck, "b", "Q1", false,
       "ERROR", false},
      {{"--markdown"}, Options::Action::kMarkdown, "", "", false, all, false},
      {{"--help", "--no-such-option"}, Options::Action::kHelp, "", "", false, all, false},
      {{"-h"}, Options::Action::kHelp, "", "", false, all, false},
      {{"--version"}, Options::Action::kVersion, "", "", false, all, false},
  };
  for (const auto &row : rows) {
    // Labels a failing row with its first argument; the empty guard keeps front() off an empty
    // vector.
    const std::string name = row.args.empty() ? "" : row.args.front();
    std::string error;
    const auto options = parse_options(row.args, error);
    ASSERT_TRUE(options.has_value()) << name << ": " << error;
    EXPECT_EQ(options->action, row.action) << name;
    EXPECT_EQ(options->file, row.file) << name;
    EXPECT_EQ(options->queue, row.queue) << name;
    EXPECT_EQ(options->settings, row.settings) << name;
    EXPECT_EQ(options->levels, row.levels) << name;
    EXPECT_EQ(options->strict, row.strict) << name;
  }
}

// Each row must yield no options and exactly this error text. "--settings" alone fails for the
// missing file, not for the option.
TEST(Options, RefusesWrongCommandLines) {
  struct Row {
    std::vector<const char *> args;
    std::string error;
  };
  const std::vector<Row> rows = {
      {{}, "no bootstrap properties file given"},
      {{"--settings"}, "no bootstrap properties file given"},
      {{"a", "b"}, "more than one file given"},
      {{"--frobnicate", "a"}, "unknown option --frobnicate"},
      {{"a", "--queue"}, "--queue needs a value"},
      {{"a", "--queue", ""}, "--queue needs a queue name"},
      {{"a", "--queue", "Q1", "--queue", "Q2"}, "--queue given twice"},
      {{"a", "--level"}, "--level needs a value"},
  };
  for (const auto &row : rows) {
    std::string error;
    EXPECT_FALSE(parse_options(row.args, error).has_value()) << row.error;
    EXPECT_EQ(error, row.error);
  }
}

// A message with several level bits is named after its most severe one (ERROR|TRACE prints
// "Error"). A message that already ends in a newline keeps one, and one without gets one, so each
// message makes exactly one line.
TEST(StreamLogger, WritesOneNamedLinePerMessage) {
  MemoryStream stream;
  StreamLogger logger(stream.get(), KEL_LOG_ALL);
  kel_log(logger.get(), KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : wrong input to %s\n", "f");
  kel_log(logger.get(), KEL_LOG_ERROR, "Missing required property [%s]", "server.root");
  kel_log(logger.get(), KEL_LOG_WARNING, "w\n");
  kel_log(logger.get(), KEL_LOG_INFORM, "i\n");
  kel_log(logger.get(), KEL_LOG_TRACE, "t\n");
  EXPECT_EQ(stream.text(),
            "Error - Error : wrong input to f\n"
            "Error - Missing required property [server.root]\n"
            "Warning - w\n"
            "Inform - i\n"
            "Trace - t\n");
}

TEST(StreamLogger, NamesTheLevelsItsMaskTakes) {
  MemoryStream stream;
  StreamLogger logger(stream.get(), KEL_LOG_WARNING | KEL_LOG_TRACE);
  // The mask takes only the TRACE bit of this message, so it is printed and named "Trace"; the
  // next message has no bit the mask takes and is dropped.
  kel_log(logger.get(), KEL_LOG_ERROR | KEL_LOG_TRACE, "nine\n");
  kel_log(logger.get(), KEL_LOG_ERROR, "not taken\n");
  EXPECT_EQ(stream.text(), "Trace - nine\n");
}

TEST(LevelName, MostSevereBitWins) {
  // Combined values take the name of their most severe level; 16 names no level and yields the
  // empty string.
  EXPECT_STREQ(level_name(9), "Error");
  EXPECT_STREQ(level_name(6), "Warning");
  EXPECT_STREQ(level_name(3), "Inform");
  EXPECT_STREQ(level_name(1), "Trace");
  EXPECT_STREQ(level_name(16), "");
}

TEST(Bootcheck, HelpAndVersionGoToStandardOutput) {
  const Outcome help = run_with({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, "");
  const Outcome version = run_with({"--version"});
  EXPECT_EQ(version.status, 0);
  // String-literal concatenation builds the expected line from the same macro that run prints.
  EXPECT_EQ(version.out, "bootcheck (ns_plugin) " NS_PLUGIN_VERSION "\n");
}

TEST(Bootcheck, WrongCommandLineExitsTwoWithUsage) {
  const Outcome bad = run_with({"--frobnicate"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, std::string("bootcheck: unknown option --frobnicate\n") + kUsage);
  // The level list is refused before the file is touched, so "f" is never opened and the status is
  // still 2.
  const Outcome levels = run_with({"--level", "ERROR|DEBUG", "f"});
  EXPECT_EQ(levels.status, 2);
  EXPECT_EQ(levels.err,
            std::string("bootcheck: --level: not a list of levels: ERROR|DEBUG\n") + kUsage);
}

// A bootstrap layout that start-up accepts (the admin queue's transport is
// a test double that accepts it), and the Java runtime of the admin queue.
class BootcheckFile : public ::testing::Test {
 protected:
  // Resetting on both ends keeps a verify result or last queue set by one test from reaching
  // another.
  void SetUp() override { transport_.reset(); }
  void TearDown() override { transport_.reset(); }

  // Files and keys that make the admin queue's Java runtime checks pass.
  void add_java_runtime() {
    const auto &dir = setup_.dir();
    // Empty files are enough: the Java runtime checks look at whether each path is a readable
    // file, as the "not a file or not readable" message in a later test shows.
    dir.write("java/bin/java", "");
    dir.write("java/bin/java_g", "");
    dir.write("jvm/libjvm.so", "");
    dir.write("jvm/libjvm_g.so", "");
    dir.write("libs/brmstub.dll", "");
    auto &settings = setup_.settings();
    settings["kel.srvgrp.admin.java.path"] = dir / "java/bin";
    settings["kel.srvgrp.admin.java.libpath"] = dir / "jvm";
    settings["kel.srvgrp.admin.library"] = "libjvm.so";
    settings["kel.srvgrp.admin.library.debug"] = "libjvm_g.so";
    // write returns the path of the file it wrote, which becomes the classpath value.
    settings["kel.srvgrp.admin.classpath"] = dir.write("app.jar", "");
  }

  // bootcheck with the given options before the written file; only
  // warnings and errors unless the options say otherwise.
  Outcome check(std::vector<const char *> options = {}) { return check(setup_, options); }
  Outcome check(const doubles::BootstrapSetup &setup, std::vector<const char *> options) {
    // file_ keeps the written path so tests can build expected messages that quote it; it also
    // stays valid while run_with uses its c_str.
    file_ = setup.write();
    // The default levels are added only when the caller gave none, and at the front, so the file
    // stays the last argument.
    if (std::find(options.begin(), options.end(), std::string_view("--level")) ==
        options.end()) {
      options.insert(options.begin(), {"--level", "ERROR|WARNING"});
    }
    options.push_back(file_.c_str());
    return run_with(options);
  }

  // The text of the setup's file.
  std::string setup_text() const {
    // Opened in binary so the head that check_with_head prepends meets the file's bytes unchanged.
    std::ifstream in(setup_.write(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // bootcheck as check() runs it, on the setup's file with head before it.
  Outcome check_with_head(const std::string &head, std::vector<const char *> options) {
    // The reader keeps the first definition of a key, so lines in head take precedence over the
    // setup's own settings with the same key.
    const std::string text = head + setup_text();
    // Unlike check(), this always adds the default levels, so callers must not pass --level.
    file_ = setup_.dir().write("bootstrap.properties", text);
    options.insert(options.begin(), {"--level", "ERROR|WARNING"});
    options.push_back(file_.c_str());
    return run_with(options);
  }

  // The number of the line that starts with start (from 1), or 0.
  static int line_of(const std::string &text, const std::string &start) {
    int number = 1;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1, ++number) {
      if (text.compare(at, start.size(), start) == 0) return number;
      // Without this stop, find would return npos on the last line, and npos + 1 wraps to 0,
      // sending the loop back to the start.
      if (text.find('\n', at) == std::string::npos) break;
    }
    return 0;
  }

  doubles::BootstrapSetup setup_;
  doubles::TransportDouble transport_{TRANSPORT_DOUBLE_A_PATH};
  std::string file_;
};

TEST_F(BootcheckFile, AcceptsWhatStartUpAccepts) {
  const Outcome quiet = check();
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");

  const Outcome traced = check({"--level", "TRACE"});
  EXPECT_EQ(traced.status, 0);
  EXPECT_TRUE(traced.err.starts_with("Trace - load_properties : Opens property file " + file_ +
                                     " - OK -\n"))
      << traced.err;
  EXPECT_TRUE(traced.err.ends_with("Trace - bootstrap properties passed validation test\n"))
      << traced.err;
  // The admin queue's properties reached the transport double, so the check verifies queues and
  // does not just parse them.
  EXPECT_EQ(transport_.last_queue(), "admin");
}

TEST_F(BootcheckFile, RefusesWhatStartUpRefuses) {
  struct Row {
    const char *name;
    void (*change)(doubles::BootstrapSetup &, const doubles::TransportDouble &);
    // The reasons, before the two closing lines; @ stands for the folder.
    std::vector<std::string> reasons;
  };
  // Each row builds a fresh setup, so one row's change cannot carry over into the next.
  const std::vector<Row> rows = {
      {"missing admin queue",
       [](auto &setup, auto &) { setup.settings().erase("kel.adminqueue"); },
       {"Error - Missing required property [kel.adminqueue]"}},
      {"two directories missing",
       [](auto &setup, auto &) {
         // The expected messages show that kel.tmp.dir points at the folder's queues directory.
         std::filesystem::remove(setup["server.root"] + "/lib");
         std::filesystem::remove(setup["kel.tmp.dir"]);
       },
       {"Error - Error : in validate_dir, @/server/lib is not a directory",
        "Error - Error : in validate_dir, @/queues is not a directory"}},
      {"admin queue refused by its transport",
       [](auto &, auto &transport) { transport.set_verify_result(1); },
       {"Error - Error : in kelu_validate_queue_props_value, sei_verify_interface_configuration "
        "failed",
        "Error - Error : in validate_conf_prop_values, can not validate properties for the "
        "admin queue."}},
  };
  for (const auto &row : rows) {
    // The transport is reset for each row because one row makes its verification fail.
    transport_.reset();
    doubles::BootstrapSetup setup;
    row.change(setup, transport_);
    const Outcome outcome = check(setup, {});

    std::string expected;
    for (std::string reason : row.reasons) {
      // Only the first '@' is replaced; each reason holds at most one.
      if (const auto at = reason.find('@'); at != std::string::npos) {
        reason.replace(at, 1, setup.dir().path());
      }
      expected += reason + "\n";
    }
    // Every refusal ends with these two lines, after the row's own reasons.
    expected += "Error - bootstrap properties failed validation test\n";
    expected += "Error - Failed to validate bootstrap properties file: " + file_ + "\n";
    EXPECT_EQ(outcome.status, 1) << row.name;
    EXPECT_EQ(outcome.err, expected) << row.name;
    EXPECT_EQ(outcome.out, "") << row.name;
  }
}

TEST_F(BootcheckFile, UnreadableFileIsRefused) {
  // run_with is called directly because no file is written; the missing file leaves no table, so
  // only the load messages appear.
  const std::string missing = setup_.dir() / "no-such.properties";
  const Outcome outcome = run_with({"--level", "ERROR|WARNING", missing.c_str()});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Warning - load_properties : Couldn't find property file " + missing +
                             "\nError - Failed to load bootstrap properties file: " + missing +
                             "\n");
}

TEST_F(BootcheckFile, QueuePrintsItsClasspath) {
  add_java_runtime();
  const Outcome outcome = check({"--queue", "admin"});
  const std::string root = setup_["server.root"];
  EXPECT_EQ(outcome.status, 0);
  // The printed classpath is the configured jar, then server.root/lib, then
  // server.root/web/admin/classes, joined by ':'.
  EXPECT_EQ(outcome.out, setup_["kel.srvgrp.admin.classpath"] + ":" + root + "/lib:" + root +
                             "/web/admin/classes\n");
  // Logged once, by the check; the printed classpath is built silently.
  EXPECT_EQ(outcome.err,
            "Warning - Detected bad classpath entry: " + root + "/web/admin/classes\n");
}

TEST_F(BootcheckFile, QueueWithoutDebugExecutableFailsWithThree) {
  add_java_runtime();
  // The file itself is still accepted, so the refused queue decides the status, which is 3.
  std::filesystem::remove(setup_.dir() / "java/bin/java_g");
  const Outcome outcome = check({"--queue", "admin"});
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("Warning - validate_java_exe : [" + setup_.dir().path() +
                                      "/java/bin/java_g] not a file or not readable\n"))
      << outcome.err;
}

TEST_F(BootcheckFile, RefusedFileWinsOverQueueAndStillChecksIt) {
  // The file is refused, and without add_java_runtime the queue's Java path is missing too; that
  // error still shows the queue was checked, but status 1 wins over 3.
  setup_.settings().erase("kel.tmp.dir");
  const Outcome outcome = check({"--queue", "admin"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("Error - validate_java_path : Can not get [kel.srvgrp.admin.java.path]"),
            std::string::npos)
      << outcome.err;
}

// Files that the reader takes otherwise than they read: the lines in
// `head` stand before the settings of a file that start-up accepts.
TEST_F(BootcheckFile, ReportsWhatTheReaderDidWithTheFile) {
  struct Row {
    const char *name;
    std::string head;
    std::vector<std::string> warnings;  // without "Warning - " and the newline
  };
  // "kel.note=" has 9 characters, so note is exactly 2048 characters before its newline, and the
  // first row draws no warning.
  const std::string note = "kel.note=" + std::string(2048 - 9, 'a');
  const std::vector<Row> rows = {
      {"a line of 2048 characters", note + "\n", {}},
      {"a line of 5000 characters",
       note + std::string(2048, 'b') + "kel.tail=" + std::string(904 - 9, 'c') + "\n",
       {"Line 1 is cut after 2048 characters; characters 2049 to 4096 are read as another line, "
        "which defines nothing",
        "Line 1 is cut after 4096 characters; characters 4097 to 5000 are read as another line, "
        "which defines kel.tail=" + std::string(904 - 9, 'c')}},
      {"NUL bytes",
       std::string("kel.extra=ab\0cd\n\0kel.other=1\n", 29),
       {"Line 1 holds a NUL byte at character 13; the reader ignores it and what follows, so "
        "the line defines kel.extra=ab",
        "Line 2 holds a NUL byte at character 1; the reader ignores it and what follows, so the "
        "line defines nothing"}},
      {"numbers outside the 32-bit range",
       "clonescount=99999999999999999999\nkel.big=4096M\nkel.low=-2147483648\n"
       "kel.high=2147483648\nkel.max=2147483647\nkel.version=3.0.99999999999\n",
       {"Line 1: clonescount=99999999999999999999 lies outside the 32-bit range; read as a "
        "number it gives 1661992959",
        "Line 2: kel.big=4096M lies outside the 32-bit range; read as a number it gives 0",
        "Line 4: kel.high=2147483648 lies outside the 32-bit range; read as a number it gives "
        "-2147483648"}},
      {"a key defined twice", "kel.a=1\n# again\nkel.a=2\nkel.a=3\n",
       {"Line 3 defines kel.a again; the first definition, on line 1, wins",
        "Line 4 defines kel.a again; the first definition, on line 1, wins"}},
      {"lines that define nothing", "just words\nkel.empty=\ncolor=#fff\n  # fine\n\n",
       {"Line 1 is dropped: it has no '='", "Line 2 is dropped: the value of kel.empty is empty",
        "Line 3 is dropped: the value of color is empty (a '#' starts a comment)"}},
  };
  // Each head runs twice: reader warnings alone leave the status at 0, while --strict turns any
  // warning into 4; the messages are the same both ways.
  for (const auto &row : rows) {
    std::string expected;
    for (const auto &warning : row.warnings) expected += "Warning - " + warning + "\n";
    const Outcome outcome = check_with_head(row.head, {});
    EXPECT_EQ(outcome.status, 0) << row.name;
    EXPECT_EQ(outcome.err, expected) << row.name;
    const Outcome strict = check_with_head(row.head, {"--strict"});
    EXPECT_EQ(strict.status, row.warnings.empty() ? 0 : 4) << row.name;
    EXPECT_EQ(strict.err, expected) << row.name;
  }
}

TEST_F(BootcheckFile, ReportsALongLineThatDefinesTheServerRoot) {
  // The tail of the cut line defines server.root before the file's own.
  const std::string head = "kel.note=" + std::string(2048 - 9, 'a') + "server.root=/etc\n";
  const Outcome outcome = check_with_head(head, {});
  const int own_line = line_of(head + setup_text(), "server.root=" + setup_["server.root"]);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with(
      "Warning - Line 1 is cut after 2048 characters; characters 2049 to 2064 are read as "
      "another line, which defines server.root=/etc\n"
      "Warning - Line " + std::to_string(own_line) +
      " defines server.root again; the first definition, on line 1, wins\n"
      "Error - "))
      << outcome.err;
}

TEST_F(BootcheckFile, StrictAcceptsAFileTheReaderTakesAsWritten) {
  // The plain setup file draws no reader warnings, so --strict changes nothing.
  const Outcome outcome = check({"--strict"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
}

// getline drops each '\n', and a trailing newline adds no empty last line.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(BootcheckFile, SettingsListEveryKeyOncePerQueueAndClone) {
  auto &settings = setup_.settings();
  // The headers below put admin ahead of Q2 although kel.srvgrp names only Q2; admin gets one
  // clone and Q2 two.
  settings["kel.srvgrp"] = "Q2";
  settings["kel.srvgrp.Q2.clonescount"] = "2";
  settings["kel.srvgrp.admin.mx"] = "64m";
  settings["kel.srvgrp.admin.verbose"] = "yes";
  settings["kel.srvgrp.admin.debug"] = "TRUE";
  settings["kel.srvgrp.admin.clone1.lbf"] = "2.5";
  const Outcome outcome = check({"--settings"});
  EXPECT_EQ(outcome.status, 0);
  const auto lines = lines_of(outcome.out);

  std::vector<std::string> headers;
  std::vector<std::string> keys;
  // A header line is kept whole. A "# key is not set" line gives its second word, and any other
  // non-empty line gives the part before '='.
  for (const auto &line : lines) {
    if (line.starts_with("# Global") || line.starts_with("# Queue")) {
      headers.push_back(line);
    } else if (line.starts_with("# ")) {
      keys.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (!line.empty()) {
      keys.push_back(line.substr(0, line.find('=')));
    }
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"# Global settings", "# Queue admin",
                                               "# Queue admin, clone 1", "# Queue Q2",
                                               "# Queue Q2, clone 1", "# Queue Q2, clone 2"}));
  // Scope 0 settings appear once, scope 1 once for each of the 2 queues, and scope 2 once for each
  // of the 3 clones (admin's one plus Q2's two).
  std::size_t per_scope[3] = {};
  for (const auto &row : kel::config::kSettings) ++per_scope[static_cast<int>(row.scope)];
  EXPECT_EQ(keys.size(), per_scope[0] + 2 * per_scope[1] + 3 * per_scope[2]);
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // In the sorted list, any two equal neighbours would mean a key was printed twice.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a key twice";

  const std::string root = setup_["server.root"];
  for (const std::string &expected : std::vector<std::string>{
           "server.root=" + root + " # file",
           "kel.refresh.interval=10 # default",
           "kel.security.enabled=true # default",
           "kel.native.log.level=ERROR|INFORM # default",
           "# kel.logs.dir is not set (no default)",
           "kel.srvgrp=Q2 # file",
           "kel.srvgrp.admin.mx=64m # file, read as 67108864",
           "kel.srvgrp.admin.verbose=yes # file, read as false",
           "kel.srvgrp.admin.debug=TRUE # file",
           "kel.srvgrp.admin.type=FASTLINK # file",
           "kel.srvgrp.admin.clone1.lbf=2.5 # file",
           "kel.srvgrp.Q2.clonescount=2 # file",
           "kel.srvgrp.Q2.clone2.host=localhost # default",
           "kel.srvgrp.Q2.clone2.lbf=1.0 # default",
           "# kel.srvgrp.Q2.clone2.port is not set (no default)",
       }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
}

// The "# Queue" lines of queue and its first `clones` clones.
std::vector<std::string> queue_headers(const std::string &queue, int clones) {
  // queue_headers("admin", 1) gives "# Queue admin" and "# Queue admin, clone 1"; with 0 clones
  // only the queue line remains.
  std::vector<std::string> headers{"# Queue " + queue};
  for (int clone = 1; clone <= clones; ++clone)
    headers.push_back("# Queue " + queue + ", clone " + std::to_string(clone));
  return headers;
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string> &second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Each setting is shown as start-up reads it: the first definition of a key
// wins, the clone count is the accessor's, a queue is named once.
TEST_F(BootcheckFile, SettingsShowWhatStartUpReads) {
  struct Row {
    const char *name;
    std::string head;                  // lines before the settings of the file
    std::vector<std::string> headers;  // every "# Queue" line, in order
    std::vector<std::string> shown;    // lines among the others
  };
  const std::string admin = "kel.srvgrp.admin";
  // The first definition wins for a queue setting and for a clone setting alike. A clone count of
  // 0 lists no clones, a queue named twice is listed once, and 1k clones read as 1024, of which
  // only the first 64 are listed.
  const std::vector<Row> rows = {
      {"a key defined twice",
       admin + ".mx=1k\n" + admin + ".mx=2k\n" + admin + ".clone1.port=8009\n" + admin +
           ".clone1.port=9\n",
       queue_headers("admin", 1),
       {admin + ".mx=1k # file, read as 1024", admin + ".clone1.port=8009 # file"}},
      {"the clone count defined twice", admin + ".clonescount=2\n" + admin + ".clonescount=3\n",
       queue_headers("admin", 2), {admin + ".clonescount=2 # file"}},
      {"a clone count the accessor refuses", admin + ".clonescount=0\n",
       queue_headers("admin", 0), {admin + ".clonescount=0 # file"}},
      {"a queue named twice, with more clones than are listed",
       "kel.srvgrp=Q2, admin,Q2\nkel.srvgrp.Q2.clonescount=1k\n",
       joined(queue_headers("admin", 1), queue_headers("Q2", 64)),
       {"kel.srvgrp.Q2.clonescount=1k # file, read as 1024", "# 1024 clones; the first 64 follow",
        "kel.srvgrp.Q2.clone64.host=localhost # default"}},
  };
  for (const auto &row : rows) {
    const Outcome outcome = check_with_head(row.head, {"--settings"});
    // The reader's warnings are on standard error; the status must still be 0 because --strict is
    // not given.
    EXPECT_EQ(outcome.status, 0) << row.name << "\n" << outcome.err;
    const auto lines = lines_of(outcome.out);
    std::vector<std::string> headers;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(headers),
                 [](const std::string &line) { return line.starts_with("# Queue"); });
    EXPECT_EQ(headers, row.headers) << row.name;
    for (const auto &expected : row.shown)
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
          << row.name << ": " << expected;
  }
}

TEST_F(BootcheckFile, SettingsOfARefusedFileShowWhatIsMissing) {
  // The accessors would default to brmcommon.dll; start-up refuses the file.
  setup_.settings().erase("kel.commonserv.lib");
  // The file is refused with status 1, yet --settings still prints and marks the missing key as
  // required instead of showing the accessor's default.
  const Outcome outcome = check({"--settings"});
  EXPECT_EQ(outcome.status, 1);
  const auto lines = lines_of(outcome.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "# kel.commonserv.lib is not set (required at start-up)"),
            lines.end())
      << outcome.out;
}

TEST_F(BootcheckFile, SettingsOfAQueueTheFileDoesNotName) {
  // The status is not checked here; the section of the unnamed queue is still listed, with its
  // defaults.
  const Outcome outcome = check({"--settings", "--queue", "extra"});
  const auto lines = lines_of(outcome.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "# Queue extra"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "kel.srvgrp.extra.stub=brmstub.dll # default"),
            lines.end());
}

}  // namespace
}  // namespace bootcheck
