// The host's dispatch table, found by the plug-in under its name.
#include "host_internal.h"

namespace impl = nsapi_host::impl;

extern "C" {

// Each slot points at the impl function of the same name, and a plug-in that finds this table by
// its exported name calls the host through it. Default visibility keeps the symbol exported even
// when a build hides symbols by default.
__attribute__((visibility("default"))) nsapi_dispatch nsapi_host_table = {
    .magnus_atrestart = impl::magnus_atrestart,
    .systhread_start = impl::systhread_start,
    .log_error = impl::log_error,
    .system_version = impl::system_version,
    .system_calloc = impl::system_calloc,
    .system_free = impl::system_free,
    .system_errmsg = impl::system_errmsg,
    .conf_getglobals = impl::conf_getglobals,
    .pblock_findval = impl::pblock_findval,
    .pblock_nvinsert = impl::pblock_nvinsert,
    .pblock_fr = impl::pblock_fr,
    .param_free = impl::param_free,
    .pblock_pblock2str = impl::pblock_pblock2str,
    .session_dns_lookup = impl::session_dns_lookup,
    .netbuf_next = impl::netbuf_next,
    .net_write = impl::net_write,
    .protocol_status = impl::protocol_status,
    .protocol_start_response = impl::protocol_start_response,
    .request_translate_uri = impl::request_translate_uri,
    .objset_get_number = impl::objset_get_number,
    .objset_get_object = impl::objset_get_object,
    .object_get_num_directives = impl::object_get_num_directives,
    .object_get_directive_table = impl::object_get_directive_table,
    .directive_table_get_num_directives = impl::directive_table_get_num_directives,
    .directive_table_get_directive = impl::directive_table_get_directive,
    .directive_get_pblock = impl::directive_get_pblock,
};

}  // extern "C"
