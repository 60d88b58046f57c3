// The connections of one clone: a LIFO stack of idle sockets (the warmest
// one is reused first), at most `max` open at once, waits bounded by the
// acquire timeout, and idle trimming. Thread-safe.
#ifndef AJP_CONN_POOL_H
#define AJP_CONN_POOL_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ajp {

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  Clock::time_point idle_since{};
  bool reused = false;  // came from the pool rather than a fresh connect
};

class ConnPool {
 public:
  explicit ConnPool(int max) : max_(max) {}
  ~ConnPool();
  ConnPool(const ConnPool &) = delete;
  ConnPool &operator=(const ConnPool &) = delete;

  enum class Got { kIdle, kSlot, kFull };
  // kIdle: out holds a pooled socket (reused). kSlot: a place is reserved
  // for a new socket: the caller connects and later releases or discards
  // out (fd -1 after a failed connect). kFull: none within timeout_ms.
  Got Acquire(int timeout_ms, Connection &out);
  // Back on top of the stack, for reuse.
  void Release(Connection &connection);
  // Closed (when open) and its place freed.
  void Discard(Connection &connection);
  // Closes idle sockets idle since before `before`; returns how many.
  int TrimIdle(Clock::time_point before);
  // Closes every idle socket (after one of them turned out stale).
  int CloseIdle();

  int open() const;
  int idle() const;
  // Acquires that had to wait for a connection to come back.
  std::uint64_t waits() const { return waits_.load(std::memory_order_relaxed); }
  void ResetWaits() { waits_.store(0, std::memory_order_relaxed); }

 private:
  const int max_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Connection> idle_;  // top = back
  int open_ = 0;                  // idle + in use + reserved
  std::atomic<std::uint64_t> waits_{0};
};

}  // namespace ajp

#endif  // AJP_CONN_POOL_H
