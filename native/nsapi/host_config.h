// The server's global settings as conf_getglobals and system_version give
// them. As in a real server, conf_getglobals()->Vstd_os is the object set only
// on a thread with a current request (host_request.h), null elsewhere (Init,
// threads of systhread_start). Set them before requests run (start-up, or a test's set-up); the
// plug-in keeps pointers into the record, so every record ever installed
// stays valid for the rest of the process.
#ifndef NSAPI_HOST_CONFIG_H
#define NSAPI_HOST_CONFIG_H

#include <memory>
#include <string>

#include "host_api.h"
#include "host_objset.h"

namespace nsapi_host {

struct HostConfig {
  int port = 80;
  std::string server_hostname = "localhost";
  std::string server_id = "nsapi-host";
  std::string version = "nsapi-host/1.0";
  std::shared_ptr<const ObjectSet> objset{};  // may be null: no objects
  // session_dns_lookup asks the resolver (else it only gives "dns" of the
  // client block).
  bool dns_lookups = false;
};

NSHOST_API void set_config(const HostConfig &config);
// The installed configuration; like every one installed, it stays valid for
// the rest of the process (a later set_config installs another beside it).
NSHOST_API const HostConfig &current_config();

// Installs a configuration for its lifetime, then puts the one before back.
class NSHOST_API ConfigScope {
 public:
  explicit ConfigScope(const HostConfig &config);
  ~ConfigScope();
  ConfigScope(const ConfigScope &) = delete;
  ConfigScope &operator=(const ConfigScope &) = delete;

 private:
  HostConfig saved_;
};

}  // namespace nsapi_host

#endif  // NSAPI_HOST_CONFIG_H
