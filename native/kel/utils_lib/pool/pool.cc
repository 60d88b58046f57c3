// The request pool: blocks are bumped off the caller's buffer; what does not
// fit goes to the heap, one table slot per block, and reset or close gives it
// all back at once. The pool keeps no block sizes.
#include "pool.h"

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kAlign = 8;
constexpr unsigned kTableGrowth = 10;

// A size rounded up to a multiple of 8, or 0 when it is 0 or when rounding
// does not fit 32 bits: such a size would otherwise wrap to a tiny block.
constexpr unsigned rounded(unsigned n) {
  if (n == 0 || n > UINT_MAX - (kAlign - 1)) return 0;
  return ((n - 1) / kAlign + 1) * kAlign;
}

bool in_buffer(const qz_pool &pool, const void *p) {
  // Compare addresses as integers: the pointer may belong to any object.
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto start = reinterpret_cast<std::uintptr_t>(pool.buf);
  return pool.buf != nullptr && at >= start && at - start <= pool.size;
}

// The slot of a live overflow block, or null.
void **overflow_slot(const qz_pool &pool, const void *p) {
  for (unsigned i = 0; i < pool.dyn_pos; ++i)
    if (pool.dynamic[i] == p) return &pool.dynamic[i];
  return nullptr;
}

bool grow_table(qz_pool &pool) {
  if (pool.dyn_size > UINT_MAX - kTableGrowth) return false;
  const unsigned slots = pool.dyn_size + kTableGrowth;
  if (std::size_t{slots} > SIZE_MAX / sizeof(void *)) return false;
  // realloc keeps the old table intact when it fails.
  void *table = std::realloc(static_cast<void *>(pool.dynamic), slots * sizeof(void *));
  if (table == nullptr) return false;
  pool.dynamic = static_cast<void **>(table);
  pool.dyn_size = slots;
  return true;
}

// n is already rounded.
void *qz_pool_dyn_alloc(qz_pool &pool, unsigned n) {
  if (pool.dyn_pos == pool.dyn_size && !grow_table(pool)) return nullptr;
  void *block = std::malloc(n);
  pool.dynamic[pool.dyn_pos] = block;
  if (block != nullptr) ++pool.dyn_pos;
  return block;
}

void *allocate(qz_pool &pool, unsigned n) {
  if (pool.size - pool.pos >= n) {
    void *block = pool.buf + pool.pos;
    pool.pos += n;
    return block;
  }
  return qz_pool_dyn_alloc(pool, n);
}

char empty_text[1] = "";

}  // namespace

extern "C" void qz_open_pool(qz_pool *pool, void *buffer, unsigned size) {
  if (pool == nullptr) return;
  pool->size = buffer != nullptr ? size : 0;
  pool->pos = 0;
  pool->buf = static_cast<char *>(buffer);
  pool->dyn_size = 0;
  pool->dyn_pos = 0;
  pool->dynamic = nullptr;
}

extern "C" void *qz_pool_alloc(qz_pool *pool, unsigned size) {
  const unsigned n = rounded(size);
  if (pool == nullptr || n == 0) return nullptr;
  return allocate(*pool, n);
}

extern "C" void *qz_pool_realloc(qz_pool *pool, void *old, unsigned size) {
  const unsigned n = rounded(size);
  if (pool == nullptr || n == 0) return nullptr;
  if (!in_buffer(*pool, old)) {
    if (void **slot = overflow_slot(*pool, old); slot != nullptr) {
      // On failure the old block stays valid and stays in the table, so the
      // next reset still frees it.
      void *resized = std::realloc(old, n);
      if (resized != nullptr) *slot = resized;
      return resized;
    }
  }
  // Buffer blocks and foreign pointers: the pool does not know their size,
  // so nothing can be copied.
  return allocate(*pool, n);
}

extern "C" char *qz_pool_strdup(qz_pool *pool, const char *text) {
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  if (length == 0) return empty_text;
  if (length >= UINT_MAX) return nullptr;
  auto *copy = static_cast<char *>(qz_pool_alloc(pool, static_cast<unsigned>(length + 1)));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

extern "C" void qz_reset_pool(qz_pool *pool) {
  if (pool == nullptr) return;
  if (pool->dynamic != nullptr) {
    for (unsigned i = 0; i < pool->dyn_pos; ++i) std::free(pool->dynamic[i]);
  }
  pool->dyn_pos = 0;
  pool->pos = 0;
}

extern "C" void qz_close_pool(qz_pool *pool) {
  if (pool == nullptr) return;
  qz_reset_pool(pool);
  std::free(static_cast<void *>(pool->dynamic));
  // Left as is, the record would point at the freed table.
  pool->dynamic = nullptr;
  pool->dyn_size = 0;
}

extern "C" void qz_dump_pool(const qz_pool *pool, FILE *stream) {
  if (pool == nullptr || stream == nullptr) return;
  const auto address = [](const void *p) { return reinterpret_cast<std::uintptr_t>(p); };
  std::fprintf(stream,
               "Dumping for pool [%" PRIxPTR
               "]\n"
               "size             [%u]\n"
               "pos              [%u]\n"
               "buf              [%" PRIxPTR
               "]\n"
               "dyn_size         [%u]\n"
               "dyn_pos          [%u]\n"
               "dynamic          [%" PRIxPTR "]\n",
               address(pool), pool->size, pool->pos, address(pool->buf), pool->dyn_size,
               pool->dyn_pos, address(pool->dynamic));
  std::fflush(stream);
}
