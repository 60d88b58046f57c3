// How the adapter reaches the web server: through the dispatch table that the
// host exports as __nsapi30_table (nsapi.h). The adapter never links that
// symbol: it looks it up by name once in the process, so the library loads
// in a process without a host, and reads the pointer at every use, so a test
// may swap the table or one entry. A null table means there is no host and
// the entry points refuse work.
#ifndef NS_PLUGIN_HOST_DISPATCH_H
#define NS_PLUGIN_HOST_DISPATCH_H

#include <atomic>

#include "nsapi.h"

namespace ns_adapter {

namespace detail {
// Where the host's pointer lives; null until looked up.
extern std::atomic<nsapi_dispatch_t **> g_table_symbol;
nsapi_dispatch_t **look_up_table_symbol();
}  // namespace detail

// The host's table in force now (the host's own object, not a copy), or
// null without a host. Thread-safe; the lookup runs at most once until
// reset.
inline nsapi_dispatch_t *host_table() {
  nsapi_dispatch_t **symbol = detail::g_table_symbol.load(std::memory_order_acquire);
  if (symbol == nullptr) symbol = detail::look_up_table_symbol();
  return *symbol;
}

// Tests: forget the lookup result; the next host_table() looks again.
void reset_host_table_for_testing();

}  // namespace ns_adapter

#endif  // NS_PLUGIN_HOST_DISPATCH_H
