// bootcheck from the outside: command lines, exit statuses and the exact
// text on standard output and standard error.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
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
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    std::fclose(file_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream &) = delete;
  MemoryStream &operator=(const MemoryStream &) = delete;

  std::FILE *get() { return file_; }
  std::string text() {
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
  };
  const std::string all = "ERROR|WARNING|INFORM|TRACE";
  const std::vector<Row> rows = {
      {{"boot.properties"}, Options::Action::kCheck, "boot.properties", "", false, all},
      {{"--settings", "b"}, Options::Action::kCheck, "b", "", true, all},
      {{"b", "--queue", "Q1", "--level", "ERROR"}, Options::Action::kCheck, "b", "Q1", false,
       "ERROR"},
      {{"--markdown"}, Options::Action::kMarkdown, "", "", false, all},
      {{"--help", "--no-such-option"}, Options::Action::kHelp, "", "", false, all},
      {{"-h"}, Options::Action::kHelp, "", "", false, all},
      {{"--version"}, Options::Action::kVersion, "", "", false, all},
  };
  for (const auto &row : rows) {
    const std::string name = row.args.empty() ? "" : row.args.front();
    std::string error;
    const auto options = parse_options(row.args, error);
    ASSERT_TRUE(options.has_value()) << name << ": " << error;
    EXPECT_EQ(options->action, row.action) << name;
    EXPECT_EQ(options->file, row.file) << name;
    EXPECT_EQ(options->queue, row.queue) << name;
    EXPECT_EQ(options->settings, row.settings) << name;
    EXPECT_EQ(options->levels, row.levels) << name;
  }
}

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
  kel_log(logger.get(), KEL_LOG_ERROR | KEL_LOG_TRACE, "nine\n");
  kel_log(logger.get(), KEL_LOG_ERROR, "not taken\n");
  EXPECT_EQ(stream.text(), "Trace - nine\n");
}

TEST(LevelName, MostSevereBitWins) {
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
  EXPECT_EQ(version.out, "bootcheck (ns_plugin) " NS_PLUGIN_VERSION "\n");
}

TEST(Bootcheck, WrongCommandLineExitsTwoWithUsage) {
  const Outcome bad = run_with({"--frobnicate"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, std::string("bootcheck: unknown option --frobnicate\n") + kUsage);
  const Outcome levels = run_with({"--level", "ERROR|DEBUG", "f"});
  EXPECT_EQ(levels.status, 2);
  EXPECT_EQ(levels.err,
            std::string("bootcheck: --level: not a list of levels: ERROR|DEBUG\n") + kUsage);
}

// A bootstrap layout that start-up accepts (the admin queue's transport is
// a test double that accepts it), and the Java runtime of the admin queue.
class BootcheckFile : public ::testing::Test {
 protected:
  void SetUp() override { transport_.reset(); }
  void TearDown() override { transport_.reset(); }

  // Files and keys that make the admin queue's Java runtime checks pass.
  void add_java_runtime() {
    const auto &dir = setup_.dir();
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
    settings["kel.srvgrp.admin.classpath"] = dir.write("app.jar", "");
  }

  // bootcheck with the given options before the written file; only
  // warnings and errors unless the options say otherwise.
  Outcome check(std::vector<const char *> options = {}) { return check(setup_, options); }
  Outcome check(const doubles::BootstrapSetup &setup, std::vector<const char *> options) {
    file_ = setup.write();
    if (std::find(options.begin(), options.end(), std::string_view("--level")) ==
        options.end()) {
      options.insert(options.begin(), {"--level", "ERROR|WARNING"});
    }
    options.push_back(file_.c_str());
    return run_with(options);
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
  EXPECT_EQ(transport_.last_queue(), "admin");
}

TEST_F(BootcheckFile, RefusesWhatStartUpRefuses) {
  struct Row {
    const char *name;
    void (*change)(doubles::BootstrapSetup &, const doubles::TransportDouble &);
    // The reasons, before the two closing lines; @ stands for the folder.
    std::vector<std::string> reasons;
  };
  const std::vector<Row> rows = {
      {"missing admin queue",
       [](auto &setup, auto &) { setup.settings().erase("kel.adminqueue"); },
       {"Error - Missing required property [kel.adminqueue]"}},
      {"two directories missing",
       [](auto &setup, auto &) {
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
    transport_.reset();
    doubles::BootstrapSetup setup;
    row.change(setup, transport_);
    const Outcome outcome = check(setup, {});

    std::string expected;
    for (std::string reason : row.reasons) {
      if (const auto at = reason.find('@'); at != std::string::npos) {
        reason.replace(at, 1, setup.dir().path());
      }
      expected += reason + "\n";
    }
    expected += "Error - bootstrap properties failed validation test\n";
    expected += "Error - Failed to validate bootstrap properties file: " + file_ + "\n";
    EXPECT_EQ(outcome.status, 1) << row.name;
    EXPECT_EQ(outcome.err, expected) << row.name;
    EXPECT_EQ(outcome.out, "") << row.name;
  }
}

TEST_F(BootcheckFile, UnreadableFileIsRefused) {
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
  EXPECT_EQ(outcome.out, setup_["kel.srvgrp.admin.classpath"] + ":" + root + "/lib:" + root +
                             "/web/admin/classes\n");
  // Logged once, by the check; the printed classpath is built silently.
  EXPECT_EQ(outcome.err,
            "Warning - Detected bad classpath entry: " + root + "/web/admin/classes\n");
}

TEST_F(BootcheckFile, QueueWithoutDebugExecutableFailsWithThree) {
  add_java_runtime();
  std::filesystem::remove(setup_.dir() / "java/bin/java_g");
  const Outcome outcome = check({"--queue", "admin"});
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("Warning - validate_java_exe : [" + setup_.dir().path() +
                                      "/java/bin/java_g] not a file or not readable\n"))
      << outcome.err;
}

TEST_F(BootcheckFile, RefusedFileWinsOverQueueAndStillChecksIt) {
  setup_.settings().erase("kel.tmp.dir");
  const Outcome outcome = check({"--queue", "admin"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("Error - validate_java_path : Can not get [kel.srvgrp.admin.java.path]"),
            std::string::npos)
      << outcome.err;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(BootcheckFile, SettingsListEveryKeyOncePerQueueAndClone) {
  auto &settings = setup_.settings();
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
  std::size_t per_scope[3] = {};
  for (const auto &row : kel::config::kSettings) ++per_scope[static_cast<int>(row.scope)];
  EXPECT_EQ(keys.size(), per_scope[0] + 2 * per_scope[1] + 3 * per_scope[2]);
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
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

TEST_F(BootcheckFile, SettingsOfARefusedFileShowWhatIsMissing) {
  // The accessors would default to brmcommon.dll; start-up refuses the file.
  setup_.settings().erase("kel.commonserv.lib");
  const Outcome outcome = check({"--settings"});
  EXPECT_EQ(outcome.status, 1);
  const auto lines = lines_of(outcome.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "# kel.commonserv.lib is not set (required at start-up)"),
            lines.end())
      << outcome.out;
}

TEST_F(BootcheckFile, SettingsOfAQueueTheFileDoesNotName) {
  const Outcome outcome = check({"--settings", "--queue", "extra"});
  const auto lines = lines_of(outcome.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "# Queue extra"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "kel.srvgrp.extra.stub=brmstub.dll # default"),
            lines.end());
}

}  // namespace
}  // namespace bootcheck
