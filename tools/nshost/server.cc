#include "server.h"

#include <fcntl.h>
#include <strings.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "socket_io.h"

namespace nshost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEpollWaitMs = 500;  // idle connections are swept this often
constexpr std::size_t kReadChunk = 16 * 1024;

struct StatusText {
  int status;
  std::string_view reason;
};
constexpr std::array kReasons = {
    StatusText{200, "OK"},
    StatusText{400, "Bad Request"},
    StatusText{401, "Unauthorized"},
    StatusText{403, "Forbidden"},
    StatusText{404, "Not Found"},
    StatusText{405, "Method Not Allowed"},
    StatusText{408, "Request Timeout"},
    StatusText{411, "Length Required"},
    StatusText{413, "Content Too Large"},
    StatusText{414, "URI Too Long"},
    StatusText{431, "Request Header Fields Too Large"},
    StatusText{500, "Internal Server Error"},
    StatusText{501, "Not Implemented"},
    StatusText{503, "Service Unavailable"},
    StatusText{505, "HTTP Version Not Supported"},
};

constexpr std::size_t kSendfileChunk = 1 << 20;

// Switches the socket between blocking (workers) and not (the poller's
// sending).
void SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

enum class BodySent { kAll, kPart, kFailed };

// Sends what the non-blocking socket takes of the rest of the response: the
// bytes kept in output, then the body left to the server.
BodySent SendRest(Connection &connection) {
  std::string &output = connection.output;
  while (!output.empty()) {
    const ssize_t n = ::send(connection.fd.get(), output.data(), output.size(),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return BodySent::kPart;
    if (n <= 0) return BodySent::kFailed;  // the client went away
    output.erase(0, static_cast<std::size_t>(n));
  }
  while (connection.body_file && connection.body_left > 0) {
    const std::size_t chunk = std::min<std::uint64_t>(connection.body_left, kSendfileChunk);
    const ssize_t n = ::sendfile(connection.fd.get(), connection.body_file.get(), nullptr, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return BodySent::kPart;
    if (n <= 0) return BodySent::kFailed;  // the client went away, or the file shrank
    connection.body_left -= static_cast<std::uint64_t>(n);
  }
  connection.body_file.reset();
  connection.body_left = 0;
  return BodySent::kAll;
}

// Sends a short answer without waiting: one the socket cannot take at once
// is not worth a wait for a client that is being let go.
void SendNow(int fd, std::string_view data) {
  [[maybe_unused]] const ssize_t n =
      ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

void SetTimeouts(int fd, int timeout_ms) {
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

std::string_view ReasonPhrase(int status) {
  for (const auto &[code, reason] : kReasons) {
    if (code == status) return reason;
  }
  return "Unknown";
}

bool ExpectsContinue(const RequestHead &head) {
  const std::string *expect = head.find("expect");
  return expect != nullptr && strcasecmp(expect->c_str(), "100-continue") == 0 &&
         head.content_length > 0 && head.protocol == "HTTP/1.1";
}

Clock::time_point BodyDeadline(const ServerOptions &options, Clock::time_point start,
                               std::uint64_t size) {
  const auto rate = static_cast<std::uint64_t>(std::max(1, options.body_bytes_per_second));
  return start + std::chrono::milliseconds(options.io_timeout_ms) +
         std::chrono::milliseconds(size * 1000 / rate);
}

std::string ErrorResponse(int status) {
  const std::string title = std::to_string(status) + " " + std::string(ReasonPhrase(status));
  const std::string body = "<html><body><h1>" + title + "</h1></body></html>\n";
  return "HTTP/1.1 " + title + "\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The open connections, in all and per client address, against their
// bounds. Shared with the places it hands out, which may outlive a stopping
// server's maps by a moment.
class Server::Counts : public std::enable_shared_from_this<Counts> {
 public:
  Counts(int max_total, int max_per_address, std::function<void(const std::string &)> report)
      : max_total_(max_total), max_per_address_(max_per_address), report_(std::move(report)) {}

  // A place for a connection from peer, or null when a bound is reached
  // (then reported, at most once a second).
  std::unique_ptr<ConnectionPlace> Take(const std::string &peer) {
    std::string refusal;
    {
      std::lock_guard lock(mutex_);
      int &from_peer = per_address_[peer];
      if (total_ < max_total_ && from_peer < max_per_address_) {
        ++total_;
        ++from_peer;
        return std::make_unique<Place>(shared_from_this(), peer);
      }
      if (from_peer == 0) per_address_.erase(peer);
      ++refused_;
      const auto now = Clock::now();
      if (now - last_report_ < std::chrono::seconds(1)) return nullptr;
      last_report_ = now;
      refusal = "refused a connection from " + peer + ": " +
                (total_ >= max_total_
                     ? std::to_string(total_) + " connections are open, the most allowed"
                     : std::to_string(max_per_address_) +
                           " connections from that address are open, the most allowed");
      if (refused_ > 1) refusal += " (" + std::to_string(refused_ - 1) + " more refused before)";
      refused_ = 0;
    }
    if (report_) report_(refusal);
    return nullptr;
  }

 private:
  class Place : public ConnectionPlace {
   public:
    Place(std::shared_ptr<Counts> counts, std::string peer)
        : counts_(std::move(counts)), peer_(std::move(peer)) {}
    ~Place() override { counts_->Give(peer_); }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

   private:
    std::shared_ptr<Counts> counts_;
    std::string peer_;
  };

  void Give(const std::string &peer) {
    std::lock_guard lock(mutex_);
    --total_;
    if (const auto it = per_address_.find(peer); it != per_address_.end() && --it->second <= 0)
      per_address_.erase(it);
  }

  const int max_total_;
  const int max_per_address_;
  const std::function<void(const std::string &)> report_;
  std::mutex mutex_;
  int total_ = 0;
  std::unordered_map<std::string, int> per_address_;
  int refused_ = 0;  // since the last report
  Clock::time_point last_report_{};
};

Server::Server(UniqueFd listener, ServerOptions options, RequestHandler handler)
    : listener_(std::move(listener)),
      options_(std::move(options)),
      handler_(std::move(handler)),
      counts_(std::make_shared<Counts>(options_.max_connections, options_.max_per_address,
                                       options_.report)) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string *error) {
  epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  stop_event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll_ || !stop_event_) {
    *error = std::string("epoll/eventfd: ") + std::strerror(errno);
    return false;
  }
  epoll_event listen_event{};
  listen_event.events = EPOLLIN;
  listen_event.data.ptr = &listener_;
  epoll_event stop_event{};
  stop_event.events = EPOLLIN;
  stop_event.data.ptr = &stop_event_;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &listen_event) != 0 ||
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_event_.get(), &stop_event) != 0) {
    *error = std::string("epoll_ctl: ") + std::strerror(errno);
    return false;
  }
  poller_ = std::thread([this] { PollLoop(); });
  for (int i = 0; i < options_.threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  return true;
}

void Server::Stop() {
  if (!stopping_.exchange(true) && stop_event_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_event_.get(), &one, sizeof one);
  }
  work_ready_.notify_all();
  if (poller_.joinable()) poller_.join();
  for (auto &worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  std::lock_guard lock(mutex_);
  watched_.clear();
  ready_.clear();
}

void Server::PollLoop() {
  std::array<epoll_event, 64> events;
  while (!stopping_.load()) {
    const int n = ::epoll_wait(epoll_.get(), events.data(), events.size(), kEpollWaitMs);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      void *tag = events[i].data.ptr;
      if (tag == &stop_event_) continue;
      if (tag == &listener_) {
        AcceptAll();
        continue;
      }
      Watched watched;
      {
        std::lock_guard lock(mutex_);
        const auto found = watched_.find(static_cast<Connection *>(tag));
        if (found == watched_.end()) continue;
        watched = std::move(found->second);
        watched_.erase(found);
      }
      if (watched.writing) {
        WriteReady(std::move(watched));
      } else {
        ReadReady(std::move(watched));
      }
    }
    CloseExpired();
  }
  listener_.reset();
}

