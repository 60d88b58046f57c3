#include "request_common.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "adapter_state.h"
#include "host_table.h"
#include "kel_logger.h"
#include "open_se_util.h"
#include "strings_internal.h"

namespace ns_adapter {
namespace {

// The part of a "host" header before its port.
std::string_view without_port(std::string_view host_header) {
  return host_header.substr(0, host_header.find(':'));
}

// Whether a header's name is lower (lower case), ignoring ASCII case.
// Header names are ASCII whatever the process's locale; this is also much
// cheaper than strcasecmp on every header of every request.
bool is_header(const char *name, std::string_view lower) {
  for (const char expected : lower) {
    if (kel::text::ascii_lower(*name++) != expected) return false;
  }
  return *name == '\0';
}

// atoi's reading (leading blanks, sign, digits) without its undefined
// behaviour: values beyond int are held at its limits.
int content_length_of(const char *text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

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

char **alloc_text_array(qz_pool *pool, std::size_t count) {
  const std::size_t bytes = count * sizeof(char *);
  if (bytes > UINT_MAX) return nullptr;
  return static_cast<char **>(qz_pool_alloc(pool, static_cast<unsigned>(bytes)));
}

// "cipher-complete" as it is, else "cipher" with "_" and "secret-keysize"
// when the key size is known, in zero-filled memory of the host's request.
char *cipher_text(const nsapi_dispatch &host, const pblock *client) {
  if (char *complete = find_param(host, "cipher-complete", client); complete != nullptr)
    return complete;
  const char *cipher = find_param(host, "cipher", client);
  if (cipher == nullptr) return nullptr;
  const char *keysize = find_param(host, "secret-keysize", client);
  const std::size_t size =
      std::strlen(cipher) + (keysize != nullptr ? std::strlen(keysize) : 0) + 2;
  if (size > INT_MAX) return nullptr;
  auto *text = static_cast<char *>(host.system_calloc(static_cast<int>(size)));
  if (text == nullptr) return nullptr;
  if (keysize != nullptr)
    std::snprintf(text, size, "%s_%s", cipher, keysize);
  else
    std::snprintf(text, size, "%s", cipher);
  return text;
}

// Decodes the Base64 client certificate "auth-cert" into the pool. The
// decoder strips white space in place, so it works on a pool copy. It
// writes three bytes per four-character group and a terminating zero: a
// copy of n characters decodes into at most n / 4 * 3 + 1 bytes, and the
// buffer gets a few bytes beyond that.
void decode_certificate(const nsapi_dispatch &host, kel_request_stub &stub, Request *rq,
                        qz_pool *pool) {
  stub.ssl_cert = nullptr;
  stub.ssl_cert_len = 0;
  const char *encoded = find_param(host, "auth-cert", rq->vars);
  if (encoded == nullptr || *encoded == '\0') return;
  char *copy = qz_pool_strdup(pool, encoded);
  if (copy == nullptr) return;
  const std::size_t n = std::strlen(copy);
  const std::size_t capacity = n / 4 * 3 + 4;
  if (capacity > UINT_MAX) return;
  auto *decoded = static_cast<unsigned char *>(qz_pool_alloc(pool, static_cast<unsigned>(capacity)));
  if (decoded == nullptr) return;
  unsigned length = static_cast<unsigned>(3 * n / 4);
  if (kelu_base_64_decode(copy, decoded, &length) != 0 || length > INT_MAX) return;
  stub.ssl_cert = decoded;
  stub.ssl_cert_len = static_cast<int>(length);
}

}  // namespace

char *find_param(const nsapi_dispatch &host, const char *name, const pblock *pb) {
  return pb != nullptr ? host.pblock_findval(name, pb) : nullptr;
}

void remove_param(const nsapi_dispatch &host, const char *name, pblock *pb) {
  if (pb == nullptr) return;
  if (pb_param *removed = host.pblock_fr(name, pb, 1); removed != nullptr)
    host.param_free(removed);
}

bool replace_param(const nsapi_dispatch &host, const char *name, const char *value,
                   pblock *pb) {
  if (pb == nullptr) return false;
  remove_param(host, name, pb);
  host.pblock_nvinsert(name, value, pb);
  return true;
}

unsigned trace_address(const void *address) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address));
}

