/*
 * Tests the request pool through its C interface. Each test opens a pool over a small aligned
 * buffer, makes requests, and checks the record's fields (pos, dyn_pos, dyn_size, dynamic) against
 * what the bump path and the heap path should leave. The sizes sit at the edges: rounding to 8, a
 * buffer filled exactly, the tenth and eleventh heap block, and the address just past the buffer.
 * Heap blocks are only checked to lie outside the buffer. Whether they are given back is left to
 * the sanitizer build's leak checker, so every pool is closed, by the Pool helper, the guard or an
 * explicit qz_close_pool.
 */
#include "pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pool_guard.h"

namespace {

// A pool over its own 8-aligned buffer, closed at the end of the test.
template <unsigned N>
class Pool {
 public:
  // The buffer is handed over with its full length N, so pos may reach N exactly.
  Pool() { qz_open_pool(&pool_, buffer_, N); }
  ~Pool() { qz_close_pool(&pool_); }
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  qz_pool *get() { return &pool_; }
  qz_pool *operator->() { return &pool_; }
  char *buffer() { return buffer_; }
  // Half-open range [start, start + N), unlike the pool's own check, which also counts the address
  // just past the end. A heap block that happens to sit right after the buffer therefore counts as
  // outside here.
  bool from_buffer(const void *p) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto start = reinterpret_cast<std::uintptr_t>(buffer_);
    return at >= start && at < start + N;
  }

 private:
  // Aligned to 8 because the pool rounds sizes to 8 but not the start address, so blocks bumped
  // off this buffer stay 8-aligned.
  alignas(8) char buffer_[N];
  qz_pool pool_;
};

constexpr unsigned kRequestBuffer = 16384;

TEST(PoolOpen, StartsEmptyWithoutHeap) {
  Pool<64> pool;
  EXPECT_EQ(pool->size, 64u);
  EXPECT_EQ(pool->pos, 0u);
  EXPECT_EQ(pool->buf, pool.buffer());
  EXPECT_EQ(pool->dyn_size, 0u);
  EXPECT_EQ(pool->dyn_pos, 0u);
  EXPECT_EQ(pool->dynamic, nullptr);
}

TEST(PoolAlloc, SizesRoundUpToEight) {
  struct Case {
    unsigned request;
    unsigned advance;
  };
  // Each case gets a fresh pool, so pos equals the rounded size. For example, 9 gives ((9 - 1) / 8
  // + 1) * 8 = 16, and 1001 gives 1008.
  for (const Case c : {Case{1, 8}, Case{7, 8}, Case{8, 8}, Case{9, 16}, Case{13, 16}, Case{16, 16},
                       Case{17, 24}, Case{1000, 1000}, Case{1001, 1008}}) {
    Pool<2048> pool;
    void *block = qz_pool_alloc(pool.get(), c.request);
    EXPECT_EQ(block, pool.buffer()) << "request " << c.request;
    EXPECT_EQ(pool->pos, c.advance) << "request " << c.request;
  }
}

TEST(PoolAlloc, ZeroSizeGivesNull) {
  Pool<64> pool;
  EXPECT_EQ(qz_pool_alloc(pool.get(), 0), nullptr);
  EXPECT_EQ(pool->pos, 0u);
}

// Sizes near 4 GiB cannot be rounded within 32 bits; they must not wrap to a
// tiny block carved out of the buffer.
TEST(PoolAlloc, SizeThatCannotBeRoundedGivesNull) {
  Pool<64> pool;
  // UINT_MAX - 6 is the smallest size the rounding rejects: rounded up, it would reach 2^32, which
  // wraps to 0 in 32 bits.
  for (const unsigned size : {UINT_MAX, UINT_MAX - 6}) {
    EXPECT_EQ(qz_pool_alloc(pool.get(), size), nullptr) << size;
    EXPECT_EQ(qz_pool_realloc(pool.get(), nullptr, size), nullptr) << size;
  }
  EXPECT_EQ(pool->pos, 0u);
  EXPECT_EQ(pool->dyn_pos, 0u);
}