void Server::AcceptAll() {
  for (;;) {
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // Out of descriptors or memory: the listener stays readable, so pause
      // instead of spinning until connections close.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return;  // EAGAIN: none left; other errors are retried on the next event
    }
    auto connection = std::make_unique<Connection>();
    connection->body_later = true;
    connection->peer = PeerAddress(fd.get());
    connection->place = counts_->Take(connection->peer);
    if (!connection->place) {
      SendNow(fd.get(), ErrorResponse(503));
      continue;
    }
    SetTimeouts(fd.get(), options_.io_timeout_ms);
    connection->fd = std::move(fd);
    // The first head is due within the head timeout of connecting.
    Arm({std::move(connection),
         Clock::now() + std::chrono::milliseconds(options_.head_timeout_ms), true, 0},
        EPOLL_CTL_ADD);
  }
}

void Server::ReadReady(Watched watched) {
  Connection &connection = *watched.connection;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0 && watched.head) {
      // The client ended its side part way through the body: the request
      // runs with what came, its reads find the end.
      Queue(std::move(watched.connection), std::move(*watched.head));
      return;
    }
    if (n <= 0) return;  // closed by the client before a whole head, or an error
    if (!watched.head_started) {
      // Idle until now: from here the whole head has the head timeout.
      watched.head_started = true;
      watched.deadline = Clock::now() + std::chrono::milliseconds(options_.head_timeout_ms);
    }
    connection.pending.append(buffer, static_cast<std::size_t>(n));
    if (watched.head) {
      if (connection.pending.size() < watched.head->content_length) continue;
      Queue(std::move(watched.connection), std::move(*watched.head));
      return;
    }
    RequestHead head;
    const HeadResult result = ParseRequestHead(connection.pending, &head, watched.scanned,
                                               options_.max_header_fields);
    if (result.status == HeadStatus::kBad) {
      SendNow(connection.fd.get(), ErrorResponse(result.http_status));
      return;
    }
    if (result.status == HeadStatus::kComplete) {
      connection.pending.erase(0, result.head_length);
      if (!BodyHere(watched, head)) return;
      continue;
    }
    watched.scanned = connection.pending.size();
  }
  Arm(std::move(watched), EPOLL_CTL_MOD);
}

