// Load without loss: wrk against the running host and the sample engine on
// the loopback interface, twice the same bounded run on the hello page.
// Every request is answered with a 2xx status and no socket error, and the
// server's resident memory after the second run stays within a few MiB of
// what it was after the first (no leak per request). The figures are
// printed for the record.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace hardening {
namespace {

constexpr int kConnections = 64;
constexpr int kThreads = 2;
constexpr int kSeconds = 20;
// Growth of the resident set from the first run to the second that still
// counts as "no leak": allocator arenas and caches settle in the first run.
constexpr long kAllowedGrowthKiB = 4 * 1024;

// The figures of one wrk run, as wrk_report.lua prints them.
struct Figures {
  std::map<std::string, long long> values;
  long long operator[](const std::string &name) const {
    const auto it = values.find(name);
    return it == values.end() ? -1 : it->second;
  }
};

std::string RunWrk(const std::string &url) {
  int fd = -1;
  const pid_t pid = e2e::Spawn({WRK_PATH, "-t" + std::to_string(kThreads),
                                "-c" + std::to_string(kConnections),
                                "-d" + std::to_string(kSeconds) + "s", "--timeout", "10s", "-s",
                                WRK_SCRIPT, url},
                               &fd, true);
  std::string out;
  char buffer[4096];
  pollfd in{fd, POLLIN, 0};
  // The run's length and a generous margin.
  while (::poll(&in, 1, (kSeconds + 60) * 1000) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(pid, SIGKILL);  // nothing when it has ended
  ::waitpid(pid, nullptr, 0);
  ::close(fd);
  return out;
}

Figures Parse(const std::string &output) {
  Figures figures;
  const auto at = output.find("load-figures ");
  if (at == std::string::npos) return figures;
  std::istringstream line(output.substr(at + 13, output.find('\n', at) - at - 13));
  for (std::string pair; line >> pair;) {
    const auto eq = pair.find('=');
    if (eq != std::string::npos) figures.values[pair.substr(0, eq)] = std::stoll(pair.substr(eq + 1));
  }
  return figures;
}

// VmRSS of a process, in KiB; -1 when unknown.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

void Report(int run, const Figures &f, long rss_kib) {
  const double seconds = static_cast<double>(f["duration_us"]) / 1e6;
  std::printf(
      "run %d: %lld requests in %.1f s = %.0f requests/s; latency p50 %.2f ms, p90 %.2f ms, "
      "p99 %.2f ms, p99.9 %.2f ms, max %.2f ms; server resident %ld KiB\n",
      run, f["requests"], seconds, static_cast<double>(f["requests"]) / seconds,
      static_cast<double>(f["p50_us"]) / 1e3, static_cast<double>(f["p90_us"]) / 1e3,
      static_cast<double>(f["p99_us"]) / 1e3, static_cast<double>(f["p999_us"]) / 1e3,
      static_cast<double>(f["max_us"]) / 1e3, rss_kib);
  std::fflush(stdout);
}

TEST(Load, HelloPageWithoutLossOrLeak) {
  nstest::TempDir dir;
  e2e::Demo demo(dir.path());
  e2e::Server server(demo);
  ASSERT_TRUE(server.WaitListening()) << server.first_line();
  const std::string url = server.url("/servlet/hello");

  long resident[2] = {-1, -1};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const std::string output = RunWrk(url);
    const Figures f = Parse(output);
    ASSERT_GT(f["requests"], 0) << output;
    EXPECT_EQ(f["connect"], 0) << output;
    EXPECT_EQ(f["read"], 0) << output;
    EXPECT_EQ(f["write"], 0) << output;
    EXPECT_EQ(f["timeout"], 0) << output;
    EXPECT_EQ(f["status"], 0) << output;
    EXPECT_EQ(f["non2xx"], 0) << output;
    resident[run] = ResidentKiB(server.pid());
    ASSERT_GT(resident[run], 0);
    Report(run + 1, f, resident[run]);
  }
  EXPECT_LE(resident[1] - resident[0], kAllowedGrowthKiB)
      << "resident set " << resident[0] << " KiB after the first run, " << resident[1]
      << " KiB after the second";
  EXPECT_EQ(server.Signal(SIGTERM), 0);
}

}  // namespace
}  // namespace hardening
