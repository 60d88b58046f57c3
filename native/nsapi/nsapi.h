/*
 * The NSAPI 3.0 binary interface: how a plug-in and an NSAPI web server meet.
 *
 * This header describes the published interface as its binary layout, so that
 * the plug-in loads unchanged into a real server (heliod, iPlanet and their
 * line) and into our own host layer (native/nsapi, tools/nshost). Only
 * positions, sizes and calling conventions matter; the checks at the end of
 * this file pin them at 64 and 32 bits.
 *
 *  1. The host exports one data symbol, __nsapi30_table (NSAPI30_TABLE_SYMBOL),
 *     a pointer to its dispatch table. The plug-in never defines it and never
 *     links it: it looks the symbol up at run time
 *     (dlsym(RTLD_DEFAULT, NSAPI30_TABLE_SYMBOL)), so it still loads with
 *     RTLD_NOW in a process without a host, and reads the pointer at each call,
 *     so a test may swap the table or one entry.
 *  2. The table holds 308 function pointers in the published order (slots
 *     0-281 are NSAPI 3.0, 282-307 came with 3.01-3.03). Slots this system
 *     uses carry their signature; the others are placeholders of the right
 *     return kind (nsapi_slot_p returns a pointer, nsapi_slot_i an int,
 *     nsapi_slot_v nothing), kept only for their position. A host that does not
 *     offer a function still fills its slot.
 *  3. Records (pblock, netbuf, Session, Request, conf_global_vars_s) have the
 *     published layout and are read and written directly. A host keeps its own
 *     state beside them, never in them; the fields this system does not use
 *     are there for their place only.
 *  4. Results: REQ_* for directive functions, IO_* for input and output, the
 *     LOG_* degrees for log_error. NSAPI texts are zero-terminated; blocks
 *     and pairs handed over by pblock_fr are freed with param_free, texts from
 *     pblock_pblock2str and request_translate_uri with system_free.
 *
 * Where real servers behave in a way a plug-in must allow for, the slot's
 * comment says so; our host layer behaves the same way.
 */
#ifndef NSAPI_H
#define NSAPI_H

#include <netinet/in.h>
#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of directive functions. */
#define REQ_PROCEED 0
#define REQ_ABORTED (-1)
#define REQ_NOACTION (-2)
#define REQ_EXIT (-3)
#define REQ_RESTART (-4)
#define REQ_TOOBUSY (-5)

/* Degrees of log_error. */
#define LOG_WARN 0
#define LOG_MISCONFIG 1
#define LOG_SECURITY 2
#define LOG_FAILURE 3
#define LOG_CATASTROPHE 4
#define LOG_INFORM 5
#define LOG_VERBOSE 6

/* Input and output. */
#define IO_OKAY 1
#define IO_ERROR (-1)
#define IO_EOF 0

#define SYSTHREAD_DEFAULT_PRIORITY 16

#define NSAPI30_TABLE_SYMBOL "__nsapi30_table"

/* An open client connection, opaque to the plug-in. */
typedef void *SYS_NETFD;
typedef void *SYS_THREAD;

/* A name/value pair. */
typedef struct pb_param {
  char *name;
  char *value;
} pb_param;

/* One entry of a parameter block's table. */
typedef struct pb_entry {
  pb_param *param;
  struct pb_entry *next;
} pb_entry;

/* A parameter block: hsize slots of entry chains. A server may keep one
 * entry per slot (insertion order, next null, null slots after removals):
 * walk every slot and every chain until a null entry. */
typedef struct pblock {
  int hsize;
  pb_entry **ht;
} pblock;

/* Buffered input of a connection: inbuf[pos..cursize) is unread. */
typedef struct netbuf {
  SYS_NETFD sd;
  int pos;
  int cursize;
  int maxsize;
  int rdtimeout;
  unsigned char *inbuf;
  char *errmsg;
  char address[64];
} netbuf;

/* The loaded object configuration; opaque, walked with the accessors
 * (slots 271-279). Passing null to them crashes a real server. */
typedef struct httpd_objset httpd_objset;
typedef struct httpd_object httpd_object;
typedef struct dtable dtable;
typedef struct directive directive;

/* A client connection. */
typedef struct Session {
  pblock *client; /* "ip", "dns", "cipher", "cipher-complete", "secret-keysize" ... */
  SYS_NETFD csd;
  netbuf *inbuf;
  int csd_open;
  struct in_addr iaddr;
  void *pool;
  void *clauth;
  struct Session *next;
  int fill;
  struct sockaddr_in local_addr;
  void *subject;
  int ssl;
  int clientauth;
  void *pr_client_addr;
  void *pr_local_addr;
} Session;

/* One request. There is no status field: protocol_status keeps
 * "NNN reason" as "status" in srvhdrs and the code in status_num. */
typedef struct Request {
  pblock *vars;    /* "auth-user", "auth-type", "auth-cert", "PRIVATE_CREDENTIAL" ... */
  pblock *reqpb;   /* "method", "uri", "protocol", "query", "clf-request" */
  int loadhdrs;
  pblock *headers; /* request headers, lower-case names */
  int senthdrs;    /* the response head went out */
  pblock *srvhdrs; /* response headers, lower-case names; "status" */
  httpd_objset *os;
  httpd_objset *tmpos;
  char *statpath;
  char *staterr;
  void *finfo;
  int aclstate;
  int acldirno;
  char *aclname;
  pblock *aclpb;
  void *acllist;
  int request_is_cacheable;
  int directive_is_cacheable;
  char *cached_headers;
  int cached_headers_len;
  char *unused;
  time_t req_start;
  short protv_num;
  short method_num;
  unsigned long rq_attr; /* a bit-field in servers; read by nobody here */
  char *hostname;
  int allowed;
  int byterange;
  short status_num;
  int staterrno;
  struct Request *orig_rq;
} Request;