bool Server::BodyHere(Watched &watched, RequestHead &head) {
  Connection &connection = *watched.connection;
  if (head.content_length <= connection.pending.size() ||
      head.content_length > static_cast<std::uint64_t>(std::max(0, options_.prefetched_body_bytes))) {
    Queue(std::move(watched.connection), std::move(head));
    return false;
  }
  // A small body comes to the poller first, under a deadline for the whole
  // of it; a client waiting for leave to send it gets that now.
  if (ExpectsContinue(head)) SendNow(connection.fd.get(), kContinue);
  watched.deadline = BodyDeadline(options_, Clock::now(), head.content_length);
  watched.head = std::make_unique<RequestHead>(std::move(head));
  return true;
}

void Server::Queue(std::unique_ptr<Connection> connection, RequestHead head) {
  std::lock_guard lock(mutex_);
  ready_.push_back({std::move(connection), std::move(head)});
  work_ready_.notify_one();
}

void Server::WriteReady(Watched watched) {
  switch (SendRest(*watched.connection)) {
    case BodySent::kAll:
      SetBlocking(watched.connection->fd.get(), true);
      if (!watched.close_after) Continue(std::move(watched.connection));
      return;
    case BodySent::kPart:
      Arm(std::move(watched), EPOLL_CTL_MOD);
      return;
    case BodySent::kFailed:
      return;
  }
}

