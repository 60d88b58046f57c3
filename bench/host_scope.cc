#include "host_scope.h"

#include <cstdarg>
#include <cstdio>
#include <type_traits>

#include "alloc_counter.h"

namespace nsbench {
namespace {

// The slots in force when the wrappers went in.
nsapi_dispatch_t original;

template <auto Member, typename Fn>
struct Suspended;

template <auto Member, typename R, typename... Args>
struct Suspended<Member, R (*)(Args...)> {
  static R call(Args... args) {
    const allocs::Suspend host_work;
    return (original.*Member)(args...);
  }
};

// Variadic slots cannot pass their arguments on; only log_error is called,
// and it has a wrapper of its own.
template <auto Member, typename R, typename... Args>
struct Suspended<Member, R (*)(Args..., ...)> {
  static constexpr R (*call)(Args..., ...) = nullptr;
};

template <auto Member>
void wrap() {
  using Fn = std::remove_reference_t<decltype(__nsapi30_table->*Member)>;
  __nsapi30_table->*Member = Suspended<Member, Fn>::call;
}

// log_error takes a format and variable arguments, which cannot be passed
// on as they are: the wrapper formats and hands the text over as "%s".
int log_error_suspended(int degree, const char *func, Session *sn, Request *rq,
                        const char *format, ...) {
  const allocs::Suspend host_work;
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return original.f_log_error(degree, func, sn, rq, "%s", text);
}

}  // namespace

CountingHostTable::CountingHostTable() : saved_(*__nsapi30_table) {
  original = *__nsapi30_table;
  // Every slot, so that whatever the plug-in calls is counted as the host's.
#define NSBENCH_WRAP(name, type) wrap<&nsapi_dispatch_t::f_##name>();
  NSAPI30_SLOTS(NSBENCH_WRAP)
#undef NSBENCH_WRAP
  __nsapi30_table->f_log_error = log_error_suspended;
}

CountingHostTable::~CountingHostTable() { *__nsapi30_table = saved_; }

}  // namespace nsbench
