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
 *
 * Fault injection. A test replaces single entries of nsapi_host_table for a
 * while and puts the saved pointer back afterwards (our host layer offers
 * nsapi_host::Override for one entry and nsapi_host::Faults for the usual
 * faults below, both restoring on scope exit). The switches the plug-in must
 * survive, each marked "Fault:" at its entry:
 *   protocol_start_response  refuses: returns REQ_NOACTION or REQ_ABORTED and
 *                            sends nothing;
 *   net_write                fails (IO_ERROR, system_errmsg tells why), or
 *                            writes short (fewer bytes than asked, the caller
 *                            loops), or fails after a number of bytes;
 *   netbuf_next              ends the input early: IO_ERROR at once or after
 *                            a number of further bytes;
 *   system_calloc            returns null (at once or after n successes);
 *   session_dns_lookup       returns null;
 *   request_translate_uri    returns null.
 * Entries are plain function pointers, so a replacement cannot capture
 * state; keep it in statics. Replace entries only while no request runs.
 *
 * In our host layer every Session/Request belongs to one request thread at a
 * time; the error log, the global configuration, the restart hooks and the
 * table itself are shared by all threads.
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
  /* Calls fn(data) once when the server restarts or stops; 0, or -1 when
   * fn is null. */
  int (*magnus_atrestart)(nsapi_restart_fn fn, void *data);
  /* Runs fn(arg) on a new detached thread (priority is advisory, stack_size
   * 0 means the default); a non-null handle, or null on failure. */
  void *(*systhread_start)(int priority, int stack_size, nsapi_thread_fn fn, void *arg);
  /* One line in the server's error log, with degree and tag (func); sn and
   * rq may be null, else the line names the client and the request. Any
   * thread. 0, or -1 when fmt is null. */
  int (*log_error)(int degree, const char *func, Session *sn, Request *rq,
                   const char *fmt, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 5, 6)))
#endif
      ;
  /* The server's version text; lives for the process. */
  const char *(*system_version)(void);
  /* Zero-filled memory of the request that runs on the calling thread,
   * released when that request ends (outside a request: until system_free).
   * Fault: may return null. */
  void *(*system_calloc)(int size);
  /* Releases system_calloc memory at once; null is ignored. */
  void (*system_free)(void *ptr);
  /* Text of the calling thread's last connection error. */
  const char *(*system_errmsg)(void);
  /* The global settings; the record and its texts live for the process. */
  conf_global_vars_s *(*conf_getglobals)(void);

  /* Value of the first parameter called name (exact, case-sensitive), or
   * null. */
  char *(*pblock_findval)(const char *name, const pblock *pb);
  /* Copies name and value into a new pair at the end of its chain (so equal
   * names accumulate in insertion order); the pair, or null. */
  pb_param *(*pblock_nvinsert)(const char *name, const char *value, pblock *pb);
  /* Finds the first pair called name; with remove set, unlinks it and hands
   * it over (free it with param_free). Null when absent. */
  pb_param *(*pblock_fr)(const char *name, pblock *pb, int remove);
  /* Frees a pair handed over by pblock_fr; null is ignored. */
  void (*param_free)(pb_param *pp);
  /* The block as one text, pairs in bucket and chain order, separated by one
   * space: name="value" (a '"' or '\' in a value gets a '\' before it).
   * Allocated with system_calloc, freed with system_free. When str (itself
   * from system_calloc) is not null, the result is str, a space and the
   * pairs, and str is freed. Null when memory is lacking (str then stays the
   * caller's). */
  char *(*pblock_pblock2str)(const pblock *pb, char *str);

  /* The client's host name ("dns" of sn->client, or a reverse lookup when
   * the host does lookups; with verify the name must resolve back to the
   * client's address), or null. Fault: may return null. */
  char *(*session_dns_lookup)(Session *sn, int verify);
  /* Refills buf from its connection and returns its next byte (consumed when
   * advance is set), or IO_ERROR at the end of the input or on an error.
   * Fault: may end early with IO_ERROR. */
  int (*netbuf_next)(netbuf *buf, int advance);
  /* Writes size bytes to the client; bytes written (size unless the
   * connection broke part way; the next call then fails), or IO_ERROR.
   * Fault: may fail or write short. */
  int (*net_write)(SYS_NETFD sd, const char *buf, int size);
  /* Sets rq->status and rq->status_reason (reason null: the standard phrase;
   * a status outside 100..999 becomes 500). REQ_PROCEED, or REQ_ABORTED for
   * a request the host does not know. */
  int (*protocol_status)(Session *sn, Request *rq, int status, const char *reason);
  /* Sends the status line and srvhdrs once (later calls send nothing);
   * REQ_PROCEED when done, REQ_ABORTED when the client cannot be written.
   * Fault: may refuse (e.g. REQ_NOACTION). */
  int (*protocol_start_response)(Session *sn, Request *rq);
  /* File-system path for uri from the object set's "from"/"dir" prefix
   * mappings (first match in configuration order) or else its first "root";
   * allocated with system_calloc. Null for no mapping, a uri not starting
   * with '/' or holding a ".." segment. Fault: may give null. */
  char *(*request_translate_uri)(const char *uri, Session *sn);

  /* The object set by index: objects, each object's directive tables (one
   * per phase), each table's directives, each directive's parameters. Null
   * arguments or indexes out of range give 0 or null. */
  int (*objset_get_number)(const httpd_objset *os);
  httpd_object *(*objset_get_object)(const httpd_objset *os, int i);
  int (*object_get_num_directives)(const httpd_object *obj);
  dtable *(*object_get_directive_table)(const httpd_object *obj, int i);
  int (*directive_table_get_num_directives)(const dtable *dt);
  directive *(*directive_table_get_directive)(const dtable *dt, int i);
  pblock *(*directive_get_pblock)(const directive *d);
} nsapi_dispatch;

#define NSAPI_HOST_TABLE_SYMBOL "nsapi_host_table"

/* Defined by the host, with default visibility. The plug-in never names it
 * (it looks it up with dlsym so that it loads in a process without a host);
 * hosts and their tests use it directly. */
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
extern nsapi_dispatch nsapi_host_table;

#ifdef __cplusplus
}
#endif

#endif /* NSAPI_H */
