// Connections by descriptor, and the table's connection entries: netbuf_next,
// net_write and system_errmsg.
#include "host_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "host_internal.h"

namespace nsapi_host {
namespace {

// Maps each handle the plug-in sees to the connection behind it. The shared_mutex lets many
// request threads run find_connection together, while register and unregister take it alone.
struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<SYS_NETFD, std::shared_ptr<Connection>> connections;
};

// A function-local static, so the registry is built on first use whatever order other statics
// start in.
Registry &registry() {
  static Registry instance;
  return instance;
}

// The text behind system_errmsg. It is thread_local, so an error set on one thread never shows on
// another: a fresh thread reads "".
thread_local std::string t_last_error;

std::string errno_text(int error) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

Connection::~Connection() = default;

// The object's own address is the handle, so no two live connections share one. The const_cast
// only drops the const that this has inside a const method.
SYS_NETFD Connection::descriptor() const { return const_cast<Connection *>(this); }

MemoryConnection::MemoryConnection() = default;

// Copies from the front piece only, never across pieces: a 6-byte piece read with size 4 gives 4
// bytes, then 2. An empty deque gives 0, the end of the input. The timeout and the error are
// unused because memory input never waits or fails.
long MemoryConnection::read(unsigned char *buf, std::size_t size, int, std::string &) {
  std::lock_guard lock(mutex_);
  if (input_.empty() || size == 0) return 0;
  const std::string &piece = input_.front();
  // offset_ is always below piece.size() here, because a piece is popped as soon as it is used up.
  const std::size_t n = std::min(size, piece.size() - offset_);
  std::memcpy(buf, piece.data() + offset_, n);
  offset_ += n;
  // Pops the finished piece and resets offset_, so the next read starts at the next piece.
  if (offset_ == piece.size()) {
    input_.pop_front();
    offset_ = 0;
  }
  return static_cast<long>(n);
}

// Takes every byte; it never writes short and never fails.
long MemoryConnection::write(const char *buf, std::size_t size, std::string &) {
  std::lock_guard lock(mutex_);
  output_.append(buf, size);
  return static_cast<long>(size);
}

void MemoryConnection::feed(std::string_view piece) {
  // Dropping an empty piece keeps read from meeting one and returning 0 early, which would look
  // like the end of the input.
  if (piece.empty()) return;
  std::lock_guard lock(mutex_);
  input_.emplace_back(piece);
}

std::size_t MemoryConnection::unread() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto &piece : input_) total += piece.size();
  // offset_ counts only the bytes taken from the front piece, so it is subtracted once: with
  // pieces "abc" and "de" and offset_ 1, the result is 5 - 1 = 4.
  return total - offset_;
}

std::string MemoryConnection::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

void MemoryConnection::clear_output() {
  std::lock_guard lock(mutex_);
  output_.clear();
}

SocketConnection::SocketConnection(int fd, bool close_when_done)
    : fd_(fd), close_when_done_(close_when_done) {}

// The fd_ >= 0 check skips closing a descriptor that was never valid.
SocketConnection::~SocketConnection() {
  if (close_when_done_ && fd_ >= 0) ::close(fd_);
}

