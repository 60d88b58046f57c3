// A client that speaks raw bytes to a server on the loopback interface, for
// requests no well-behaved client would send: it can stop sending early,
// half-close, or stop reading. Every wait is bounded.
#ifndef NS_HARDENING_RAW_CLIENT_H
#define NS_HARDENING_RAW_CLIENT_H

#include <chrono>
#include <string>
#include <string_view>

namespace hardening {

class RawClient {
 public:
  // Connects to 127.0.0.1:port, from the loopback address source when one
  // is given ("127.0.0.2"); connected() tells whether it worked.
  explicit RawClient(int port, const char *source = nullptr);
  ~RawClient();
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends what the server takes within the bound; the number of bytes sent.
  // A server that closes or resets the connection ends the sending early.
  std::size_t Send(std::string_view bytes,
                   std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Ends the client's side of the stream (the server reads end of file).
  void ShutdownWrite();
  // Everything the server sends until it closes the connection, or until
  // the bound. closed() then tells whether the server closed it.
  std::string ReadToEnd(std::chrono::milliseconds bound = std::chrono::seconds(30));
  bool closed() const { return closed_; }
  // A small receive buffer, set before anything is received, so a client
  // that stops reading stalls the server's writes early.
  void ShrinkReceiveBuffer();

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// The status code of an HTTP/1.x response head ("HTTP/1.1 200 OK\r\n..."),
// or 0 when the bytes do not begin with a status line.
int StatusOf(std::string_view response);
// The body after the head; empty without a complete head.
std::string_view BodyOf(std::string_view response);

}  // namespace hardening

#endif  // NS_HARDENING_RAW_CLIENT_H
