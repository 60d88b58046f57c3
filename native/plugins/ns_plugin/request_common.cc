/*
 * Implements the request helpers that the service and authorization exits share. open_exit is each
 * exit's first step: it fetches the engine and the host table, refuses the request when either is
 * missing, then gathers the URI, "host" header and port, and derives the server host name from
 * that header. The parameter-block helpers wrap the host's table functions, and their null-block
 * checks come before any host call. LowerName and same_name serve the lower-case header rule of
 * the header file.
 */
#include "request_common.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "adapter_state.h"
#include "host_dispatch.h"
#include "strings_internal.h"
#include "translation_tables.h"

namespace ns_adapter {

std::string_view host_without_port(std::string_view host_header) {
  // An IPv6 literal keeps its colons: the port follows its closing bracket.
  if (host_header.starts_with('[')) {
    const auto close = host_header.find(']');
    return close != std::string_view::npos ? host_header.substr(0, close + 1) : host_header;
  }
  // Without a colon, find gives npos and substr keeps the whole header; "server:8080" gives
  // "server". A "[" with no closing bracket also keeps the whole header.
  return host_header.substr(0, host_header.find(':'));
}

char *find_param(const nsapi_dispatch_t &host, const char *name, const pblock *pb) {
  return pb != nullptr ? host.f_pblock_findval(name, pb) : nullptr;
}

void remove_param(const nsapi_dispatch_t &host, const char *name, pblock *pb) {
  if (pb == nullptr) return;
  // A nonzero third argument takes the entry out of the block, so the returned pb_param is ours
  // and goes back through the host's param_free.
  if (pb_param *removed = host.f_pblock_fr(name, pb, 1); removed != nullptr)
    host.f_param_free(removed);
}

bool replace_param(const nsapi_dispatch_t &host, const char *name, const char *value,
                   pblock *pb) {
  if (pb == nullptr) return false;
  // Removing first keeps a single entry of that name in the block, since an insert alone would add
  // a second one.
  remove_param(host, name, pb);
  host.f_pblock_nvinsert(name, value, pb);
  return true;
}

bool same_name(const char *text, std::string_view name) {
  // Most names differ in their first characters: no length is taken first.
  for (const char c : name) {
    // Both sides are lowered character by character, and text must end exactly where name ends. So
    // "Content-Type" matches "content-type", but "content-types" does not.
    if (kel::text::ascii_lower(*text++) != kel::text::ascii_lower(c)) return false;
  }
  return *text == '\0';
}

LowerName::LowerName(const char *name) : text_(name) {
  // A name with no capital is used as it stands, without a copy.
  if (!has_capital(name)) return;
  const std::size_t length = std::strlen(name);
  char *lower = small_.data();
  // A name of 63 characters or fewer fits small_ together with its terminator. A name of 64 or
  // more goes into large_, whose terminator slot is rewritten with the same '\0'.
  if (length >= small_.size()) {
    large_.resize(length);
    lower = large_.data();
  }
  for (std::size_t i = 0; i < length; ++i) lower[i] = kel::text::ascii_lower(name[i]);
  lower[length] = '\0';
  text_ = lower;
}

void insert_header(const nsapi_dispatch_t &host, const char *name, const char *value, pblock *pb) {
  const LowerName lower(name);
  host.f_pblock_nvinsert(lower.c_str(), value, pb);
}

unsigned trace_address(const void *address) {
  // The cast goes through uintptr_t, and only the low-order bits that fit in unsigned are kept.
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address));
}

RequestTarget find_request_target(const nsapi_dispatch_t &host, const Request *rq) {
  // rq must be non-null here, which open_exit checks. Without a global configuration the port is
  // 0.
  const conf_global_vars_s *globals = host.f_conf_getglobals();
  return RequestTarget{find_param(host, "uri", rq->reqpb), find_param(host, "host", rq->headers),
                       globals != nullptr ? globals->Vport : 0};
}

void copy_host_name(const char *host_header, HostName &out) {
  std::string_view name = host_header != nullptr ? host_without_port(host_header)
                                                 : std::string_view(default_server_name);
  // The name is cut to leave room for the terminator: a 1500-character host becomes its first 1023
  // characters.
  if (name.size() >= out.size()) name = name.substr(0, out.size() - 1);
  std::memcpy(out.data(), name.data(), name.size());
  out[name.size()] = '\0';
}

bool open_exit(const Session *sn, const Request *rq, ExitCall &call) {
  call.engine = ready_engine();
  call.host = host_table();
  // The engine and host are checked before any use of the table. On false, call may already hold
  // the engine and host but nothing else.
  if (call.engine == nullptr || call.host == nullptr || sn == nullptr || rq == nullptr)
    return false;
  complete_alias_table(*call.host);
  call.logger = adapter_logger();
  // The target comes first because the server name is derived from its "host" header.
  call.target = find_request_target(*call.host, rq);
  copy_host_name(call.target.host_header, call.server);
  return true;
}

}  // namespace ns_adapter
