/*
 * Exercises ConnPool over real sockets: places are reserved with Acquire, filled with socket-pair
 * ends and handed back with Release or Discard, then the open and idle counts and the order of
 * reuse are checked.
 */
#include "conn_pool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace ajp {
namespace {

// A connection over one end of a socket pair (the other end is closed).
Connection Fresh() {
  // Throws when no socket pair is made; closing the peer still leaves a valid descriptor for the
  // pool to close.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair");
  close(ends[1]);
  return Connection{ends[0], {}, false};
}

TEST(ConnPool, ReusesTheLastReleasedFirst) {
  ConnPool pool(4);
  Connection a, b, c;
  ASSERT_EQ(pool.Acquire(0, a), ConnPool::Got::kSlot);
  ASSERT_EQ(pool.Acquire(0, b), ConnPool::Got::kSlot);
  a = Fresh();
  b = Fresh();
  const int fd_a = a.fd, fd_b = b.fd;
  pool.Release(a);
  pool.Release(b);
  EXPECT_EQ(a.fd, -1);
  EXPECT_EQ(pool.open(), 2);
  EXPECT_EQ(pool.idle(), 2);
  ASSERT_EQ(pool.Acquire(0, c), ConnPool::Got::kIdle);
  // b was released last, so it comes out first, marked reused.
  EXPECT_EQ(c.fd, fd_b);
  EXPECT_TRUE(c.reused);
  // Discarding a reused socket frees its place; after both, nothing is open.
  pool.Discard(c);
  ASSERT_EQ(pool.Acquire(0, c), ConnPool::Got::kIdle);
  EXPECT_EQ(c.fd, fd_a);
  pool.Discard(c);
  EXPECT_EQ(pool.open(), 0);
}

TEST(ConnPool, AFullPoolWaitsForAFreedPlace) {
  ConnPool pool(1);
  Connection held, waiting;
  ASSERT_EQ(pool.Acquire(0, held), ConnPool::Got::kSlot);
  // With max 1 and its one place reserved, a 20 ms wait ends in kFull.
  EXPECT_EQ(pool.Acquire(20, waiting), ConnPool::Got::kFull);
  held = Fresh();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool.Release(held);
  });
  // The waiter wakes when the releaser pushes held, and receives that socket as kIdle.
  EXPECT_EQ(pool.Acquire(10000, waiting), ConnPool::Got::kIdle);
  releaser.join();
  pool.Discard(waiting);
  // A discarded place is free again, for a new connection.
  EXPECT_EQ(pool.Acquire(0, waiting), ConnPool::Got::kSlot);
  pool.Discard(waiting);
  EXPECT_EQ(pool.open(), 0);
}

TEST(ConnPool, TrimClosesTheLongestIdle) {
  ConnPool pool(3);
  Connection a, b;
  pool.Acquire(0, a);
  pool.Acquire(0, b);
  a = Fresh();
  b = Fresh();
  pool.Release(a);
  const auto between = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  pool.Release(b);
  // A cut-off before both releases closes nothing; one 1 ms after `between` catches only a, since
  // b was released at least 2 ms after it.
  EXPECT_EQ(pool.TrimIdle(between - std::chrono::seconds(1)), 0);
  EXPECT_EQ(pool.TrimIdle(between + std::chrono::milliseconds(1)), 1);
  EXPECT_EQ(pool.open(), 1);
  EXPECT_EQ(pool.idle(), 1);
  EXPECT_EQ(pool.CloseIdle(), 1);
  EXPECT_EQ(pool.open(), 0);
}

}  // namespace
}  // namespace ajp
