/*
 * Implements deadline-bounded socket calls. Connect tries each resolved address with a
 * non-blocking connect and waits for it with poll. WriteAll, ReadExact and PacketReader call send
 * and recv with MSG_DONTWAIT, and on EAGAIN they block in Wait, which keeps the deadline across
 * EINTR. A PacketReader made for waiting instead blocks in recv under the SO_RCVTIMEO that
 * SetReadWait sets. A refusal, an end of stream, a reset or a broken pipe gives kClosed; an
 * expired wait gives kTimeout; anything else gives kError.
 */
#include "socket_io.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "codec.h"

namespace ajp {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for events until the deadline (none: forever).
Io Wait(int fd, short events, int timeout_ms) {
  // A negative timeout skips the deadline, and poll waits with -1. Otherwise each pass polls only
  // for the time left: with 50 ms and an EINTR after 30 ms, the next poll gets about 20 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) return Io::kTimeout;
      wait = static_cast<int>(left);
    }
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, wait);
    // Any event counts as ready, including an error or a hang-up; the caller's next send or recv
    // then reports it.
    if (ready > 0) return Io::kOk;
    if (ready == 0) return Io::kTimeout;
    if (errno != EINTR) return Io::kError;
  }
}

int TryAddress(const addrinfo *address, int timeout_ms, Io *why) {
  const int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address->ai_protocol);
  if (fd < 0) {
    *why = Io::kError;
    return -1;
  }
  if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
    // A non-blocking connect normally fails with EINPROGRESS. Any other error is immediate, and a
    // refusal maps to kClosed.
    if (errno != EINPROGRESS) {
      *why = errno == ECONNREFUSED ? Io::kClosed : Io::kError;
      close(fd);
      return -1;
    }
    const Io waited = Wait(fd, POLLOUT, timeout_ms);
    // Writability only shows that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (waited != Io::kOk || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
      *why = waited == Io::kTimeout ? Io::kTimeout
                                    : (error == ECONNREFUSED ? Io::kClosed : Io::kError);
      close(fd);
      return -1;
    }
  }
  const int one = 1;
  // Turns off Nagle's delay so that small packets such as a CPING go out at once. A failure here
  // is not checked.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *why = Io::kOk;
  return fd;
}

}  // namespace

int Connect(const std::string &host, int port, int timeout_ms, Io *why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  *why = Io::kError;
  // *why is already kError, so a name that does not resolve reports kError.
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Stops at the first address that connects. Each attempt gets the full timeout_ms, and if all
  // fail, *why holds the reason from the last one.
  for (const addrinfo *address = found; address != nullptr && fd < 0;
       address = address->ai_next) {
    fd = TryAddress(address, timeout_ms, why);
  }
  freeaddrinfo(found);
  return fd;
}

bool SetReadWait(int fd, int timeout_ms) {
  timeval wait{};
  // Zero and negative timeouts both leave the timeval at zero, which SO_RCVTIMEO takes as no
  // limit. 1500 ms becomes 1 s and 500000 µs.
  if (timeout_ms > 0) {
    wait.tv_sec = timeout_ms / 1000;
    wait.tv_usec = (timeout_ms % 1000) * 1000;
  }
  const int flags = fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK lets a recv without flags block. Sends and ReadExact still pass
  // MSG_DONTWAIT, so they keep their poll deadlines.
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

Io WriteAll(int fd, const std::uint8_t *data, std::size_t size, int timeout_ms) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // timeout_ms bounds each wait for room in the send buffer, not the whole write.
      const Io waited = Wait(fd, POLLOUT, timeout_ms);
      if (waited != Io::kOk) return waited;
      continue;
    }
    return errno == EPIPE || errno == ECONNRESET ? Io::kClosed : Io::kError;
  }
  return Io::kOk;
}

