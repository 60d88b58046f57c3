#include "adapter_state.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "host_dispatch.h"
#include "translation_tables.h"

std::atomic<int> g_cango{0};
std::atomic<int> g_init_successful{0};
std::atomic<kel_logger *> p_logger{nullptr};
kel_logger the_logger{};
const char *default_server_name = "localhost";
const char *default_server_software = nullptr;
int default_server_port = 80;
kel_init_data *p_init_data = nullptr;
kel_conn_data *p_kel_conn_data = nullptr;
const char *const g_szCfgFileTag[3] = {"bootstrap.properties", "bootstrap.properties",
                                       "serverName"};

namespace ns_adapter {
namespace {

props_t *g_properties = nullptr;
char *g_boot_props = nullptr;

// The start-up thread outlives main(): it idles until the process ends. So
// the locks and conditions it uses are built in place and never destroyed:
// destroying a condition at exit while the thread waits on it blocks the
// exit and races with the thread. (No heap: a library that is unloaded
// leaves nothing behind.)
template <typename T>
class NeverDestroyed {
 public:
  NeverDestroyed() { new (storage_) T(); }
  T &get() { return *std::launder(reinterpret_cast<T *>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

// The handshake between init_exit and the start-up thread. Only start-up
// uses it; the request paths take no lock.
NeverDestroyed<std::mutex> g_startup_mutex_storage;
NeverDestroyed<std::condition_variable> g_startup_done_storage;
std::mutex &g_startup_mutex = g_startup_mutex_storage.get();
std::condition_variable &g_startup_done = g_startup_done_storage.get();

// Idle start-up threads leave when the generation changes (tests only).
NeverDestroyed<std::mutex> g_idle_mutex_storage;
NeverDestroyed<std::condition_variable> g_idle_wake_storage;
std::mutex &g_idle_mutex = g_idle_mutex_storage.get();
std::condition_variable &g_idle_wake = g_idle_wake_storage.get();
unsigned g_idle_generation = 0;

}  // namespace

kel_conn_data *ready_engine() {
  if (g_init_successful.load(std::memory_order_acquire) == 0) return nullptr;
  return p_kel_conn_data;
}

void keep_startup_resources(props_t *properties, char *boot_props) {
  g_properties = properties;
  g_boot_props = boot_props;
}

void announce_startup_finished() {
  {
    std::lock_guard lock(g_startup_mutex);
    g_cango.store(1, std::memory_order_release);
  }
  g_startup_done.notify_all();
}

bool wait_startup_finished(int wait_seconds) {
  std::unique_lock lock(g_startup_mutex);
  return g_startup_done.wait_for(lock, std::chrono::seconds(wait_seconds), [] {
    return g_cango.load(std::memory_order_acquire) != 0;
  });
}

void idle_after_startup() {
  std::unique_lock lock(g_idle_mutex);
  const unsigned generation = g_idle_generation;
  while (generation == g_idle_generation) g_idle_wake.wait_for(lock, std::chrono::seconds(60));
}

void reset_for_testing() {
  {
    std::lock_guard lock(g_idle_mutex);
    ++g_idle_generation;
  }
  g_idle_wake.notify_all();

  if (p_init_data != nullptr) {
    release_trans_table(p_init_data->alias_data.table);
    release_trans_table(p_init_data->mime_data.table);
    std::free(p_init_data);
    p_init_data = nullptr;
  }
  if (g_properties != nullptr) destroy_properties(g_properties, nullptr);
  g_properties = nullptr;
  std::free(g_boot_props);
  g_boot_props = nullptr;

  p_kel_conn_data = nullptr;
  p_logger.store(nullptr, std::memory_order_release);
  the_logger = kel_logger{};
  default_server_name = "localhost";
  default_server_software = nullptr;
  default_server_port = 80;
  g_init_successful.store(0, std::memory_order_release);
  g_cango.store(0, std::memory_order_release);
  reset_alias_table_for_testing();
  reset_host_table_for_testing();
}

void install_for_testing(kel_conn_data *engine, kel_logger *logger) {
  p_kel_conn_data = engine;
  p_logger.store(logger, std::memory_order_release);
  g_init_successful.store(1, std::memory_order_release);
  g_cango.store(1, std::memory_order_release);
}

}  // namespace ns_adapter
