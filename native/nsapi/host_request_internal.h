// The host's own state of a session and a request: the published records
// with what the host keeps beside them.
#ifndef NSAPI_HOST_REQUEST_INTERNAL_H
#define NSAPI_HOST_REQUEST_INTERNAL_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host_memory.h"
#include "host_request.h"

namespace nsapi_host {

// What the session registers for its descriptor: the client's connection,
// with input put back in front of it (HostSession::unread).
class SessionInput : public Connection {
 public:
  explicit SessionInput(std::shared_ptr<Connection> inner) : inner_(std::move(inner)) {}
  SYS_NETFD descriptor() const override { return inner_->descriptor(); }
  long read(unsigned char *buf, std::size_t size, int timeout_seconds, std::string &error) override;
  long write(const char *buf, std::size_t size, std::string &error) override {
    return inner_->write(buf, size, error);
  }
  Connection &inner() { return *inner_; }
  // Bytes read before anything still waiting; they come first.
  void put_back(std::string_view bytes) { front_.insert(0, bytes); }
  std::string take_front() { return std::exchange(front_, {}); }

 private:
  std::shared_ptr<Connection> inner_;
  std::string front_;
};

struct SessionState {
  std::shared_ptr<SessionInput> input;
  PblockPtr client;
  std::unique_ptr<unsigned char[]> buffer;
  netbuf inbuf{};
  Session session{};
};

struct RequestState {
  HostSession *session = nullptr;
  PblockPtr vars;
  PblockPtr reqpb;
  PblockPtr headers;
  PblockPtr srvhdrs;
  RequestMemory memory;
  Request request{};
};

}  // namespace nsapi_host

#endif  // NSAPI_HOST_REQUEST_INTERNAL_H
