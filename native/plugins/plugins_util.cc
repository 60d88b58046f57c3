// Operations on the records exchanged with the engine: filling the init
// record, clearing the request stubs, and writing them to the log at Trace.
#include <cstdlib>
#include <cstring>

#include "kel_logger.h"
#include "plugins_util.h"

namespace {

// A record is many lines: write none when no logger takes Trace. A null
// record is reported in a line of its own.
bool should_dump(kel_logger *logger, const void *record, const char *null_line) {
  // The null-record check is only reached when Trace is on, so the null-record line is also
  // written only at Trace.
  if (log_level_should_log(logger, KEL_LOG_TRACE) == 0) return false;
  // "%s" keeps null_line from being read as a format string.
  if (record == nullptr) kel_log(logger, KEL_LOG_TRACE, "%s", null_line);
  return record != nullptr;
}

// The certificate is a byte buffer: print it as text up to its first zero
// byte, but never past its recorded length (it need not be terminated).
int printable_cert_length(const kel_request_stub &stub) {
  // A null buffer or a length of 0 or less gives 0, which prints an empty certificate.
  if (stub.ssl_cert == nullptr || stub.ssl_cert_len <= 0) return 0;
  // The search is bounded by ssl_cert_len, so no bytes past the recorded length are read.
  const void *zero = std::memchr(stub.ssl_cert, 0, static_cast<std::size_t>(stub.ssl_cert_len));
  // Example: {'C','E','R','T'} with length 4 has no zero and gives 4. {'A','B',0,'D'} finds the
  // zero at offset 2 and gives 2, which prints "AB".
  return zero == nullptr
             ? stub.ssl_cert_len
             : static_cast<int>(static_cast<const unsigned char *>(zero) - stub.ssl_cert);
}

void dump_headers(kel_logger *logger, const kel_request_stub &stub) {
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub headers: %d\n", stub.header_count);
  // The count line above is written even when an array is null; only the entries are skipped.
  if (stub.header_names == nullptr || stub.header_values == nullptr) return;
  // The arrays must each hold at least header_count entries.
  for (int i = 0; i < stub.header_count; ++i) {
    // A null name or value prints as "NULL".
    kel_log(logger, KEL_LOG_TRACE, "%s: %s\n", to_non_null_string(stub.header_names[i]),
            to_non_null_string(stub.header_values[i]));
  }
}

void dump_common(kel_logger *logger, const kel_request_stub &stub) {
  const auto text = to_non_null_string;
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.version: %d\n", stub.version);
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.scheme: %s\n", text(stub.scheme));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.method: %s\n", text(stub.method));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.protocol: %s\n", text(stub.protocol));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.req_uri: %s\n", text(stub.req_uri));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.content_length: %d\n", stub.content_length);
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.content_type: %s\n", text(stub.content_type));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.remote_addr: %s\n", text(stub.remote_addr));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.remote_host: %s\n", text(stub.remote_host));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.remote_user: %s\n", text(stub.remote_user));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.auth_type: %s\n", text(stub.auth_type));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.query_string: %s\n", text(stub.query_string));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.server_name: %s\n", text(stub.server_name));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.server_port: %d\n", stub.server_port);
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.is_ssl: %d\n", stub.is_ssl);
  // A null certificate prints "NULL". Otherwise %.*s limits the output to the computed length,
  // because the bytes need not be terminated.
  if (stub.ssl_cert == nullptr) {
    kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.ssl_cert: %s\n", text(nullptr));
  } else {
    // The cast is needed because ssl_cert holds unsigned bytes and %.*s expects char.
    kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.ssl_cert: %.*s\n", printable_cert_length(stub),
            reinterpret_cast<const char *>(stub.ssl_cert));
  }
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.ssl_cert_len: %d\n", stub.ssl_cert_len);
  dump_headers(logger, stub);
}

}  // namespace

