// End-to-end test vocabulary: a demo layout in a fresh temporary folder,
// nshost started on port 0 as a child process, and curl as the client.
#ifndef NSHOST_E2E_SUPPORT_H
#define NSHOST_E2E_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace e2e {

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);
// Every line of a file in which the line "key=..." is replaced by key=value
// (or removed when value is null), or appended when missing.
void SetProperty(const std::string &file, const std::string &key, const char *value);
// Files in dir whose names start with prefix, sorted.
std::vector<std::string> FilesStartingWith(const std::string &dir, const std::string &prefix);

// Waits for a child process until the bound; its status as waitpid gives
// it, or -1 when it still runs (or is no child).
int WaitPid(pid_t pid, std::chrono::milliseconds bound);

// Runs args[0] with args, its standard output (and standard error too when
// with_stderr) into a pipe whose read end it puts in *out. Throws
// std::runtime_error when the process cannot be started.
pid_t Spawn(const std::vector<std::string> &args, int *out, bool with_stderr = false);

// The demo configuration (tools/layout-demo.sh) laid out under dir.
struct Demo {
  explicit Demo(const std::string &dir);
  std::string root;       // the demo folder
  std::string conf;       // root + "/conf"
  std::string bootstrap;  // conf + "/bootstrap.properties"
  std::string logs;       // root + "/logs"
  std::string error_log;  // logs + "/errors"
};

// nshost -d demo.conf -p 0, with its standard output read up to the
// "listening on" line.
class Server {
 public:
  explicit Server(const Demo &demo);
  ~Server();  // SIGKILL when still running
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // True once the listening line came (within the start-up bound); false
  // when the process ended or printed anything else first.
  bool WaitListening();
  const std::string &first_line() const { return first_line_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string url(const std::string &path) const;

  // SIGTERM (or another signal), then the exit status as waitpid gives it,
  // or -1 when it did not end within the bound.
  int Signal(int signo);
  // The exit status when the process ends by itself within the bound, or -1.
  int WaitExit();

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string first_line_;
};

struct Response {
  int status = 0;            // 0 when curl failed
  std::string headers;       // the raw header block(s) as received
  std::string body;
  // Values of every header called name (letter case ignored), in order.
  std::vector<std::string> header(const std::string &name) const;
};

// curl -sS --max-time 30 [args...] url; args add options such as
// {"-u", "alice:wonderland"}.
Response Curl(const std::string &url, const std::vector<std::string> &args = {});

// Sends raw bytes on a new connection and returns everything received until
// the server closes (bounded).
std::string RawExchange(int port, const std::string &bytes);

}  // namespace e2e

#endif  // NSHOST_E2E_SUPPORT_H