/* The server's global settings (conf_getglobals). Members without a
 * published name stand as opaque fillers. */
typedef struct conf_global_vars_s {
  int Vport;
  char *Vaddr;
  char *Vuserpw;
  char *Vchr;
  char *Vpidfn;
  int Vpool_max;
  int Vpool_min;
  int Vpool_life;
  int Vpool_maxthreads;
  int Vpool_minthreads;
  char *Vsecure_keyfn;
  char *Vsecure_certfn;
  int Vsecurity_active;
  int Vssl3_active;
  int Vssl2_active;
  int Vsecure_auth;
  int Vsecurity_session_timeout;
  long Vssl3_session_timeout;
  char *Vserver_hostname;
  void *Vroot_object;
  httpd_objset *Vstd_os; /* null in real servers during Init */
  void *Vopaque_after_std_os[3];
  char *Vserver_id;
  void *Vopaque_tail_pointers[13];
  int Vopaque_tail_ints[14];
} conf_global_vars_s;

/* Placeholders of the slots this system does not call. */
typedef void *(*nsapi_slot_p)(void);
typedef int (*nsapi_slot_i)(void);
typedef void (*nsapi_slot_v)(void);

/* The slots this system calls, with what it relies on. */

/* The server's version text. */
typedef char *(*nsapi_system_version_fn)(void);
/* Zero-filled memory of the calling thread's request, released with it; on a
 * thread without a request, heap memory until system_free. Our host: may
 * fail on demand (null). */
typedef void *(*nsapi_system_calloc_fn)(int size);
/* Releases system_calloc memory; null is ignored. */
typedef void (*nsapi_system_free_fn)(void *ptr);
/* Runs fn(data) when the worker process stops or restarts; hooks run last
 * registered first. */
typedef void (*nsapi_magnus_atrestart_fn)(void (*fn)(void *), void *data);
/* Called when pos == cursize: reads into inbuf; with data sets pos = advance,
 * cursize = the count and returns the first byte; at the end of the input
 * returns IO_EOF (0) leaving pos and cursize alone; IO_ERROR on an error.
 * A reader tells a 0 byte from the end by pos/cursize, not by the result. */
typedef int (*nsapi_netbuf_next_fn)(netbuf *buf, int advance);
/* Text of the calling thread's last error. */
typedef char *(*nsapi_system_errmsg_fn)(void);
/* The whole buffer, or IO_ERROR. */
typedef int (*nsapi_net_write_fn)(SYS_NETFD sd, const void *buf, int sz);
/* Frees a pair handed over by pblock_fr. */
typedef int (*nsapi_param_free_fn)(pb_param *pp);
/* The value of the newest pair called name, or null. */
typedef char *(*nsapi_pblock_findval_fn)(const char *name, const pblock *pb);
/* Adds a copy of name = value; the pair, or null. */
typedef pb_param *(*nsapi_pblock_nvinsert_fn)(const char *name, const char *value, pblock *pb);
/* The block as one text of name="value" pairs (str, when given, first);
 * freed with system_free. */
typedef char *(*nsapi_pblock_pblock2str_fn)(const pblock *pb, char *str);
/* The newest pair called name; with remove set it is unlinked and handed
 * over (pblock_remove(name, pb) is pblock_fr(name, pb, 1)). */
typedef pb_param *(*nsapi_pblock_fr_fn)(const char *name, pblock *pb, int remove);
/* The client's host name, or null; may ask the resolver on every call. */
typedef char *(*nsapi_session_dns_lookup_fn)(Session *sn, int verify);
/* Runs fn(arg) on a new thread; stksz 0 means the server's default, 64 KiB
 * in real servers. The thread, or null. */
typedef SYS_THREAD (*nsapi_systhread_start_fn)(int prio, int stksz, void (*fn)(void *),
                                               void *arg);
/* The global settings; during Init Vstd_os is null. */
typedef conf_global_vars_s *(*nsapi_conf_getglobals_fn)(void);
/* protocol_start_response: sends the status line and srvhdrs once.
 * REQ_PROCEED; REQ_NOACTION when the response has no body (HEAD, 1xx, 204,
 * 304): the head went out, write no body; REQ_EXIT when the client is gone;
 * REQ_ABORTED on an error. */
typedef int (*nsapi_http_start_response_fn)(Session *sn, Request *rq);
/* protocol_status: "status" in srvhdrs and status_num; reason null gives the
 * standard phrase; a code out of range becomes 500. */
typedef void (*nsapi_http_status_fn)(Session *sn, Request *rq, int n, const char *r);
/* One line in the server's error log. */
typedef int (*nsapi_log_error_fn)(int degree, const char *func, Session *sn, Request *rq,
                                  const char *fmt, ...);
/* request_translate_uri: the server's NameTrans of uri; a path in the
 * request's memory, or null. */