long SocketConnection::read(unsigned char *buf, std::size_t size, int timeout_seconds,
                            std::string &error) {
  // With a positive timeout, poll waits first so that recv cannot block past it; 1 second becomes
  // 1000 ms.
  if (timeout_seconds > 0) {
    pollfd pfd{fd_, POLLIN, 0};
    int ready;
    // After an EINTR the poll restarts with the full timeout.
    do {
      ready = ::poll(&pfd, 1, timeout_seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    // 0 ready means the time ran out with nothing to read.
    if (ready == 0) {
      error = "read timed out";
      return -1;
    }
    if (ready < 0) {
      error = errno_text(errno);
      return -1;
    }
  }
  ssize_t n;
  do {
    // recv gives 0 once the peer has shut its writing side; netbuf_next reports that as IO_EOF.
    n = ::recv(fd_, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) error = errno_text(errno);
  return n;
}

long SocketConnection::write(const char *buf, std::size_t size, std::string &error) {
  ssize_t n;
  do {
    // With MSG_NOSIGNAL a closed peer makes send fail with EPIPE instead of raising SIGPIPE.
    n = ::send(fd_, buf, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) error = errno_text(errno);
  return n;
}

void set_last_error(std::string_view text) { t_last_error.assign(text); }

void register_connection(const std::shared_ptr<Connection> &connection) {
  auto &r = registry();
  std::unique_lock lock(r.mutex);
  // A later registration of the same handle replaces the earlier one.
  r.connections[connection->descriptor()] = connection;
}

void unregister_connection(const Connection &connection) {
  auto &r = registry();
  std::unique_lock lock(r.mutex);
  const auto it = r.connections.find(connection.descriptor());
  // Erases only while the entry still points at this very object, so a newer registration under
  // the same handle stays in place.
  if (it != r.connections.end() && it->second.get() == &connection) r.connections.erase(it);
}

// Returns a shared_ptr copy, so the connection lives through the caller's I/O even if it is
// unregistered meanwhile. An unknown handle gives null.
std::shared_ptr<Connection> find_connection(SYS_NETFD sd) {
  auto &r = registry();
  std::shared_lock lock(r.mutex);
  const auto it = r.connections.find(sd);
  return it != r.connections.end() ? it->second : nullptr;
}

// Loops because write may be short. It returns the bytes written, or IO_ERROR if nothing went out
// for a non-empty buffer.
int write_all(Connection &connection, const char *buf, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    std::string error;
    const long n = connection.write(buf + written, size - written, error);
    // A result of 0 also stops the loop; otherwise it would spin forever on a connection that
    // takes nothing.
    if (n <= 0) {
      set_last_error(n < 0 ? error : "the connection takes no more data");
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // A connection that broke part way reports what went out; the next write
  // reports the error.
  return written > 0 || size == 0 ? static_cast<int>(written) : IO_ERROR;
}

// A host-side reader: it returns the next byte (0..255), or -1 at the end or on an error.
int next_input_byte(netbuf *buf, nsapi_netbuf_next_fn next) {
  if (buf->pos < buf->cursize) return buf->inbuf[buf->pos++];
  // Everything buffered was read: after an empty refill cursize stays 0.
  buf->pos = buf->cursize = 0;
  const int byte = next(buf, 1);
  // IO_EOF means the end only if no refill happened (cursize still 0). If cursize is set, it is a
  // data byte of that value.
  if (byte == IO_ERROR || (byte == IO_EOF && buf->cursize == 0)) return -1;
  return byte;
}

namespace impl {

// Serves from the buffer while pos < cursize. Otherwise it refills up to maxsize bytes from the
// connection and returns the first. advance decides whether pos moves past the returned byte.
int netbuf_next(netbuf *buf, int advance) {
  if (buf == nullptr || buf->inbuf == nullptr || buf->maxsize <= 0) {
    set_last_error(errno_text(EINVAL));
    return IO_ERROR;
  }
  if (buf->pos < buf->cursize) {
    const int byte = buf->inbuf[buf->pos];
    // With advance 0 this only peeks, and the next call returns the same byte.
    if (advance != 0) ++buf->pos;
    return byte;
  }
  const auto connection = find_connection(buf->sd);
  if (connection == nullptr) {
    set_last_error(errno_text(EBADF));
    return IO_ERROR;
  }
  std::string error;
  // rdtimeout is given in seconds; 0 or less means no limit.
  const long n = connection->read(buf->inbuf, static_cast<std::size_t>(buf->maxsize),
                                  buf->rdtimeout, error);
  // At the end of the input and on an error pos and cursize stay as they
  // were: a reader tells the end (IO_EOF, 0) from a 0 byte by them.
  if (n == 0) {
    set_last_error("end of input");
    return IO_EOF;
  }
  if (n < 0) {
    set_last_error(error);
    return IO_ERROR;
  }
  buf->cursize = static_cast<int>(n);
  // After a refill, pos is 1 when advancing: a refill of "abcd" with advance 1 gives 'a', pos 1
  // and cursize 4.
  buf->pos = advance != 0 ? 1 : 0;
  return buf->inbuf[0];
}

int net_write(SYS_NETFD sd, const void *buf, int size) {
  // A negative size is refused before the cast to size_t, where it would turn into a huge count.
  if (buf == nullptr || size < 0) {
    set_last_error(errno_text(EINVAL));
    return IO_ERROR;
  }
  const auto connection = find_connection(sd);
  if (connection == nullptr) {
    set_last_error(errno_text(EBADF));
    return IO_ERROR;
  }
  // The whole buffer or IO_ERROR, as real servers answer.
  const int written = write_all(*connection, static_cast<const char *>(buf), static_cast<std::size_t>(size));
  // A partial write becomes IO_ERROR, and the text write_all set stays for system_errmsg.
  return written == size ? written : IO_ERROR;
}

// Points into this thread's string. It stays valid until the thread's next set_last_error.
char *system_errmsg() { return t_last_error.data(); }

}  // namespace impl
}  // namespace nsapi_host
