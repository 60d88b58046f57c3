/*
 * Prepares, launches and watches standalone Tomcat instances for tests, and drives them with curl
 * child processes. The Instance constructor picks two free loopback ports and lays out a catalina
 * base with server.xml, context.xml and the probe webapp. Launch spawns the JVM under setpriv,
 * WaitReady polls the probe until it answers 200, and Stop or Kill end the process and clear pid_.
 * Cluster builds its instances in one temporary directory; StartAll launches them all before
 * waiting on any, so the JVMs start side by side. ParseReport reads the probe's "key: value"
 * bodies, while CurlHashed and CurlBatch run curl to hash one download or collect status and route
 * for many URLs.
 */
#include "tomcat_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e_support.h"

// Children are spawned with this environment, so they inherit the test's variables.
extern char **environ;

namespace tomcat {
namespace {

namespace fs = std::filesystem;
using e2e::WaitPid;

// A JVM with the probe starts in about 3 s on an idle 2-core machine; the
// bound leaves room for a machine busy with other builds.
constexpr auto kReadyBound = std::chrono::seconds(120);
// This bound is used for the wait after SIGTERM, for the wait after SIGKILL, and in CurlBatch's
// destructor.
constexpr auto kStopBound = std::chrono::seconds(30);
// Launch drops to this same uid when running as root.
constexpr uid_t kNobody = 65534;

std::string ServerXml(const Options &o, int http_port, int ajp_port) {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<Server port=\"-1\" shutdown=\"SHUTDOWN\">\n"
      << "  <Service name=\"Catalina\">\n"
      << "    <Connector protocol=\"HTTP/1.1\" address=\"127.0.0.1\" port=\"" << http_port
      << "\"/>\n"
      << "    <Connector protocol=\"AJP/1.3\" address=\"127.0.0.1\" port=\"" << ajp_port
      << "\" secretRequired=\"true\" secret=\"" << o.secret
      << "\" tomcatAuthentication=\"false\" packetSize=\"" << o.packet_size << "\"/>\n"
      << "    <Engine name=\"Catalina\" defaultHost=\"localhost\" jvmRoute=\"" << o.route
      << "\">\n"
      << "      <Host name=\"localhost\" appBase=\"webapps\" unpackWARs=\"false\""
      << " autoDeploy=\"false\"/>\n"
      << "    </Engine>\n"
      << "  </Service>\n"
      << "</Server>\n";
  return xml.str();
}

// Every context: the session cookie name, no sessions saved across a
// restart, and no jar scanning (a faster start).
std::string ContextXml(const Options &o) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Context sessionCookieName=\"" +
         o.cookie_name +
         "\">\n"
         "  <Manager pathname=\"\"/>\n"
         "  <JarScanner scanClassPath=\"false\" scanManifest=\"false\"/>\n"
         "</Context>\n";
}

// root is changed first and then every entry below it. lchown changes a symbolic link itself
// rather than its target. The first failure throws, which leaves the tree partly changed.
void ChownTree(const std::string &root, uid_t uid) {
  if (::chown(root.c_str(), uid, uid) != 0) throw std::runtime_error("chown " + root);
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), uid, uid) != 0) {
      throw std::runtime_error("chown " + entry.path().string());
    }
  }
}

}  // namespace

// base_ reads options_.route, the member, because the options parameter has already been moved
// from.
Instance::Instance(const std::string &dir, Options options)
    : options_(std::move(options)), base_(dir + "/tomcat-" + options_.route) {
  console_ = base_ + "/logs/console.log";
  http_port_ = FreePort();
  // FreePort releases the port it returns, so the same port can come back. The loop keeps the AJP
  // port different from the HTTP port.
  do {
    ajp_port_ = FreePort();
  } while (ajp_port_ == http_port_);
  for (const char *sub : {"conf", "logs", "temp", "work", "webapps"}) {
    fs::create_directories(base_ + "/" + sub);
  }
  // The probe is deployed as the ROOT context, so paths with no context prefix reach it.
  fs::copy(PROBE_WEBAPP_DIR, base_ + "/webapps/ROOT", fs::copy_options::recursive);
  e2e::WriteFile(base_ + "/conf/server.xml", ServerXml(options_, http_port_, ajp_port_));
  e2e::WriteFile(base_ + "/conf/context.xml", ContextXml(options_));
  // Only when running as root is the tree handed to kNobody, the uid the JVM runs as.
  if (::geteuid() == 0) ChownTree(base_, kNobody);
}

