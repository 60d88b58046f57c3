// Blocking socket work bounded by deadlines: every wait is a poll() with a
// timeout, so a request thread never hangs on a clone.
#ifndef AJP_SOCKET_IO_H
#define AJP_SOCKET_IO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ajp {

enum class Io { kOk, kTimeout, kClosed, kError };

// A connected TCP socket (non-blocking, close-on-exec, no Nagle delay), or
// -1 with the reason in *why: kClosed for a refused connection.
int Connect(const std::string &host, int port, int timeout_ms, Io *why);

// timeout_ms bounds each wait for the socket; a negative one waits forever.
Io WriteAll(int fd, const std::uint8_t *data, std::size_t size, int timeout_ms);
Io ReadExact(int fd, std::uint8_t *data, std::size_t size, int timeout_ms);

// Whether a pooled socket can be used: nothing readable and no hang-up,
// checked without waiting.
bool IsAlive(int fd);

// CPING, then the CPONG within timeout_ms.
Io Cping(int fd, int timeout_ms);

void CloseSocket(int fd);

}  // namespace ajp

#endif  // AJP_SOCKET_IO_H
