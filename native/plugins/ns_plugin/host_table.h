// How the adapter reaches the web server: the host's dispatch table, found
// once by name in the process. Every host call of the adapter goes through
// the pointer returned here; a null pointer means there is no host and the
// entry points refuse work.
#ifndef NS_PLUGIN_HOST_TABLE_H
#define NS_PLUGIN_HOST_TABLE_H

#include "nsapi.h"

namespace ns_adapter {

// The host's table (the host's own object, not a copy, so a test that
// replaces an entry is seen at once), or null without a host. Thread-safe;
// the lookup runs at most once until reset.
nsapi_dispatch *host_table();

// Tests: forget the lookup result; the next host_table() looks again.
void reset_host_table_for_testing();
// Tests: use table (may be null) instead of looking it up.
void set_host_table_for_testing(nsapi_dispatch *table);

}  // namespace ns_adapter

#endif  // NS_PLUGIN_HOST_TABLE_H
