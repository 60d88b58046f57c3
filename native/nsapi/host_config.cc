#include "host_config.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "host_internal.h"
#include "host_memory.h"

namespace nsapi_host {
namespace {

// The settings as requests see them and as they are outside a request: a
// real server sets Vstd_os only for requests (it is null during Init).
struct Installed {
  explicit Installed(const HostConfig &c) : config(c) {
    outside_request.Vport = config.port;
    outside_request.Vserver_hostname = config.server_hostname.data();
    outside_request.Vserver_id = config.server_id.data();
    in_request = outside_request;
    in_request.Vstd_os = config.objset != nullptr ? config.objset->get() : nullptr;
  }
  HostConfig config;
  conf_global_vars_s outside_request{};
  conf_global_vars_s in_request{};
};

// Every configuration ever installed, kept for the process: the plug-in may
// hold pointers into any of them.
struct Configs {
  std::mutex mutex;
  std::vector<std::unique_ptr<Installed>> all;
  std::atomic<Installed *> current{nullptr};
};

Configs &configs() {
  static Configs instance;
  return instance;
}

Installed &current() {
  auto &c = configs();
  if (Installed *installed = c.current.load(std::memory_order_acquire)) return *installed;
  set_config(HostConfig{});
  return *c.current.load(std::memory_order_acquire);
}

}  // namespace

void set_config(const HostConfig &config) {
  auto &c = configs();
  std::lock_guard lock(c.mutex);
  c.all.push_back(std::make_unique<Installed>(config));
  c.current.store(c.all.back().get(), std::memory_order_release);
}

const HostConfig &current_config() { return current().config; }

ConfigScope::ConfigScope(const HostConfig &config) : saved_(current_config()) {
  set_config(config);
}

ConfigScope::~ConfigScope() { set_config(saved_); }

namespace impl {

char *system_version() { return current().config.version.data(); }

conf_global_vars_s *conf_getglobals() {
  Installed &installed = current();
  return RequestMemory::current() != nullptr ? &installed.in_request : &installed.outside_request;
}

}  // namespace impl
}  // namespace nsapi_host
