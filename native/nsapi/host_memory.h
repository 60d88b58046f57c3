// Request memory behind system_calloc: each block carries a header that links
// it into its request's list, so system_free releases one block at once and
// the request's end releases the rest. A thread's current request decides
// where system_calloc's blocks go; outside a request they are plain heap
// blocks that only system_free releases.
#ifndef NSAPI_HOST_MEMORY_H
#define NSAPI_HOST_MEMORY_H

#include <cstddef>
#include <mutex>

namespace nsapi_host {

class RequestMemory {
 public:
  RequestMemory() = default;
  RequestMemory(const RequestMemory &) = delete;
  RequestMemory &operator=(const RequestMemory &) = delete;
  ~RequestMemory();  // releases every block still held

  // Zero-filled, aligned for any type; null when memory is lacking.
  void *allocate(std::size_t size);
  std::size_t live_blocks() const;

  // A block from allocate or from allocate_unowned; null is ignored.
  static void release(void *ptr);
  static void *allocate_unowned(std::size_t size);

  // The calling thread's current request memory: the latest one bound on
  // this thread and not unbound yet, or null.
  static RequestMemory *current();
  static void bind(RequestMemory *memory);
  // Removes the latest binding of memory on this thread, wherever it stands,
  // so that bindings may end in any order.
  static void unbind(RequestMemory *memory);

  struct Header;

 private:
  void unlink(Header *header);

  mutable std::mutex mutex_;
  Header *head_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace nsapi_host

#endif  // NSAPI_HOST_MEMORY_H
