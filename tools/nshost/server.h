// The connection side of nshost: one poller thread accepts connections and
// reads request heads as their bytes arrive, without blocking; a fixed set
// of worker threads serves one request at a time once its head is complete
// (and its body too, when that is small). What the socket does not take of
// a response at once is kept, up to a bound, and sent by the poller after
// the request. A client that is slow to send its head or a small body, idle
// between requests, or slow to read a response therefore holds no worker.
// Every head and body has a deadline for the whole of it, which bytes
// trickling in do not move; the number of connections is bounded in total
// and per client address.
#ifndef NSHOST_SERVER_H
#define NSHOST_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// A connection's place in the server's counts; destroying it gives the
// place back.
class ConnectionPlace {
 public:
  virtual ~ConnectionPlace() = default;
};

struct Connection {
  UniqueFd fd;          // blocking, with send and receive timeouts
  std::string peer;     // client IP address
  std::string pending;  // received, not yet consumed
  std::unique_ptr<ConnectionPlace> place;  // null outside a server
  // The rest of the response, left by the handler for the server to send
  // from the poller as the client takes it: the bytes in output, then
  // body_left bytes of body_file from its current offset. Only where
  // body_later says the server will.
  bool body_later = false;
  std::string output;
  UniqueFd body_file;
  std::uint64_t body_left = 0;
};

enum class AfterRequest { kKeepAlive, kClose };

// Serves one request whose head was parsed (and removed from
// connection.pending). The body follows in connection.pending (all of it
// when it was small enough for the server to receive first), then on the
// socket; the handler consumes it and leaves in pending whatever comes after.
using RequestHandler = std::function<AfterRequest(Connection &, const RequestHead &)>;

struct ServerOptions;
// The default of a field of ServerOptions: the settings table's
// (server_settings.h), where magnus.conf's directive for it is written.
int SettingDefault(int ServerOptions::*field);

struct ServerOptions {
  int threads = SettingDefault(&ServerOptions::threads);
  // keep-alive connection without a request
  int idle_timeout_ms = SettingDefault(&ServerOptions::idle_timeout_ms);
  // a new connection to the end of its first head, or a later head's first
  // byte to its end
  int head_timeout_ms = SettingDefault(&ServerOptions::head_timeout_ms);
  // one blocking send or receive on a client
  int io_timeout_ms = SettingDefault(&ServerOptions::io_timeout_ms);
  // A request body has io_timeout_ms plus its size at this rate to come
  // in, and a response (what the handler writes and what it leaves to the
  // server) as long to go out, however either trickles.
  int body_bytes_per_second = SettingDefault(&ServerOptions::body_bytes_per_second);
  // A body of at most this many bytes is received by the poller before the
  // request goes to a worker; a larger one is read by the worker.
  int prefetched_body_bytes = SettingDefault(&ServerOptions::prefetched_body_bytes);
  // Response bytes a client does not take at once are kept up to this many
  // per connection and sent by the poller after the request; beyond it the
  // worker waits for the client.
  int output_buffer_bytes = SettingDefault(&ServerOptions::output_buffer_bytes);
  // open connections in all
  int max_connections = SettingDefault(&ServerOptions::max_connections);
  // open connections from one client address
  int max_per_address = SettingDefault(&ServerOptions::max_per_address);
  // header fields in one request head; past it the answer is 431
  int max_header_fields = SettingDefault(&ServerOptions::max_header_fields);
  // Told of every connection refused for a bound (at most one line a
  // second); null: not told.
  std::function<void(const std::string &line)> report = nullptr;
};

// The whole response for a request we refuse before any handler runs, with
// "Connection: close".
std::string ErrorResponse(int status);
// Reason phrase of a status code ("Not Found"); "Unknown" when not listed.
std::string_view ReasonPhrase(int status);
// The client waits for "100 Continue" before it sends the body.
bool ExpectsContinue(const RequestHead &head);
// When the whole of a body of size bytes, or of a response, is due from
// start on: the I/O timeout plus its size at the body rate.
std::chrono::steady_clock::time_point BodyDeadline(const ServerOptions &options,
                                                   std::chrono::steady_clock::time_point start,
                                                   std::uint64_t size);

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
  // A connection the poller waits on: idle, with part of a head or of a
  // small body, or with the rest of a response to send.
  struct Watched {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point deadline;
    bool head_started = false;  // bytes of the next head have arrived
    std::size_t scanned = 0;    // bytes of pending searched for the head's end
    std::unique_ptr<RequestHead> head = nullptr;  // receiving this request's body
    bool writing = false;       // sending connection->output and body_file
    bool close_after = false;   // writing: the connection ends with the body
  };
  // A connection with a complete head, waiting for a worker.
  struct Ready {
    std::unique_ptr<Connection> connection;
    RequestHead head;
  };
  class Counts;

  void PollLoop();
  void WorkerLoop();
  void AcceptAll();
  // Reads what the client sent so far; the connection goes on to a worker,
  // back to waiting, or away (with an error response when one is due).
  void ReadReady(Watched watched);
  // For a request whose head is complete: to a worker, or first to waiting
  // for its small body (false then, watched set up for that).
  bool BodyHere(Watched &watched, RequestHead &head);
  void Queue(std::unique_ptr<Connection> connection, RequestHead head);
  // Sends what the client takes of the rest of the response; the
  // connection goes on when it is all out, away on an error.
  void WriteReady(Watched watched);
  void Serve(Ready ready);
  // After a response: the next request if its head is already here, else
  // waiting in the poller for it (pending may hold its start).
  void Continue(std::unique_ptr<Connection> connection);
  void Watch(std::unique_ptr<Connection> connection);
  // Registers or re-arms watched in epoll; false when epoll refuses.
  bool Arm(Watched watched, int op);
  void CloseExpired();

  UniqueFd listener_;
  const ServerOptions options_;
  const RequestHandler handler_;
  UniqueFd epoll_;
  UniqueFd stop_event_;  // readable once Stop() was called; never drained
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Counts> counts_;  // outlives the places that refer to it

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::unordered_map<Connection *, Watched> watched_;  // registered in epoll
  std::deque<Ready> ready_;                            // waiting for a worker

  std::thread poller_;
  std::vector<std::thread> workers_;
};

}  // namespace nshost

#endif  // NSHOST_SERVER_H