Instance::~Instance() {
  if (running()) Kill();
}

bool Instance::Launch() {
  // Launching an instance that is still running is refused with false.
  if (running()) return false;
  std::vector<std::string> args = {SETPRIV_PATH};
  if (::geteuid() == 0) {
    args.insert(args.end(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  // The JVM goes when the thread that started it goes: a crashed test
  // leaves no Tomcat behind holding its ports.
  args.insert(args.end(),
              {"--pdeathsig", "KILL", "--", JAVA_PATH, "-Xmx256m", "-XX:+UseSerialGC",
               "-Djava.util.logging.manager=org.apache.juli.ClassLoaderLogManager",
               "-Dcatalina.home=" TOMCAT_HOME, "-Dcatalina.base=" + base_,
               "-Djava.io.tmpdir=" + base_ + "/temp", "-cp",
               TOMCAT_HOME "/bin/bootstrap.jar:" TOMCAT_HOME "/bin/tomcat-juli.jar",
               "org.apache.catalina.startup.Bootstrap", "start"});
  std::vector<char *> argv;
  // argv points into the strings in args, which stay alive until posix_spawn returns.
  for (auto &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, stdout appends to console.log, and stderr joins stdout. Because the
  // file is appended to, output from runs before a restart is kept and Log() shows it too.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console_.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be the full setpriv path.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  launched_ = std::chrono::steady_clock::now();
  // startup_ms_ stays -1 until WaitReady succeeds, which is why StartAll can print -1 for an
  // instance that is not ready.
  startup_ms_ = -1;
  return true;
}

bool Instance::WaitReady() {
  // The deadline counts from launch, not from this call, so waiting on instances in turn does not
  // extend each bound.
  const auto deadline = launched_ + kReadyBound;
  while (running() && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // If the child has exited, it is reaped here and pid_ is cleared, so running() turns false and
    // the wait ends at once.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // The connectors bind before the application is deployed, so only an
    // answer from the probe counts.
    const std::string answer =
        e2e::RawExchange(http_port_, "GET /?ready=1 HTTP/1.0\r\nHost: localhost\r\n\r\n");
    // The request is HTTP/1.0, but readiness requires a status line of "HTTP/1.1 200".
    if (answer.starts_with("HTTP/1.1 200")) {
      startup_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - launched_)
                        .count();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // On timeout the JVM is left running, and pid_ still refers to it.
  return false;
}

bool Instance::Stop() {
  if (!running()) return false;
  ::kill(pid_, SIGTERM);
  // Judging by its use here, WaitPid returns -1 when the bound runs out. The stop counts as clean
  // only if the JVM exits within kStopBound after SIGTERM; otherwise it gets SIGKILL and this
  // returns false.
  int status = WaitPid(pid_, kStopBound);
  const bool clean = status != -1;
  if (!clean) {
    ::kill(pid_, SIGKILL);
    WaitPid(pid_, kStopBound);
  }
  pid_ = -1;
  return clean;
}

void Instance::Kill() {
  // Killing an instance that is not running does nothing.
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  WaitPid(pid_, kStopBound);
  pid_ = -1;
}

std::string Instance::url(const std::string &path) const {
  // The URL always goes to the loopback HTTP connector, never to AJP.
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

std::string Instance::Log() const { return e2e::ReadFile(console_); }

Cluster::Cluster(const std::vector<Options> &options) {
  // nobody must reach the instances' folders.
  if (::geteuid() == 0) fs::permissions(dir_.path(), fs::perms::owner_all |
                                                         fs::perms::group_read | fs::perms::group_exec |
                                                         fs::perms::others_read | fs::perms::others_exec);
  for (const auto &o : options) instances_.push_back(std::make_unique<Instance>(dir_.path(), o));
}

bool Cluster::StartAll() {
  for (auto &instance : instances_) {
    // Every JVM is launched before waiting on any of them. A failed launch returns at once, and
    // instances already launched keep running until stopped or destroyed.
    if (!instance->Launch()) return false;
  }
  bool ready = true;
  for (auto &instance : instances_) {
    // Every instance is waited for even after one fails, so each one prints a line, and a failed
    // one also prints its console log.
    const bool up = instance->WaitReady();
    std::printf("tomcat %s: %s in %ld ms (http %d, ajp %d)\n", instance->route().c_str(),
                up ? "ready" : "NOT ready", instance->startup_ms(), instance->http_port(),
                instance->ajp_port());
    if (!up) std::printf("%s\n", instance->Log().c_str());
    ready = ready && up;
  }
  // The flush makes these lines appear before the test framework's own output.
  std::fflush(stdout);
  return ready;
}

// Gives the first matching value. A missing key and an empty value both give "", and has() tells
// them apart.
std::string Report::get(const std::string &key) const {
  for (const auto &[k, v] : lines) {
    if (k == key) return v;
  }
  return "";
}

// Values come back in the order the probe wrote them.
std::vector<std::string> Report::all(const std::string &key) const {
  std::vector<std::string> values;
  for (const auto &[k, v] : lines) {
    if (k == key) values.push_back(v);
  }
  return values;
}

bool Report::has(const std::string &key) const {
  for (const auto &line : lines) {
    if (line.first == key) return true;
  }
  return false;
}

Report ParseReport(const std::string &body) {
  Report report;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    // A line splits at its first ": ", so "header: x-probe: yes" gives key "header" and value
    // "x-probe: yes". Lines without ": " are dropped.
    report.lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return report;
}

// Binding with port 0 lets the kernel choose a port, and getsockname reads back which one. The
// socket is then closed, so the port is free again when Tomcat binds it.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

int EstablishedTo(int port) {
  int count = 0;
  // Both the IPv4 and the IPv6 tables are read, so connections of either family are counted.
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(e2e::ReadFile(table));
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      // sl local_address rem_address st ...; addresses are HEX:PORT.
      std::istringstream fields(line);
      std::string sl, local, remote, state;
      fields >> sl >> local >> remote >> state;
      const auto colon = remote.rfind(':');
      // In the kernel's tables, state "01" is ESTABLISHED. Matching is on the remote port, so this
      // counts client sockets on this host that are connected to the port. For example, a remote
      // address of "0100007F:1F90" has port 0x1F90, which is 8080.
      if (colon == std::string::npos || state != "01") continue;
      if (std::strtol(remote.c_str() + colon + 1, nullptr, 16) == port) ++count;
    }
  }
  return count;
}

long ResidentKiB(pid_t pid) {
  std::istringstream in(e2e::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    // atol skips the spaces after "VmRSS:" and stops at " kB", giving the value in KiB. If the
    // line is absent the result is -1.
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

namespace {

// Reads fd to its end, then closes it.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  // The loop ends at EOF or on a read error. EOF arrives only once every write end of the pipe is
  // closed.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// args is taken by value so data() gives the writable char pointers argv needs. The descriptors
// are duplicated onto 0, 1 and 2. A failed spawn throws.
pid_t SpawnWith(std::vector<std::string> args, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<char *> argv;
  for (auto &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

}  // namespace

Transfer CurlHashed(const std::string &url, const std::vector<std::string> &args) {
  // body carries curl's output into sha256sum, digest carries sha256sum's output back, and errors
  // is a standard error shared by both children.
  int body[2], digest[2], errors[2];
  if (::pipe2(body, O_CLOEXEC) != 0 || ::pipe2(digest, O_CLOEXEC) != 0 ||
      ::pipe2(errors, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The write-out goes to standard error, after any message of curl's.
  std::vector<std::string> curl = {CURL_PATH,      "-sS", "--max-time", "900", "-o", "-",
                                   "-w", "%{stderr}\n%{http_code} %{size_download}\n"};
  curl.insert(curl.end(), args.begin(), args.end());
  curl.push_back(url);
  const pid_t curl_pid = SpawnWith(curl, null_in, body[1], errors[1]);
  const pid_t sum_pid = SpawnWith({SHA256SUM_PATH}, body[0], digest[1], errors[1]);
  // The parent closes its own copies of the write ends and of body's read end, so both Drain calls
  // reach EOF once the children exit.
  for (int fd : {body[0], body[1], digest[1], errors[1], null_in}) ::close(fd);
  Transfer transfer;
  const std::string sum = Drain(digest[0]);
  transfer.errors = Drain(errors[0]);
  WaitPid(curl_pid, std::chrono::seconds(30));
  WaitPid(sum_pid, std::chrono::seconds(30));
  // sha256sum output begins with 64 hex digits. A shorter output leaves sha256 at its default.
  if (sum.size() >= 64) transfer.sha256 = sum.substr(0, 64);
  // The last line is the write-out; what comes before it is curl's own.
  std::string text = transfer.errors;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto last = text.rfind('\n');
  std::istringstream line(last == std::string::npos ? text : text.substr(last + 1));
  line >> transfer.status >> transfer.bytes;
  // With no newline left, the whole text was the write-out, so errors becomes empty.
  transfer.errors = last == std::string::npos ? "" : text.substr(0, last);
  return transfer;
}

CurlBatch::CurlBatch(const std::vector<std::string> &urls, int parallel,
                     const std::vector<std::string> &args) {
  std::string config;
  // Each URL in curl's config file gets its own output line, which discards the body.
  for (const auto &url : urls) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  const std::string config_file = dir_.write("urls", config);
  // For each transfer, the write-out prints the status code and the x-probe-route response header
  // as one line of the answers file.
  std::vector<std::string> curl = {CURL_PATH, "-sS", "--no-progress-meter", "--max-time", "30", "-w",
                                   "%{http_code} %header{x-probe-route}\n"};
  // The parallel flags are added only above 1; parallel values of 0 and 1 both run sequentially.
  if (parallel > 1) curl.insert(curl.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
  curl.insert(curl.end(), args.begin(), args.end());
  // The config file comes last, after any caller arguments.
  curl.insert(curl.end(), {"-K", config_file});
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir_ / "answers").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open((dir_ / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The constructor returns once curl is spawned; Wait collects the results.
  pid_ = SpawnWith(curl, in, out, err);
  for (int fd : {in, out, err}) ::close(fd);
}

CurlBatch::~CurlBatch() {
  // A batch destroyed before Wait has its curl killed and reaped.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitPid(pid_, kStopBound);
  }
}

std::vector<Answer> CurlBatch::Wait() {
  if (pid_ > 0) {
    // After 600 s curl is killed. The second WaitPid reaps it in either case, and pid_ is then
    // cleared so the destructor does nothing.
    if (WaitPid(pid_, std::chrono::seconds(600)) == -1) ::kill(pid_, SIGKILL);
    WaitPid(pid_, kStopBound);
    pid_ = -1;
  }
  std::vector<Answer> answers;
  std::istringstream in(e2e::ReadFile(dir_ / "answers"));
  // Each line of the answers file becomes one Answer, read as status followed by route.
  for (std::string line; std::getline(in, line);) {
    Answer answer;
    std::istringstream fields(line);
    fields >> answer.status >> answer.route;
    answers.push_back(answer);
  }
  return answers;
}

std::string CurlBatch::errors() const { return e2e::ReadFile(dir_ / "errors"); }

std::vector<Answer> CurlRoutes(const std::vector<std::string> &urls, int parallel,
                               const std::vector<std::string> &args) {
  // Wait runs on a temporary batch whose pid_ is already cleared, so its destructor sends no
  // signal.
  return CurlBatch(urls, parallel, args).Wait();
}

std::string FileSha256(const std::string &path) {
  int out = -1;
  // "--" keeps a path that starts with '-' from being read as an option.
  const pid_t pid = e2e::Spawn({SHA256SUM_PATH, "--", path}, &out);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out);
  WaitPid(pid, std::chrono::seconds(120));
  // The result is the first 64 characters, the hex digest, or an empty string when the output is
  // shorter.
  return text.size() >= 64 ? text.substr(0, 64) : "";
}

}  // namespace tomcat