RequestTarget find_request_target(const nsapi_dispatch &host, const Request *rq) {
  const conf_global_vars_s *globals = host.conf_getglobals();
  return RequestTarget{find_param(host, "uri", rq->reqpb), find_param(host, "host", rq->headers),
                       globals != nullptr ? globals->Vport : 0};
}

void copy_host_name(const char *host_header, HostName &out) {
  std::string_view name = host_header != nullptr ? without_port(host_header)
                                                 : std::string_view(default_server_name);
  if (name.size() >= out.size()) name = name.substr(0, out.size() - 1);
  std::memcpy(out.data(), name.data(), name.size());
  out[name.size()] = '\0';
}

bool open_exit(const Session *sn, const Request *rq, ExitCall &call) {
  call.engine = ready_engine();
  call.host = host_table();
  if (call.engine == nullptr || call.host == nullptr || sn == nullptr || rq == nullptr)
    return false;
  call.logger = adapter_logger();
  call.target = find_request_target(*call.host, rq);
  copy_host_name(call.target.host_header, call.server);
  return true;
}

void fill_request_identity(const nsapi_dispatch &host, const RequestTarget &target,
                           kel_request_stub &stub, ns_request_context *context, Session *sn,
                           Request *rq, qz_pool *pool) {
  stub.version = 1;
  stub.context = context;
  stub.method = find_param(host, "method", rq->reqpb);
  stub.protocol = find_param(host, "protocol", rq->reqpb);
  stub.req_uri = target.uri;
  stub.query_string = find_param(host, "query", rq->reqpb);
  stub.remote_addr = find_param(host, "ip", sn->client);
  stub.remote_host = host.session_dns_lookup(sn, 0);
  stub.remote_user = find_param(host, "auth-user", rq->vars);
  stub.auth_type = find_param(host, "auth-type", rq->vars);

  if (target.host_header != nullptr) {
    const std::string_view name = without_port(target.host_header);
    auto *copy = static_cast<char *>(qz_pool_alloc(pool, static_cast<unsigned>(name.size() + 1)));
    if (copy != nullptr) {
      std::memcpy(copy, name.data(), name.size());
      copy[name.size()] = '\0';
    }
    stub.server_name = copy;
  } else {
    stub.server_name = const_cast<char *>(default_server_name);
  }
  stub.server_port = target.port;
}

int flatten_headers(kel_request_stub &stub, const pblock *headers, qz_pool *pool) {
  std::size_t count = 0;
  for_each_param(headers, [&](const pb_param &) {
    ++count;
    return true;
  });

  stub.header_count = 0;
  stub.header_names = nullptr;
  stub.header_values = nullptr;
  if (count == 0 || count > INT_MAX) return 0;
  char **names = alloc_text_array(pool, count);
  char **values = alloc_text_array(pool, count);
  if (names == nullptr || values == nullptr) return 0;

  std::size_t taken = 0;
  for_each_param(headers, [&](const pb_param &param) {
    names[taken] = param.name;
    values[taken] = param.value;
    ++taken;
    // Most names are told apart by their first character.
    if (param.name != nullptr && param.value != nullptr && (param.name[0] | 0x20) == 'c') {
      if (is_header(param.name, "content-length"))
        stub.content_length = content_length_of(param.value);
      else if (is_header(param.name, "content-type"))
        stub.content_type = param.value;
    }
    return taken < count;
  });
  stub.header_names = names;
  stub.header_values = values;
  stub.header_count = static_cast<int>(taken);
  return stub.header_count;
}

void fill_request_security(const nsapi_dispatch &host, kel_request_stub &stub, Session *sn,
                           Request *rq, qz_pool *pool, const char *path) {
  stub.cipher = cipher_text(host, sn->client);
  kel_log(adapter_logger(), KEL_LOG_TRACE, "%s cipher data: %s\n", path,
          stub.cipher != nullptr ? stub.cipher : "none");
  stub.ssl_cert = nullptr;
  stub.ssl_cert_len = 0;
  if (stub.cipher == nullptr) {
    stub.is_ssl = 0;
    stub.scheme = const_cast<char *>("http");
    return;
  }
  stub.is_ssl = 1;
  stub.scheme = const_cast<char *>("https");
  decode_certificate(host, stub, rq, pool);
}

}  // namespace ns_adapter
