// What the service and authorization paths share: the per-request memory on
// the calling thread's stack, the request's target and host name, and the
// host's parameter-block helpers.
#ifndef NS_PLUGIN_REQUEST_COMMON_H
#define NS_PLUGIN_REQUEST_COMMON_H

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "kel_logger.h"
#include "kel_records.h"
#include "ns_plugin_internal.h"
#include "nsapi.h"
#include "pool.h"
#include "pool_guard.h"

namespace ns_adapter {

constexpr unsigned kRequestPoolSize = 16384;
constexpr std::size_t kHostNameSize = 1024;

// A request's pool over a 16384-byte buffer that lives where this object
// lives (the request thread's stack); closed on every way out of the scope.
class RequestPool {
 public:
  qz_pool *get() { return guard_.get(); }

 private:
  alignas(16) char buffer_[kRequestPoolSize];
  kel::PoolGuard guard_{buffer_};
};

// What a request asks for, looked up once per exit and handed on to the
// request stub: the request line's URI and the "host" header (each null when
// absent), and the host's configured port (Vport, 0 without a
// configuration).
struct RequestTarget {
  char *uri;
  char *host_header;
  int port;
};
RequestTarget find_request_target(const nsapi_dispatch_t &host, const Request *rq);

// The host part of a "host" header: the text before its port, an IPv6
// literal with its brackets ("[::1]:8080" gives "[::1]").
std::string_view host_without_port(std::string_view host_header);

// The server host name a request was addressed to: its "host" header up to
// the first ':', or the default server name when there is none. At most 1023
// characters: a longer header is cut there.
using HostName = std::array<char, kHostNameSize>;
void copy_host_name(const char *host_header, HostName &out);

// What both exits start from: the ready engine, the host's table and the
// adapter's logger, and what both ask the engine about: the request's
// target and its server host name.
struct ExitCall {
  kel_conn_data *engine;
  nsapi_dispatch_t *host;
  kel_logger *logger;
  RequestTarget target;
  HostName server;  // left uninitialized until open_exit fills it
};
// False (the exit aborts the request) when the plug-in is not ready or sn
// or rq is missing; else fills call.
bool open_exit(const Session *sn, const Request *rq, ExitCall &call);

// The value of name in pb; null when pb or the parameter is absent.
char *find_param(const nsapi_dispatch_t &host, const char *name, const pblock *pb);
// Removes name from pb and frees it (nothing when absent).
void remove_param(const nsapi_dispatch_t &host, const char *name, pblock *pb);
// Replaces name in pb by name = value; false when there is no block.
bool replace_param(const nsapi_dispatch_t &host, const char *name, const char *value,
                   pblock *pb);
// Visits the block's entries bucket by bucket, each chain from its head up
// to a missing entry or one without a parameter, until fn returns false.
template <typename Fn>
void for_each_param(const pblock *pb, Fn &&fn) {
  if (pb == nullptr || pb->ht == nullptr) return;
  for (int bucket = 0; bucket < pb->hsize; ++bucket) {
    for (const pb_entry *entry = pb->ht[bucket]; entry != nullptr && entry->param != nullptr;
         entry = entry->next) {
      if (!fn(*entry->param)) return;
    }
  }
}

// Whether pb holds a parameter for which pred is true.
template <typename Pred>
bool any_param(const pblock *pb, Pred &&pred) {
  bool any = false;
  for_each_param(pb, [&](const pb_param &param) {
    any = pred(param);
    return !any;
  });
  return any;
}
// Whether pb holds any parameter.
inline bool has_params(const pblock *pb) {
  return any_param(pb, [](const pb_param &) { return true; });
}

// Response headers in srvhdrs. Servers recognise their names ("content-type",
// "content-length", ...) only in lower case, so names go in lower case, and
// a header replaces every header whose name equals it without regard to case.

// Whether text (zero-terminated) equals name without regard to ASCII case.
bool same_name(const char *text, std::string_view name);

// A zero-terminated header name in lower case: the name itself when it has
// no capital, else a copy, on the stack for the usual short name.
class LowerName {
 public:
  explicit LowerName(const char *name);
  LowerName(const LowerName &) = delete;
  LowerName &operator=(const LowerName &) = delete;
  const char *c_str() const { return text_; }

 private:
  std::array<char, 64> small_;
  std::string large_;
  const char *text_;
};

// Removes from pb every parameter whose name matches (matches(name) is
// true); one walk when none does, the usual case.
template <typename Matches>
void remove_params_where(const nsapi_dispatch_t &host, pblock *pb, Matches &&matches) {
  for (;;) {
    const char *found = nullptr;
    for_each_param(pb, [&](const pb_param &param) {
      if (param.name != nullptr && matches(param.name)) found = param.name;
      return found == nullptr;
    });
    if (found == nullptr) return;
    // A removal changes the chains: the next round walks the block afresh.
    pb_param *removed = host.f_pblock_fr(found, pb, 1);
    if (removed == nullptr) return;  // a host that cannot find what it lists
    host.f_param_free(removed);
  }
}

// Whether a name has a capital letter (servers keep header names in lower
// case, and so do we).
inline bool has_capital(const char *name) {
  for (; *name != '\0'; ++name)
    if (*name >= 'A' && *name <= 'Z') return true;
  return false;
}

// Removes every header of pb whose name equals name without case (nothing
// when pb is null).
inline void remove_header(const nsapi_dispatch_t &host, std::string_view name, pblock *pb) {
  remove_params_where(host, pb, [&](const char *header) { return same_name(header, name); });
}
// Inserts name, in lower case, = value.
void insert_header(const nsapi_dispatch_t &host, const char *name, const char *value, pblock *pb);

// "%08X" of an address in trace lines.
unsigned trace_address(const void *address);

}  // namespace ns_adapter

#endif  // NS_PLUGIN_REQUEST_COMMON_H
