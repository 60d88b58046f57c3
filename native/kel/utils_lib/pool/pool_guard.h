// C++ only, not part of the exported interface: a pool opened over a buffer
// for one scope and closed on every way out of it.
//
//   alignas(8) char buffer[16384];
//   kel::PoolGuard pool(buffer);
//   char *copy = qz_pool_strdup(pool.get(), text);
//
// The buffer must outlive the guard; blocks die with it.
#ifndef KEL_POOL_GUARD_H
#define KEL_POOL_GUARD_H

#include <climits>
#include <cstddef>

#include "pool.h"

namespace kel {

class PoolGuard {
 public:
  PoolGuard(void *buffer, unsigned size) { qz_open_pool(&pool_, buffer, size); }
  template <std::size_t N>
  explicit PoolGuard(char (&buffer)[N]) : PoolGuard(buffer, static_cast<unsigned>(N)) {
    static_assert(N <= UINT_MAX, "a pool buffer holds at most 4 GiB - 1 bytes");
  }
  ~PoolGuard() { qz_close_pool(&pool_); }

  PoolGuard(const PoolGuard &) = delete;
  PoolGuard &operator=(const PoolGuard &) = delete;

  qz_pool *get() { return &pool_; }

 private:
  qz_pool pool_;
};

}  // namespace kel

#endif  // KEL_POOL_GUARD_H
