// What stands behind Session::host_private and Request::host_private.
#ifndef NSAPI_HOST_REQUEST_INTERNAL_H
#define NSAPI_HOST_REQUEST_INTERNAL_H

#include <memory>
#include <string>

#include "host_memory.h"
#include "host_request.h"

namespace nsapi_host {

struct SessionState {
  std::shared_ptr<Connection> connection;
  PblockPtr client;
  std::unique_ptr<unsigned char[]> buffer;
  netbuf inbuf{};
  Session session{};
};

struct RequestState {
  HostSession *session = nullptr;
  PblockPtr vars;
  PblockPtr reqpb;
  PblockPtr headers;
  PblockPtr srvhdrs;
  std::string reason;  // rq->status_reason points here
  bool response_started = false;
  RequestMemory memory;
  RequestMemory *previous_current = nullptr;
  Request request{};
};

// The host's own state of a record, or null for a record it did not make.
inline SessionState *state_of(Session *sn) {
  return sn != nullptr ? static_cast<SessionState *>(sn->host_private) : nullptr;
}
inline RequestState *state_of(Request *rq) {
  return rq != nullptr ? static_cast<RequestState *>(rq->host_private) : nullptr;
}

}  // namespace nsapi_host

#endif  // NSAPI_HOST_REQUEST_INTERNAL_H
