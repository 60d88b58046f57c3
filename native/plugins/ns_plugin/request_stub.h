// The one request-stub builder of both exits. A service stub and a protect
// stub share their common part (identity, host name, headers, cipher and
// certificate), built once for both; each kind adds its own fields and
// callbacks. Every callback reaches its request through context_of.
#ifndef NS_PLUGIN_REQUEST_STUB_H
#define NS_PLUGIN_REQUEST_STUB_H

#include "kel_records.h"
#include "ns_plugin_internal.h"
#include "nsapi.h"
#include "request_common.h"

namespace ns_adapter {

// The context of a stub of either kind, or null for a null stub: the one
// way the callbacks reach the host's records of their request.
template <typename Stub>
ns_request_context *context_of(const Stub *stub) {
  return stub != nullptr ? stub->common.context : nullptr;
}

// One exit's request for the engine: its pool and context on the request
// thread's stack and the stub built over them, traced with the stub dump.
// The pool closes when this goes out of scope, so nothing built here
// outlives the exit call.
template <typename Stub>
class RequestStub {
 public:
  RequestStub(const ExitCall &call, pblock *pb, Session *sn, Request *rq);
  RequestStub(const RequestStub &) = delete;
  RequestStub &operator=(const RequestStub &) = delete;

  Stub *get() { return &stub_; }
  const ns_request_context &context() const { return context_; }

 private:
  RequestPool pool_;
  ns_request_context context_;
  Stub stub_;
};

extern template class RequestStub<kel_service_stub>;
extern template class RequestStub<kel_protect_stub>;

}  // namespace ns_adapter

#endif  // NS_PLUGIN_REQUEST_STUB_H
