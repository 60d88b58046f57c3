// The AJP bridge in front of real Tomcat instances: a bootstrap file whose
// one queue ("tomcats") has a clone for each instance, and nshost with the
// plug-in and the AJP engine serving it on a free loopback port.
#ifndef NS_BRIDGE_SUPPORT_H
#define NS_BRIDGE_SUPPORT_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "temp_dir.h"
#include "tomcat_support.h"

namespace tomcat {

inline constexpr const char *kQueue = "tomcats";
inline constexpr const char *kStatusUri = "/ajp-status";
inline constexpr const char *kMount = "/probe";

struct BridgeClone {
  const Instance *tomcat;
  std::string lbf = "1.0";
};

struct BridgeOptions {
  std::vector<BridgeClone> clones = {};
  std::string secret = "bridge-secret";
  std::string affinity_name = "sesessionid";
  int refresh_s = 2;
  // More keys of the queue, by suffix: {"reply_timeout_ms", "2000"} is
  // kel.srvgrp.tomcats.reply_timeout_ms=2000.
  std::vector<std::pair<std::string, std::string>> queue = {};
};

// One line of nshost's error log: its degree ("failure", "warning", "info")
// and its text after "reports: ".
struct LogLine {
  std::string degree;
  std::string text;
  bool operator==(const LogLine &) const = default;
};
std::vector<LogLine> LogLines(const std::string &log);

// The bootstrap properties of the bridge; folders (server root, logs, tmp)
// are made under root.
std::string BridgeBootstrap(const std::string &root, const BridgeOptions &options);

class Bridge {
 public:
  explicit Bridge(const BridgeOptions &options);
  ~Bridge();
  Bridge(const Bridge &) = delete;
  Bridge &operator=(const Bridge &) = delete;

  // True when nshost printed its listening line.
  bool started() const { return started_; }
  e2e::Server &server() { return *server_; }
  std::string url(const std::string &path) const { return server_->url(path); }
  const e2e::Demo &demo() const { return demo_; }
  // The status page as key=value pairs (empty when it does not answer 200).
  std::map<std::string, std::string> Status() const;
  // One number of the status page; -1 when missing.
  long long StatusValue(const std::string &key) const;
  // queue.tomcats.clone<n>.<field> of the status page.
  long long CloneValue(int clone, const std::string &field) const;
  // nshost's error log, where the plug-in and the engine log.
  std::string ErrorLog() const;
  std::vector<LogLine> Log() const { return LogLines(ErrorLog()); }
  // The status page's state of clone n ("ok", "failed", ...).
  std::string CloneState(int clone) const;

 private:
  nstest::TempDir dir_;
  e2e::Demo demo_;
  std::unique_ptr<e2e::Server> server_;
  bool started_ = false;
};

}  // namespace tomcat

#endif  // NS_BRIDGE_SUPPORT_H
