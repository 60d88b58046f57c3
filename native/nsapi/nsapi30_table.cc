// The host's dispatch table, exported as __nsapi30_table: every published
// slot, our function where the host layer offers one, else a stand-in that
// logs the call and answers with a failure value.
#include <cstddef>
#include <type_traits>

#include "host_faults.h"
#include "host_internal.h"

namespace nsapi_host {
namespace {

// Slot names in table order, expanded from the same slot list as the table, so kSlotNames[slot] is
// the name of the slot at that index; log_unoffered depends on this alignment.
constexpr const char *kSlotNames[] = {
#define NSAPI_SLOT_NAME(name, type) #name,
    NSAPI30_SLOTS(NSAPI_SLOT_NAME)
#undef NSAPI_SLOT_NAME
};

// Gives the failure value for a result type R: null for any pointer, -1 cast to R for any other
// non-void type, and nothing at all for void.
template <typename R>
R failure() {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (!std::is_void_v<R>) {
    return static_cast<R>(-1);
  }
}

// Logs at LOG_FAILURE under the tag "nsapi-host" with no session or request, naming the slot both
// by its name and by its index.
void log_unoffered(std::size_t slot) {
  impl::log_error(LOG_FAILURE, "nsapi-host", nullptr, nullptr,
                  "NSAPI function %s (slot %zu) is not offered by this host", kSlotNames[slot],
                  slot);
}

// The stand-in of slot Slot, whose function type is Fn: a pointer result is
// null, an integer one -1.
template <std::size_t Slot, typename Fn>
struct Unoffered;

template <std::size_t Slot, typename R, typename... Args>
struct Unoffered<Slot, R (*)(Args...)> {
  static R call(Args...) {
    log_unoffered(Slot);
    return failure<R>();
  }
};

template <std::size_t Slot, typename R, typename... Args>
struct Unoffered<Slot, R (*)(Args..., ...)> {
  static R call(Args..., ...) {
    log_unoffered(Slot);
    return failure<R>();
  }
};

constexpr nsapi_dispatch_t make_table() {
  nsapi_dispatch_t t{};
#define NSAPI_UNOFFERED(name, type) \
  t.f_##name = &Unoffered<offsetof(nsapi_dispatch_t, f_##name) / sizeof(void (*)()), type>::call;
  NSAPI30_SLOTS(NSAPI_UNOFFERED)
#undef NSAPI_UNOFFERED
  t.f_system_version = impl::system_version;
  t.f_system_calloc = impl::system_calloc;
  t.f_system_free = impl::system_free;
  t.f_magnus_atrestart = impl::magnus_atrestart;
  t.f_netbuf_next = impl::netbuf_next;
  t.f_system_errmsg = impl::system_errmsg;
  t.f_net_write = impl::net_write;
  t.f_param_free = impl::param_free;
  t.f_pblock_findval = impl::pblock_findval;
  t.f_pblock_nvinsert = impl::pblock_nvinsert;
  t.f_pblock_pblock2str = impl::pblock_pblock2str;
  t.f_pblock_fr = impl::pblock_fr;
  t.f_session_dns_lookup = impl::session_dns_lookup;
  t.f_systhread_start = impl::systhread_start;
  t.f_conf_getglobals = impl::conf_getglobals;
  // The http_* and servact slots are served by functions with other names: protocol_* and
  // request_translate_uri.
  t.f_http_start_response = impl::protocol_start_response;
  t.f_http_status = impl::protocol_status;
  t.f_log_error = impl::log_error;
  t.f_servact_translate_uri = impl::request_translate_uri;
  t.f_objset_get_number_objects = impl::objset_get_number;
  t.f_objset_get_object = impl::objset_get_object;
  t.f_object_get_num_directives = impl::object_get_num_directives;
  t.f_object_get_directive_table = impl::object_get_directive_table;
  t.f_directive_table_get_num_directives = impl::directive_table_get_num_directives;
  t.f_directive_table_get_directive = impl::directive_table_get_directive;
  t.f_directive_get_pblock = impl::directive_get_pblock;
  return t;
}

// constinit forces the table to be built at compile time, so it is already filled before any
// dynamic initializer runs or any plug-in looks it up.
constinit nsapi_dispatch_t g_table = make_table();

}  // namespace

// The host's own handle on the same object that __nsapi30_table points to.
nsapi_dispatch_t &own_table() { return g_table; }

}  // namespace nsapi_host

extern "C" {
// C linkage and default visibility keep the name unmangled and exported, so a plug-in can find the
// table by name with dlsym.
__attribute__((visibility("default"))) nsapi_dispatch_t *__nsapi30_table = &nsapi_host::g_table;
}
