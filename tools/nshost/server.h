// The connection side of nshost: one poller thread watches the listening
// socket and the idle keep-alive connections; a fixed set of worker threads
// serves one request at a time from whichever connection has data. A slow or
// idle client therefore holds no worker while it sends nothing.
#ifndef NSHOST_SERVER_H
#define NSHOST_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http_head.h"
#include "unique_fd.h"

namespace nshost {

struct Connection {
  UniqueFd fd;          // blocking, with send and receive timeouts
  std::string peer;     // client IP address
  std::string pending;  // received, not yet consumed
};

enum class AfterRequest { kKeepAlive, kClose };

// Serves one request whose head was parsed (and removed from
// connection.pending). The body follows in connection.pending, then on the
// socket; the handler consumes it and leaves in pending whatever comes after.
using RequestHandler = std::function<AfterRequest(Connection &, const RequestHead &)>;

struct ServerOptions {
  int threads = 8;
  int idle_timeout_ms = 15000;  // keep-alive connection without a request
  int head_timeout_ms = 15000;  // from the first byte to the end of the head
  int io_timeout_ms = 30000;    // one blocking send or receive on a client
};

// The whole response for a request we refuse before any handler runs, with
// "Connection: close".
std::string ErrorResponse(int status);
// Reason phrase of a status code ("Not Found"); "Unknown" when not listed.
std::string_view ReasonPhrase(int status);

class Server {
 public:
  Server(UniqueFd listener, ServerOptions options, RequestHandler handler);
  ~Server();  // Stop()
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Starts the poller and the workers; false (with *error) when the
  // system refuses the event descriptors.
  bool Start(std::string *error);
  // Stops accepting, closes idle connections, lets requests in progress
  // finish and joins every thread. Idempotent.
  void Stop();

 private:
  void PollLoop();
  void WorkerLoop();
  void AcceptAll();
  void Serve(std::unique_ptr<Connection> connection);
  // Reads until a head is complete; false when the connection must close
  // (an error response was sent when one was due).
  bool ReadHead(Connection &connection, RequestHead *head);
  void ReturnToIdle(std::unique_ptr<Connection> connection);
  void CloseExpiredIdle();

  UniqueFd listener_;
  const ServerOptions options_;
  const RequestHandler handler_;
  UniqueFd epoll_;
  UniqueFd stop_event_;  // readable once Stop() was called; never drained
  std::atomic<bool> stopping_{false};

  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point deadline;
  };
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::unordered_map<Connection *, Idle> idle_;           // registered in epoll
  std::deque<std::unique_ptr<Connection>> ready_;         // waiting for a worker

  std::thread poller_;
  std::vector<std::thread> workers_;
};

}  // namespace nshost

#endif  // NSHOST_SERVER_H
