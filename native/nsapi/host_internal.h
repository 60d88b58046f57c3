// The host layer's implementations of the dispatch-table slots it offers,
// and the shared pieces its modules use. nsapi30_table.cc puts the table
// together; the fault switches call the originals from here.
#ifndef NSAPI_HOST_INTERNAL_H
#define NSAPI_HOST_INTERNAL_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "nsapi.h"

namespace nsapi_host {

class Connection;

namespace impl {

// host_lifecycle.cc
void magnus_atrestart(void (*fn)(void *), void *data);
SYS_THREAD systhread_start(int priority, int stack_size, void (*fn)(void *), void *arg);

// host_log.cc
int log_error(int degree, const char *func, Session *sn, Request *rq, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// host_config.cc
char *system_version();
conf_global_vars_s *conf_getglobals();

// host_memory.cc
void *system_calloc(int size);
void system_free(void *ptr);

// host_pblock.cc
char *pblock_findval(const char *name, const pblock *pb);
pb_param *pblock_nvinsert(const char *name, const char *value, pblock *pb);
pb_param *pblock_fr(const char *name, pblock *pb, int remove);
int param_free(pb_param *pp);
char *pblock_pblock2str(const pblock *pb, char *str);

// host_dns.cc
char *session_dns_lookup(Session *sn, int verify);

// host_connection.cc
int netbuf_next(netbuf *buf, int advance);
int net_write(SYS_NETFD sd, const void *buf, int size);
char *system_errmsg();

// host_response.cc
void protocol_status(Session *sn, Request *rq, int status, const char *reason);
int protocol_start_response(Session *sn, Request *rq);

// host_translate.cc
char *request_translate_uri(char *uri, Session *sn);

// host_objset.cc
int objset_get_number(const httpd_objset *os);
const httpd_object *objset_get_object(const httpd_objset *os, int i);
int object_get_num_directives(const httpd_object *obj);
const dtable *object_get_directive_table(const httpd_object *obj, int i);
int directive_table_get_num_directives(const dtable *dt);
const directive *directive_table_get_directive(const dtable *dt, int i);
const pblock *directive_get_pblock(const directive *d);

}  // namespace impl

// Connections by the descriptor the plug-in sees (host_connection.cc). The
// latest registered for a descriptor serves it; unregistering removes only
// that very connection.
void register_connection(const std::shared_ptr<Connection> &connection);
void unregister_connection(const Connection &connection);
std::shared_ptr<Connection> find_connection(SYS_NETFD sd);
// The table the process exports as __nsapi30_table (whatever that points to
// now: a test may have swapped it).
inline nsapi_dispatch_t &table() { return *__nsapi30_table; }

// The next input byte as a careful reader takes it (netbuf_getc): from the
// buffer while it has unread bytes, else through next (a netbuf_next),
// telling the end of the input from a 0 byte by pos and cursize. -1 at the
// end of the input or on an error.
int next_input_byte(netbuf *buf, nsapi_netbuf_next_fn next);

// Writes all bytes unless the connection fails: bytes written, or -1 when
// none could be (the calling thread's last error then tells why).
int write_all(Connection &connection, const char *buf, std::size_t size);

}  // namespace nsapi_host

#endif  // NSAPI_HOST_INTERNAL_H