TEST(PoolAlloc, RequestBufferServes2048BlocksThenTheHeap) {
  // Both 8 and 1 round to 8, so 16384 / 8 = 2048 blocks fill the buffer exactly. The 2049th goes
  // to the heap and creates the first table of 10 slots.
  for (const unsigned request : {8u, 1u}) {
    Pool<kRequestBuffer> pool;
    for (unsigned i = 0; i < 2048; ++i) {
      ASSERT_EQ(qz_pool_alloc(pool.get(), request), pool.buffer() + 8 * i)
          << "request " << request << ", block " << i;
    }
    EXPECT_EQ(pool->pos, kRequestBuffer);
    EXPECT_EQ(pool->dyn_pos, 0u);

    void *next = qz_pool_alloc(pool.get(), request);
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(pool.from_buffer(next));
    EXPECT_EQ(pool->dyn_pos, 1u);
    EXPECT_EQ(pool->dyn_size, 10u);
    EXPECT_EQ(pool->dynamic[0], next);
  }
}

TEST(PoolAlloc, LaterSmallRequestStillUsesTheBufferRest) {
  Pool<64> pool;
  ASSERT_EQ(qz_pool_alloc(pool.get(), 40), pool.buffer());
  // A 32-byte request does not fit the 24 bytes left, so it goes to the heap and pos stays at 40.
  // The later 24-byte request then fills the rest exactly.
  void *big = qz_pool_alloc(pool.get(), 32);  // 24 bytes left
  EXPECT_FALSE(pool.from_buffer(big));
  EXPECT_EQ(pool->pos, 40u);
  EXPECT_EQ(qz_pool_alloc(pool.get(), 24), pool.buffer() + 40);
  EXPECT_EQ(pool->pos, 64u);
}

// Fill-then-verify: no two blocks overlap, over several buffer sizes and a
// mix of sizes that spills into the heap.
TEST(PoolAlloc, BlocksKeepTheirContent) {
  // A size of 0 sends every request to the heap, and the larger sizes mix buffer and heap blocks.
  // Each block is filled with its own index byte and all are checked afterwards, so a block handed
  // out twice or overlapping another shows up as a foreign byte.
  for (const unsigned size : {0u, 8u, 100u, 1024u, kRequestBuffer}) {
    std::vector<char> buffer(size + 8);
    qz_pool pool;
    qz_open_pool(&pool, buffer.data(), size);
    std::vector<std::pair<unsigned char *, unsigned>> blocks;
    for (unsigned i = 0; i < 400; ++i) {
      const unsigned n = 1 + (i * 37) % 97;
      auto *block = static_cast<unsigned char *>(qz_pool_alloc(&pool, n));
      ASSERT_NE(block, nullptr);
      std::memset(block, static_cast<int>(i & 0xff), n);
      blocks.emplace_back(block, n);
    }
    for (unsigned i = 0; i < blocks.size(); ++i) {
      const auto [block, n] = blocks[i];
      for (unsigned b = 0; b < n; ++b)
        ASSERT_EQ(block[b], i & 0xff) << "buffer " << size << ", block " << i;
    }
    EXPECT_LE(pool.pos, pool.size);
    // pos stays a multiple of 8 because every size is rounded before it is added.
    EXPECT_EQ(pool.pos % 8, 0u);
    qz_close_pool(&pool);
  }
}

TEST(PoolOverflow, EleventhBlockGrowsTheTableToTwenty) {
  // No 16-byte request fits the 8-byte buffer, so every one becomes a heap block. The table grows
  // in steps of 10: to 20 at the 11th block and to 30 at the 21st.
  Pool<8> pool;
  std::vector<void *> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(qz_pool_alloc(pool.get(), 16));
  EXPECT_EQ(pool->dyn_size, 10u);

  blocks.push_back(qz_pool_alloc(pool.get(), 16));

  EXPECT_EQ(pool->dyn_size, 20u);
  EXPECT_EQ(pool->dyn_pos, 11u);
  for (unsigned i = 0; i < blocks.size(); ++i) EXPECT_EQ(pool->dynamic[i], blocks[i]) << i;

  for (int i = 0; i < 10; ++i) qz_pool_alloc(pool.get(), 16);
  EXPECT_EQ(pool->dyn_size, 30u);
}

TEST(PoolReset, StartsAgainAtTheBufferAndKeepsTheTable) {
  // The first request fills the 16-byte buffer, so both 100-byte requests go to the heap.
  Pool<16> pool;
  qz_pool_alloc(pool.get(), 16);
  qz_pool_alloc(pool.get(), 100);
  qz_pool_alloc(pool.get(), 100);
  ASSERT_EQ(pool->dyn_pos, 2u);

  qz_reset_pool(pool.get());

  EXPECT_EQ(pool->pos, 0u);
  EXPECT_EQ(pool->dyn_pos, 0u);
  EXPECT_EQ(pool->dyn_size, 10u);
  EXPECT_NE(pool->dynamic, nullptr);
  EXPECT_EQ(qz_pool_alloc(pool.get(), 1), pool.buffer());
}

