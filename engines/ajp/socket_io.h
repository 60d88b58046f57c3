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

// Lets reads of a connected socket wait in the kernel, at most timeout_ms
// each (negative: forever), so that a PacketReader made for waiting reads
// takes one call per read where a non-blocking socket needs a try, a poll
// and a second try. Writes and ReadExact stay non-blocking on it.
bool SetReadWait(int fd, int timeout_ms);

// timeout_ms bounds each wait for the socket; a negative one waits forever.
Io WriteAll(int fd, const std::uint8_t *data, std::size_t size, int timeout_ms);
Io ReadExact(int fd, std::uint8_t *data, std::size_t size, int timeout_ms);

// Reads a clone's packets with as few calls as the data allows: whatever
// has arrived is taken at once and cut into packets. The storage must hold
// two packets; a returned payload stays valid until the next call. With
// `waits`, the socket's reads wait by themselves (SetReadWait) and the
// timeout given to Next is the one set there.
class PacketReader {
 public:
  PacketReader(std::uint8_t *storage, std::size_t size, bool waits = false)
      : storage_(storage), size_(size), waits_(waits) {}
  // kOk with the next payload, kError for a packet that is not one
  // (wrong signature, longer than packet_size), or why reading stopped.
  Io Next(int fd, std::size_t packet_size, int timeout_ms, const std::uint8_t **payload,
          std::size_t *length);
  // Nothing read beyond the packets handed out.
  bool Drained() const { return begin_ == end_; }
  // A whole packet has arrived: the next Next will not read.
  bool HasPacket() const;

 private:
  Io Fill(int fd, std::size_t need, int timeout_ms);
  std::uint8_t *storage_;
  std::size_t size_;
  bool waits_;
  std::size_t begin_ = 0, end_ = 0;
};

// Whether a pooled socket can be used: nothing readable and no hang-up,
// checked without waiting.
bool IsAlive(int fd);

// CPING, then the CPONG within timeout_ms.
Io Cping(int fd, int timeout_ms);

void CloseSocket(int fd);

}  // namespace ajp

#endif  // AJP_SOCKET_IO_H
