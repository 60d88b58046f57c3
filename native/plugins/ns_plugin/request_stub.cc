#include "request_stub.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "adapter_state.h"
#include "host_dispatch.h"
#include "kel_logger.h"
#include "ns_plugin.h"
#include "open_se_util.h"
#include "plugins_util.h"
#include "strings_internal.h"

namespace ns_adapter {
namespace {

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

char **alloc_text_array(qz_pool *pool, std::size_t count) {
  const std::size_t bytes = count * sizeof(char *);
  if (bytes > UINT_MAX) return nullptr;
  return static_cast<char **>(qz_pool_alloc(pool, static_cast<unsigned>(bytes)));
}

// "cipher-complete" as it is, else "cipher" with "_" and "secret-keysize"
// when the key size is known, in zero-filled memory of the host's request.
char *cipher_text(const nsapi_dispatch_t &host, const pblock *client) {
  // A plain connection has no cipher parameter: one look at the block
  // instead of two lookups.
  constexpr std::string_view kCipher = "cipher";
  if (!any_param(client, [&](const pb_param &param) {
        return param.name != nullptr && std::strncmp(param.name, kCipher.data(), kCipher.size()) == 0;
      }))
    return nullptr;
  if (char *complete = find_param(host, "cipher-complete", client); complete != nullptr)
    return complete;
  const char *cipher = find_param(host, "cipher", client);
  if (cipher == nullptr) return nullptr;
  const char *keysize = find_param(host, "secret-keysize", client);
  const std::size_t size =
      std::strlen(cipher) + (keysize != nullptr ? std::strlen(keysize) : 0) + 2;
  if (size > INT_MAX) return nullptr;
  auto *text = static_cast<char *>(host.f_system_calloc(static_cast<int>(size)));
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
void decode_certificate(const nsapi_dispatch_t &host, kel_request_stub &stub, Request *rq,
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

// version, context, method, protocol, req_uri, query_string, remote_addr,
// remote_host, remote_user, auth_type, server_name, server_port.
void fill_identity(const nsapi_dispatch_t &host, const RequestTarget &target,
                   kel_request_stub &stub, ns_request_context *context, Session *sn, Request *rq,
                   const pblock *vars, qz_pool *pool) {
  stub.version = 1;
  stub.context = context;
  stub.method = find_param(host, "method", rq->reqpb);
  stub.protocol = find_param(host, "protocol", rq->reqpb);
  stub.req_uri = target.uri;
  stub.query_string = find_param(host, "query", rq->reqpb);
  stub.remote_addr = find_param(host, "ip", sn->client);
  stub.remote_host = host.f_session_dns_lookup(sn, 0);
  stub.remote_user = find_param(host, "auth-user", vars);
  stub.auth_type = find_param(host, "auth-type", vars);

  if (target.host_header != nullptr) {
    const std::string_view name = host_without_port(target.host_header);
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

// header_names, header_values, header_count, content_type, content_length
// from the request-header block; returns the number of headers taken.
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

// cipher, is_ssl, scheme, ssl_cert, ssl_cert_len; logs "<kind> cipher data"
// unless kind is null (not tracing).
void fill_security(const nsapi_dispatch_t &host, kel_request_stub &stub, Session *sn, Request *rq,
                   qz_pool *pool, const char *kind) {
  stub.cipher = cipher_text(host, sn->client);
  if (kind != nullptr)
    kel_log(adapter_logger(), KEL_LOG_TRACE, "%s cipher data: %s\n", kind,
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

// What each kind of stub adds to the common part.
void finish_stub(const nsapi_dispatch_t &host, kel_service_stub &stub, const pblock *vars) {
  stub.host_id = 0;
  stub.cred_buf = find_param(host, "PRIVATE_CREDENTIAL", vars);
  stub.cred_buf_len = stub.cred_buf != nullptr ? static_cast<int>(std::strlen(stub.cred_buf)) : 0;
  stub.get_document_root_cb = ns_get_document_root;
  stub.read_cb = ns_read_cb;
  stub.alias_trans_cb = ns_alias_translation_cb;
  stub.mime_trans_cb = ns_mime_translation_cb;
  stub.write_cb = ns_write_cb;
  stub.prepare_for_write_cb = ns_prepare_for_write_cb;
  stub.send_error_cb = ns_send_error_cb;
  stub.malloc_cb = ns_malloc_cb;
}

void finish_stub(const nsapi_dispatch_t &, kel_protect_stub &stub, const pblock *) {
  stub.alias_trans_cb = ns_protect_aliastrans_cb;
  stub.mime_trans_cb = ns_protect_mimetrans_cb;
  stub.reject_cb = ns_protect_reject_cb;
  stub.add_header_cb = ns_protect_add_header_cb;
  stub.set_securityvars_cb = ns_protect_set_securityvars_cb;
  stub.malloc_cb = ns_protect_malloc_cb;
}

// The name of a kind in trace lines, and whether building it traces the
// request's parameter blocks.
struct StubKind {
  const char *name;
  bool traces_blocks;
};
constexpr StubKind kind_of(const kel_service_stub *) { return {"service", true}; }
constexpr StubKind kind_of(const kel_protect_stub *) { return {"protect", false}; }

template <typename Stub>
int build(Stub *stub, pblock *pb, Session *sn, Request *rq, ns_request_context *context,
          qz_pool *pool, const RequestTarget *known) {
  constexpr StubKind kind = kind_of(static_cast<Stub *>(nullptr));
  kel_logger *logger = adapter_logger();
  // Trace is off for most requests: one test instead of a call per line.
  const bool tracing = log_level_should_log(logger, KEL_LOG_TRACE) != 0;
  if (tracing)
    kel_log(logger, KEL_LOG_TRACE, "--> ns_init_kel_%s %08X req %08X\n", kind.name,
            trace_address(stub), trace_address(rq));
  nsapi_dispatch_t *host = host_table();
  if (stub == nullptr || sn == nullptr || rq == nullptr || host == nullptr) return 1;
  if (kind.traces_blocks && tracing) printpblocks(pb, sn, rq);

  kel_request_stub &common = stub->common;
  const RequestTarget target = known != nullptr ? *known : find_request_target(*host, rq);
  // The request's variables are empty unless the request was authorised:
  // one look instead of a lookup per name.
  const pblock *vars = has_params(rq->vars) ? rq->vars : nullptr;
  fill_identity(*host, target, common, context, sn, rq, vars, pool);
  common.content_length = 0;
  common.content_type = nullptr;
  flatten_headers(common, rq->headers, pool);
  fill_security(*host, common, sn, rq, pool, tracing ? kind.name : nullptr);
  finish_stub(*host, *stub, vars);
  if (tracing) kel_log(logger, KEL_LOG_TRACE, "<-- ns_init_kel_%s\n", kind.name);
  return 1;
}

void null_init(kel_service_stub *stub) { null_init_kel_service_stub(stub); }
void null_init(kel_protect_stub *stub) { null_init_kel_protect_stub(stub); }
void dump(kel_logger *logger, const kel_service_stub *stub) { dump_kel_service_stub(logger, stub); }
void dump(kel_logger *logger, const kel_protect_stub *stub) { dump_kel_protect_stub(logger, stub); }

}  // namespace

template <typename Stub>
RequestStub<Stub>::RequestStub(const ExitCall &call, pblock *pb, Session *sn, Request *rq)
    : context_{0, 0, 0, sn, rq, pb, pool_.get()} {
  null_init(&stub_);
  build(&stub_, pb, sn, rq, &context_, pool_.get(), &call.target);
  dump(call.logger, &stub_);
}

template class RequestStub<kel_service_stub>;
template class RequestStub<kel_protect_stub>;

}  // namespace ns_adapter

extern "C" int ns_init_kel_service_stub(kel_service_stub *stub, pblock *pb, Session *sn,
                                        Request *rq, ns_request_context *context,
                                        qz_pool *pool) {
  return ns_adapter::build(stub, pb, sn, rq, context, pool, nullptr);
}

extern "C" int ns_init_kel_protect_stub(kel_protect_stub *stub, pblock *pb, Session *sn,
                                        Request *rq, ns_request_context *context,
                                        qz_pool *pool) {
  return ns_adapter::build(stub, pb, sn, rq, context, pool, nullptr);
}

extern "C" int ns_parse_headers(kel_service_stub *stub, pblock *headers, qz_pool *pool) {
  return stub != nullptr ? ns_adapter::flatten_headers(stub->common, headers, pool) : 0;
}

extern "C" int ns_parse_protect_headers(kel_protect_stub *stub, pblock *headers,
                                        qz_pool *pool) {
  return stub != nullptr ? ns_adapter::flatten_headers(stub->common, headers, pool) : 0;
}
