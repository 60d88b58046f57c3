// tomcat_cluster: two (or more) Tomcat instances running the probe web
// application and nshost with the plug-in and the AJP engine in front of
// them, all on 127.0.0.1, until SIGINT or SIGTERM; then it stops every
// process it started, by PID. A Tomcat that ends meanwhile (`kill PID`) is
// reported, and SIGHUP starts the ended ones again on their ports.
//
//   tomcat_cluster [-n COUNT] [-p PORT] [-i INFO_FILE]
//
// Port 0 (the default) lets nshost pick a free port. With -i, once
// everything answers, the ports and PIDs are written to INFO_FILE as
// key=value lines (for scripts such as tools/bench-bridge.sh).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge_support.h"
#include "e2e_support.h"
#include "temp_dir.h"
#include "tomcat_support.h"

namespace {

constexpr auto kListenBound = std::chrono::seconds(60);
constexpr auto kStopBound = std::chrono::seconds(30);
constexpr int kRefreshSeconds = 2;
constexpr const char *kCookie = "sesessionid";

std::atomic<int> g_stop_signal{0};
std::atomic<bool> g_restart{false};

extern "C" void OnStop(int signo) { g_stop_signal = signo; }
extern "C" void OnRestart(int) { g_restart = true; }

void InstallHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = OnRestart;
  sigaction(SIGHUP, &action, nullptr);
}

struct Options {
  int count = 2;
  int port = 0;
  std::string info_file;
};

[[noreturn]] void Usage(const char *program) {
  std::fprintf(stderr, "usage: %s [-n COUNT (1-9)] [-p PORT] [-i INFO_FILE]\n", program);
  std::exit(2);
}

Options ParseOptions(int argc, char **argv) {
  Options options;
  for (int opt; (opt = ::getopt(argc, argv, "n:p:i:")) != -1;) {
    switch (opt) {
      case 'n':
        options.count = std::atoi(optarg);
        if (options.count < 1 || options.count > 9) Usage(argv[0]);
        break;
      case 'p':
        options.port = std::atoi(optarg);
        if (options.port < 0 || options.port > 65535) Usage(argv[0]);
        break;
      case 'i':
        options.info_file = optarg;
        break;
      default:
        Usage(argv[0]);
    }
  }
  if (optind != argc) Usage(argv[0]);
  return options;
}

// True when pid has ended; the process stays a zombie (its PID is not
// reused) until its owner reaps it.
bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// nshost with the bridge's configuration, under setpriv so that it goes
// when this program goes, however it ends. Its output is echoed here.
class Front {
 public:
  Front(const e2e::Demo &demo, int port) {
    pid_ = e2e::Spawn({SETPRIV_PATH, "--pdeathsig", "KILL", "--", NSHOST_PATH, "-d", demo.conf,
                       "-p", std::to_string(port)},
                      &out_, true);
  }
  ~Front() { Stop(); }
  Front(const Front &) = delete;
  Front &operator=(const Front &) = delete;

  // Reads nshost's output up to its "listening on" line (bounded); the
  // port, or 0 when it ended or said anything else first.
  int WaitListening() {
    const auto deadline = std::chrono::steady_clock::now() + kListenBound;
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd in{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) return 0;
      char ch = 0;
      if (::read(out_, &ch, 1) != 1) return 0;
      if (ch == '\n') break;
      line += ch;
    }
    constexpr std::string_view kPrefix = "listening on 127.0.0.1:";
    if (!line.starts_with(kPrefix)) {
      std::fprintf(stderr, "nshost: %s\n", line.c_str());
      return 0;
    }
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    return std::atoi(line.c_str() + kPrefix.size());
  }

  // Copies whatever nshost printed since the last call to standard output.
  void Echo() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) {
      std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
    }
    std::fflush(stdout);
  }

  bool ended() const { return pid_ <= 0 || Ended(pid_); }
  pid_t pid() const { return pid_; }

  // SIGTERM (the plug-in's term_exit runs), SIGKILL after the bound.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    while (!Ended(pid_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!Ended(pid_)) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    Echo();
    ::close(out_);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

std::string Info(tomcat::Cluster &tomcats, const Front &front, int port) {
  std::ostringstream info;
  info << "count=" << tomcats.size() << "\n"
       << "secret=bridge-secret\n"
       << "cookie=" << kCookie << "\n"
       << "mount=" << tomcat::kMount << "\n"
       << "status_uri=" << tomcat::kStatusUri << "\n"
       << "bridge.port=" << port << "\n"
       << "bridge.pid=" << front.pid() << "\n";
  for (std::size_t i = 0; i < tomcats.size(); ++i) {
    const std::string t = "tomcat" + std::to_string(i + 1) + ".";
    info << t << "route=" << tomcats[i].route() << "\n"
         << t << "http=" << tomcats[i].http_port() << "\n"
         << t << "ajp=" << tomcats[i].ajp_port() << "\n"
         << t << "pid=" << tomcats[i].pid() << "\n";
  }
  return info.str();
}

void WriteInfo(const std::string &file, const std::string &text) {
  const std::string partial = file + ".partial";
  e2e::WriteFile(partial, text);
  std::filesystem::rename(partial, file);
}

