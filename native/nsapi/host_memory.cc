/*
 * Memory for system_calloc and system_free. Each block carries a Header just before its payload
 * that links it into its owning RequestMemory's doubly linked list, so the owner frees every block
 * still left when it is destroyed. A thread-local stack of bound RequestMemory objects picks the
 * owner: system_calloc allocates into the latest bound one, or makes an unowned block when none is
 * bound. release steps back one Header from the payload, unlinks it from its owner under that
 * owner's mutex, then frees it.
 */
#include "host_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "host_internal.h"

namespace nsapi_host {

// Aligned to max_align_t so the payload after it keeps malloc's alignment.
struct alignas(std::max_align_t) RequestMemory::Header {
  Header *prev;
  Header *next;
  RequestMemory *owner;  // null: a heap block outside any request
};

namespace {

thread_local std::vector<RequestMemory *> t_bound;

RequestMemory::Header *new_block(std::size_t size) {
  // Refuses sizes whose header plus payload would overflow size_t.
  if (size > SIZE_MAX - sizeof(RequestMemory::Header)) return nullptr;
  // calloc zeroes the header, so prev, next and owner start null.
  return static_cast<RequestMemory::Header *>(std::calloc(1, sizeof(RequestMemory::Header) + size));
}

void *payload(RequestMemory::Header *header) { return header + 1; }

}  // namespace

RequestMemory::~RequestMemory() {
  std::lock_guard lock(mutex_);
  while (head_ != nullptr) {
    Header *next = head_->next;
    std::free(head_);
    head_ = next;
  }
}

void *RequestMemory::allocate(std::size_t size) {
  Header *header = new_block(size);
  if (header == nullptr) return nullptr;
  header->owner = this;
  std::lock_guard lock(mutex_);
  // Pushed at the front under the lock.
  header->next = head_;
  if (head_ != nullptr) head_->prev = header;
  head_ = header;
  ++count_;
  return payload(header);
}

void *RequestMemory::allocate_unowned(std::size_t size) {
  Header *header = new_block(size);
  return header != nullptr ? payload(header) : nullptr;
}

std::size_t RequestMemory::live_blocks() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void RequestMemory::unlink(Header *header) {
  std::lock_guard lock(mutex_);
  if (header->prev != nullptr) header->prev->next = header->next;
  if (header->next != nullptr) header->next->prev = header->prev;
  if (head_ == header) head_ = header->next;
  --count_;
}

void RequestMemory::release(void *ptr) {
  if (ptr == nullptr) return;
  // ptr must come from allocate or allocate_unowned, or the header read here is not a Header.
  Header *header = static_cast<Header *>(ptr) - 1;
  if (header->owner != nullptr) header->owner->unlink(header);
  std::free(header);
}

RequestMemory *RequestMemory::current() { return t_bound.empty() ? nullptr : t_bound.back(); }

void RequestMemory::bind(RequestMemory *memory) { t_bound.push_back(memory); }

void RequestMemory::unbind(RequestMemory *memory) {
  // Removes only the latest binding of memory; std::next(it).base() turns the reverse iterator
  // into a forward one for that same element, and an unbound pointer changes nothing.
  const auto it = std::find(t_bound.rbegin(), t_bound.rend(), memory);
  if (it != t_bound.rend()) t_bound.erase(std::next(it).base());
}

namespace impl {

void *system_calloc(int size) {
  // A negative size gives null; a size of 0 still gives a header-only block and a non-null
  // pointer.
  if (size < 0) return nullptr;
  const auto bytes = static_cast<std::size_t>(size);
  RequestMemory *memory = RequestMemory::current();
  return memory != nullptr ? memory->allocate(bytes) : RequestMemory::allocate_unowned(bytes);
}

void system_free(void *ptr) { RequestMemory::release(ptr); }

}  // namespace impl
}  // namespace nsapi_host
