// The benchmarks' servlet engine, a shared library exporting "kel_init" like
// a real engine. It claims every URI; a URI under "/secure/" is protected and
// authenticated by storing the security variables. Every service sends the
// response of bench_response.h. It keeps no state per request and allocates
// nothing, so what a benchmark counts around a request is the plug-in's and
// the host's work alone.
#include <string_view>

#include "bench_response.h"
#include "kel_records.h"

namespace {

namespace response = nsbench::response;

// The callback takes non-const arrays; it only reads them.
char *header_names[response::kHeaderCount];
char *header_values[response::kHeaderCount];

int is_request_protected(kel_conn_data *, int *is_protected, kel_protect_query *query) {
  *is_protected =
      query->uri != nullptr && std::string_view(query->uri).starts_with(response::kProtectedPrefix);
  return 0;
}

int protect(kel_conn_data *, kel_protect_stub *stub) {
  return stub->set_securityvars_cb(stub, response::kUser, response::kAuthType,
                                   response::kCredential, 0);
}

int is_servlet_uri(kel_conn_data *, int *is_servlet, const char *, const char *, int) {
  *is_servlet = 1;
  return 0;
}

int service(kel_conn_data *, kel_service_stub *stub) {
  if (stub->prepare_for_write_cb(stub, response::kStatus, response::kReason, header_names,
                                 header_values, response::kHeaderCount) != 0)
    return 1;
  unsigned written = 0;
  return stub->write_cb(stub, response::kBody.data(), response::kBodySize, &written);
}

int destroy(kel_conn_data **engine) {
  *engine = nullptr;
  return 0;
}

kel_conn_data engine_object = {nullptr, nullptr, is_request_protected, protect,
                               is_servlet_uri, service, nullptr, destroy};

}  // namespace

extern "C" __attribute__((visibility("default"))) int kel_init(kel_conn_data **engine_out,
                                                               kel_init_data *, int) {
  for (std::size_t i = 0; i < response::kHeaderCount; ++i) {
    header_names[i] = const_cast<char *>(response::kHeaderNames[i]);
    header_values[i] = const_cast<char *>(response::kHeaderValues[i]);
  }
  *engine_out = &engine_object;
  return 0;
}