TEST(PoolClose, FreesEverythingAndMayBeRepeated) {
  alignas(8) char buffer[8];
  qz_pool pool;
  qz_open_pool(&pool, buffer, sizeof buffer);
  for (int i = 0; i < 15; ++i) qz_pool_alloc(&pool, 64);
  // This close frees the table, sets it to null and zeroes the counters. The second close
  // therefore frees no block and passes null to free.
  qz_close_pool(&pool);  // the leak checker of the sanitizer build sees the rest
  EXPECT_EQ(pool.dynamic, nullptr);
  EXPECT_EQ(pool.dyn_pos, 0u);
  qz_close_pool(&pool);  // no double free
}

TEST(PoolRealloc, BufferBlockGivesAFreshBlockWithoutItsContent) {
  Pool<64> pool;
  auto *old = static_cast<char *>(qz_pool_alloc(pool.get(), 8));
  std::memcpy(old, "abcdefg", 8);

  // The pool does not know the old block's size, so nothing is copied. A fresh 16-byte block is
  // bumped at buffer + 8, and pos becomes 8 + 16 = 24.
  auto *fresh = static_cast<char *>(qz_pool_realloc(pool.get(), old, 16));

  EXPECT_EQ(fresh, pool.buffer() + 8);
  EXPECT_EQ(pool->pos, 24u);
  EXPECT_STREQ(old, "abcdefg");  // the old block is left as it was
}

TEST(PoolRealloc, EndOfBufferCountsAsTheBuffer) {
  Pool<16> pool;
  // buffer + 16 is one past the end, but the pool's check accepts at - start <= size. The pointer
  // is therefore never looked up in the table and gets a fresh block from the start of the buffer.
  void *fresh = qz_pool_realloc(pool.get(), pool.buffer() + 16, 8);
  EXPECT_EQ(fresh, pool.buffer());
  EXPECT_EQ(pool->dyn_pos, 0u);
}

TEST(PoolRealloc, OverflowBlockIsResizedWithItsContent) {
  Pool<8> pool;
  qz_pool_alloc(pool.get(), 8);
  auto *old = static_cast<char *>(qz_pool_alloc(pool.get(), 16));
  ASSERT_EQ(pool->dyn_pos, 1u);
  std::memcpy(old, "overflow block", 15);

  // Slot 0 must hold the new address after the resize, so the next reset frees the resized block
  // and not the old one.
  auto *grown = static_cast<char *>(qz_pool_realloc(pool.get(), old, 4096));

  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "overflow block");
  EXPECT_EQ(pool->dynamic[0], grown);
  EXPECT_EQ(pool->dyn_pos, 1u);
}

TEST(PoolRealloc, UnknownPointerGivesANewBlock) {
  Pool<64> pool;
  char elsewhere[16] = "elsewhere";
  // A pointer in neither the buffer nor the table, and null, are treated as new requests. A size
  // of 0 returns null before the pointer is looked at.
  EXPECT_EQ(qz_pool_realloc(pool.get(), elsewhere, 8), pool.buffer());
  EXPECT_EQ(qz_pool_realloc(pool.get(), nullptr, 8), pool.buffer() + 8);
  EXPECT_EQ(qz_pool_realloc(pool.get(), pool.buffer(), 0), nullptr);
}

TEST(PoolStrdup, CopiesIntoThePool) {
  Pool<64> pool;
  // Seven characters plus the NUL are 8 bytes, so pos becomes 8. "eight ch" needs 9 bytes, rounded
  // to 16, so pos becomes 24.
  char *copy = qz_pool_strdup(pool.get(), "sevench");
  EXPECT_EQ(copy, pool.buffer());
  EXPECT_STREQ(copy, "sevench");
  EXPECT_EQ(pool->pos, 8u);

  char *longer = qz_pool_strdup(pool.get(), "eight ch");  // 9 bytes with the zero
  EXPECT_STREQ(longer, "eight ch");
  EXPECT_EQ(pool->pos, 24u);
}

