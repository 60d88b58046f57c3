// One request through the host layer: a Session and a Request for it, the
// default object's AuthTrans, NameTrans and Service directives, an error page
// when none answered, then what the connection may do next.
#ifndef NSHOST_REQUEST_HANDLER_H
#define NSHOST_REQUEST_HANDLER_H

#include <cstdint>

#include "http_head.h"
#include "server.h"
#include "site.h"

namespace nshost {

// Wraps protocol_start_response and net_write in the host's dispatch table
// so that every response is delimited (a response without Content-Length
// closes its connection) and a HEAD request gets no body. Call once at
// start-up, before any Init function runs.
void InstallResponseHooks();

// For a function serving a request on this thread (send-file): the rest of
// the response is size bytes of file from its current offset, which the
// server sends once the request's functions have returned, as the client
// takes them, without holding a worker. False, file untouched, when no
// request of ServeRequest runs on this thread; the caller then sends it.
bool SendBodyLater(UniqueFd &file, std::uint64_t size);

// Serves one request with the server's timeouts, body rate and output
// bound; the site must stay unchanged while requests run.
AfterRequest ServeRequest(const Site &site, const ServerOptions &options,
                          Connection &connection, const RequestHead &head);

}  // namespace nshost

#endif  // NSHOST_REQUEST_HANDLER_H