void PrintSummary(tomcat::Cluster &tomcats, const Front &front, int port,
                  const std::string &logs) {
  std::printf("\n");
  for (std::size_t i = 0; i < tomcats.size(); ++i) {
    std::printf("tomcat %s: pid %d, http 127.0.0.1:%d, ajp 127.0.0.1:%d\n",
                tomcats[i].route().c_str(), static_cast<int>(tomcats[i].pid()),
                tomcats[i].http_port(), tomcats[i].ajp_port());
  }
  std::printf(
      "nshost (plug-in + AJP bridge): pid %d, http://127.0.0.1:%d%s/ (status page %s)\n"
      "nshost's error log: %s/errors (removed at exit)\n"
      "Stop a Tomcat with kill PID; kill -HUP %d starts ended ones again; Ctrl-C stops "
      "everything.\n\n",
      static_cast<int>(front.pid()), port, tomcat::kMount, tomcat::kStatusUri, logs.c_str(),
      static_cast<int>(::getpid()));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::printf(
      "Try (README.md, \"The cluster demo\"):\n"
      "  curl -s -o /dev/null -w '%%header{x-probe-route}\\n' %s%s/    (again: the routes "
      "alternate)\n"
      "  curl -s -c jar '%s%s/?session=1'; curl -s -b jar %s%s/    (the session's route "
      "sticks)\n"
      "  curl -s %s%s\n\n",
      base.c_str(), tomcat::kMount, base.c_str(), tomcat::kMount, base.c_str(), tomcat::kMount,
      base.c_str(), tomcat::kStatusUri);
  std::fflush(stdout);
}

// Reaps Tomcats that ended by someone else's hand, so they can start again.
void ReportEnded(tomcat::Cluster &tomcats) {
  for (std::size_t i = 0; i < tomcats.size(); ++i) {
    tomcat::Instance &instance = tomcats[i];
    if (!instance.running() || !Ended(instance.pid())) continue;
    const pid_t pid = instance.pid();
    instance.Kill();  // reaps the zombie
    std::printf("tomcat %s (pid %d) ended; kill -HUP %d starts it again\n",
                instance.route().c_str(), static_cast<int>(pid), static_cast<int>(::getpid()));
    std::fflush(stdout);
  }
}

void RestartEnded(tomcat::Cluster &tomcats) {
  for (std::size_t i = 0; i < tomcats.size(); ++i) {
    tomcat::Instance &instance = tomcats[i];
    if (instance.running()) continue;
    const bool up = instance.Start();
    std::printf("tomcat %s: %s, pid %d (http %d, ajp %d)\n", instance.route().c_str(),
                up ? "started again" : "did NOT start", static_cast<int>(instance.pid()),
                instance.http_port(), instance.ajp_port());
    if (!up) std::printf("%s\n", instance.Log().c_str());
    std::fflush(stdout);
  }
}

int Run(const Options &options) {
  std::vector<tomcat::Options> instances;
  tomcat::BridgeOptions bridge{.refresh_s = kRefreshSeconds};
  for (int i = 1; i <= options.count; ++i) {
    char route[12];
    std::snprintf(route, sizeof route, "%04x", i);
    instances.push_back({.route = route, .cookie_name = kCookie});
  }
  tomcat::Cluster tomcats(instances);
  if (!tomcats.StartAll()) return 1;
  for (std::size_t i = 0; i < tomcats.size(); ++i) bridge.clones.push_back({&tomcats[i]});

  nstest::TempDir dir;
  const e2e::Demo demo(dir.path());
  e2e::WriteFile(demo.bootstrap, tomcat::BridgeBootstrap(demo.root, bridge));
  Front front(demo, options.port);
  const int port = front.WaitListening();
  if (port == 0) {
    std::fprintf(stderr, "nshost did not start; its log:\n%s\n",
                 e2e::ReadFile(demo.error_log).c_str());
    return 1;
  }
  PrintSummary(tomcats, front, port, demo.logs);
  if (!options.info_file.empty()) WriteInfo(options.info_file, Info(tomcats, front, port));

  while (g_stop_signal == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    front.Echo();
    if (front.ended()) {
      // Ctrl-C reaches every process of the terminal's group at once.
      if (g_stop_signal == 0) std::printf("nshost ended; stopping the Tomcats\n");
      break;
    }
    ReportEnded(tomcats);
    if (g_restart.exchange(false)) RestartEnded(tomcats);
  }
  if (g_stop_signal != 0) std::printf("\n%s: stopping\n", strsignal(g_stop_signal));
  const pid_t front_pid = front.pid();
  front.Stop();
  std::printf("nshost (pid %d) stopped\n", static_cast<int>(front_pid));
  for (std::size_t i = 0; i < tomcats.size(); ++i) {
    const pid_t pid = tomcats[i].pid();
    if (!tomcats[i].running()) continue;
    tomcats[i].Stop();
    std::printf("tomcat %s (pid %d) stopped\n", tomcats[i].route().c_str(),
                static_cast<int>(pid));
  }
  if (!options.info_file.empty()) std::filesystem::remove(options.info_file);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const Options options = ParseOptions(argc, argv);
  InstallHandlers();
  try {
    return Run(options);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