namespace {

// Receives what has arrived (at least one byte, at most size), waiting for
// it within timeout_ms, or within the socket's own read timeout when it
// `waits`; *got is the count on kOk.
Io ReceiveSome(int fd, std::uint8_t *data, std::size_t size, int timeout_ms, std::size_t *got,
               bool waits = false) {
  for (;;) {
    // A waiting reader blocks in the kernel, so EAGAIN there means SO_RCVTIMEO expired, and
    // timeout_ms is not used.
    const ssize_t n = recv(fd, data, size, waits ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return Io::kOk;
    }
    if (n == 0) return Io::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (waits) return Io::kTimeout;
      const Io waited = Wait(fd, POLLIN, timeout_ms);
      if (waited != Io::kOk) return waited;
      continue;
    }
    return errno == ECONNRESET ? Io::kClosed : Io::kError;
  }
}

}  // namespace

Io ReadExact(int fd, std::uint8_t *data, std::size_t size, int timeout_ms) {
  while (size > 0) {
    std::size_t got = 0;
    const Io io = ReceiveSome(fd, data, size, timeout_ms, &got);
    if (io != Io::kOk) return io;
    data += got;
    size -= got;
  }
  return Io::kOk;
}

Io PacketReader::Fill(int fd, std::size_t need, int timeout_ms) {
  if (size_ - begin_ < need) {
    // Compacts only when the space after begin_ cannot hold need. For example, with 32 bytes of
    // storage, begin_ 20, end_ 24 and need 16, the 4 unread bytes move to the front.
    std::memmove(storage_, storage_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < need) {
    std::size_t got = 0;
    // Takes everything that has arrived, up to the free space, so bytes of later packets may come
    // in with this one.
    const Io io = ReceiveSome(fd, storage_ + end_, size_ - end_, timeout_ms, &got, waits_);
    if (io != Io::kOk) return io;
    end_ += got;
  }
  return Io::kOk;
}

Io PacketReader::Next(int fd, std::size_t packet_size, int timeout_ms,
                      const std::uint8_t **payload, std::size_t *length) {
  Io io = Fill(fd, kPacketHeader, timeout_ms);
  if (io != Io::kOk) return io;
  const int size = ReplyPayloadLength(storage_ + begin_, packet_size);
  // A packet must fit in half the storage, so after compaction Fill always has room for all of it.
  if (size < 0 || kPacketHeader + static_cast<std::size_t>(size) > size_ / 2) {
    return Io::kError;
  }
  io = Fill(fd, kPacketHeader + static_cast<std::size_t>(size), timeout_ms);
  if (io != Io::kOk) return io;
  *payload = storage_ + begin_ + kPacketHeader;
  *length = static_cast<std::size_t>(size);
  // The payload points into storage; the next call may compact and overwrite it.
  begin_ += kPacketHeader + static_cast<std::size_t>(size);
  return Io::kOk;
}

bool PacketReader::HasPacket() const {
  if (end_ - begin_ < kPacketHeader) return false;
  // Reads the big-endian payload length from bytes 2 and 3 of the header, without checking the
  // signature.
  const std::size_t length = (std::size_t{storage_[begin_ + 2]} << 8) | storage_[begin_ + 3];
  return end_ - begin_ >= kPacketHeader + length;
}

bool IsAlive(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // With a zero timeout, only the state at this moment counts, and a poll error also counts as not
  // alive.
  const int ready = poll(&entry, 1, 0);
  // An idle AJP connection has nothing to say: readable means closed or
  // out of step.
  return ready == 0;
}

Io Cping(int fd, int timeout_ms) {
  const auto cping = CpingPacket();
  Io io = WriteAll(fd, cping.data(), cping.size(), timeout_ms);
  if (io != Io::kOk) return io;
  std::uint8_t reply[kPacketHeader + 1];
  // The reply must be exactly the signature, a length of 1 and kCpong. Anything else leaves the
  // stream out of step and gives kError.
  io = ReadExact(fd, reply, sizeof reply, timeout_ms);
  if (io != Io::kOk) return io;
  const std::uint8_t expected[] = {'A', 'B', 0x00, 0x01, kCpong};
  for (std::size_t i = 0; i < sizeof reply; ++i) {
    if (reply[i] != expected[i]) return Io::kError;
  }
  return Io::kOk;
}

void CloseSocket(int fd) {
  // Negative descriptors are ignored, so the -1 from a failed Connect can be passed.
  if (fd >= 0) close(fd);
}

}  // namespace ajp
