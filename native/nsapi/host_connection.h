// The client connection behind Session::csd and its input buffer. The
// plug-in sees an opaque handle; the host maps it to a Connection, so a
// test can use an in-memory one (request bytes fed in, response bytes
// captured) and the runnable host a socket. A HostSession registers its
// connection for its lifetime (host_request.h).
#ifndef NSAPI_HOST_CONNECTION_H
#define NSAPI_HOST_CONNECTION_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "host_api.h"
#include "nsapi.h"

namespace nsapi_host {

class NSHOST_API Connection {
 public:
  virtual ~Connection();

  // The handle the plug-in sees as sn->csd and netbuf::sd: the
  // connection's own address unless a wrapper hands on another's.
  virtual SYS_NETFD descriptor() const;
  // Up to size bytes into buf: the count (> 0), 0 at the end of the input,
  // -1 on an error (error says why). timeout_seconds <= 0: no limit.
  virtual long read(unsigned char *buf, std::size_t size, int timeout_seconds,
                    std::string &error) = 0;
  // Up to size bytes from buf: the count (may be short), -1 on an error.
  virtual long write(const char *buf, std::size_t size, std::string &error) = 0;
};

// Input fed by the test, output kept for it. Each read returns at most one
// fed piece, so pieces model the packets of a real client. Thread-safe.
class NSHOST_API MemoryConnection : public Connection {
 public:
  MemoryConnection();
  long read(unsigned char *buf, std::size_t size, int timeout_seconds,
            std::string &error) override;
  long write(const char *buf, std::size_t size, std::string &error) override;

  // Adds input; an empty piece is ignored. Reads past the input see its end.
  void feed(std::string_view piece);
  // Input fed and not read yet.
  std::size_t unread() const;
  // Everything written so far.
  std::string output() const;
  void clear_output();

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> input_;
  std::size_t offset_ = 0;  // into input_.front()
  std::string output_;
};

// A connected socket; closes it when destroyed unless told to leave it open
// (its owner lives longer). Writes never raise SIGPIPE.
class NSHOST_API SocketConnection : public Connection {
 public:
  explicit SocketConnection(int fd, bool close_when_done = true);
  ~SocketConnection() override;
  SocketConnection(const SocketConnection &) = delete;
  SocketConnection &operator=(const SocketConnection &) = delete;

  long read(unsigned char *buf, std::size_t size, int timeout_seconds,
            std::string &error) override;
  long write(const char *buf, std::size_t size, std::string &error) override;

 private:
  int fd_;
  bool close_when_done_;
};

// Sets the text that system_errmsg gives on the calling thread (for a test's
// own fault functions).
NSHOST_API void set_last_error(std::string_view text);

}  // namespace nsapi_host

#endif  // NSAPI_HOST_CONNECTION_H
