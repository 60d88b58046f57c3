// system_calloc and system_free: memory of the current request, released
// when the request ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "nsapi_harness.h"

namespace nsapi_host {
namespace {

// Every host call below goes through this dispatch table instead of calling the host functions
// directly.
const nsapi_dispatch_t &host = *__nsapi30_table;

// True when each of the size bytes is zero; a size of 0 gives true at once.
bool zero_filled(const void *p, std::size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(p);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(RequestMemory, GivesZeroFilledAlignedBlocks) {
  Exchange ex(RequestFields{});
  // Size 0 is included: it still yields a non-null block that counts as live, so the six sizes
  // leave six blocks on the request.
  for (int size : {0, 1, 7, 16, 4096, 100000}) {
    void *p = host.f_system_calloc(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(zero_filled(p, static_cast<std::size_t>(size))) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0U) << size;
    std::memset(p, 0xab, static_cast<std::size_t>(size));  // whole block usable
  }
  EXPECT_EQ(ex.request().live_allocations(), 6U);
  EXPECT_EQ(host.f_system_calloc(-1), nullptr);
}

TEST(RequestMemory, FreeReleasesOneBlockAndTheEndReleasesTheRest) {
  // Whatever is left at the end is freed with the request: the leak checker
  // of the sanitizer build watches this test.
  Exchange ex(RequestFields{});
  void *a = host.f_system_calloc(10);
  void *b = host.f_system_calloc(20);
  void *c = host.f_system_calloc(30);
  // Freeing the middle block first shows that a block leaves the request's list from any position:
  // 3 - 1 = 2 remain.
  host.f_system_free(b);
  EXPECT_EQ(ex.request().live_allocations(), 2U);
  host.f_system_free(a);
  host.f_system_free(c);
  EXPECT_EQ(ex.request().live_allocations(), 0U);
  // This block is never freed here, and freeing null changes nothing, so one block stays live
  // until the exchange ends.
  host.f_system_calloc(40);
  host.f_system_free(nullptr);
  EXPECT_EQ(ex.request().live_allocations(), 1U);
}

TEST(RequestMemory, OutsideARequestBlocksWaitForSystemFree) {
  // No exchange exists yet, so this is a plain heap block.
  void *p = host.f_system_calloc(32);
  ASSERT_NE(p, nullptr);
  {
    Exchange ex(RequestFields{});
    EXPECT_EQ(ex.request().live_allocations(), 0U);
    host.f_system_free(p);  // a block from outside, freed inside: fine
    // Releasing the outside block leaves the request's count untouched.
    EXPECT_EQ(ex.request().live_allocations(), 0U);
  }
}

TEST(RequestMemory, TheLatestRequestOfAThreadIsCurrent) {
  Exchange outer(RequestFields{});
  {
    Exchange inner(RequestFields{});
    // Inner is the latest binding on this thread, so the block counts on it; once inner ends,
    // outer is current again.
    host.f_system_calloc(1);
    EXPECT_EQ(inner.request().live_allocations(), 1U);
  }
  host.f_system_calloc(1);
  EXPECT_EQ(outer.request().live_allocations(), 1U);
}

TEST(RequestMemory, RequestsMayEndInAnyOrder) {
  auto first = std::make_unique<Exchange>(RequestFields{});
  auto second = std::make_unique<Exchange>(RequestFields{});
  // First ends while second is still bound; its binding is removed from wherever it stands, so
  // second stays current.
  first.reset();
  host.f_system_calloc(1);
  EXPECT_EQ(second->request().live_allocations(), 1U);
  second.reset();
  void *p = host.f_system_calloc(1);  // no request left: a heap block
  host.f_system_free(p);
}

TEST(RequestMemory, ABindingMakesARequestCurrentOnAnotherThread) {
  Exchange ex(RequestFields{});
  std::thread([&] {
    // A new thread starts with no current request, and the binding makes ex's request current on
    // it.
    RequestBinding binding(ex.request());
    host.f_system_calloc(8);
    host.f_system_calloc(8);
  }).join();
  EXPECT_EQ(ex.request().live_allocations(), 2U);
  std::thread([] {
    void *p = host.f_system_calloc(8);  // no request here
    host.f_system_free(p);
  }).join();
  // The unbound thread's block was a heap block, so the request still holds only the two.
  EXPECT_EQ(ex.request().live_allocations(), 2U);
}

}  // namespace
}  // namespace nsapi_host
