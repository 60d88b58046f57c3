#include "host_scope.h"

#include <cstdarg>
#include <cstdio>
#include <type_traits>

#include "alloc_counter.h"

namespace nsbench {
namespace {

// Every entry below is wrapped; a new entry needs its line too.
static_assert(sizeof(nsapi_dispatch) == 26 * sizeof(void (*)()), "wrap every host entry");

// The entries in force when the wrappers went in.
nsapi_dispatch original;

template <auto Member, typename Fn>
struct Suspended;

template <auto Member, typename R, typename... Args>
struct Suspended<Member, R (*)(Args...)> {
  static R call(Args... args) {
    const allocs::Suspend host_work;
    return (original.*Member)(args...);
  }
};

template <auto Member>
void wrap() {
  using Fn = std::remove_reference_t<decltype(nsapi_host_table.*Member)>;
  nsapi_host_table.*Member = &Suspended<Member, Fn>::call;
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
  return original.log_error(degree, func, sn, rq, "%s", text);
}

}  // namespace

CountingHostTable::CountingHostTable() : saved_(nsapi_host_table) {
  original = nsapi_host_table;
  wrap<&nsapi_dispatch::magnus_atrestart>();
  wrap<&nsapi_dispatch::systhread_start>();
  nsapi_host_table.log_error = log_error_suspended;
  wrap<&nsapi_dispatch::system_version>();
  wrap<&nsapi_dispatch::system_calloc>();
  wrap<&nsapi_dispatch::system_free>();
  wrap<&nsapi_dispatch::system_errmsg>();
  wrap<&nsapi_dispatch::conf_getglobals>();
  wrap<&nsapi_dispatch::pblock_findval>();
  wrap<&nsapi_dispatch::pblock_nvinsert>();
  wrap<&nsapi_dispatch::pblock_fr>();
  wrap<&nsapi_dispatch::param_free>();
  wrap<&nsapi_dispatch::pblock_pblock2str>();
  wrap<&nsapi_dispatch::session_dns_lookup>();
  wrap<&nsapi_dispatch::netbuf_next>();
  wrap<&nsapi_dispatch::net_write>();
  wrap<&nsapi_dispatch::protocol_status>();
  wrap<&nsapi_dispatch::protocol_start_response>();
  wrap<&nsapi_dispatch::request_translate_uri>();
  wrap<&nsapi_dispatch::objset_get_number>();
  wrap<&nsapi_dispatch::objset_get_object>();
  wrap<&nsapi_dispatch::object_get_num_directives>();
  wrap<&nsapi_dispatch::object_get_directive_table>();
  wrap<&nsapi_dispatch::directive_table_get_num_directives>();
  wrap<&nsapi_dispatch::directive_table_get_directive>();
  wrap<&nsapi_dispatch::directive_get_pblock>();
}

CountingHostTable::~CountingHostTable() { nsapi_host_table = saved_; }

}  // namespace nsbench