TEST(PoolStrdup, EmptyTextIsSharedAndUsesNoSpace) {
  Pool<64> pool;
  // Empty text returns one shared static string and takes no space in the buffer or the table.
  char *first = qz_pool_strdup(pool.get(), "");
  char *second = qz_pool_strdup(pool.get(), "");
  EXPECT_STREQ(first, "");
  EXPECT_EQ(first, second);
  EXPECT_FALSE(pool.from_buffer(first));
  EXPECT_EQ(pool->pos, 0u);
  EXPECT_EQ(pool->dyn_pos, 0u);
}

TEST(PoolStrdup, NullTextGivesNull) {
  Pool<64> pool;
  EXPECT_EQ(qz_pool_strdup(pool.get(), nullptr), nullptr);
}

TEST(PoolStrdup, LongTextOverflowsToTheHeap) {
  Pool<16> pool;
  const std::string text(100, 'x');
  char *copy = qz_pool_strdup(pool.get(), text.c_str());
  EXPECT_EQ(copy, text);
  EXPECT_FALSE(pool.from_buffer(copy));
}

TEST(PoolNullArguments, AreIgnored) {
  // Every entry point returns at once on a null pool. qz_dump_pool also returns on a null stream.
  qz_open_pool(nullptr, nullptr, 8);
  EXPECT_EQ(qz_pool_alloc(nullptr, 8), nullptr);
  EXPECT_EQ(qz_pool_realloc(nullptr, nullptr, 8), nullptr);
  EXPECT_EQ(qz_pool_strdup(nullptr, "x"), nullptr);
  qz_reset_pool(nullptr);
  qz_close_pool(nullptr);
  qz_dump_pool(nullptr, stdout);
}

TEST(PoolNullBuffer, EverythingGoesToTheHeap) {
  qz_pool pool;
  // With no buffer the size is set to 0 whatever is passed, so the first request already overflows
  // to the heap.
  qz_open_pool(&pool, nullptr, 4096);
  EXPECT_EQ(pool.size, 0u);
  void *block = qz_pool_alloc(&pool, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(pool.dyn_pos, 1u);
  qz_close_pool(&pool);
}

TEST(PoolDump, WritesSevenLines) {
  Pool<32> pool;
  // The first 24 bytes fit the 32-byte buffer. The second 24 do not fit the 8 bytes left, so that
  // block becomes heap block 0 of a 10-slot table.
  qz_pool_alloc(pool.get(), 24);
  qz_pool_alloc(pool.get(), 24);

  char *text = nullptr;
  std::size_t length = 0;
  // open_memstream (POSIX) collects the dump in memory. Closing the stream sets text and length.
  FILE *stream = open_memstream(&text, &length);
  ASSERT_NE(stream, nullptr);
  qz_dump_pool(pool.get(), stream);
  std::fclose(stream);
  const std::string dumped(text, length);
  std::free(text);

  // PRIxPTR and %jx both print lowercase hex without a prefix, so the expected addresses are built
  // the same way the dump writes them.
  const auto hex = [](const void *p) {
    char out[32];
    std::snprintf(out, sizeof out, "%jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(p)));
    return std::string(out);
  };
  EXPECT_EQ(dumped, "Dumping for pool [" + hex(pool.get()) + "]\n" +
                        "size             [32]\n"
                        "pos              [24]\n"
                        "buf              [" +
                        hex(pool.buffer()) + "]\n" +
                        "dyn_size         [10]\n"
                        "dyn_pos          [1]\n"
                        "dynamic          [" +
                        hex(pool->dynamic) + "]\n");
}

// Whether the heap blocks were given back shows in the sanitizer build, whose
// leak checker fails the test otherwise.
TEST(PoolGuard, ClosesThePoolWhenTheScopeEnds) {
  alignas(8) char buffer[16];
  {
    // The array constructor takes N = 16 from the buffer's type.
    kel::PoolGuard guard(buffer);
    EXPECT_EQ(guard.get()->size, 16u);
    EXPECT_EQ(qz_pool_alloc(guard.get(), 16), buffer);
    EXPECT_NE(qz_pool_alloc(guard.get(), 64), nullptr);  // heap, freed by the guard
  }
}

TEST(PoolGuard, ClosesThePoolOnAnException) {
  alignas(8) char buffer[8];
  const auto use = [&] {
    kel::PoolGuard guard(buffer, sizeof buffer);
    qz_pool_alloc(guard.get(), 128);
    // The throw leaves the lambda, and unwinding runs the guard's destructor, which frees the
    // 128-byte heap block.
    throw std::runtime_error("request failed");
  };
  EXPECT_THROW(use(), std::runtime_error);
}

}  // namespace
