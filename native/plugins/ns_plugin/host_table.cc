#include "host_table.h"

#include <dlfcn.h>

#include <atomic>

namespace ns_adapter {
namespace {

// The lookup result is published with the `known` flag; racing first callers
// may both look the symbol up, which gives both the same answer.
std::atomic<nsapi_dispatch *> g_table{nullptr};
std::atomic<bool> g_known{false};

nsapi_dispatch *look_up() {
  return static_cast<nsapi_dispatch *>(dlsym(RTLD_DEFAULT, NSAPI_HOST_TABLE_SYMBOL));
}

}  // namespace

nsapi_dispatch *host_table() {
  if (g_known.load(std::memory_order_acquire)) return g_table.load(std::memory_order_relaxed);
  nsapi_dispatch *table = look_up();
  g_table.store(table, std::memory_order_relaxed);
  g_known.store(true, std::memory_order_release);
  return table;
}

void reset_host_table_for_testing() {
  g_known.store(false, std::memory_order_release);
  g_table.store(nullptr, std::memory_order_relaxed);
}

void set_host_table_for_testing(nsapi_dispatch *table) {
  g_table.store(table, std::memory_order_relaxed);
  g_known.store(true, std::memory_order_release);
}

}  // namespace ns_adapter