extern "C" int create_kel_init_data(kel_init_data *init, int version, char *boot_props,
                                    int default_port, char *default_server_name,
                                    char *default_server_software, kel_logger *logger) {
  // Nothing is written for a null record. The result is 0 on success.
  if (init == nullptr) return 1;
  init->version = version;
  // These three fields always get the same values, whatever the arguments.
  init->reserved1 = -1;
  init->reserved2 = -1;
  init->flag1 = 1;
  // The text pointers are stored as given, so the caller must keep the texts alive as long as the
  // record.
  init->boot_props = boot_props;
  init->default_port = default_port;
  init->default_server_name = default_server_name;
  init->default_server_software = default_server_software;
  // Both tables start empty, with the record's version and no entries. The alias and MIME builders
  // fill them later.
  init->alias_data = kel_trans_data{version, 0, nullptr, 0};
  init->mime_data = kel_trans_data{version, 0, nullptr, 0};
  init->logger = logger;
  return 0;
}

extern "C" void null_init_kel_service_stub(kel_service_stub *stub) {
  // Every byte is zeroed, pointers included. A null stub is ignored.
  if (stub != nullptr) std::memset(stub, 0, sizeof *stub);
}

extern "C" void null_init_kel_protect_stub(kel_protect_stub *stub) {
  if (stub != nullptr) std::memset(stub, 0, sizeof *stub);
}

extern "C" const char *to_non_null_string(const char *text) {
  // The substitute is a string literal, so callers must not free or modify it.
  return text != nullptr ? text : "NULL";
}

extern "C" void dump_kel_init_data(kel_logger *logger, const kel_init_data *init) {
  // The two fields that follow version and precede the logger are covered by the five lines; the
  // tables and the logger are not dumped.
  if (!should_dump(logger, init, "dump_kel_init_data: p_init_data is NULL\n")) return;
  const auto text = to_non_null_string;
  kel_log(logger, KEL_LOG_TRACE, "kel_init_data.version: %i\n", init->version);
  kel_log(logger, KEL_LOG_TRACE, "se_init_data.boot_props: %s\n", text(init->boot_props));
  kel_log(logger, KEL_LOG_TRACE, "se_init_data.default_port: %i\n", init->default_port);
  kel_log(logger, KEL_LOG_TRACE, "se_init_data.default_server_name: %s\n",
          text(init->default_server_name));
  kel_log(logger, KEL_LOG_TRACE, "se_init_data.default_server_software: %s\n",
          text(init->default_server_software));
}

extern "C" void dump_kel_common_stub(kel_logger *logger, const kel_request_stub *stub) {
  if (!should_dump(logger, stub, "dump_kel_common_stub: p_stub is NULL\n")) return;
  dump_common(logger, *stub);
}

extern "C" void dump_kel_service_stub(kel_logger *logger, const kel_service_stub *stub) {
  if (!should_dump(logger, stub, "dump_kel_service_stub: p_stub is NULL\n")) return;
  // A service stub writes the common lines, then its three own lines.
  dump_common(logger, stub->common);
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.host_id: %d\n", stub->host_id);
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.cred_buf: %s\n",
          to_non_null_string(stub->cred_buf));
  kel_log(logger, KEL_LOG_TRACE, "kel_request_stub.cred_buf_len: %d\n", stub->cred_buf_len);
}

extern "C" void dump_kel_protect_stub(kel_logger *logger, const kel_protect_stub *stub) {
  if (!should_dump(logger, stub, "dump_kel_protect_stub: p_stub is NULL\n")) return;
  // A protect stub has nothing to write beyond its common part.
  dump_common(logger, stub->common);
}

// Pairs with FREE_ so that memory is allocated and freed within this library's heap.
extern "C" void *MALLOC_(size_t size) { return std::malloc(size); }

extern "C" void FREE_(void *p) {
  // A null pointer is ignored.
  if (p != nullptr) std::free(p);
}