typedef char *(*nsapi_servact_translate_uri_fn)(char *uri, Session *sn);
/* objset_get_number and the walk of the object configuration. */
typedef int (*nsapi_objset_get_number_objects_fn)(const httpd_objset *os);
typedef const httpd_object *(*nsapi_objset_get_object_fn)(const httpd_objset *os, int pos);
typedef int (*nsapi_object_get_num_directives_fn)(const httpd_object *obj);
typedef const dtable *(*nsapi_object_get_directive_table_fn)(const httpd_object *obj, int n);
typedef int (*nsapi_directive_table_get_num_directives_fn)(const dtable *dt);
typedef const directive *(*nsapi_directive_table_get_directive_fn)(const dtable *dt, int pos);
typedef const pblock *(*nsapi_directive_get_pblock_fn)(const directive *d);

/* Every slot in published order: SLOT(name, type). The table's members are
 * f_<name>; hosts use the list to fill every slot. */
#define NSAPI30_SLOTS(SLOT) \
  /*   0 */ SLOT(system_version, nsapi_system_version_fn)                                   \
            SLOT(system_malloc, nsapi_slot_p)                                               \
            SLOT(system_calloc, nsapi_system_calloc_fn)                                     \
            SLOT(system_realloc, nsapi_slot_p)                                              \
            SLOT(system_free, nsapi_system_free_fn)                                         \
            SLOT(system_strdup, nsapi_slot_p)                                               \
            SLOT(system_malloc_perm, nsapi_slot_p)                                          \
            SLOT(system_calloc_perm, nsapi_slot_p)                                          \
  /*   8 */ SLOT(system_realloc_perm, nsapi_slot_p)                                         \
            SLOT(system_free_perm, nsapi_slot_v)                                            \
            SLOT(system_strdup_perm, nsapi_slot_p)                                          \
            SLOT(getThreadMallocKey, nsapi_slot_i)                                          \
            SLOT(magnus_atrestart, nsapi_magnus_atrestart_fn)                               \
            SLOT(filebuf_open, nsapi_slot_p)                                                \
            SLOT(netbuf_open, nsapi_slot_p)                                                 \
            SLOT(filebuf_create, nsapi_slot_p)                                              \
  /*  16 */ SLOT(filebuf_close_buffer, nsapi_slot_v)                                        \
            SLOT(filebuf_open_nostat, nsapi_slot_p)                                         \
            SLOT(pipebuf_open, nsapi_slot_p)                                                \
            SLOT(filebuf_next, nsapi_slot_i)                                                \
            SLOT(netbuf_next, nsapi_netbuf_next_fn)                                         \
            SLOT(pipebuf_next, nsapi_slot_i)                                                \
            SLOT(filebuf_close, nsapi_slot_v)                                               \
            SLOT(netbuf_close, nsapi_slot_v)                                                \
  /*  24 */ SLOT(pipebuf_close, nsapi_slot_v)                                               \
            SLOT(filebuf_grab, nsapi_slot_i)                                                \
            SLOT(netbuf_grab, nsapi_slot_i)                                                 \
            SLOT(pipebuf_grab, nsapi_slot_i)                                                \
            SLOT(netbuf_buf2sd, nsapi_slot_i)                                               \
            SLOT(filebuf_buf2sd, nsapi_slot_i)                                              \
            SLOT(pipebuf_buf2sd, nsapi_slot_i)                                              \
            SLOT(pipebuf_netbuf2sd, nsapi_slot_i)                                           \
  /*  32 */ SLOT(pipebuf_netbuf2pipe, nsapi_slot_i)                                         \
            SLOT(cinfo_init, nsapi_slot_v)                                                  \
            SLOT(cinfo_terminate, nsapi_slot_v)                                             \
            SLOT(cinfo_merge, nsapi_slot_p)                                                 \
            SLOT(cinfo_find, nsapi_slot_p)                                                  \
            SLOT(cinfo_lookup, nsapi_slot_p)                                                \
            SLOT(cinfo_dump_database, nsapi_slot_v)                                         \
            SLOT(crit_init, nsapi_slot_p)                                                   \
  /*  40 */ SLOT(crit_enter, nsapi_slot_v)                                                  \
            SLOT(crit_exit, nsapi_slot_v)                                                   \
            SLOT(crit_terminate, nsapi_slot_v)                                              \
            SLOT(condvar_init, nsapi_slot_p)                                                \
            SLOT(condvar_wait, nsapi_slot_v)                                                \
            SLOT(condvar_notify, nsapi_slot_v)                                              \
            SLOT(condvar_notifyAll, nsapi_slot_v)                                           \
            SLOT(condvar_terminate, nsapi_slot_v)                                           \
  /*  48 */ SLOT(cs_init, nsapi_slot_p)                                                     \
            SLOT(cs_terminate, nsapi_slot_v)                                                \
            SLOT(cs_wait, nsapi_slot_i)                                                     \
            SLOT(cs_trywait, nsapi_slot_i)                                                  \
            SLOT(cs_release, nsapi_slot_i)                                                  \
            SLOT(daemon_atrestart, nsapi_slot_v)                                            \
            SLOT(servssl_init, nsapi_slot_v)                                                \
            SLOT(ereport, nsapi_slot_i)                                                     \
  /*  56 */ SLOT(ereport_v, nsapi_slot_i)                                                   \
            SLOT(ereport_init, nsapi_slot_p)                                                \
            SLOT(ereport_terminate, nsapi_slot_v)                                           \
            SLOT(ereport_getfd, nsapi_slot_p)                                               \
            SLOT(system_fopenRO, nsapi_slot_p)                                              \
            SLOT(system_fopenWA, nsapi_slot_p)                                              \
            SLOT(system_fopenRW, nsapi_slot_p)                                              \
            SLOT(system_fopenWT, nsapi_slot_p)                                              \
  /*  64 */ SLOT(system_fread, nsapi_slot_i)                                                \
            SLOT(system_fwrite, nsapi_slot_i)                                               \
            SLOT(system_fwrite_atomic, nsapi_slot_i)                                        \
            SLOT(system_lseek, nsapi_slot_i)                                                \
            SLOT(system_fclose, nsapi_slot_i)                                               \
            SLOT(system_stat, nsapi_slot_i)                                                 \
            SLOT(system_rename, nsapi_slot_i)                                               \
            SLOT(system_unlink, nsapi_slot_i)                                               \
  /*  72 */ SLOT(system_tlock, nsapi_slot_i)                                                \
            SLOT(system_flock, nsapi_slot_i)                                                \
            SLOT(system_ulock, nsapi_slot_i)                                                \
            SLOT(dir_open, nsapi_slot_p)                                                    \
            SLOT(dir_read, nsapi_slot_p)                                                    \
            SLOT(dir_close, nsapi_slot_v)                                                   \
            SLOT(dir_create_all, nsapi_slot_i)                                              \
            SLOT(system_winsockerr, nsapi_slot_p)                                           \
  /*  80 */ SLOT(system_winerr, nsapi_slot_p)                                               \
            SLOT(system_pread, nsapi_slot_i)                                                \
            SLOT(system_pwrite, nsapi_slot_i)                                               \
            SLOT(file_unix2local, nsapi_slot_v)                                             \
            SLOT(system_nocoredumps, nsapi_slot_i)                                          \
            SLOT(file_setinherit, nsapi_slot_i)                                             \
            SLOT(file_notfound, nsapi_slot_i)                                               \
            SLOT(system_errmsg, nsapi_system_errmsg_fn)                                     \
  /*  88 */ SLOT(system_errmsg_fn, nsapi_slot_i)                                            \
            SLOT(net_socket, nsapi_slot_p)                                                  \
            SLOT(net_listen, nsapi_slot_i)                                                  \
            SLOT(net_create_listener, nsapi_slot_p)                                         \
            SLOT(net_connect, nsapi_slot_i)                                                 \
            SLOT(net_getpeername, nsapi_slot_i)                                             \
            SLOT(net_close, nsapi_slot_i)                                                   \
            SLOT(net_bind, nsapi_slot_i)                                                    \
  /*  96 */ SLOT(net_accept, nsapi_slot_p)                                                  \
            SLOT(net_read, nsapi_slot_i)                                                    \
            SLOT(net_write, nsapi_net_write_fn)                                             \
            SLOT(net_writev, nsapi_slot_i)                                                  \
            SLOT(net_isalive, nsapi_slot_i)                                                 \
            SLOT(net_ip2host, nsapi_slot_p)                                                 \
            SLOT(net_getsockopt, nsapi_slot_i)                                              \
            SLOT(net_setsockopt, nsapi_slot_i)                                              \
  /* 104 */ SLOT(net_select, nsapi_slot_i)                                                  \
            SLOT(net_ioctl, nsapi_slot_i)                                                   \
            SLOT(param_create, nsapi_slot_p)                                                \
            SLOT(param_free, nsapi_param_free_fn)                                           \
            SLOT(pblock_create, nsapi_slot_p)                                               \
            SLOT(pblock_free, nsapi_slot_v)                                                 \
            SLOT(pblock_findval, nsapi_pblock_findval_fn)                                   \
            SLOT(pblock_nvinsert, nsapi_pblock_nvinsert_fn)                                 \
  /* 112 */ SLOT(pblock_nninsert, nsapi_slot_p)                                             \
            SLOT(pblock_pinsert, nsapi_slot_v)                                              \
            SLOT(pblock_str2pblock, nsapi_slot_i)                                           \
            SLOT(pblock_pblock2str, nsapi_pblock_pblock2str_fn)                             \
            SLOT(pblock_copy, nsapi_slot_i)                                                 \
            SLOT(pblock_dup, nsapi_slot_p)                                                  \
            SLOT(pblock_pb2env, nsapi_slot_p)                                               \
            SLOT(pblock_fr, nsapi_pblock_fr_fn)                                             \
  /* 120 */ SLOT(pblock_replace, nsapi_slot_p)                                              \
            SLOT(pool_create, nsapi_slot_p)                                                 \
            SLOT(pool_destroy, nsapi_slot_v)                                                \
            SLOT(pool_enabled, nsapi_slot_i)                                                \
            SLOT(pool_malloc, nsapi_slot_p)                                                 \
            SLOT(pool_free, nsapi_slot_v)                                                   \
            SLOT(pool_calloc, nsapi_slot_p)                                                 \
            SLOT(pool_realloc, nsapi_slot_p)                                                \
  /* 128 */ SLOT(pool_strdup, nsapi_slot_p)                                                 \
            SLOT(regexp_valid, nsapi_slot_i)                                                \
            SLOT(regexp_match, nsapi_slot_i)                                                \
            SLOT(regexp_cmp, nsapi_slot_i)                                                  \
            SLOT(regexp_casecmp, nsapi_slot_i)                                              \
            SLOT(sem_init, nsapi_slot_i)                                                    \
            SLOT(sem_terminate, nsapi_slot_v)                                               \
            SLOT(sem_grab, nsapi_slot_i)                                                    \
  /* 136 */ SLOT(sem_tgrab, nsapi_slot_i)                                                   \
            SLOT(sem_release, nsapi_slot_i)                                                 \
            SLOT(session_alloc, nsapi_slot_p)                                               \
            SLOT(session_fill, nsapi_slot_p)                                                \
            SLOT(session_create, nsapi_slot_p)                                              \
            SLOT(session_free, nsapi_slot_v)                                                \
            SLOT(session_dns_lookup, nsapi_session_dns_lookup_fn)                           \
            SLOT(shexp_valid, nsapi_slot_i)                                                 \
  /* 144 */ SLOT(shexp_match, nsapi_slot_i)                                                 \
            SLOT(shexp_cmp, nsapi_slot_i)                                                   \
            SLOT(shexp_casecmp, nsapi_slot_i)                                               \
            SLOT(shmem_alloc, nsapi_slot_p)                                                 \
            SLOT(shmem_free, nsapi_slot_v)                                                  \
            SLOT(systhread_start, nsapi_systhread_start_fn)                                 \
            SLOT(systhread_current, nsapi_slot_p)                                           \
            SLOT(systhread_yield, nsapi_slot_v)                                             \
  /* 152 */ SLOT(systhread_attach, nsapi_slot_p)                                            \
            SLOT(systhread_detach, nsapi_slot_v)                                            \
            SLOT(systhread_terminate, nsapi_slot_v)                                         \
            SLOT(systhread_sleep, nsapi_slot_v)                                             \
            SLOT(systhread_init, nsapi_slot_v)                                              \
            SLOT(systhread_timerset, nsapi_slot_v)                                          \
            SLOT(systhread_newkey, nsapi_slot_i)                                            \
            SLOT(systhread_getdata, nsapi_slot_p)                                           \
  /* 160 */ SLOT(systhread_setdata, nsapi_slot_v)                                           \
            SLOT(systhread_set_default_stacksize, nsapi_slot_v)                             \
            SLOT(util_getline, nsapi_slot_i)                                                \
            SLOT(util_env_create, nsapi_slot_p)                                             \
            SLOT(util_env_str, nsapi_slot_p)                                                \
            SLOT(util_env_replace, nsapi_slot_v)                                            \
            SLOT(util_env_free, nsapi_slot_v)                                               \
            SLOT(util_env_copy, nsapi_slot_p)                                               \
  /* 168 */ SLOT(util_env_find, nsapi_slot_p)                                               \
            SLOT(util_hostname, nsapi_slot_p)                                               \
            SLOT(util_chdir2path, nsapi_slot_i)                                             \
            SLOT(util_is_mozilla, nsapi_slot_i)                                             \
            SLOT(util_is_url, nsapi_slot_i)                                                 \
            SLOT(util_later_than, nsapi_slot_i)                                             \
            SLOT(util_time_equal, nsapi_slot_i)                                             \
            SLOT(util_str_time_equal, nsapi_slot_i)                                         \
  /* 176 */ SLOT(util_uri_is_evil, nsapi_slot_i)                                            \
            SLOT(util_uri_parse, nsapi_slot_v)                                              \
            SLOT(util_uri_unescape, nsapi_slot_v)                                           \
            SLOT(util_uri_escape, nsapi_slot_p)                                             \
            SLOT(util_url_escape, nsapi_slot_p)                                             \
            SLOT(util_sh_escape, nsapi_slot_p)                                              \
            SLOT(util_mime_separator, nsapi_slot_i)                                         \
            SLOT(util_itoa, nsapi_slot_i)                                                   \
  /* 184 */ SLOT(util_vsprintf, nsapi_slot_i)                                               \
            SLOT(util_sprintf, nsapi_slot_i)                                                \
            SLOT(util_vsnprintf, nsapi_slot_i)                                              \
            SLOT(util_snprintf, nsapi_slot_i)                                               \
            SLOT(util_strftime, nsapi_slot_i)                                               \
            SLOT(util_strtok, nsapi_slot_p)                                                 \
            SLOT(util_localtime, nsapi_slot_p)                                              \
            SLOT(util_ctime, nsapi_slot_p)                                                  \
  /* 192 */ SLOT(util_strerror, nsapi_slot_p)                                               \
            SLOT(util_gmtime, nsapi_slot_p)                                                 \
            SLOT(util_asctime, nsapi_slot_p)                                                \
            SLOT(util_strcasecmp, nsapi_slot_i)                                             \
            SLOT(util_strncasecmp, nsapi_slot_i)                                            \
            SLOT(util_can_exec, nsapi_slot_i)                                               \
            SLOT(util_getpwnam, nsapi_slot_p)                                               \
            SLOT(util_waitpid, nsapi_slot_i)                                                \
  /* 200 */ SLOT(util_delete_directory, nsapi_slot_i)                                       \
            SLOT(conf_init, nsapi_slot_p)                                                   \
            SLOT(conf_run_init_functions, nsapi_slot_p)                                     \
            SLOT(conf_terminate, nsapi_slot_v)                                              \
            SLOT(conf_getglobals, nsapi_conf_getglobals_fn)                                 \
            SLOT(func_init, nsapi_slot_v)                                                   \
            SLOT(func_find, nsapi_slot_p)                                                   \
            SLOT(func_exec, nsapi_slot_i)                                                   \
  /* 208 */ SLOT(func_insert, nsapi_slot_p)                                                 \
            SLOT(object_execute, nsapi_slot_i)                                              \
            SLOT(http_find_request, nsapi_slot_i)                                           \
            SLOT(http_parse_request, nsapi_slot_i)                                          \
            SLOT(http_scan_headers, nsapi_slot_i)                                           \
            SLOT(http_start_response, nsapi_http_start_response_fn)                         \
            SLOT(http_hdrs2env, nsapi_slot_p)                                               \
            SLOT(http_status, nsapi_http_status_fn)                                         \
  /* 216 */ SLOT(http_set_finfo, nsapi_slot_i)                                              \
            SLOT(http_dump822, nsapi_slot_p)                                                \
            SLOT(http_finish_request, nsapi_slot_v)                                         \
            SLOT(http_handle_session, nsapi_slot_v)                                         \
            SLOT(http_uri2url, nsapi_slot_p)                                                \
            SLOT(http_uri2url_dynamic, nsapi_slot_p)                                        \
            SLOT(http_set_keepalive_timeout, nsapi_slot_v)                                  \
            SLOT(log_error_v, nsapi_slot_i)                                                 \
  /* 224 */ SLOT(log_error, nsapi_log_error_fn)                                             \
            SLOT(log_ereport_v, nsapi_slot_i)                                               \
            SLOT(log_ereport, nsapi_slot_i)                                                 \
            SLOT(object_create, nsapi_slot_p)                                               \
            SLOT(object_free, nsapi_slot_v)                                                 \
            SLOT(object_add_directive, nsapi_slot_v)                                        \
            SLOT(objset_scan_buffer, nsapi_slot_p)                                          \
            SLOT(objset_create, nsapi_slot_p)                                               \
  /* 232 */ SLOT(objset_free, nsapi_slot_v)                                                 \
            SLOT(objset_free_setonly, nsapi_slot_v)                                         \
            SLOT(objset_new_object, nsapi_slot_p)                                           \
            SLOT(objset_add_object, nsapi_slot_v)                                           \
            SLOT(objset_add_init, nsapi_slot_v)                                             \
            SLOT(objset_findbyname, nsapi_slot_p)                                           \
            SLOT(objset_findbyppath, nsapi_slot_p)                                          \
            SLOT(request_create, nsapi_slot_p)                                              \
  /* 240 */ SLOT(request_free, nsapi_slot_v)                                                \
            SLOT(request_restart_internal, nsapi_slot_p)                                    \
            SLOT(request_header, nsapi_slot_i)                                              \
            SLOT(request_stat_path, nsapi_slot_p)                                           \
            SLOT(conf_getServerString, nsapi_slot_p)                                        \
            SLOT(func_replace, nsapi_slot_p)                                                \
            SLOT(net_socketpair, nsapi_slot_i)                                              \
            SLOT(net_dup2, nsapi_slot_i)                                                    \
  /* 248 */ SLOT(net_is_STDOUT, nsapi_slot_i)                                               \
            SLOT(net_is_STDIN, nsapi_slot_i)                                                \
            SLOT(func_set_native_thread_flag, nsapi_slot_i)                                 \
            SLOT(random_create, nsapi_slot_p)                                               \
            SLOT(random_update, nsapi_slot_v)                                               \
            SLOT(random_generate, nsapi_slot_v)                                             \
            SLOT(random_destroy, nsapi_slot_v)                                              \
            SLOT(md5hash_create, nsapi_slot_p)                                              \
  /* 256 */ SLOT(md5hash_copy, nsapi_slot_p)                                                \
            SLOT(md5hash_begin, nsapi_slot_v)                                               \
            SLOT(md5hash_update, nsapi_slot_v)                                              \
            SLOT(md5hash_end, nsapi_slot_v)                                                 \
            SLOT(md5hash_destroy, nsapi_slot_v)                                             \
            SLOT(md5hash_data, nsapi_slot_v)                                                \
            SLOT(ACL_SetupEval, nsapi_slot_i)                                               \
            SLOT(netbuf_getbytes, nsapi_slot_i)                                             \
  /* 264 */ SLOT(servact_translate_uri, nsapi_servact_translate_uri_fn)                     \
            SLOT(rsa_set_priv_fn, nsapi_slot_i)                                             \
            SLOT(net_native_handle, nsapi_slot_i)                                           \
            SLOT(internal_request, nsapi_slot_i)                                            \
            SLOT(util_cookie_find, nsapi_slot_p)                                            \
            SLOT(util_cookie_next, nsapi_slot_p)                                            \
            SLOT(util_cookie_next_av_pair, nsapi_slot_p)                                    \
            SLOT(objset_get_number_objects, nsapi_objset_get_number_objects_fn)             \
  /* 272 */ SLOT(objset_get_object, nsapi_objset_get_object_fn)                             \
            SLOT(objset_get_initfns, nsapi_slot_p)                                          \
            SLOT(object_get_name, nsapi_slot_p)                                             \
            SLOT(object_get_num_directives, nsapi_object_get_num_directives_fn)             \
            SLOT(object_get_directive_table, nsapi_object_get_directive_table_fn)           \
            SLOT(directive_table_get_num_directives, nsapi_directive_table_get_num_directives_fn)\
            SLOT(directive_table_get_directive, nsapi_directive_table_get_directive_fn)     \
            SLOT(directive_get_pblock, nsapi_directive_get_pblock_fn)                       \
  /* 280 */ SLOT(directive_get_funcstruct, nsapi_slot_p)                                    \
            SLOT(directive_get_client_pblock, nsapi_slot_p)                                 \
            SLOT(vs_register_cb, nsapi_slot_i)                                              \
            SLOT(vs_get_id, nsapi_slot_p)                                                   \
            SLOT(vs_lookup_config_var, nsapi_slot_p)                                        \
            SLOT(vs_alloc_slot, nsapi_slot_i)                                               \
            SLOT(vs_set_data, nsapi_slot_p)                                                 \
            SLOT(vs_get_data, nsapi_slot_p)                                                 \
  /* 288 */ SLOT(request_get_vs, nsapi_slot_p)                                              \
            SLOT(vs_get_httpd_objset, nsapi_slot_p)                                         \
            SLOT(vs_get_default_httpd_object, nsapi_slot_p)                                 \
            SLOT(vs_get_doc_root, nsapi_slot_p)                                             \
            SLOT(vs_translate_uri, nsapi_slot_p)                                            \
            SLOT(vs_get_mime_type, nsapi_slot_p)                                            \
            SLOT(vs_is_default_vs, nsapi_slot_i)                                            \
            SLOT(vs_get_acllist, nsapi_slot_p)                                              \
  /* 296 */ SLOT(vs_set_acllist, nsapi_slot_v)                                              \
            SLOT(file_is_path_abs, nsapi_slot_i)                                            \
            SLOT(file_canonicalize_path, nsapi_slot_p)                                      \
            SLOT(file_are_files_distinct, nsapi_slot_i)                                     \
            SLOT(vs_directive_register_cb, nsapi_slot_i)                                    \
            SLOT(vs_substitute_vars, nsapi_slot_p)                                          \
            SLOT(conf_getfilename, nsapi_slot_p)                                            \
            SLOT(conf_getstring, nsapi_slot_p)                                              \
  /* 304 */ SLOT(conf_getboolean, nsapi_slot_i)                                             \
            SLOT(conf_getinteger, nsapi_slot_i)                                             \
            SLOT(conf_getboundedinteger, nsapi_slot_i)                                      \
            SLOT(prepare_nsapi_thread, nsapi_slot_v)

