/*
 * One mutex guards the idle stack and the open count, and one condition variable, signalled by
 * Release, Discard and trimming, lets a waiting Acquire take the freed socket or place. Sockets
 * are closed outside the lock.
 */
#include "conn_pool.h"

#include "socket_io.h"

namespace ajp {

ConnPool::~ConnPool() { CloseIdle(); }

ConnPool::Got ConnPool::Acquire(int timeout_ms, Connection &out) {
  std::unique_lock lock(mutex_);
  const auto usable = [&] { return !idle_.empty() || open_ < max_; };
  if (!usable()) {
    // Counted once per Acquire that had to wait, whether or not it then gets a connection.
    waits_.fetch_add(1, std::memory_order_relaxed);
    if (!freed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), usable)) return Got::kFull;
  }
  // An idle socket is preferred over opening a new one, and the back of the stack is the one
  // released last.
  if (!idle_.empty()) {
    out = idle_.back();
    idle_.pop_back();
    out.reused = true;
    return Got::kIdle;
  }
  // The place counts as open before the caller connects, so concurrent Acquires cannot exceed max;
  // a failed connect must be Discarded to give the place back.
  ++open_;
  out = Connection{};
  return Got::kSlot;
}

void ConnPool::Release(Connection &connection) {
  connection.idle_since = Clock::now();
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(connection);
  }
  // The pool now holds the socket; fd -1 keeps the caller from using or closing it again.
  connection.fd = -1;
  freed_.notify_one();
}

void ConnPool::Discard(Connection &connection) {
  CloseSocket(connection.fd);
  connection.fd = -1;
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  freed_.notify_one();
}

int ConnPool::TrimIdle(Clock::time_point before) {
  std::vector<Connection> closing;
  {
    std::lock_guard lock(mutex_);
    // The bottom of the stack holds the longest idle.
    std::size_t keep = 0;
    while (keep < idle_.size() && idle_[keep].idle_since < before) ++keep;
    closing.assign(idle_.begin(), idle_.begin() + static_cast<long>(keep));
    idle_.erase(idle_.begin(), idle_.begin() + static_cast<long>(keep));
    open_ -= static_cast<int>(closing.size());
  }
  for (const Connection &connection : closing) CloseSocket(connection.fd);
  if (!closing.empty()) freed_.notify_all();
  return static_cast<int>(closing.size());
}

// time_point::max is later than any idle_since, so every idle socket is closed.
int ConnPool::CloseIdle() { return TrimIdle(Clock::time_point::max()); }

int ConnPool::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

int ConnPool::idle() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(idle_.size());
}

}  // namespace ajp
