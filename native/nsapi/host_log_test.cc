// The server's error log: one line per log_error call, degree and tag shown.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "nsapi_harness.h"

namespace nsapi_host {
namespace {

// The exported table, read once when this test file is initialized.
const nsapi_dispatch_t &host = *__nsapi30_table;

// Matches the bracketed timestamp and the blank after it.
const std::string kStamp = R"(\[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d\] )";
// The process id in escaped parentheses, as format_line writes it.
const std::string kPid = " \\(" + std::to_string(getpid()) + "\\): ";

TEST(ErrorLog, KeepsDegreeTagAndExactText) {
  LogCapture log;
  // The trailing newline stays in the recorded text.
  EXPECT_EQ(host.f_log_error(LOG_FAILURE, "[plx error]", nullptr, nullptr, "%s", "load failed: x\n"), 0);
  EXPECT_EQ(host.f_log_error(LOG_WARN, "[plx warning]", nullptr, nullptr, "%d%% done", 50), 0);
  EXPECT_EQ(log.records(), (std::vector<LogRecord>{{LOG_FAILURE, "[plx error]", "load failed: x\n"},
                                                   {LOG_WARN, "[plx warning]", "50% done"}}));
  EXPECT_TRUE(log.contains("50% done"));
  // contains compares whole texts, so the newline variant is not found.
  EXPECT_FALSE(log.contains("50% done\n"));
}

TEST(ErrorLog, WritesOneLineWithDegreeAndTag) {
  LogCapture log;
  host.f_log_error(LOG_FAILURE, "[plx error]", nullptr, nullptr, "%s", "Maredo 100% down\n");
  // A null tag shows as "(no tag)", trailing CR and LF go, and the inner newline becomes a blank.
  host.f_log_error(LOG_INFORM, nullptr, nullptr, nullptr, "%s", "first\nsecond\r\n\n");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + "failure" + kPid +
                                                    R"(\[plx error\] reports: Maredo 100% down)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + "info" + kPid +
                                                    R"(\(no tag\) reports: first second)")))
      << lines[1];
}

TEST(ErrorLog, NamesTheClientAndRequestWhenGiven) {
  LogCapture log;
  ClientFields client;
  client.ip = "10.0.0.7";
  Exchange ex(RequestFields{.method = "POST", .uri = "/app/x"}, client);
  // With a session and a request, the line names the client's ip, the method and the uri.
  host.f_log_error(LOG_SECURITY, "auth", ex.sn(), ex.rq(), "denied");
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_TRUE(std::regex_match(
      log.lines()[0],
      std::regex(kStamp + "security" + kPid + "for host 10\\.0\\.0\\.7 trying to POST /app/x, auth reports: denied")))
      << log.lines()[0];
}

TEST(ErrorLog, NullFormatIsRefused) {
  LogCapture log;
  // Refused with -1 and nothing reaches the sink.
  EXPECT_EQ(host.f_log_error(LOG_WARN, "t", nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.entries().empty());
}

TEST(ErrorLog, DegreeNames) {
  const std::pair<int, const char *> cases[] = {
      {LOG_WARN, "warning"},         {LOG_MISCONFIG, "config"}, {LOG_SECURITY, "security"},
      {LOG_FAILURE, "failure"},      {LOG_CATASTROPHE, "catastrophe"}, {LOG_INFORM, "info"},
      {17, "degree 17"},             {-1, "degree -1"},
  };
  for (const auto &[degree, name] : cases) EXPECT_EQ(degree_name(degree), name) << degree;
}

TEST(ErrorLog, CapturesNestAndRestoreTheSinkBefore) {
  LogCapture outer;
  {
    LogCapture inner;
    // Only the inner capture gets this entry; the outer never sees it.
    host.f_log_error(LOG_WARN, "t", nullptr, nullptr, "inner");
    EXPECT_EQ(inner.entries().size(), 1U);
  }
  // After inner's destructor the outer capture is installed again.
  host.f_log_error(LOG_WARN, "t", nullptr, nullptr, "outer");
  EXPECT_EQ(outer.records(), (std::vector<LogRecord>{{LOG_WARN, "t", "outer"}}));
}

TEST(ErrorLog, LinesFromManyThreadsStayWhole) {
  LogCapture log;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread writes numbered entries, so the order from each thread can be checked.
      for (int i = 0; i < kLines; ++i) host.f_log_error(LOG_INFORM, "t", nullptr, nullptr, "%d:%d", t, i);
    });
  }
  for (auto &thread : threads) thread.join();
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto &e : entries) {
    const auto colon = e.text.find(':');
    const int t = std::stoi(e.text.substr(0, colon));
    // next[t]++ compares with the expected index, then moves it on.
    EXPECT_EQ(std::stoi(e.text.substr(colon + 1)), next[t]++) << e.text;  // each thread in order
    // Each line must end with its own tag and text, so no line is torn or mixed.
    EXPECT_TRUE(e.line.ends_with("t reports: " + e.text)) << e.line;
  }
}

TEST(ErrorLog, FileSinkAppendsLines) {
  char dir_template[] = "/tmp/host_log_testXXXXXX";
  // mkdtemp fills in the XXXXXX to make a new directory.
  const char *dir = mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/errors";
  {
    auto sink = std::make_shared<FileLogSink>(path);
    ASSERT_TRUE(sink->is_open());
    const auto previous = set_log_sink(sink);
    host.f_log_error(LOG_FAILURE, "a", nullptr, nullptr, "one\n");
    host.f_log_error(LOG_WARN, "b", nullptr, nullptr, "two");
    // The previous sink comes back here; leaving the block drops the last reference, which closes
    // the file.
    set_log_sink(previous);
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(lines[0].ends_with("failure (" + std::to_string(getpid()) + "): a reports: one"));
  EXPECT_TRUE(lines[1].ends_with("warning (" + std::to_string(getpid()) + "): b reports: two"));
  EXPECT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(rmdir(dir), 0);
  // fopen fails in a directory that does not exist, so is_open is false.
  EXPECT_FALSE(FileLogSink(std::string(dir) + "/missing/errors").is_open());
}

}  // namespace
}  // namespace nsapi_host
