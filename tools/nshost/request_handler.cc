#include "request_handler.h"

#include <strings.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "host_request.h"
#include "socket_io.h"
#include "uri_path.h"

namespace nshost {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd takes more bytes or deadline passes; false at the deadline
// or on an error.
bool WaitWritable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd out{fd, POLLOUT, 0};
    const int ready = ::poll(&out, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

constexpr int kInputBufferSize = 16 * 1024;
// A body nobody read is skipped up to this size; beyond it the connection
// closes instead.
constexpr std::uint64_t kMaxSkippedBody = 1 << 20;

// What the response hooks know of the request on their thread.
struct Exchange {
  SYS_NETFD sd = nullptr;   // the client's connection as the plug-in sees it
  bool head_only = false;  // HEAD: the body is not sent
  bool close = false;      // the connection ends after this response
  bool body_later = false; // the connection's server sends a body left to it
  UniqueFd body_file;      // SendBodyLater: the body the server sends afterwards
  std::uint64_t body_size = 0;
};
thread_local Exchange *t_exchange = nullptr;

class ExchangeScope {
 public:
  explicit ExchangeScope(Exchange *exchange) { t_exchange = exchange; }
  ~ExchangeScope() { t_exchange = nullptr; }
  ExchangeScope(const ExchangeScope &) = delete;
  ExchangeScope &operator=(const ExchangeScope &) = delete;
};

// The host layer's own entries, called by the wrappers.
int (*g_start_response)(Session *, Request *) = nullptr;
nsapi_net_write_fn g_net_write = nullptr;

nsapi_dispatch_t &Host() { return (*__nsapi30_table); }

// The name of a parameter called name in any letter case, or null.
const char *FindName(const pblock *pb, const char *name) {
  for (int i = 0; i < pb->hsize; ++i) {
    for (const pb_entry *entry = pb->ht[i]; entry != nullptr && entry->param != nullptr;
         entry = entry->next) {
      if (strcasecmp(entry->param->name, name) == 0) return entry->param->name;
    }
  }
  return nullptr;
}

void Remove(pblock *pb, const char *name) {
  // Copy the name: freeing the pair frees the text it points to.
  for (const char *found; (found = FindName(pb, name)) != nullptr;) {
    const std::string copy(found);
    Host().f_param_free(Host().f_pblock_fr(copy.c_str(), pb, 1));
  }
}

int StartResponse(Session *sn, Request *rq) {
  Exchange *exchange = t_exchange;
  if (exchange != nullptr && rq->senthdrs == 0) {
    // Without a length the client learns where the body ends from the close.
    // Like a real server, the host knows the length only by its lower-case
    // name.
    if (Host().f_pblock_findval("content-length", rq->srvhdrs) == nullptr) exchange->close = true;
    if (exchange->close) {
      Remove(rq->srvhdrs, "connection");
      Host().f_pblock_nvinsert("connection", "close", rq->srvhdrs);
    }
  }
  const int result = g_start_response(sn, rq);
  // REQ_NOACTION: the head went out and no body follows.
  if (exchange != nullptr && result != REQ_PROCEED && result != REQ_NOACTION) exchange->close = true;
  return result;
}

int NetWrite(SYS_NETFD sd, const void *buf, int size) {
  Exchange *exchange = t_exchange;
  if (exchange != nullptr && sd == exchange->sd && exchange->head_only) return size;
  const int written = g_net_write(sd, buf, size);
  if (exchange != nullptr && written < 0) exchange->close = true;
  return written;
}

// The connection as the host layer reads it for one request: first the bytes
// already received after the head, then the socket. Counts what it hands
// out, so the server knows how much of the body was read.
class RequestInput final : public nsapi_host::Connection {
 public:
  // Writes of the response must be done by deadline, however the client
  // takes them.
  RequestInput(nshost::Connection &connection, Clock::time_point deadline)
      : connection_(connection), deadline_(deadline) {}

  long read(unsigned char *buf, std::size_t size, int timeout_seconds,
            std::string &error) override {
    std::string &pending = connection_.pending;
    if (!pending.empty()) {
      const std::size_t n = std::min(size, pending.size());
      std::memcpy(buf, pending.data(), n);
      pending.erase(0, n);
      delivered_ += n;
      return static_cast<long>(n);
    }
    if (timeout_seconds > 0 &&
        WaitReadable(connection_.fd.get(), -1, timeout_seconds * 1000) != WaitResult::kReady) {
      error = "timed out waiting for the client";
      return -1;
    }
    for (;;) {
      const ssize_t n = ::recv(connection_.fd.get(), buf, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        return -1;
      }
      delivered_ += static_cast<std::uint64_t>(n);
      return n;
    }
  }

  long write(const char *buf, std::size_t size, std::string &error) override {
    for (;;) {
      const ssize_t n = ::send(connection_.fd.get(), buf, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (WaitWritable(connection_.fd.get(), deadline_)) continue;
        error = "timed out sending the response";
        return -1;
      }
      if (n < 0) error = std::strerror(errno);
      return n;
    }
  }

  std::uint64_t delivered() const { return delivered_; }

 private:
  nshost::Connection &connection_;
  const Clock::time_point deadline_;
  std::uint64_t delivered_ = 0;
};

void SendErrorPage(Session *sn, Request *rq, int status) {
  const std::string title = std::to_string(status) + " " + std::string(ReasonPhrase(status));
  const std::string body = "<html><body><h1>" + title + "</h1></body></html>\n";
  Remove(rq->srvhdrs, "content-type");
  Remove(rq->srvhdrs, "content-length");
  Host().f_pblock_nvinsert("content-type", "text/html", rq->srvhdrs);
  Host().f_pblock_nvinsert("content-length", std::to_string(body.size()).c_str(), rq->srvhdrs);
  Host().f_http_status(sn, rq, status, nullptr);
  if (Host().f_http_start_response(sn, rq) == REQ_PROCEED) {
    Host().f_net_write(sn->csd, body.data(), static_cast<int>(body.size()));
  }
}

void RunDirectives(const Site &site, Session *sn, Request *rq) {
  int status = 500;  // when a phase aborts without saying why
  PhaseResult result = RunPhase(site.auth_trans, sn, rq);
  if (result != PhaseResult::kAborted) {
    result = RunPhase(site.name_trans, sn, rq);
    // No translation: there is no file behind the URI.
    if (result == PhaseResult::kDeclined) Remove(rq->vars, "ppath");
  }
  if (result != PhaseResult::kAborted) {
    result = RunPhase(site.service, sn, rq);
    if (result == PhaseResult::kDeclined) status = 404;
  }
  if (result == PhaseResult::kProceeded || rq->senthdrs != 0) return;
  SendErrorPage(sn, rq, rq->status_num >= 400 ? rq->status_num : status);
}

// Skips what is left of the body so the next request starts where it should;
// false when the connection must close instead, or when the rest has not
// come within the I/O timeout.
bool SkipBody(Connection &connection, std::uint64_t remaining, int io_timeout_ms) {
  if (remaining > kMaxSkippedBody) return false;
  const std::size_t buffered = std::min<std::size_t>(remaining, connection.pending.size());
  connection.pending.erase(0, buffered);
  remaining -= buffered;
  const auto deadline = Clock::now() + std::chrono::milliseconds(io_timeout_ms);
  char buffer[16 * 1024];
  while (remaining > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 ||
        WaitReadable(connection.fd.get(), -1, static_cast<int>(left)) != WaitResult::kReady)
      return false;
    const ssize_t n =
        ::recv(connection.fd.get(), buffer, std::min<std::uint64_t>(remaining, sizeof buffer), 0);
    if (n <= 0) return false;
    remaining -= static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

bool SendBodyLater(UniqueFd &file, std::uint64_t size) {
  Exchange *exchange = t_exchange;
  if (exchange == nullptr || !exchange->body_later || exchange->body_file) return false;
  if (!exchange->head_only) {
    exchange->body_file = std::move(file);
    exchange->body_size = size;
  }
  return true;
}

void InstallResponseHooks() {
  if (g_start_response != nullptr) return;
  g_start_response = __nsapi30_table->f_http_start_response;
  g_net_write = __nsapi30_table->f_net_write;
  __nsapi30_table->f_http_start_response = StartResponse;
  __nsapi30_table->f_net_write = NetWrite;
}

AfterRequest ServeRequest(const Site &site, int io_timeout_ms, Connection &connection,
                          const RequestHead &head) {
  // "OPTIONS *" asks about the server itself, not a resource: it is here,
  // and what each resource allows its own OPTIONS request tells.
  if (head.uri == "*") {
    const bool close = !head.keep_alive || head.protocol != "HTTP/1.1";
    const std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n") +
                               (close ? "Connection: close\r\n" : "") + "\r\n";
    if (!WriteAll(connection.fd.get(), answer) || close) return AfterRequest::kClose;
    return SkipBody(connection, head.content_length, io_timeout_ms) ? AfterRequest::kKeepAlive
                                                                    : AfterRequest::kClose;
  }
  const auto path = DecodeUriPath(head.uri);
  if (!path) {
    WriteAll(connection.fd.get(), ErrorResponse(400));
    return AfterRequest::kClose;
  }
  nsapi_host::RequestFields fields;
  fields.method = head.method;
  fields.uri = *path;
  fields.query = head.query;
  fields.protocol = head.protocol;
  fields.headers = head.headers;
  fields.vars = {{"ppath", *path}};

  // A client that waits for leave to send its body gets it at once.
  const std::string *expect = head.find("expect");
  if (expect != nullptr && strcasecmp(expect->c_str(), "100-continue") == 0 &&
      head.content_length > 0 && head.protocol == "HTTP/1.1" &&
      !WriteAll(connection.fd.get(), "HTTP/1.1 100 Continue\r\n\r\n")) {
    return AfterRequest::kClose;
  }

  Exchange exchange;
  exchange.head_only = head.method == "HEAD";
  exchange.body_later = connection.body_later;
  // HTTP/1.0 clients are not offered a persistent connection.
  exchange.close = !head.keep_alive || head.protocol != "HTTP/1.1";

  auto input = std::make_shared<RequestInput>(
      connection, Clock::now() + std::chrono::milliseconds(io_timeout_ms));
  std::string unread;  // received by the input buffer, not read by anyone
  {
    nsapi_host::ClientFields client;
    client.ip = connection.peer;
    nsapi_host::HostSession session(input, client, kInputBufferSize,
                                    std::max(1, io_timeout_ms / 1000));
    nsapi_host::HostRequest request(session, fields);
    exchange.sd = session.get()->csd;
    ExchangeScope scope(&exchange);
    RunDirectives(site, session.get(), request.get());
    unread = session.take_buffered();
  }
  if (exchange.body_file) {
    connection.body_file = std::move(exchange.body_file);
    connection.body_left = exchange.body_size;
  }
  if (exchange.close) return AfterRequest::kClose;
  const std::uint64_t read = input->delivered() - unread.size();
  // Whatever the functions read beyond the body belonged to the next request.
  if (read > head.content_length) return AfterRequest::kClose;
  connection.pending.insert(0, unread);
  return SkipBody(connection, head.content_length - read, io_timeout_ms) ? AfterRequest::kKeepAlive
                                                                        : AfterRequest::kClose;
}

}  // namespace nshost
