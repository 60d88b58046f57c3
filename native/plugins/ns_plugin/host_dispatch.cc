#include "host_dispatch.h"

#include <dlfcn.h>

namespace ns_adapter {
namespace {

// Stands for the symbol in a process that has none.
nsapi_dispatch_t *g_no_table = nullptr;

}  // namespace

namespace detail {

std::atomic<nsapi_dispatch_t **> g_table_symbol{nullptr};

// Racing first callers may both look the symbol up, which gives both the
// same answer.
nsapi_dispatch_t **look_up_table_symbol() {
  void *found = dlsym(RTLD_DEFAULT, NSAPI30_TABLE_SYMBOL);
  auto *symbol = found != nullptr ? static_cast<nsapi_dispatch_t **>(found) : &g_no_table;
  g_table_symbol.store(symbol, std::memory_order_release);
  return symbol;
}

}  // namespace detail

void reset_host_table_for_testing() {
  detail::g_table_symbol.store(nullptr, std::memory_order_release);
}

}  // namespace ns_adapter
