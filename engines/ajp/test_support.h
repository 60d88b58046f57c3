// For the engine's tests: bootstrap tables from text, a request stub with
// recording callbacks, and a scripted AJP backend on loopback.
#ifndef AJP_TEST_SUPPORT_H
#define AJP_TEST_SUPPORT_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kel_records.h"
#include "property.h"
#include "temp_dir.h"

namespace ajptest {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A bootstrap table loaded (by the exported reader) from the given text.
class Props {
 public:
  explicit Props(const std::string &text);
  ~Props();
  Props(const Props &) = delete;
  Props &operator=(const Props &) = delete;
  props_t *get() const { return props_; }
  const std::string &path() const { return path_; }

 private:
  nstest::TempDir dir_;
  std::string path_;
  props_t *props_ = nullptr;
};

// A service stub for one request whose callbacks record the answer. The
// body is handed out through read_cb; write_cb can fail after a number of
// bytes, as for a client that went away.
class Request {
 public:
  Request(std::string method, std::string uri, Pairs request_headers = {},
          std::string request_body = {});
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;

  kel_service_stub *stub() { return &stub_; }
  kel_request_stub &common() { return stub_.common; }
  void FailWritesAfter(std::size_t bytes) { write_limit_ = bytes; }

  int status = 0;
  std::string reason;
  Pairs headers;
  std::string body;
  int prepare_calls = 0;
  std::size_t largest_read = 0;
  std::size_t writes = 0, largest_write = 0;  // write_cb calls and the largest
  std::string Header(const std::string &name) const;

 private:
  static Request &Of(kel_service_stub *stub);
  static int Read(kel_service_stub *stub, char *buffer, unsigned size, unsigned *count);
  static int Prepare(kel_service_stub *stub, int status, const char *reason, char **names,
                     char **values, unsigned count);
  static int Write(kel_service_stub *stub, const char *buffer, unsigned size, unsigned *count);

  kel_service_stub stub_{};
  std::string method_, uri_, query_;
  Pairs request_headers_;
  std::vector<char *> names_, values_;
  std::string request_body_;
  std::size_t read_at_ = 0;
  std::size_t write_limit_ = SIZE_MAX;
};

// What the backend decoded from a forward request.
struct Forwarded {
  int method = 0;
  std::string protocol, uri, remote_addr, remote_host, server_name;
  int server_port = 0;
  bool ssl = false;
  Pairs headers;                        // coded names as lower-case text
  std::map<int, std::string> attributes;  // by code; 11 (key size) as its number
  Pairs request_attributes;             // code 10
  std::string Header(const std::string &name) const;
};

// One request as the backend script sees it.
class Exchange {
 public:
  Exchange(int fd, Forwarded forwarded) : request(std::move(forwarded)), fd_(fd) {}
  const Forwarded request;
  // The whole body, asking for it in chunks of at most `chunk` bytes.
  std::string ReadBody(int chunk = 8186);
  void Headers(int status, const std::string &reason, const Pairs &headers);
  void Chunk(const std::string &data);
  void End(bool reuse = true);
  // Closes the connection at once.
  void Drop();
  bool dropped() const { return dropped_; }
  bool ended() const { return ended_; }
  std::vector<int> asked;  // sizes of the GET_BODY_CHUNKs sent

 private:
  void Send(const std::string &payload);
  int fd_;
  bool dropped_ = false;
  bool ended_ = false;
};

// An AJP/1.3 server on 127.0.0.1 that answers CPING and runs the script for
// every forward request, one thread per connection.
class FakeBackend {
 public:
  using Script = std::function<void(Exchange &)>;
  explicit FakeBackend(Script script, int port = 0);
  ~FakeBackend();
  FakeBackend(const FakeBackend &) = delete;
  FakeBackend &operator=(const FakeBackend &) = delete;

  int port() const { return port_; }
  // No longer listening (connects are refused); open connections closed.
  void Stop();
  int requests() const { return requests_.load(); }
  int cpings() const { return cpings_.load(); }
  int connections() const { return connections_.load(); }
  std::vector<Forwarded> seen() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> open_;
  std::vector<Forwarded> seen_;
  std::atomic<int> requests_{0}, cpings_{0}, connections_{0};
  std::atomic<bool> stopping_{false};
};

// A 200 answer with a body, the connection kept.
void Answer(Exchange &exchange, const std::string &body, const Pairs &headers = {});

// The bootstrap lines of queue "q"'s clones: clone N remote on 127.0.0.1 at
// ports[N-1], with lbfs[N-1] as its load-balancing factor where given.
std::string CloneLines(const std::vector<int> &ports, const std::vector<std::string> &lbfs = {});

}  // namespace ajptest

#endif  // AJP_TEST_SUPPORT_H
