/*
 * Implements the helpers the end-to-end tests use to lay out the demo, run nshost and curl as
 * child processes, and talk to the server. Spawn is the common entry point: it sends a child's
 * standard output into a pipe whose read end callers drain with ReadAll or read byte by byte, and
 * WaitPid reaps the child within a bound. Server keeps the child's pid, pipe end and exited flag
 * so that Signal, WaitExit and the destructor reap it only once. Its port is known only after
 * WaitListening has parsed the first output line.
 */
#include "e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so that every child inherits the test process's environment.
extern char **environ;

namespace e2e {
namespace {

// The start-up bound limits the wait for the listening line; the exit bound limits every wait for
// a child to end.
constexpr auto kStartBound = std::chrono::seconds(60);
constexpr auto kExitBound = std::chrono::seconds(30);

// Reads fd to its end (bounded), then closes it.
std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  // Each wait for data is bounded at 30 s. A poll timeout, end of file or a read error stops the
  // loop, so a child that keeps the pipe open but stays silent yields what came so far.
  pollfd in{fd, POLLIN, 0};
  while (::poll(&in, 1, 30000) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

int WaitPid(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Polls with WNOHANG every 20 ms instead of blocking, so a child that never ends gives -1 after
  // the bound rather than hanging the test.
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

pid_t Spawn(const std::vector<std::string> &args, int *out, bool with_stderr) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both original pipe ends out of the child. The dup2 file actions make copies
  // without that flag, so only the child's standard output (and error) stays open as the write
  // end.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  if (with_stderr) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<char *> argv;
  for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn uses argv[0] as the path, with no PATH search, and returns its error code rather
  // than setting errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is closed before this point so that the read end sees end of file once
  // the child closes its copies.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  *out = pipe_fds[0];
  return pid;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Matches on the whole "key=" prefix, so a key that only starts another key's name is left alone.
// Every matching line is replaced or dropped, and every written line ends with a newline.
void SetProperty(const std::string &file, const std::string &key, const char *value) {
  std::istringstream in(ReadFile(file));
  std::string out, line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.starts_with(key + "=")) {
      found = true;
      if (value == nullptr) continue;
      line = key + "=" + value;
    }
    out += line + "\n";
  }
  if (!found && value != nullptr) out += key + "=" + value + "\n";
  WriteFile(file, out);
}

std::vector<std::string> FilesStartingWith(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
  }
  // Sorted so that callers get a fixed order whatever order the directory yields.
  std::sort(files.begin(), files.end());
  return files;
}

Demo::Demo(const std::string &dir)
    : root(dir + "/demo"),
      conf(root + "/conf"),
      bootstrap(conf + "/bootstrap.properties"),
      logs(root + "/logs"),
      error_log(logs + "/errors") {
  int out = -1;
  const pid_t pid = Spawn({NSHOST_SOURCE_DIR "/tools/layout-demo.sh", NSHOST_BUILD_DIR, root}, &out);
  // The script's output is drained before waiting so the script cannot block on a full pipe. A
  // timeout (-1) throws just as a nonzero status does.
  ReadAll(out);
  const int status = WaitPid(pid, kExitBound);
  if (status != 0) throw std::runtime_error("layout-demo.sh failed");
}

Server::Server(const Demo &demo) {
  // Port 0 is handed on as given; the port actually used is learned only from the listening line.
  pid_ = Spawn({NSHOST_BUILD_DIR "/tools/nshost/nshost", "-d", demo.conf, "-p", "0"},
               &stdout_fd_);
}

Server::~Server() {
  // exited_ is set only after a wait has reaped the child, so a server that outlived a bounded
  // wait is still killed and reaped here.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    WaitPid(pid_, kExitBound);
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

bool Server::WaitListening() {
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  std::string line;
  // Reads one byte at a time so that nothing after the first line is taken from the pipe; the
  // remaining time is recomputed before each poll.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd in{stdout_fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) return false;
    char ch = 0;
    if (::read(stdout_fd_, &ch, 1) != 1) return false;
    if (ch == '\n') break;
    line += ch;
  }
  first_line_ = line;
  constexpr std::string_view kPrefix = "listening on 127.0.0.1:";
  if (!line.starts_with(kPrefix)) return false;
  port_ = std::atoi(line.c_str() + kPrefix.size());
  return port_ > 0;
}

std::string Server::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int Server::Signal(int signo) {
  if (pid_ <= 0 || exited_) return -1;
  ::kill(pid_, signo);
  return WaitExit();
}

int Server::WaitExit() {
  if (pid_ <= 0 || exited_) return -1;
  const int status = WaitPid(pid_, kExitBound);
  // A timed-out wait leaves exited_ false, so a later Signal, WaitExit or the destructor can still
  // reap the child.
  exited_ = status != -1;
  return status;
}

std::vector<std::string> Response::header(const std::string &name) const {
  std::vector<std::string> values;
  std::istringstream in(headers);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    // A line matches only when its colon sits exactly at name.size() and the text before it is
    // equal ignoring case. For example, "content-type: text/html" gives "text/html" for
    // "Content-Type". Status lines have no colon and are skipped, and every header block curl
    // wrote is searched.
    if (colon == std::string::npos || colon != name.size() ||
        ::strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) {
      continue;
    }
    values.push_back(line.substr(line.find_first_not_of(' ', colon + 1)));
  }
  return values;
}

Response Curl(const std::string &url, const std::vector<std::string> &args) {
  nstest::TempDir dir;
  const std::string headers = dir.path() + "/headers";
  const std::string body = dir.path() + "/body";
  // Headers and body go to files in a fresh temporary folder, and only the three-digit code from
  // -w reaches the pipe. A failed transfer prints 000, which atoi turns into status 0.
  std::vector<std::string> argv = {CURL_PATH, "-sS",    "--max-time", "30",   "-D",
                                   headers,   "-o",     body,         "-w",   "%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(url);
  int out = -1;
  const pid_t pid = Spawn(argv, &out);
  const std::string code = ReadAll(out);
  WaitPid(pid, kExitBound);
  return {std::atoi(code.c_str()), ReadFile(headers), ReadFile(body)};
}

// An empty result means the connection or the full send failed. Otherwise the reply is read until
// the server closes or 30 s pass without data.
std::string RawExchange(int port, const std::string &bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return {};
  }
  return ReadAll(fd);
}

}  // namespace e2e
