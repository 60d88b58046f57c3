// Small socket helpers for the server: listening, bounded waits, whole
// writes.
#ifndef NSHOST_SOCKET_IO_H
#define NSHOST_SOCKET_IO_H

#include <string>
#include <string_view>

#include "unique_fd.h"

namespace nshost {

// A listening TCP socket on address:port (port 0: the system picks one),
// non-blocking, close-on-exec. An invalid fd with *error set on failure.
UniqueFd Listen(const std::string &address, int port, std::string *error);
// The port a socket is bound to, or -1.
int BoundPort(int fd);
// The peer's IP address as text ("127.0.0.1"), or "".
std::string PeerAddress(int fd);

enum class WaitResult { kReady, kTimeout, kStopped, kError };
// Waits until fd is readable, stop_fd is readable (kStopped; -1 for none) or
// timeout_ms passed.
WaitResult WaitReadable(int fd, int stop_fd, int timeout_ms);

// Writes all of data on a blocking socket (retrying short writes and EINTR,
// never raising SIGPIPE); false on error, on the socket's send timeout or
// when the peer is gone.
bool WriteAll(int fd, std::string_view data);

}  // namespace nshost

#endif  // NSHOST_SOCKET_IO_H
