#include "server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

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

std::string ErrorResponse(int status) {
  const std::string title = std::to_string(status) + " " + std::string(ReasonPhrase(status));
  const std::string body = "<html><body><h1>" + title + "</h1></body></html>\n";
  return "HTTP/1.1 " + title + "\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

Server::Server(UniqueFd listener, ServerOptions options, RequestHandler handler)
    : listener_(std::move(listener)), options_(options), handler_(std::move(handler)) {}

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
  idle_.clear();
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
      std::lock_guard lock(mutex_);
      const auto found = idle_.find(static_cast<Connection *>(tag));
      if (found == idle_.end()) continue;
      ready_.push_back(std::move(found->second.connection));
      idle_.erase(found);
      work_ready_.notify_one();
    }
    CloseExpiredIdle();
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
    SetTimeouts(fd.get(), options_.io_timeout_ms);
    auto connection = std::make_unique<Connection>();
    connection->peer = PeerAddress(fd.get());
    connection->fd = std::move(fd);
    Connection *key = connection.get();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = key;
    std::lock_guard lock(mutex_);
    idle_[key] = {std::move(connection), Clock::now() +
                                             std::chrono::milliseconds(options_.head_timeout_ms)};
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, key->fd.get(), &event) != 0) idle_.erase(key);
  }
}

void Server::CloseExpiredIdle() {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  std::erase_if(idle_, [&](const auto &entry) { return entry.second.deadline <= now; });
}

void Server::ReturnToIdle(std::unique_ptr<Connection> connection) {
  if (stopping_.load()) return;
  Connection *key = connection.get();
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.ptr = key;
  std::lock_guard lock(mutex_);
  idle_[key] = {std::move(connection),
                Clock::now() + std::chrono::milliseconds(options_.idle_timeout_ms)};
  // Re-armed only once it is findable, so the poller never misses it.
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, key->fd.get(), &event) != 0) idle_.erase(key);
}

void Server::WorkerLoop() {
  for (;;) {
    std::unique_ptr<Connection> connection;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_.load() || !ready_.empty(); });
      if (stopping_.load()) return;
      connection = std::move(ready_.front());
      ready_.pop_front();
    }
    Serve(std::move(connection));
  }
}

void Server::Serve(std::unique_ptr<Connection> connection) {
  // Requests already received (pipelined) are served before the connection
  // goes back to the poller.
  do {
    RequestHead head;
    if (!ReadHead(*connection, &head)) return;
    if (handler_(*connection, head) == AfterRequest::kClose) return;
  } while (!connection->pending.empty() && !stopping_.load());
  ReturnToIdle(std::move(connection));
}

bool Server::ReadHead(Connection &connection, RequestHead *head) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(options_.head_timeout_ms);
  std::size_t scanned = 0;
  char buffer[kReadChunk];
  for (;;) {
    const HeadResult result = ParseRequestHead(connection.pending, head, scanned);
    if (result.status == HeadStatus::kComplete) {
      connection.pending.erase(0, result.head_length);
      return true;
    }
    if (result.status == HeadStatus::kBad) {
      WriteAll(connection.fd.get(), ErrorResponse(result.http_status));
      return false;
    }
    scanned = connection.pending.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const WaitResult wait = left.count() > 0 ? WaitReadable(connection.fd.get(), stop_event_.get(),
                                                            static_cast<int>(left.count()))
                                             : WaitResult::kTimeout;
    if (wait == WaitResult::kTimeout && !connection.pending.empty()) {
      WriteAll(connection.fd.get(), ErrorResponse(408));
    }
    if (wait != WaitResult::kReady) return false;
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // closed by the client, or an error
    connection.pending.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace nshost
