// While a CountingHostTable lives, every entry of the host's dispatch table
// that the plug-in calls during a request runs inside an
// allocs::Suspend: what the host allocates for its own records (parameter
// entries, the response text, the connection's output) is counted apart from
// what the plug-in allocates itself. The original entries come back when the
// object goes. Install it only while no request runs.
#ifndef NS_BENCH_HOST_SCOPE_H
#define NS_BENCH_HOST_SCOPE_H

#include "nsapi.h"

namespace nsbench {

class CountingHostTable {
 public:
  CountingHostTable();
  ~CountingHostTable();
  CountingHostTable(const CountingHostTable &) = delete;
  CountingHostTable &operator=(const CountingHostTable &) = delete;

 private:
  nsapi_dispatch_t saved_;
};

}  // namespace nsbench

#endif  // NS_BENCH_HOST_SCOPE_H
