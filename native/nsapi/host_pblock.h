// Parameter blocks on the host side: creating, filling, reading back and
// freeing the blocks that the plug-in reaches through pblock_findval and
// friends. The blocks live in malloc memory, not in request memory, so they
// may outlive a request (a directive's parameters live with the object set).
#ifndef NSAPI_HOST_PBLOCK_H
#define NSAPI_HOST_PBLOCK_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_api.h"
#include "nsapi.h"

namespace nsapi_host {

// Name/value pairs in order; names may repeat.
using ParamList = std::vector<std::pair<std::string, std::string>>;

// A block of hsize hash buckets (at least 1); null when memory is lacking.
NSHOST_API pblock *pblock_create(int hsize);
// Frees the block, its entries and their pairs; null is ignored.
NSHOST_API void pblock_free(pblock *pb);

struct PblockDeleter {
  void operator()(pblock *pb) const { pblock_free(pb); }
};
using PblockPtr = std::unique_ptr<pblock, PblockDeleter>;

// A new block holding params (e.g. a directive's: {{"fn", "service_exit"},
// {"root", "/docs"}}); null when memory is lacking.
NSHOST_API PblockPtr make_pblock(const ParamList &params, int hsize = 7);

// Inserts every pair in order (copies); false when memory ran out part way.
NSHOST_API bool pblock_insert_all(pblock *pb, const ParamList &params);
// Every pair in the order the plug-in walks them: buckets from the first,
// each chain from its head.
NSHOST_API ParamList pblock_items(const pblock *pb);

}  // namespace nsapi_host

#endif  // NSAPI_HOST_PBLOCK_H