bool Server::Arm(Watched watched, int op) {
  Connection *key = watched.connection.get();
  epoll_event event{};
  event.events = watched.writing ? EPOLLOUT | EPOLLONESHOT : EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.ptr = key;
  std::lock_guard lock(mutex_);
  watched_[key] = std::move(watched);
  // Armed only once it is findable, so the poller never misses it.
  if (::epoll_ctl(epoll_.get(), op, key->fd.get(), &event) == 0) return true;
  watched_.erase(key);
  return false;
}

void Server::CloseExpired() {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  std::erase_if(watched_, [&](const auto &entry) {
    const Watched &watched = entry.second;
    if (watched.deadline > now) return false;
    // A response not taken in time is cut: a reset, so what the system still
    // holds for the client goes at once and the client learns of the end
    // instead of waiting behind bytes it does not take.
    if (watched.writing) {
      const linger reset{1, 0};
      ::setsockopt(watched.connection->fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return true;
    }
    // Part of a head came, or a head and not all of its body, in time.
    if (watched.head || (watched.head_started && !watched.connection->pending.empty()))
      SendNow(watched.connection->fd.get(), ErrorResponse(408));
    return true;
  });
}

void Server::Watch(std::unique_ptr<Connection> connection) {
  if (stopping_.load()) return;
  // Requests pipelined behind the last one may have begun to arrive.
  const bool started = !connection->pending.empty();
  const int timeout_ms = started ? options_.head_timeout_ms : options_.idle_timeout_ms;
  Arm({std::move(connection), Clock::now() + std::chrono::milliseconds(timeout_ms), started, 0},
      EPOLL_CTL_MOD);
}

void Server::WorkerLoop() {
  for (;;) {
    Ready ready;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_.load() || !ready_.empty(); });
      if (stopping_.load()) return;
      ready = std::move(ready_.front());
      ready_.pop_front();
    }
    Serve(std::move(ready));
  }
}

void Server::Serve(Ready ready) {
  std::unique_ptr<Connection> connection = std::move(ready.connection);
  const AfterRequest after = handler_(*connection, ready.head);
  if (stopping_.load()) return;
  if (!connection->output.empty() || (connection->body_file && connection->body_left > 0)) {
    // What the socket takes now goes at once; the rest from the poller,
    // which waits for the client to take it, while the worker goes on.
    SetBlocking(connection->fd.get(), false);
    const BodySent sent = SendRest(*connection);
    if (sent == BodySent::kFailed) return;
    if (sent == BodySent::kAll) {
      SetBlocking(connection->fd.get(), true);
      if (after == AfterRequest::kKeepAlive) Continue(std::move(connection));
      return;
    }
    Watched watched;
    watched.deadline = BodyDeadline(options_, Clock::now(),
                                    connection->output.size() + connection->body_left);
    watched.writing = true;
    watched.close_after = after == AfterRequest::kClose;
    watched.connection = std::move(connection);
    Arm(std::move(watched), EPOLL_CTL_MOD);
    return;
  }
  connection->body_file.reset();
  if (after == AfterRequest::kClose) return;
  Continue(std::move(connection));
}

void Server::Continue(std::unique_ptr<Connection> connection) {
  if (stopping_.load()) return;
  // A request received whole behind the last one (pipelined) goes to a
  // worker at once, or first to the poller for the rest of its small body;
  // a head still arriving waits in the poller.
  RequestHead head;
  const HeadResult result = connection->pending.empty()
                                ? HeadResult{}
                                : ParseRequestHead(connection->pending, &head, 0,
                                                   options_.max_header_fields);
  if (result.status == HeadStatus::kIncomplete) {
    Watch(std::move(connection));
    return;
  }
  if (result.status == HeadStatus::kBad) {
    WriteAll(connection->fd.get(), ErrorResponse(result.http_status));
    return;
  }
  connection->pending.erase(0, result.head_length);
  Watched watched;
  watched.connection = std::move(connection);
  watched.head_started = true;
  if (BodyHere(watched, head)) Arm(std::move(watched), EPOLL_CTL_MOD);
}

}  // namespace nshost
