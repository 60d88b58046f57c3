/*
 * Wraps the POSIX socket calls the server needs, IPv4 only. Listen creates the listening socket,
 * BoundPort and PeerAddress read addresses back, WaitReadable blocks until data, a stop signal or
 * a timeout, and WriteAll pushes a whole buffer out.
 */
#include "socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace nshost {

UniqueFd Listen(const std::string &address, int port, std::string *error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Only dotted IPv4 text is accepted; inet_pton returns 1 just on success.
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return {};
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    *error = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  // SO_REUSEADDR lets a restart rebind a port still in TIME_WAIT; a failure to set it is ignored.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
             std::strerror(errno);
    return {};
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) return -1;
  // After Listen with port 0 this reports the port the system chose.
  return ntohs(addr.sin_port);
}

std::string PeerAddress(int fd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  char text[INET_ADDRSTRLEN] = "";
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0 ||
      addr.sin_family != AF_INET ||
      ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

WaitResult WaitReadable(int fd, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  // Without a stop fd only the first entry is polled.
  const nfds_t count = stop_fd >= 0 ? 2 : 1;
  for (;;) {
    const int n = ::poll(fds, count, timeout_ms);
    // EINTR retries with the full timeout again, so one wait can exceed timeout_ms.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::kError;
    if (n == 0) return WaitResult::kTimeout;
    // Checked before fd, so a stop request wins when both are ready.
    if (count == 2 && fds[1].revents != 0) return WaitResult::kStopped;
    return WaitResult::kReady;  // readable, or hung up: the read tells
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN here means the socket's send timeout expired: a client that
    // stopped reading.
    if (n <= 0) return false;
    // A short write drops what was sent and loops: 10 bytes with 4 sent leave 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace nshost
