#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace hardening {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

RawClient::RawClient(int port, const char *source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (source != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t RawClient::Send(std::string_view bytes, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd_, POLLOUT, 0};
      const int left = MillisecondsLeft(deadline);
      if (left == 0 || ::poll(&out, 1, left) <= 0) break;
      continue;
    }
    break;  // the server closed or reset the connection
  }
  return sent;
}

void RawClient::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::string RawClient::ReadToEnd(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  std::string out;
  char buffer[16384];
  while (fd_ >= 0) {
    pollfd in{fd_, POLLIN, 0};
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || ::poll(&in, 1, left) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      closed_ = true;  // end of stream, or reset
      break;
    }
  }
  return out;
}

void RawClient::ShrinkReceiveBuffer() {
  const int size = 4096;
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int StatusOf(std::string_view response) {
  constexpr std::string_view kPrefix = "HTTP/1.";
  if (!response.starts_with(kPrefix) || response.size() < kPrefix.size() + 5) return 0;
  const char *first = response.data() + kPrefix.size() + 2;
  int status = 0;
  const auto [end, ec] = std::from_chars(first, first + 3, status);
  return ec == std::errc{} && end == first + 3 ? status : 0;
}

std::string_view BodyOf(std::string_view response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string_view{} : response.substr(end + 4);
}

}  // namespace hardening
