// The in-process harness: everything a test (or the runnable host) needs to
// act as the web server around the plug-in.
//
//   ConfigScope config({.port = 8080, .server_hostname = "www.example.com",
//                       .objset = ObjectSet::with_default_object(
//                           {{Phase::kNameTrans, {{"from", "/img"}, {"dir", "/srv/img"}}},
//                            {Phase::kNameTrans, {{"root", "/srv/docs"}}}})});
//   LogCapture log;                                  // the server's error log
//   auto ex = Exchange::parse("POST /app?x=1 HTTP/1.1\r\nHost: a:81\r\n"
//                             "Content-Length: 3\r\n\r\nabc");
//   auto pb = make_pblock({{"fn", "service_exit"}}); // the directive's block
//   service_exit(pb.get(), ex->sn(), ex->rq());      // the plug-in at work
//   read_input(ex->sn(), 3);                         // "abc", as the plug-in reads
//   Response r = ex->response();                     // r.status, r.header(), r.body
//   log.records();                                   // {degree, tag, text}
//   Faults faults; faults.fail_net_write();          // host faults, undone at scope end
//   run_restart_hooks();                             // the server stops
//
// Exchange puts a MemoryConnection, a HostSession and a HostRequest
// together; the runnable host uses those pieces itself with a
// SocketConnection. Faults: host_faults.h.
#ifndef NSAPI_HARNESS_H
#define NSAPI_HARNESS_H

#include <memory>
#include <string>
#include <string_view>

#include "host_api.h"
#include "host_config.h"
#include "host_connection.h"
#include "host_faults.h"
#include "host_http.h"
#include "host_lifecycle.h"
#include "host_log.h"
#include "host_objset.h"
#include "host_pblock.h"
#include "host_request.h"
#include "nsapi.h"

namespace nsapi_host {

// Reads the client's input the way a careful plug-in does (netbuf_getc): bytes
// still in the session's buffer first, then netbuf_next through the table
// (so input faults apply), until max bytes, the end of the input (IO_EOF
// with an empty buffer) or IO_ERROR.
NSHOST_API std::string read_input(Session *sn, std::size_t max);

// One request from one client over an in-memory connection. Not movable: its
// request is current on the thread that made it.
class NSHOST_API Exchange {
 public:
  // A request from its fields; body is the input that follows the head.
  explicit Exchange(const RequestFields &request, const ClientFields &client = {},
                    std::string_view body = {}, int buffer_size = kDefaultInputBufferSize);
  ~Exchange();
  Exchange(const Exchange &) = delete;
  Exchange &operator=(const Exchange &) = delete;

  // A request from the raw text a client sends: the head is read through the
  // session's input buffer and parsed; what follows it stays there as the
  // body. Null with *error on a malformed or incomplete head.
  static std::unique_ptr<Exchange> parse(std::string_view raw, const ClientFields &client = {},
                                         int buffer_size = kDefaultInputBufferSize,
                                         std::string *error = nullptr);

  Session *sn();
  Request *rq();
  HostSession &session();
  HostRequest &request();
  MemoryConnection &connection();

  // More input from the client, as one piece.
  void feed(std::string_view bytes);
  // Everything written to the client so far, and the same parsed.
  std::string written() const;
  Response response() const;

 private:
  struct RawText {};
  // For parse(): the session exists before the request's fields are known.
  Exchange(RawText, const ClientFields &client, std::string_view raw, int buffer_size);

  std::shared_ptr<MemoryConnection> connection_;
  std::unique_ptr<HostSession> session_;
  std::unique_ptr<HostRequest> request_;
};

}  // namespace nsapi_host

#endif  // NSAPI_HARNESS_H
