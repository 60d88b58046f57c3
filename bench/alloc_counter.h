// Counts heap allocations on the calling thread. The benchmark executable
// defines malloc, calloc, realloc and the aligned allocators itself (they
// count, then call the C library's own), so every allocation of the process
// passes through them: the plug-in's, the host layer's, operator new's.
//
// Counting is on between start() and stop(); a Suspend turns it off for its
// scope and adds what happens meanwhile to a second count, so work done on
// behalf of someone else (the host's functions called by the plug-in) can be
// told apart from the caller's own.
#ifndef NS_BENCH_ALLOC_COUNTER_H
#define NS_BENCH_ALLOC_COUNTER_H

namespace nsbench::allocs {

struct Counts {
  long own = 0;        // while counting, outside any Suspend
  long suspended = 0;  // inside a Suspend
};

void start();
Counts stop();

class Suspend {
 public:
  Suspend();
  ~Suspend();
  Suspend(const Suspend &) = delete;
  Suspend &operator=(const Suspend &) = delete;

 private:
  bool was_counting_;
};

}  // namespace nsbench::allocs

#endif  // NS_BENCH_ALLOC_COUNTER_H
