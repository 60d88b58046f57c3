/*
 * Replaces the process's malloc family with versions that bump a thread-local count and then call
 * the C library's own entry points. start() zeroes both counts and turns counting on, and stop()
 * turns it off and returns them. A Suspend moves counting from own to suspended for its scope. It
 * restores the earlier state only when counting was on at its construction.
 */
#include "alloc_counter.h"

#include <cerrno>
#include <cstddef>

// The C library's allocator under its own names.
extern "C" {
// These names reach the allocator without re-entering the definitions below. Calling malloc from
// inside malloc would recurse into itself.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *ptr, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}

namespace nsbench::allocs {
namespace {

// Plain thread_local integers: no constructor, so reading them inside
// malloc never allocates.
thread_local bool counting = false;
thread_local bool suspended = false;
thread_local long own_count = 0;
thread_local long suspended_count = 0;

// Counting and suspended are never both true. Each call adds one to at most one count.
void count() {
  if (counting) ++own_count;
  else if (suspended) ++suspended_count;
}

}  // namespace

void start() {
  own_count = 0;
  suspended_count = 0;
  suspended = false;
  counting = true;
}

Counts stop() {
  counting = false;
  suspended = false;
  return {own_count, suspended_count};
}

// A Suspend built inside another one sees counting off, so it changes nothing and the outer one
// still restores.
Suspend::Suspend() : was_counting_(counting) {
  if (was_counting_) {
    counting = false;
    suspended = true;
  }
}

Suspend::~Suspend() {
  if (was_counting_) {
    suspended = false;
    counting = true;
  }
}

}  // namespace nsbench::allocs

extern "C" {

// The default visibility exports these definitions, so allocations from loaded libraries reach
// them too.
__attribute__((visibility("default"))) void *malloc(std::size_t size) {
  nsbench::allocs::count();
  return __libc_malloc(size);
}

__attribute__((visibility("default"))) void *calloc(std::size_t count, std::size_t size) {
  nsbench::allocs::count();
  return __libc_calloc(count, size);
}

// Each call counts one, whatever the size or pointer. Frees are never counted.
__attribute__((visibility("default"))) void *realloc(void *ptr, std::size_t size) {
  nsbench::allocs::count();
  return __libc_realloc(ptr, size);
}

__attribute__((visibility("default"))) void *aligned_alloc(std::size_t alignment,
                                                           std::size_t size) {
  nsbench::allocs::count();
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void *memalign(std::size_t alignment, std::size_t size) {
  nsbench::allocs::count();
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void **out, std::size_t alignment,
                                                          std::size_t size) {
  nsbench::allocs::count();
  void *block = __libc_memalign(alignment, size);
  // On failure *out is left untouched.
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"
