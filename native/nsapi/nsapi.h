/*
 * The web-server (NSAPI 3.0 style) interface as this plug-in sees it.
 *
 * The plug-in never links a web server. The host - a real server's shim, our
 * tools/nshost, or a test - defines one global dispatch table,
 *
 *     nsapi_dispatch nsapi_host_table;
 *
 * exported from the host process (executable or a shared library loaded
 * globally). The plug-in finds it by name at its first entry point
 * (dlsym(RTLD_DEFAULT, NSAPI_HOST_TABLE_SYMBOL)); without it, the plug-in's
 * entry points refuse work and its utilities work as usual.
 *
 * Conventions:
 *  1. Host calls go through the table: host_table->pblock_findval(...).
 *  2. Context first: each host function takes the records it acts on; the
 *     plug-in never frees host memory except through param_free and
 *     system_free.
 *  3. Every entry may be replaced by a test to inject a fault (see the
 *     fault-injection notes at each entry); replace entries only while no
 *     request runs.
 *  4. Host records below are read and written directly by the plug-in.
 */
#ifndef NSAPI_H
#define NSAPI_H

#ifdef __cplusplus
extern "C" {
#endif

#define REQ_PROCEED 0
#define REQ_ABORTED (-1)
#define REQ_NOACTION (-2)

#define LOG_WARN 0
#define LOG_MISCONFIG 1
#define LOG_SECURITY 2
#define LOG_FAILURE 3
#define LOG_CATASTROPHE 4
#define LOG_INFORM 5

#define IO_ERROR (-1)
#define IO_EOF 0

/* A name/value pair. */
typedef struct pb_param {
  char *name;
  char *value;
} pb_param;

/* One link of a hash chain; a chain ends at null or at an entry whose param
 * is null. */
typedef struct pb_entry {
  pb_param *param;
  struct pb_entry *next;
} pb_entry;

/* Parameter block: hsize buckets of chained entries. */
typedef struct pblock {
  int hsize;
  pb_entry **ht;
} pblock;

/* A client connection: a socket descriptor, or a descriptor the host layer
 * gave a test. */
typedef int SYS_NETFD;

/* Buffered input of a connection. Bytes inbuf[pos..cursize) are unread;
 * netbuf_next refills and returns the next byte (or IO_ERROR). */
typedef struct netbuf {
  SYS_NETFD sd;
  int pos;
  int cursize;
  int maxsize;
  int rdtimeout;
  unsigned char *inbuf;
  char *errmsg;
} netbuf;

typedef struct Session {
  pblock *client; /* "ip", "dns", "cipher", "cipher-complete", "secret-keysize" ... */
  SYS_NETFD csd;
  netbuf *inbuf;
  int csd_open;
  void *host_private; /* the host's own per-connection state */
} Session;

typedef struct Request {
  pblock *vars;    /* "auth-user", "auth-type", "auth-cert", "PRIVATE_CREDENTIAL" ... */
  pblock *reqpb;   /* "method", "uri", "protocol", "query", "clf-request" */
  int loadhdrs;
  pblock *headers; /* request headers, lower-case names */
  int senthdrs;
  pblock *srvhdrs; /* response headers */
  int status;      /* set by protocol_status */
  char *status_reason;
  void *host_private; /* the host's own per-request state */
} Request;

/* The loaded object configuration (obj.conf), walked by index. */
typedef struct httpd_objset httpd_objset;
typedef struct httpd_object httpd_object;
typedef struct dtable dtable;
typedef struct directive directive;

typedef struct conf_global_vars_s {
  int Vport;
  char *Vserver_hostname;
  httpd_objset *Vstd_os;
  char *Vserver_id;
} conf_global_vars_s;

typedef void (*nsapi_restart_fn)(void *data);
typedef void (*nsapi_thread_fn)(void *arg);

typedef struct nsapi_dispatch {
  /* Calls fn(data) once when the server restarts or stops. */
  int (*magnus_atrestart)(nsapi_restart_fn fn, void *data);
  /* Runs fn(arg) on a new thread; null on failure. */
  void *(*systhread_start)(int priority, int stack_size, nsapi_thread_fn fn, void *arg);
  /* One line in the server's error log, with degree and tag (func). */
  int (*log_error)(int degree, const char *func, Session *sn, Request *rq,
                   const char *fmt, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 5, 6)))
#endif
      ;
  const char *(*system_version)(void);
  /* Zero-filled memory released when the current request ends.
   * Fault: may return null. */
  void *(*system_calloc)(int size);
  void (*system_free)(void *ptr);
  const char *(*system_errmsg)(void);
  conf_global_vars_s *(*conf_getglobals)(void);

  char *(*pblock_findval)(const char *name, const pblock *pb);
  /* Copies name and value. */
  pb_param *(*pblock_nvinsert)(const char *name, const char *value, pblock *pb);
  /* Finds name; with remove set, unlinks it and hands the pair over. */
  pb_param *(*pblock_fr)(const char *name, pblock *pb, int remove);
  void (*param_free)(pb_param *pp);
  /* The block as one text ("name=\"value\" ..."), freed with system_free;
   * appended to str when str is not null. */
  char *(*pblock_pblock2str)(const pblock *pb, char *str);

  /* The client's host name, or null. Fault: may return null. */
  char *(*session_dns_lookup)(Session *sn, int verify);
  /* Refills buf and returns its next byte, or IO_ERROR.
   * Fault: may end early with IO_ERROR. */
  int (*netbuf_next)(netbuf *buf, int advance);
  /* Bytes written, or IO_ERROR. Fault: may fail or write short. */
  int (*net_write)(SYS_NETFD sd, const char *buf, int size);
  int (*protocol_status)(Session *sn, Request *rq, int status, const char *reason);
  /* Sends the status line and srvhdrs once; REQ_PROCEED when done.
   * Fault: may refuse (e.g. REQ_NOACTION). */
  int (*protocol_start_response)(Session *sn, Request *rq);
  /* File-system path for uri (system_calloc'd), or null. Fault: may give null. */
  char *(*request_translate_uri)(const char *uri, Session *sn);

  int (*objset_get_number)(const httpd_objset *os);
  httpd_object *(*objset_get_object)(const httpd_objset *os, int i);
  int (*object_get_num_directives)(const httpd_object *obj);
  dtable *(*object_get_directive_table)(const httpd_object *obj, int i);
  int (*directive_table_get_num_directives)(const dtable *dt);
  directive *(*directive_table_get_directive)(const dtable *dt, int i);
  pblock *(*directive_get_pblock)(const directive *d);
} nsapi_dispatch;

#define NSAPI_HOST_TABLE_SYMBOL "nsapi_host_table"

#ifdef __cplusplus
}
#endif

#endif /* NSAPI_H */
