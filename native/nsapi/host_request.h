// Sessions and requests as the host hands them to the plug-in.
//
// A HostSession is one client connection: the Session record with its
// "client" block, its descriptor and its input buffer. A HostRequest is one
// request on it: the Request record with its blocks, its response state and
// its memory (system_calloc), all released when the HostRequest ends. The
// runnable host makes a HostSession for each accepted socket and a
// HostRequest for each request read from it; tests do the same over a
// MemoryConnection (or use Exchange, nsapi_harness.h).
//
// Threads: a session and its requests belong to one thread at a time.
// system_calloc puts its blocks into the request that is current on the
// calling thread: a HostRequest is current on the thread that made it, from
// construction to destruction (end it on that thread; when several live
// there, the latest made is current); a RequestBinding makes a request
// current on another thread for the binding's lifetime.
#ifndef NSAPI_HOST_REQUEST_H
#define NSAPI_HOST_REQUEST_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host_api.h"
#include "host_connection.h"
#include "host_pblock.h"
#include "nsapi.h"

namespace nsapi_host {

struct SessionState;
struct RequestState;
class RequestMemory;

// What the host knows of the client, for sn->client. Absent fields stay out
// of the block.
struct ClientFields {
  std::string ip = "127.0.0.1";
  std::optional<std::string> dns{};  // known host name (session_dns_lookup)
  std::optional<std::string> cipher{};
  std::optional<std::string> cipher_complete{};
  std::optional<std::string> secret_keysize{};
  ParamList extra{};  // any further pairs, in order
};

inline constexpr int kDefaultInputBufferSize = 8192;

class NSHOST_API HostSession {
 public:
  // Registers connection under its descriptor until the session ends.
  // buffer_size (at least 1) bounds each refill of the input buffer;
  // read_timeout_seconds (<= 0: none) bounds each wait for input.
  HostSession(std::shared_ptr<Connection> connection, const ClientFields &client,
              int buffer_size = kDefaultInputBufferSize, int read_timeout_seconds = 0);
  ~HostSession();
  HostSession(const HostSession &) = delete;
  HostSession &operator=(const HostSession &) = delete;

  Session *get();
  Connection &connection();

  // Reads a request head through the input buffer, up to and including the
  // empty line that ends it ("\r\n\r\n" or "\n\n"); bytes after it stay
  // buffered for the plug-in. nullopt at the end of the input before a
  // complete head, or when the head would exceed max_bytes; *error (when
  // given) says which ("" for a clean end before any byte).
  std::optional<std::string> read_head(std::size_t max_bytes, std::string *error = nullptr);

  // Input read from the client and not consumed yet (what the input buffer
  // holds, then whatever was put back), taken out of the session: e.g. a
  // pipelined request after the body, for the next session on the socket.
  std::string take_buffered();
  // Puts bytes in front of the input: the next reads see them first (e.g.
  // what the runnable host read past a head before the session existed).
  void unread(std::string_view bytes);

 private:
  std::unique_ptr<SessionState> state_;
};

// A request's fields, for rq->reqpb, rq->headers, rq->vars and rq->srvhdrs.
struct RequestFields {
  std::string method = "GET";
  std::string uri = "/";
  std::optional<std::string> query{};
  std::string protocol = "HTTP/1.0";
  ParamList headers{};  // names are lower-cased as they go in
  ParamList vars{};     // e.g. "auth-cert"
  // The response headers the host sets before the plug-in runs.
  ParamList srvhdrs = {{"content-type", "text/plain"}};
};

class NSHOST_API HostRequest {
 public:
  // Fills reqpb ("method", "uri", "protocol", "query" when given,
  // "clf-request"), headers, vars and srvhdrs; current on this thread.
  HostRequest(HostSession &session, const RequestFields &fields);
  ~HostRequest();
  HostRequest(const HostRequest &) = delete;
  HostRequest &operator=(const HostRequest &) = delete;

  Request *get();
  HostSession &session();
  // The status line and headers went out (protocol_start_response).
  bool response_started() const;
  // system_calloc blocks of this request not released yet.
  std::size_t live_allocations() const;

 private:
  friend class RequestBinding;
  std::unique_ptr<RequestState> state_;
};

// Makes a request current on the calling thread for its lifetime (the one
// current before comes back afterwards).
class NSHOST_API RequestBinding {
 public:
  explicit RequestBinding(HostRequest &request);
  ~RequestBinding();
  RequestBinding(const RequestBinding &) = delete;
  RequestBinding &operator=(const RequestBinding &) = delete;

 private:
  RequestMemory *memory_;
};

}  // namespace nsapi_host

#endif  // NSAPI_HOST_REQUEST_H