typedef struct nsapi_dispatch_t {
#define NSAPI30_MEMBER(name, type) type f_##name;
  NSAPI30_SLOTS(NSAPI30_MEMBER)
#undef NSAPI30_MEMBER
} nsapi_dispatch_t;

/* What a host exports (with default visibility). The plug-in never names
 * it: see 1 above. */
extern nsapi_dispatch_t *__nsapi30_table;

/* The layout, checked at compile time on 64-bit (LP64) and 32-bit (ILP32)
 * targets. */
#ifdef __cplusplus
#define NSAPI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define NSAPI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#define NSAPI_LP64_ILP32(lp64, ilp32) (sizeof(void *) == 8 ? (lp64) : (ilp32))
#define NSAPI_SLOT_AT(member, slot) \
  NSAPI_STATIC_ASSERT(offsetof(nsapi_dispatch_t, member) == (slot) * sizeof(void (*)(void)), \
                      #member " is slot " #slot)
#define NSAPI_FIELD_AT(type, member, lp64, ilp32) \
  NSAPI_STATIC_ASSERT(offsetof(type, member) == NSAPI_LP64_ILP32(lp64, ilp32), \
                      #type "." #member " at " #lp64 " / " #ilp32)
#define NSAPI_SIZE_IS(type, lp64, ilp32) \
  NSAPI_STATIC_ASSERT(sizeof(type) == NSAPI_LP64_ILP32(lp64, ilp32), \
                      #type " is " #lp64 " / " #ilp32 " bytes")

NSAPI_STATIC_ASSERT(sizeof(void *) == 8 || sizeof(void *) == 4, "an LP64 or ILP32 target");
NSAPI_STATIC_ASSERT(sizeof(nsapi_dispatch_t) == 308 * sizeof(void (*)(void)), "308 slots");
NSAPI_SLOT_AT(f_system_version, 0);
NSAPI_SLOT_AT(f_system_calloc, 2);
NSAPI_SLOT_AT(f_system_free, 4);
NSAPI_SLOT_AT(f_magnus_atrestart, 12);
NSAPI_SLOT_AT(f_netbuf_next, 20);
NSAPI_SLOT_AT(f_system_errmsg, 87);
NSAPI_SLOT_AT(f_net_write, 98);
NSAPI_SLOT_AT(f_param_free, 107);
NSAPI_SLOT_AT(f_pblock_findval, 110);
NSAPI_SLOT_AT(f_pblock_nvinsert, 111);
NSAPI_SLOT_AT(f_pblock_pblock2str, 115);
NSAPI_SLOT_AT(f_pblock_fr, 119);
NSAPI_SLOT_AT(f_session_dns_lookup, 142);
NSAPI_SLOT_AT(f_systhread_start, 149);
NSAPI_SLOT_AT(f_conf_getglobals, 204);
NSAPI_SLOT_AT(f_http_start_response, 213);
NSAPI_SLOT_AT(f_http_status, 215);
NSAPI_SLOT_AT(f_log_error, 224);
NSAPI_SLOT_AT(f_servact_translate_uri, 264);
NSAPI_SLOT_AT(f_objset_get_number_objects, 271);
NSAPI_SLOT_AT(f_objset_get_object, 272);
NSAPI_SLOT_AT(f_object_get_num_directives, 275);
NSAPI_SLOT_AT(f_object_get_directive_table, 276);
NSAPI_SLOT_AT(f_directive_table_get_num_directives, 277);
NSAPI_SLOT_AT(f_directive_table_get_directive, 278);
NSAPI_SLOT_AT(f_directive_get_pblock, 279);
NSAPI_SLOT_AT(f_prepare_nsapi_thread, 307);

NSAPI_SIZE_IS(SYS_NETFD, 8, 4);
NSAPI_SIZE_IS(pb_param, 16, 8);
NSAPI_FIELD_AT(pb_param, value, 8, 4);
NSAPI_FIELD_AT(pb_entry, next, 8, 4);
NSAPI_SIZE_IS(pblock, 16, 8);
NSAPI_FIELD_AT(pblock, ht, 8, 4);

NSAPI_SIZE_IS(netbuf, 104, 92);
NSAPI_FIELD_AT(netbuf, pos, 8, 4);
NSAPI_FIELD_AT(netbuf, cursize, 12, 8);
NSAPI_FIELD_AT(netbuf, maxsize, 16, 12);
NSAPI_FIELD_AT(netbuf, rdtimeout, 20, 16);
NSAPI_FIELD_AT(netbuf, inbuf, 24, 20);
NSAPI_FIELD_AT(netbuf, errmsg, 32, 24);
NSAPI_FIELD_AT(netbuf, address, 40, 28);

NSAPI_SIZE_IS(Session, 112, 72);
NSAPI_FIELD_AT(Session, csd, 8, 4);
NSAPI_FIELD_AT(Session, inbuf, 16, 8);
NSAPI_FIELD_AT(Session, csd_open, 24, 12);
NSAPI_FIELD_AT(Session, iaddr, 28, 16);
NSAPI_FIELD_AT(Session, pool, 32, 20);
NSAPI_FIELD_AT(Session, next, 48, 28);
NSAPI_FIELD_AT(Session, local_addr, 60, 36);
NSAPI_FIELD_AT(Session, subject, 80, 52);
NSAPI_FIELD_AT(Session, ssl, 88, 56);
NSAPI_FIELD_AT(Session, pr_local_addr, 104, 68);

NSAPI_SIZE_IS(Request, 208, 120);
NSAPI_FIELD_AT(Request, reqpb, 8, 4);
NSAPI_FIELD_AT(Request, loadhdrs, 16, 8);
NSAPI_FIELD_AT(Request, headers, 24, 12);
NSAPI_FIELD_AT(Request, senthdrs, 32, 16);
NSAPI_FIELD_AT(Request, srvhdrs, 40, 20);
NSAPI_FIELD_AT(Request, os, 48, 24);
NSAPI_FIELD_AT(Request, finfo, 80, 40);
NSAPI_FIELD_AT(Request, aclstate, 88, 44);
NSAPI_FIELD_AT(Request, acllist, 112, 60);
NSAPI_FIELD_AT(Request, cached_headers, 128, 72);
NSAPI_FIELD_AT(Request, unused, 144, 80);
NSAPI_FIELD_AT(Request, req_start, 152, 84);
NSAPI_FIELD_AT(Request, protv_num, 160, 88);
NSAPI_FIELD_AT(Request, method_num, 162, 90);
NSAPI_FIELD_AT(Request, rq_attr, 168, 92);
NSAPI_FIELD_AT(Request, hostname, 176, 96);
NSAPI_FIELD_AT(Request, allowed, 184, 100);
NSAPI_FIELD_AT(Request, byterange, 188, 104);
NSAPI_FIELD_AT(Request, status_num, 192, 108);
NSAPI_FIELD_AT(Request, staterrno, 196, 112);
NSAPI_FIELD_AT(Request, orig_rq, 200, 116);

NSAPI_SIZE_IS(conf_global_vars_s, 328, 208);
NSAPI_FIELD_AT(conf_global_vars_s, Vaddr, 8, 4);
NSAPI_FIELD_AT(conf_global_vars_s, Vpool_max, 40, 20);
NSAPI_FIELD_AT(conf_global_vars_s, Vsecure_keyfn, 64, 40);
NSAPI_FIELD_AT(conf_global_vars_s, Vsecurity_active, 80, 48);
NSAPI_FIELD_AT(conf_global_vars_s, Vssl3_session_timeout, 104, 68);
NSAPI_FIELD_AT(conf_global_vars_s, Vserver_hostname, 112, 72);
NSAPI_FIELD_AT(conf_global_vars_s, Vroot_object, 120, 76);
NSAPI_FIELD_AT(conf_global_vars_s, Vstd_os, 128, 80);
NSAPI_FIELD_AT(conf_global_vars_s, Vserver_id, 160, 96);

#undef NSAPI_SIZE_IS
#undef NSAPI_FIELD_AT
#undef NSAPI_SLOT_AT
#undef NSAPI_LP64_ILP32

#ifdef __cplusplus
}
#endif

#endif /* NSAPI_H */
