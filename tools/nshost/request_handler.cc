#include "request_handler.h"

#include <strings.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>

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

class RequestInput;

// What the response hooks know of the request on their thread.
struct Exchange {
  SYS_NETFD sd = nullptr;   // the client's connection as the plug-in sees it
  RequestInput *input = nullptr;  // the connection behind sd
  bool head_only = false;  // HEAD: the body is not sent
  bool close = false;      // the connection ends after this response
  bool body_later = false; // the connection's server sends a body left to it
  UniqueFd body_file;      // SendBodyLater: the body the server sends afterwards
  std::uint64_t body_size = 0;
  bool counting = false;   // the head went out: writes are the body
  std::optional<std::uint64_t> body_due;  // the length the head announced
  std::uint64_t body_sent = 0;            // written or left to the server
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

// The body length a response head announces, when the body follows it.
std::optional<std::uint64_t> AnnouncedLength(const Request *rq) {
  const int status = rq->status_num;
  if ((status >= 100 && status < 200) || status == 204 || status == 304) return std::nullopt;
  const char *value = Host().f_pblock_findval("content-length", rq->srvhdrs);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return length;
}

int HeldStartResponse(Exchange *exchange, Session *sn, Request *rq);

int StartResponse(Session *sn, Request *rq) {
  Exchange *exchange = t_exchange;
  if (rq == nullptr || rq->srvhdrs == nullptr) {
    // Refused by the host; what the client got is in doubt.
    if (exchange != nullptr) exchange->close = true;
    return g_start_response(sn, rq);
  }
  const bool first = rq->senthdrs == 0;
  if (exchange != nullptr && first) {
    // Without a length the client learns where the body ends from the close.
    // Like a real server, the host knows the length only by its lower-case
    // name.
    if (Host().f_pblock_findval("content-length", rq->srvhdrs) == nullptr) exchange->close = true;
    if (exchange->close) {
      Remove(rq->srvhdrs, "connection");
      Host().f_pblock_nvinsert("connection", "close", rq->srvhdrs);
    }
  }
  const int result = HeldStartResponse(exchange, sn, rq);
  if (exchange == nullptr) return result;
  // REQ_NOACTION: the head went out and no body follows.
  if (result != REQ_PROCEED && result != REQ_NOACTION) exchange->close = true;
  if (first && result == REQ_PROCEED && !exchange->head_only) {
    exchange->counting = true;
    exchange->body_due = AnnouncedLength(rq);
  }
  return result;
}

int NetWrite(SYS_NETFD sd, const void *buf, int size) {
  Exchange *exchange = t_exchange;
  if (exchange == nullptr || sd != exchange->sd) return g_net_write(sd, buf, size);
  if (exchange->head_only) return size;
  const int written = g_net_write(sd, buf, size);
  if (written < 0) exchange->close = true;
  if (written > 0 && exchange->counting) exchange->body_sent += static_cast<std::uint64_t>(written);
  return written;
}

// The connection as the host layer uses it for one request. Reads give
// first the bytes already received after the head, then the socket's, all
// under a deadline for the whole body; they are counted, so the server knows
// how much of the body was read. Writes that the socket does not take at
// once are kept in connection.output up to a bound, for the server to send
// after the request; beyond it they wait for the client, under a deadline
// for the whole response.
//
// The response head is kept in connection.output too (Hold), so that it goes
// out in one send with the first piece of the body that follows it. Bytes
// kept go out before any read waits for the client, and when the request
// ends (Flush); a head is thus never held while the request waits for the
// client.
class RequestInput final : public nsapi_host::Connection {
 public:
  RequestInput(nshost::Connection &connection, const ServerOptions &options,
               std::uint64_t body_size)
      : connection_(connection),
        options_(options),
        body_deadline_(BodyDeadline(options, Clock::now(), body_size)),
        output_bound_(connection.body_later
                          ? static_cast<std::size_t>(std::max(0, options.output_buffer_bytes))
                          : 0) {}

