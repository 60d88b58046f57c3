/*
 * Tests the common logger's two initialisers: one takes a base file name and a mask, the other
 * reads the trace directory and level from a property table. They also cover closing, relinking
 * and logging from several threads. Every fixture derives from CommonLoggerTest, whose TearDown
 * closes the logger and resets its mask and next, so each test starts from the same process-wide
 * record. A first successful initialiser opens the trace file, and later calls only link their
 * next logger behind the first until log_close_common_logger lets the next initialiser start over.
 * Files are checked in the fixture's temporary directory, and text passed down the chain is
 * checked through CaptureLogger records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture_logger.h"
#include "kel_logger.h"
#include "logger_internal.h"
#include "logger_test_support.h"
#include "property_test_support.h"

namespace {

using kel::log::CommonLoggerTest;
using nstest::CaptureLogger;
using nstest::LogLine;

// trace.log.ns.Tue-Dec--8-05.21.04-2015
const std::string kSuffixedTime =
    "[A-Z][a-z]{2}-[A-Z][a-z]{2}-[-1-3][0-9]-[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}-[0-9]{4}";

class InitTest : public CommonLoggerTest {
 protected:
  // Builds the base as "<temp dir>/trace.log" and passes name as the suffix; the tests expect 0 on
  // success and 1 on failure.
  int init(const char *name, int mask, kel_logger *next, kel_logger **out) {
    const std::string base = dir_.path() + "/trace.log";
    return log_init_common_file_logger(base.c_str(), name, mask, next, out);
  }
};

TEST_F(InitTest, FileNameIsBaseSuffixAndTime) {
  kel_logger *out = nullptr;
  ASSERT_EQ(init("ns", KEL_LOG_ALL, nullptr, &out), 0);
  EXPECT_EQ(out, &the_common_logger);
  const auto files = dir_.files();
  ASSERT_EQ(files.size(), 1U);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("trace\\.log\\.ns\\." + kSuffixedTime)))
      << files[0];

  // Closing through &out nulls the caller's pointer, but the first file stays in the directory.
  // That is why the check below looks for any matching name instead of reading the only file.
  log_close_common_logger(&out);
  EXPECT_EQ(out, nullptr);
  // Without a suffix the time follows the base directly.
  ASSERT_EQ(init(nullptr, KEL_LOG_ALL, nullptr, &out), 0);
  bool bare = false;
  for (const auto &name : dir_.files())
    bare = bare || std::regex_match(name, std::regex("trace\\.log\\." + kSuffixedTime));
  EXPECT_TRUE(bare);
}

// Only the first call opens a file and sets the mask; a later call neither renames nor remasks. It
// just sets the next of the first call's next logger.
TEST_F(InitTest, SecondCallOnlyLinksBehindTheFirstNextLogger) {
  CaptureLogger first, second, third;
  kel_logger *out = nullptr;
  ASSERT_EQ(init("ns", KEL_LOG_ERROR, first.get(), &out), 0);
  ASSERT_EQ(init("other", KEL_LOG_TRACE, second.get(), &out), 0);
  EXPECT_EQ(out, &the_common_logger);
  EXPECT_EQ(dir_.files().size(), 1U);
  EXPECT_EQ(the_common_logger.level_mask, KEL_LOG_ERROR);
  EXPECT_EQ(the_common_logger.next, first.get());
  EXPECT_EQ(first.get()->next, second.get());

  // A third logger replaces the second behind the first.
  ASSERT_EQ(init("ns", KEL_LOG_ALL, third.get(), &out), 0);
  EXPECT_EQ(first.get()->next, third.get());
  // The message reaches first and third; second was unlinked when third took its place, so it gets
  // nothing.
  kel_log(out, KEL_LOG_INFORM, "to all\n");
  EXPECT_EQ(first.texts(), (std::vector<std::string>{"to all\n"}));
  EXPECT_TRUE(second.lines().empty());
  EXPECT_EQ(third.texts(), (std::vector<std::string>{"to all\n"}));
}

// Linking the adapter a second time, or the common logger behind itself, leaves adapter.next null,
// so a walk ends after one copy; 5 is strlen("once\n").
TEST_F(InitTest, LinkingALoggerAlreadyInTheChainMakesNoLoop) {
  CaptureLogger adapter;
  kel_logger *out = nullptr;
  ASSERT_EQ(init("ns", KEL_LOG_ERROR, adapter.get(), &out), 0);
  ASSERT_EQ(init("ns", KEL_LOG_ERROR, adapter.get(), &out), 0);
  ASSERT_EQ(init("ns", KEL_LOG_ERROR, &the_common_logger, &out), 0);
  EXPECT_EQ(out, &the_common_logger);
  EXPECT_EQ(adapter.get()->next, nullptr);
  EXPECT_EQ(kel_log(out, KEL_LOG_INFORM, "once\n"), 5);
  EXPECT_EQ(adapter.texts(), (std::vector<std::string>{"once\n"}));
}

TEST_F(InitTest, MasksDecideBeforeFormatting) {
  // The common logger with mask 0 (no file) ahead of the adapter's logger.
  CaptureLogger adapter(KEL_LOG_ERROR | KEL_LOG_WARNING);
  kel_logger *out = nullptr;
  // With mask 0 no trace file is created, but the chain still runs through the common logger to
  // the adapter.
  ASSERT_EQ(init("ns", 0, adapter.get(), &out), 0);
  EXPECT_EQ(out, &the_common_logger);
  EXPECT_TRUE(dir_.files().empty());

  // 16 is strlen("Error : reached\n"), and the adapter records it at level 8, the Error bit.
  EXPECT_EQ(kel_log(out, KEL_LOG_ERROR, "Error : %s\n", "reached"), 16);
  EXPECT_EQ(adapter.lines(), (std::vector<LogLine>{{8, "Error : reached\n"}}));
  // Formatting this would read through an invalid pointer: nothing takes
  // Trace, so nothing is formatted.
  const auto *invalid = reinterpret_cast<const char *>(1);
  EXPECT_EQ(kel_log(out, KEL_LOG_TRACE, "%s", invalid), 0);
  EXPECT_EQ(adapter.lines().size(), 1U);
}

// A missing directory makes the initialiser return 1 and null the out pointer even though it
// pointed at the default logger. The mask is still set, so should_log says 1, yet qz_file_logger
// finds no file and writes nothing.
TEST_F(InitTest, FailuresLeaveTheOutPointerNull) {
  CaptureLogger next;
  kel_logger *out = &the_default_logger;
  const std::string missing_dir = dir_.path() + "/absent/trace.log";
  EXPECT_EQ(log_init_common_file_logger(missing_dir.c_str(), "ns", KEL_LOG_ERROR, next.get(),
                                        &out),
            1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(the_common_logger.level_mask, KEL_LOG_ERROR);
  EXPECT_EQ(log_level_should_log(&the_common_logger, KEL_LOG_ERROR), 1);
  qz_file_logger(&the_common_logger, KEL_LOG_ERROR, "no file, no write\n");

  // A name that cannot take the time suffix is refused, not overrun.
  out = &the_default_logger;
  const std::string too_long(1000, 'n');
  // 1000 characters leave no room for "." plus the time in the file-name buffer, so this is
  // refused before any file is opened.
  EXPECT_EQ(log_init_common_file_logger(too_long.c_str(), nullptr, KEL_LOG_ERROR, next.get(),
                                        &out),
            1);
  EXPECT_EQ(out, nullptr);
  // Here the overlong text is the suffix, appended after the directory and "trace.log."; it too is
  // refused and nothing reaches next.
  EXPECT_EQ(init(too_long.c_str(), KEL_LOG_ERROR, next.get(), &out), 1);
  EXPECT_TRUE(dir_.files().empty());
  EXPECT_TRUE(next.lines().empty());
}

TEST_F(InitTest, CloseEndsTheFileAndAllowsAFreshStart) {
  kel_logger *out = nullptr;
  ASSERT_EQ(init("ns", KEL_LOG_ALL, nullptr, &out), 0);
  kel_log(out, KEL_LOG_ERROR, "before\n");
  // Closing with a null pointer leaves out pointing at the common logger. Later lines go through
  // qz_file_logger, which finds no file.
  log_close_common_logger(nullptr);
  EXPECT_EQ(out, &the_common_logger);
  kel_log(out, KEL_LOG_ERROR, "after\n");
  const std::string content = dir_.only_file();
  EXPECT_NE(content.find("before\n"), std::string::npos);
  EXPECT_EQ(content.find("after\n"), std::string::npos);

  // Closed: updates are ignored, and the next initialiser starts over.
  log_update_common_logger_level(out, KEL_LOG_TRACE);
  EXPECT_EQ(the_common_logger.level_mask, KEL_LOG_ALL);
  ASSERT_EQ(init("ns", KEL_LOG_ERROR, nullptr, &out), 0);
  log_update_common_logger_level(out, KEL_LOG_TRACE);
  EXPECT_EQ(the_common_logger.level_mask, KEL_LOG_TRACE);
}

// What an engine's native code sees behind the common logger's data.
struct EngineView {
  // Mirrors CommonData: an int at offset 0 and then the FILE pointer, the layout fixed by the
  // static_asserts in logger_internal.h.
  int initialised;
  FILE *file;
};

// The logger's data points at log_common_data, which outlives close. The same view therefore shows
// initialised 0 and a null file afterwards.
TEST_F(InitTest, EnginesFindTheOpenTraceFileBehindTheLoggersData) {
  kel_logger *out = nullptr;
  ASSERT_EQ(init("ns", KEL_LOG_ALL, nullptr, &out), 0);
  const auto *seen = static_cast<const EngineView *>(out->data);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->initialised, 1);
  ASSERT_NE(seen->file, nullptr);
  // The stream is the trace file itself: what the engine writes lands there.
  std::fputs("from the engine\n", seen->file);
  std::fflush(seen->file);
  EXPECT_EQ(dir_.only_file(), "from the engine\n");

  log_close_common_logger(nullptr);
  EXPECT_EQ(seen->initialised, 0);
  EXPECT_EQ(seen->file, nullptr);
}

// Three workers log level 9 straight to the common logger while the main thread switches the mask,
// closes and reinitialises it 20 times.
TEST_F(InitTest, ThreadsLogWhileStartUpAndShutdownChangeTheLogger) {
  CaptureLogger adapter(KEL_LOG_ERROR);
  kel_logger *out = nullptr;
  ASSERT_EQ(init("ns", KEL_LOG_ALL, adapter.get(), &out), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> logged{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        kel_log(&the_common_logger, 9, "worker line %d\n", 7);
        ++logged;
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    // Let the workers log in every state of the logger.
    for (const int seen = logged.load(); logged.load() < seen + 30;) std::this_thread::yield();
    // Even rounds set mask 0 and odd rounds set the full mask. The update applies because it runs
    // before the close, and the next init starts over with the full mask.
    log_update_common_logger_level(&the_common_logger, round % 2 == 0 ? 0 : KEL_LOG_ALL);
    log_close_common_logger(nullptr);
    ASSERT_EQ(init("ns", KEL_LOG_ALL, adapter.get(), &out), 0);
  }
  stop = true;
  for (auto &worker : workers) worker.join();

  // Every line must be whole: a 24-character time, pid and thread in hex, then Trace, the lowest
  // bit that level 9 shares with the full mask.
  const std::regex line("[^\n]{24} - [0-9a-f]{8} [0-9a-f]{8} - Trace - worker line 7\n");
  for (const auto &name : dir_.files()) {
    const std::string content = dir_.read(name);
    for (std::size_t at = 0; at < content.size();) {
      const auto end = content.find('\n', at) + 1;
      ASSERT_TRUE(std::regex_match(content.substr(at, end - at), line)) << name;
      at = end;
    }
  }
  // The adapter takes 9 through its Error bit and records the bare message, without the file's
  // prefix.
  for (const auto &text : adapter.texts()) EXPECT_EQ(text, "worker line 7\n");
}

// Fills a kel::props::Table with "key=value" lines and passes it to log_init_common_logger.
class ConfiguredInitTest : public CommonLoggerTest {
 protected:
  int init(std::initializer_list<std::string> lines, const char *name, kel_logger *next,
           kel_logger **out) {
    kel::props::Table table{};
    for (const auto &line : lines) table.add(line);
    return log_init_common_logger(table, name, next, out);
  }
  std::string logs_dir() const { return "kel.logs.dir=" + dir_.path(); }
};

// "TRACE|ERROR" gives mask 9. Inform is taken by neither logger, while level 9 is taken by both
// and written once to each.
TEST_F(ConfiguredInitTest, TraceFileAndLevelComeFromTheConfiguration) {
  CaptureLogger adapter(KEL_LOG_ERROR);
  kel_logger *out = nullptr;
  ASSERT_EQ(init({logs_dir(), "kel.native.log.level=TRACE|ERROR"}, "ns", adapter.get(), &out),
            0);
  EXPECT_EQ(out, &the_common_logger);
  EXPECT_EQ(the_common_logger.level_mask, KEL_LOG_TRACE | KEL_LOG_ERROR);
  EXPECT_EQ(the_common_logger.next, adapter.get());
  const auto files = dir_.files();
  ASSERT_EQ(files.size(), 1U);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("trace\\.log\\.ns\\." + kSuffixedTime)))
      << files[0];

  kel_log(out, KEL_LOG_INFORM, "not taken\n");
  kel_log(out, 9, "taken\n");
  const std::string content = dir_.only_file();
  const std::regex line(".{24} - [0-9a-f]{8} [0-9a-f]{8} - Trace - taken\n");
  EXPECT_TRUE(std::regex_match(content, line)) << content;
  EXPECT_EQ(adapter.texts(), (std::vector<std::string>{"taken\n"}));
}

TEST_F(ConfiguredInitTest, DefaultLevelIsErrorAndInform) {
  kel_logger *out = nullptr;
  ASSERT_EQ(init({logs_dir()}, "ns", nullptr, &out), 0);
  // Without a level key the mask is 8|2, that is 10.
  EXPECT_EQ(the_common_logger.level_mask, KEL_LOG_ERROR | KEL_LOG_INFORM);
}

TEST_F(ConfiguredInitTest, UnusableConfigurationCreatesNoFile) {
  CaptureLogger adapter;
  const std::string fits(981, 'n');
  const std::string too_long(982, 'n');
  // The cases cover an unknown level, a text of separators only, no directory key, and a name too
  // long by itself. In the last, 981 characters pass the name check but not the full path.
  const std::pair<std::vector<std::string>, const char *> cases[] = {
      {{logs_dir(), "kel.native.log.level=ERROR|DEBUG"}, "ns"},
      {{logs_dir(), "kel.native.log.level=|"}, "ns"},
      {{"kel.native.log.level=ERROR"}, "ns"},
      {{logs_dir()}, too_long.c_str()},
      // The name fits, but then the directory does not.
      {{logs_dir()}, fits.c_str()},
  };
  for (const auto &[lines, name] : cases) {
    kel::props::Table table{};
    for (const auto &line : lines) table.add(line);
    kel_logger *out = &the_default_logger;
    EXPECT_EQ(log_init_common_logger(table, name, adapter.get(), &out), 1) << lines.back();
    EXPECT_EQ(out, nullptr);
  }
  kel_logger *out = &the_default_logger;
  // A null configuration fails as well, and none of the cases leaves a file or sends a line to the
  // adapter.
  EXPECT_EQ(log_init_common_logger(nullptr, "ns", adapter.get(), &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(dir_.files().empty());
  EXPECT_TRUE(adapter.lines().empty());
}

TEST_F(ConfiguredInitTest, SecondCallOnlyLinks) {
  CaptureLogger first, second;
  kel_logger *out = nullptr;
  ASSERT_EQ(init({logs_dir()}, "ns", first.get(), &out), 0);
  // Nothing of this configuration is read: the logger is already set up.
  ASSERT_EQ(log_init_common_logger(nullptr, "other", second.get(), &out), 0);
  EXPECT_EQ(out, &the_common_logger);
  EXPECT_EQ(first.get()->next, second.get());
  EXPECT_EQ(dir_.files().size(), 1U);
}

}  // namespace
