// The server's life around the plug-in: restart hooks registered with
// magnus_atrestart, run by the host when it restarts or stops, and the
// threads of systhread_start (stack size 0: 64 KiB, as in real servers).
#ifndef NSAPI_HOST_LIFECYCLE_H
#define NSAPI_HOST_LIFECYCLE_H

#include <cstddef>

#include "host_api.h"

namespace nsapi_host {

// Runs every registered hook once, the last registered first, and forgets it;
// the number run. Hooks registered by a hook wait for the next call.
NSHOST_API std::size_t run_restart_hooks();
// Hooks waiting to run.
NSHOST_API std::size_t pending_restart_hooks();

}  // namespace nsapi_host

#endif  // NSAPI_HOST_LIFECYCLE_H