  long read(unsigned char *buf, std::size_t size, int timeout_seconds,
            std::string &error) override {
    // The client may wait for the head before it sends more.
    if (!connection_.output.empty()) SendKept();
    std::string &pending = connection_.pending;
    if (!pending.empty()) {
      const std::size_t n = std::min(size, pending.size());
      std::memcpy(buf, pending.data(), n);
      pending.erase(0, n);
      delivered_ += n;
      return static_cast<long>(n);
    }
    auto deadline = body_deadline_;
    if (timeout_seconds > 0) {
      deadline = std::min(deadline, Clock::now() + std::chrono::seconds(timeout_seconds));
    }
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || WaitReadable(connection_.fd.get(), -1,
                                    static_cast<int>(std::min<long long>(left, 1 << 30))) !=
                           WaitResult::kReady) {
        error = "timed out waiting for the client";
        return -1;
      }
      const ssize_t n = ::recv(connection_.fd.get(), buf, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) {
        error = std::strerror(errno);
        return -1;
      }
      delivered_ += static_cast<std::uint64_t>(n);
      return n;
    }
  }

  long write(const char *buf, std::size_t size, std::string &error) override {
    std::string &output = connection_.output;
    if (holding_) {
      output.append(buf, size);
      return static_cast<long>(size);
    }
    if (!writing_) {
      writing_ = true;
      first_write_ = Clock::now();
    }
    for (;;) {
      // Bytes kept before go first, in the same send; sending them also
      // tells whether the client is still there.
      const std::size_t before = output.size();
      const ssize_t n = before != 0 ? SendAfter(output, buf, size) : Send(buf, size);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        error = std::strerror(errno);
        output.clear();  // the client is gone
        return -1;
      }
      if (n >= 0 && (before == 0 || static_cast<std::size_t>(n) > before)) {
        output.clear();
        const auto sent = static_cast<std::size_t>(n) - before;
        accepted_ += sent;
        return static_cast<long>(sent);
      }
      if (n > 0) {
        output.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      // The client takes nothing now: keep what the bound allows, or wait.
      if (output.size() < output_bound_) {
        const std::size_t kept = std::min(size, output_bound_ - output.size());
        output.append(buf, kept);
        accepted_ += kept;
        return static_cast<long>(kept);
      }
      if (!WaitWritable(connection_.fd.get(),
                        BodyDeadline(options_, first_write_, accepted_ + size))) {
        error = "timed out sending the response";
        // The response is cut: nothing more goes, and the close resets the
        // connection so the client learns of it at once.
        output.clear();
        const linger reset{1, 0};
        ::setsockopt(connection_.fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return -1;
      }
    }
  }

  std::uint64_t delivered() const { return delivered_; }

  // While holding, writes are kept for the next one (the response head).
  void Hold(bool holding) { holding_ = holding; }

  // Sends what was kept, as far as the socket takes it now. Where the
  // server sends kept bytes after the request, the rest stays for it;
  // elsewhere it waits for the client under the response deadline. False
  // when the client is gone or took nothing in time.
  bool Flush() {
    SendKept();
    std::string &output = connection_.output;
    if (output.empty() || connection_.body_later) return true;
    const auto deadline = BodyDeadline(options_, Clock::now(), output.size());
    while (!output.empty()) {
      if (!WaitWritable(connection_.fd.get(), deadline)) return false;
      const ssize_t n = Send(output.data(), output.size());
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (n > 0) output.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  ssize_t Send(const char *data, std::size_t size) {
    for (;;) {
      const ssize_t n = ::send(connection_.fd.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // Sends first, then data, in one call; the count of both.
  ssize_t SendAfter(const std::string &first, const char *data, std::size_t size) {
    iovec parts[2] = {{const_cast<char *>(first.data()), first.size()},
                      {const_cast<char *>(data), size}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    for (;;) {
      const ssize_t n = ::sendmsg(connection_.fd.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // Sends what the socket takes now of the bytes kept; what it does not
  // take stays kept.
  void SendKept() {
    std::string &output = connection_.output;
    while (!output.empty()) {
      const ssize_t n = Send(output.data(), output.size());
      if (n <= 0) return;
      output.erase(0, static_cast<std::size_t>(n));
    }
  }

  nshost::Connection &connection_;
  const ServerOptions &options_;
  const Clock::time_point body_deadline_;
  const std::size_t output_bound_;
  std::uint64_t delivered_ = 0;
  bool holding_ = false;
  bool writing_ = false;
  Clock::time_point first_write_{};
  std::uint64_t accepted_ = 0;  // response bytes sent or kept
};

// The host's start of the response, its head kept for the body's first
// write.
int HeldStartResponse(Exchange *exchange, Session *sn, Request *rq) {
  if (exchange == nullptr || exchange->input == nullptr || sn == nullptr ||
      sn->csd != exchange->sd) {
    return g_start_response(sn, rq);
  }
  exchange->input->Hold(true);
  const int result = g_start_response(sn, rq);
  exchange->input->Hold(false);
  return result;
}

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
    if (exchange->counting) exchange->body_sent += size;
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

AfterRequest ServeRequest(const Site &site, const ServerOptions &options,
                          Connection &connection, const RequestHead &head) {
  const int io_timeout_ms = options.io_timeout_ms;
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

  // A client that waits for leave to send its body gets it at once (unless
  // the server received the body already).
  if (ExpectsContinue(head) && connection.pending.size() < head.content_length &&
      !WriteAll(connection.fd.get(), "HTTP/1.1 100 Continue\r\n\r\n")) {
    return AfterRequest::kClose;
  }

  Exchange exchange;
  exchange.head_only = head.method == "HEAD";
  exchange.body_later = connection.body_later;
  // HTTP/1.0 clients are not offered a persistent connection.
  exchange.close = !head.keep_alive || head.protocol != "HTTP/1.1";

  auto input = std::make_shared<RequestInput>(connection, options, head.content_length);
  std::string unread;  // received by the input buffer, not read by anyone
  {
    nsapi_host::ClientFields client;
    client.ip = connection.peer;
    nsapi_host::HostSession session(input, client, kInputBufferSize,
                                    std::max(1, io_timeout_ms / 1000));
    nsapi_host::HostRequest request(session, fields);
    exchange.sd = session.get()->csd;
    exchange.input = input.get();
    ExchangeScope scope(&exchange);
    RunDirectives(site, session.get(), request.get());
    unread = session.take_buffered();
  }
  // A head without a body write after it, or one the client did not take.
  if (!input->Flush()) return AfterRequest::kClose;
  if (exchange.body_file) {
    connection.body_file = std::move(exchange.body_file);
    connection.body_left = exchange.body_size;
  }
  // A body shorter or longer than its head announced (an engine that lost
  // its backend part way): the close tells the client where it ends.
  if (exchange.body_due && *exchange.body_due != exchange.body_sent) return AfterRequest::kClose;
  if (exchange.close) return AfterRequest::kClose;
  const std::uint64_t read = input->delivered() - unread.size();
  // Whatever the functions read beyond the body belonged to the next request.
  if (read > head.content_length) return AfterRequest::kClose;
  connection.pending.insert(0, unread);
  return SkipBody(connection, head.content_length - read, io_timeout_ms) ? AfterRequest::kKeepAlive
                                                                        : AfterRequest::kClose;
}

}  // namespace nshost
