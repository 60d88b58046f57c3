// Real Tomcat 10 instances for end-to-end tests: each one a CATALINA_BASE in
// a temporary folder with HTTP and AJP/1.3 on 127.0.0.1 (free ports, an AJP
// secret, tomcatAuthentication="false"), an Engine jvmRoute, a session cookie
// name, and the probe web application as ROOT. The JVM runs as nobody when
// the tests run as root, and is killed when the thread that started it ends.
// Start, Stop, Kill and every wait are bounded.
#ifndef NS_TOMCAT_SUPPORT_H
#define NS_TOMCAT_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace tomcat {

struct Options {
  std::string route;                          // the Engine's jvmRoute, e.g. "0a01"
  std::string secret = "bridge-secret";       // the AJP connector's secret
  std::string cookie_name = "JSESSIONID";     // session cookie and path parameter
  int packet_size = 8192;                     // the AJP connector's packetSize
};

class Instance {
 public:
  // Lays out the instance under dir (which must exist) and picks its ports.
  Instance(const std::string &dir, Options options);
  ~Instance();  // kills the JVM when it still runs
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  // Starts the JVM without waiting; false when it cannot be started or
  // already runs.
  bool Launch();
  // Waits until the probe answers over HTTP (bounded); false when the JVM
  // ended or the bound passed. Records the time from Launch.
  bool WaitReady();
  bool Start() { return Launch() && WaitReady(); }
  // SIGTERM and a bounded wait, then SIGKILL; true when it ended by SIGTERM.
  bool Stop();
  // SIGKILL and wait: the "the backend died" case.
  void Kill();
  bool running() const { return pid_ > 0; }

  const Options &options() const { return options_; }
  const std::string &route() const { return options_.route; }
  int http_port() const { return http_port_; }
  int ajp_port() const { return ajp_port_; }
  pid_t pid() const { return pid_; }
  const std::string &base() const { return base_; }
  // Milliseconds from the last Launch to the first answer.
  long startup_ms() const { return startup_ms_; }
  // http://127.0.0.1:<http port><path>
  std::string url(const std::string &path) const;
  // Everything the JVM wrote to its standard output and error.
  std::string Log() const;

 private:
  Options options_;
  std::string base_;
  std::string console_;
  int http_port_ = 0;
  int ajp_port_ = 0;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point launched_;
  long startup_ms_ = -1;
};

// Instances in one temporary folder, started side by side.
class Cluster {
 public:
  explicit Cluster(const std::vector<Options> &options);
  // Launches every instance, then waits for each; prints each start-up time.
  bool StartAll();
  Instance &operator[](std::size_t i) { return *instances_[i]; }
  std::size_t size() const { return instances_.size(); }
  const std::string &dir() const { return dir_.path(); }

 private:
  nstest::TempDir dir_;
  std::vector<std::unique_ptr<Instance>> instances_;
};

// The probe's answer: "key: value" lines, in order.
struct Report {
  std::vector<std::pair<std::string, std::string>> lines;
  // The first value of key, or "" when missing.
  std::string get(const std::string &key) const;
  // Every value of key, in order.
  std::vector<std::string> all(const std::string &key) const;
  bool has(const std::string &key) const;
};
Report ParseReport(const std::string &body);

// A transfer whose body is hashed on its way (sha256sum) and never stored.
struct Transfer {
  int status = 0;       // 0 when curl failed
  long long bytes = 0;  // body bytes received
  std::string sha256;   // of the body, lower-case hexadecimal
  std::string errors;   // what curl said on standard error
};
// curl -sS --max-time 900 [args...] url, the body piped into sha256sum.
Transfer CurlHashed(const std::string &url, const std::vector<std::string> &args = {});

// Many requests by one curl, answers counted by the probe's X-Probe-Route
// header; bodies are dropped.
struct Answer {
  int status = 0;      // 0 when the transfer failed
  std::string route;   // X-Probe-Route, "" when missing
};
class CurlBatch {
 public:
  // Starts curl on every url in turn over one connection, or with parallel
  // > 1 that many transfers at once; args come before the urls.
  CurlBatch(const std::vector<std::string> &urls, int parallel,
            const std::vector<std::string> &args = {});
  ~CurlBatch();  // kills curl when it still runs
  CurlBatch(const CurlBatch &) = delete;
  CurlBatch &operator=(const CurlBatch &) = delete;
  // Waits for curl (bounded); every answer in the order they ended.
  std::vector<Answer> Wait();
  // What curl said on standard error.
  std::string errors() const;

 private:
  nstest::TempDir dir_;
  pid_t pid_ = -1;
};
std::vector<Answer> CurlRoutes(const std::vector<std::string> &urls, int parallel = 1,
                               const std::vector<std::string> &args = {});

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();
// Established TCP connections whose remote end is 127.0.0.1:port (the
// client sides of connections to a listener on that port), from
// /proc/net/tcp and /proc/net/tcp6.
int EstablishedTo(int port);
// Resident memory of a process in KiB (VmRSS), or -1.
long ResidentKiB(pid_t pid);
// The lower-case hexadecimal SHA-256 of a file (sha256sum), or "".
std::string FileSha256(const std::string &path);

}  // namespace tomcat

#endif  // NS_TOMCAT_SUPPORT_H
