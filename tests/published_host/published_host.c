/*
 * A web server of our own that offers only the published NSAPI 3.0 binary
 * interface: its own __nsapi30_table of 308 slots, its own Session, Request,
 * netbuf, pblock and global-settings records, laid out as real servers lay
 * them out, and nothing of the project's host layer or headers. It behaves
 * as real servers do where the plug-in depends on it: the end of a request
 * body is IO_EOF (0), a response without a body makes protocol_start_response
 * answer REQ_NOACTION, only lower-case response header names are recognised,
 * the object set is null during Init, threads get a 64 KiB stack by default,
 * restart hooks run last registered first.
 *
 * It loads libns_plugin.so with dlopen, starts it with a demo layout's
 * bootstrap file, sends it requests in memory and checks the answers.
 *
 *   published_host PLUGIN DEMO_DIR
 *
 * Prints one line per check; exits 0 when all pass.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

/* ---- The published records ------------------------------------------- */

#define REQ_PROCEED 0
#define REQ_ABORTED (-1)
#define REQ_NOACTION (-2)
#define IO_ERROR (-1)
#define IO_EOF 0
#define SLOT_COUNT 308

typedef struct pb_param {
  char *name;
  char *value;
} pb_param;
typedef struct pb_entry {
  pb_param *param;
  struct pb_entry *next;
} pb_entry;
typedef struct pblock {
  int hsize;
  pb_entry **ht;
} pblock;

typedef void *SYS_NETFD;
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

typedef struct Session {
  pblock *client;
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

typedef struct Request {
  pblock *vars;
  pblock *reqpb;
  int loadhdrs;
  pblock *headers;
  int senthdrs;
  pblock *srvhdrs;
  void *os;
  void *tmpos;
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
  unsigned long rq_attr;
  char *hostname;
  int allowed;
  int byterange;
  short status_num;
  int staterrno;
  struct Request *orig_rq;
} Request;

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
  void *Vstd_os;
  void *between[3];
  char *Vserver_id;
  unsigned char rest[sizeof(void *) == 8 ? 160 : 108];
} conf_global_vars_s;

#define CHECK_LAYOUT(cond) _Static_assert(cond, #cond)
#if UINTPTR_MAX > 0xffffffffu
CHECK_LAYOUT(offsetof(netbuf, pos) == 8 && offsetof(netbuf, inbuf) == 24 && sizeof(netbuf) == 104);
CHECK_LAYOUT(offsetof(Session, csd) == 8 && offsetof(Session, inbuf) == 16);
CHECK_LAYOUT(offsetof(Session, local_addr) == 60 && sizeof(Session) == 112);
CHECK_LAYOUT(offsetof(Request, srvhdrs) == 40 && offsetof(Request, protv_num) == 160);
CHECK_LAYOUT(offsetof(Request, status_num) == 192 && sizeof(Request) == 208);
CHECK_LAYOUT(offsetof(conf_global_vars_s, Vserver_hostname) == 112);
CHECK_LAYOUT(offsetof(conf_global_vars_s, Vstd_os) == 128);
CHECK_LAYOUT(offsetof(conf_global_vars_s, Vserver_id) == 160);
CHECK_LAYOUT(sizeof(conf_global_vars_s) == 328);
#else
CHECK_LAYOUT(offsetof(netbuf, pos) == 4 && offsetof(netbuf, inbuf) == 20 && sizeof(netbuf) == 92);
CHECK_LAYOUT(offsetof(Session, csd) == 4 && offsetof(Session, inbuf) == 8);
CHECK_LAYOUT(offsetof(Session, local_addr) == 36 && sizeof(Session) == 72);
CHECK_LAYOUT(offsetof(Request, srvhdrs) == 20 && offsetof(Request, status_num) == 108);
CHECK_LAYOUT(sizeof(Request) == 120);
CHECK_LAYOUT(offsetof(conf_global_vars_s, Vserver_hostname) == 72);
CHECK_LAYOUT(offsetof(conf_global_vars_s, Vstd_os) == 80);
CHECK_LAYOUT(offsetof(conf_global_vars_s, Vserver_id) == 96);
CHECK_LAYOUT(sizeof(conf_global_vars_s) == 208);
#endif

typedef int (*nsapi_fn)(pblock *pb, Session *sn, Request *rq);
typedef void (*thread_fn)(void *arg);
typedef void (*restart_fn)(void *data);
typedef void (*slot_fn)(void);

/* The table the plug-in reaches through __nsapi30_table. Slots this host
 * does not offer stay null: a call through one fails the run at once. */
static slot_fn g_slots[SLOT_COUNT];
__attribute__((visibility("default"))) void *__nsapi30_table = g_slots;

static int g_failures;

static void check(int ok, const char *what) {
  printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++g_failures;
}

static void *need(void *p) {
  if (p == NULL) {
    fprintf(stderr, "published_host: out of memory\n");
    exit(2);
  }
  return p;
}

static char *copy_text(const char *text) { return strcpy(need(malloc(strlen(text) + 1)), text); }

/* ---- Memory: request memory is freed when the request ends ----------- */

typedef struct block {
  struct block *next;
  max_align_t align[];
} block;
static __thread block *t_request_blocks;
static __thread int t_in_request;

static void *h_system_calloc(int size) {
  if (size < 0) return NULL;
  block *b = calloc(1, sizeof(block) + (size_t)size);
  if (b == NULL) return NULL;
  if (t_in_request) {
    b->next = t_request_blocks;
    t_request_blocks = b;
  }
  return b->align;
}

static void h_system_free(void *ptr) {
  if (ptr == NULL) return;
  block *b = (block *)((char *)ptr - offsetof(block, align));
  for (block **at = &t_request_blocks; *at != NULL; at = &(*at)->next) {
    if (*at == b) {
      *at = b->next;
      break;
    }
  }
  free(b);
}

static void end_request_memory(void) {
  while (t_request_blocks != NULL) {
    block *b = t_request_blocks;
    t_request_blocks = b->next;
    free(b);
  }
}

/* ---- Parameter blocks: the newest pair of a name is found first -------- */

static unsigned bucket_of(const pblock *pb, const char *name) {
  unsigned h = 0;
  for (; *name != '\0'; ++name) h = h * 31u + (unsigned char)*name;
  return h % (unsigned)pb->hsize;
}

static pblock *pb_create(void) {
  pblock *pb = need(calloc(1, sizeof *pb));
  pb->hsize = 7;
  pb->ht = need(calloc((size_t)pb->hsize, sizeof *pb->ht));
  return pb;
}

static void pb_free(pblock *pb) {
  for (int i = 0; i < pb->hsize; ++i) {
    for (pb_entry *e = pb->ht[i], *next; e != NULL; e = next) {
      next = e->next;
      free(e->param->name);
      free(e->param->value);
      free(e->param);
      free(e);
    }
  }
  free(pb->ht);
  free(pb);
}

static pb_param *h_pblock_nvinsert(const char *name, const char *value, pblock *pb) {
  pb_entry *e = need(malloc(sizeof *e));
  e->param = need(malloc(sizeof *e->param));
  e->param->name = copy_text(name);
  e->param->value = copy_text(value);
  const unsigned at = bucket_of(pb, name);
  e->next = pb->ht[at];
  pb->ht[at] = e;
  return e->param;
}

static pb_entry *const *find_entry(const char *name, const pblock *pb) {
  pb_entry *const *at = &pb->ht[bucket_of(pb, name)];
  while (*at != NULL && strcmp((*at)->param->name, name) != 0) at = &(*at)->next;
  return at;
}

static pb_param *h_pblock_fr(const char *name, pblock *pb, int remove) {
  pb_entry **at = (pb_entry **)(uintptr_t)find_entry(name, pb);
  pb_entry *e = *at;
  if (e == NULL) return NULL;
  pb_param *found = e->param;
  if (remove) {
    *at = e->next;
    free(e);
  }
  return found;
}

static char *h_pblock_findval(const char *name, const pblock *pb) {
  const pb_entry *e = *find_entry(name, pb);
  return e != NULL ? e->param->value : NULL;
}

static int h_param_free(pb_param *pp) {
  if (pp == NULL) return 0;
  free(pp->name);
  free(pp->value);
  free(pp);
  return 0;
}

static char *h_pblock_pblock2str(const pblock *pb, char *str) {
  size_t size = (str != NULL ? strlen(str) : 0) + 1;
  for (int i = 0; i < pb->hsize; ++i)
    for (const pb_entry *e = pb->ht[i]; e != NULL; e = e->next)
      size += strlen(e->param->name) + strlen(e->param->value) + 4;
  char *out = h_system_calloc((int)size);
  if (out == NULL) return NULL;
  if (str != NULL) strcat(out, str);
  for (int i = 0; i < pb->hsize; ++i) {
    for (const pb_entry *e = pb->ht[i]; e != NULL; e = e->next) {
      if (*out != '\0') strcat(out, " ");
      strcat(strcat(strcat(strcat(out, e->param->name), "=\""), e->param->value), "\"");
    }
  }
  h_system_free(str);
  return out;
}

/* ---- The error log ---------------------------------------------------- */

static pthread_mutex_t g_log_mutex = PTHREAD_MUTEX_INITIALIZER;
static char g_log[1 << 16];

static int h_log_error(int degree, const char *func, Session *sn, Request *rq, const char *fmt,
                       ...) {
  (void)sn;
  (void)rq;
  char message[4096];
  va_list args;
  va_start(args, fmt);
  vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  pthread_mutex_lock(&g_log_mutex);
  const size_t used = strlen(g_log);
  snprintf(g_log + used, sizeof g_log - used, "%d %s: %s%s", degree, func, message,
           message[0] != '\0' && message[strlen(message) - 1] == '\n' ? "" : "\n");
  pthread_mutex_unlock(&g_log_mutex);
  return 0;
}

static int logged(const char *text) {
  pthread_mutex_lock(&g_log_mutex);
  const int found = strstr(g_log, text) != NULL;
  pthread_mutex_unlock(&g_log_mutex);
  return found;
}

/* ---- Settings and the object configuration ---------------------------- */

static conf_global_vars_s g_globals;
static int g_in_init;

/* obj.conf as the accessors show it: one object of directive tables. */
typedef struct {
  pblock *params[2];
  int count;
} dtable;
static dtable g_tables[2];
static int g_objset; /* the object set; its only object is g_tables */

static conf_global_vars_s *h_conf_getglobals(void) {
  /* Real servers set the object set only for requests. */
  g_globals.Vstd_os = g_in_init ? NULL : &g_objset;
  return &g_globals;
}
static int h_objset_get_number_objects(const void *os) { return os == &g_objset ? 1 : 0; }
static const void *h_objset_get_object(const void *os, int pos) {
  return os == &g_objset && pos == 0 ? g_tables : NULL;
}
static int h_object_get_num_directives(const void *object) { return object == g_tables ? 2 : 0; }
static const void *h_object_get_directive_table(const void *object, int n) {
  return object == g_tables && n >= 0 && n < 2 ? &g_tables[n] : NULL;
}
static int h_directive_table_get_num_directives(const void *table) {
  return ((const dtable *)table)->count;
}
static const void *h_directive_table_get_directive(const void *table, int pos) {
  const dtable *t = table;
  return pos >= 0 && pos < t->count ? &t->params[pos] : NULL;
}
static const pblock *h_directive_get_pblock(const void *directive) {
  return *(pblock *const *)directive;
}

/* ---- Threads: 64 KiB stacks unless asked otherwise -------------------- */

enum { kDefaultStack = 64 * 1024, kPage = 4096, kPaint = 0xa5 };

typedef struct {
  thread_fn fn;
  void *arg;
} start;
static unsigned char *g_stack_low; /* the start-up thread's stack */
static size_t g_stack_size;

static void *thread_main(void *arg) {
  start s = *(start *)arg;
  free(arg);
  s.fn(s.arg);
  return NULL;
}

/* The stack is painted so that what a thread touched can be measured; a
 * guard page below it stops an overflow. */
static void *h_systhread_start(int prio, int stksz, thread_fn fn, void *arg) {
  (void)prio;
  size_t size = stksz > 0 ? (size_t)stksz : kDefaultStack;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  size *= 16; /* instrumented code needs many times the stack */
#endif
  size = (size + kPage - 1) / kPage * kPage;
  unsigned char *map =
      mmap(NULL, size + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return NULL;
  mprotect(map, kPage, PROT_NONE);
  memset(map + kPage, kPaint, size);
  g_stack_low = map + kPage;
  g_stack_size = size;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, map + kPage, size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  start *s = need(malloc(sizeof *s));
  s->fn = fn;
  s->arg = arg;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, thread_main, s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    free(s);
    return NULL;
  }
  return g_stack_low;
}

static size_t stack_used(void) {
  size_t untouched = 0;
  while (untouched < g_stack_size && g_stack_low[untouched] == kPaint) ++untouched;
  return g_stack_size - untouched;
}

/* ---- Restart hooks: last registered first ----------------------------- */

static restart_fn g_hooks[8];
static void *g_hook_data[8];
static int g_hook_count;

static void h_magnus_atrestart(restart_fn fn, void *data) {
  if (g_hook_count < 8) {
    g_hooks[g_hook_count] = fn;
    g_hook_data[g_hook_count++] = data;
  }
}

static void run_restart_hooks(void) {
  while (g_hook_count > 0) {
    --g_hook_count;
    g_hooks[g_hook_count](g_hook_data[g_hook_count]);
  }
}

/* ---- One connection, in memory ---------------------------------------- */

typedef struct {
  const unsigned char *body; /* what the client sends after the head */
  size_t body_size;
  size_t body_taken;
  char out[1 << 16]; /* what the server sends */
  size_t out_size;
  size_t head_size; /* the response head's part of out */
  int head_sent;
  int body_after_noaction; /* bytes written after a head-only answer */
  int noaction;
  int upper_case_name; /* a response header name with upper case */
} connection;

static char *h_system_version(void) { return "PublishedHost/3.0"; }
static char *h_system_errmsg(void) { return "connection closed"; }
static char *h_session_dns_lookup(Session *sn, int verify) {
  (void)sn;
  (void)verify;
  return NULL;
}

/* Refills from the client; at the end of the input IO_EOF with pos and
 * cursize as they were. */
static int h_netbuf_next(netbuf *buf, int advance) {
  connection *c = buf->sd;
  if (c->body_taken >= c->body_size) return IO_EOF;
  size_t n = c->body_size - c->body_taken;
  if (n > (size_t)buf->maxsize) n = (size_t)buf->maxsize;
  memcpy(buf->inbuf, c->body + c->body_taken, n);
  c->body_taken += n;
  buf->cursize = (int)n;
  buf->pos = advance ? 1 : 0;
  return buf->inbuf[0];
}

static int h_net_write(SYS_NETFD sd, const void *data, int size) {
  connection *c = sd;
  if (size < 0 || c->out_size + (size_t)size > sizeof c->out) return IO_ERROR;
  if (c->noaction) c->body_after_noaction += size;
  memcpy(c->out + c->out_size, data, (size_t)size);
  c->out_size += (size_t)size;
  return size;
}

static void h_http_status(Session *sn, Request *rq, int n, const char *reason) {
  (void)sn;
  if (n < 100 || n > 999) n = 500;
  char status[256];
  snprintf(status, sizeof status, "%d %s", n, reason != NULL ? reason : "");
  h_param_free(h_pblock_fr("status", rq->srvhdrs, 1));
  h_pblock_nvinsert("status", status, rq->srvhdrs);
  rq->status_num = (short)n;
}

static int h_http_start_response(Session *sn, Request *rq) {
  connection *c = sn->csd;
  const char *status = h_pblock_findval("status", rq->srvhdrs);
  int n = snprintf(c->out, sizeof c->out, "HTTP/1.1 %s\r\n", status != NULL ? status : "200 OK");
  for (int i = 0; i < rq->srvhdrs->hsize; ++i) {
    for (const pb_entry *e = rq->srvhdrs->ht[i]; e != NULL; e = e->next) {
      if (strcmp(e->param->name, "status") == 0) continue;
      for (const char *p = e->param->name; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') c->upper_case_name = 1;
      n += snprintf(c->out + n, sizeof c->out - (size_t)n, "%s: %s\r\n", e->param->name,
                    e->param->value);
    }
  }
  n += snprintf(c->out + n, sizeof c->out - (size_t)n, "\r\n");
  c->out_size = c->head_size = (size_t)n;
  c->head_sent = 1;
  rq->senthdrs = 1;
  const char *method = h_pblock_findval("method", rq->reqpb);
  const int s = rq->status_num;
  if (strcmp(method, "HEAD") == 0 || (s >= 100 && s < 200) || s == 204 || s == 304) {
    c->noaction = 1;
    return REQ_NOACTION;
  }
  return REQ_PROCEED;
}

static char *g_docroot;
static char *h_servact_translate_uri(char *uri, Session *sn) {
  (void)sn;
  char *path = h_system_calloc((int)(strlen(g_docroot) + strlen(uri) + 1));
  if (path != NULL) strcat(strcat(path, g_docroot), uri);
  return path;
}

/* ---- Requests --------------------------------------------------------- */

static nsapi_fn g_auth_exit, g_service_exit;

typedef struct {
  const char *method;
  const char *uri;
  const char *headers[4][2]; /* lower-case names, as real servers keep them */
  const unsigned char *body;
  size_t body_size;
} request_text;

typedef struct {
  int auth;
  int service;
  connection conn;
} answer;

static void serve(const request_text *in, answer *out) {
  memset(out, 0, sizeof *out);
  connection *c = &out->conn;
  c->body = in->body;
  c->body_size = in->body_size;

  unsigned char inbuf[7]; /* small, so a body takes several refills */
  netbuf buf = {.sd = c, .maxsize = (int)sizeof inbuf, .inbuf = inbuf};
  /* Like a server that read the first body bytes with the head. */
  const size_t early = in->body_size < 3 ? in->body_size : 3;
  if (early > 0) memcpy(inbuf, in->body, early);
  buf.cursize = (int)early;
  c->body_taken = early;

  Session sn = {.client = pb_create(), .csd = c, .inbuf = &buf, .csd_open = 1};
  h_pblock_nvinsert("ip", "127.0.0.1", sn.client);
  Request rq = {
      .vars = pb_create(), .reqpb = pb_create(), .headers = pb_create(), .srvhdrs = pb_create()};
  h_pblock_nvinsert("method", in->method, rq.reqpb);
  h_pblock_nvinsert("uri", in->uri, rq.reqpb);
  h_pblock_nvinsert("protocol", "HTTP/1.1", rq.reqpb);
  for (int i = 0; i < 4 && in->headers[i][0] != NULL; ++i)
    h_pblock_nvinsert(in->headers[i][0], in->headers[i][1], rq.headers);
  h_pblock_nvinsert("content-type", "text/plain", rq.srvhdrs);
  pblock *service_pb = pb_create();
  h_pblock_nvinsert("fn", "service_exit", service_pb);
  h_pblock_nvinsert("root", g_docroot, service_pb);

  t_in_request = 1;
  out->auth = g_auth_exit(NULL, &sn, &rq);
  out->service = out->auth == REQ_PROCEED ? g_service_exit(service_pb, &sn, &rq) : REQ_ABORTED;
  end_request_memory();
  t_in_request = 0;

  pb_free(service_pb);
  pb_free(sn.client);
  pb_free(rq.vars);
  pb_free(rq.reqpb);
  pb_free(rq.headers);
  pb_free(rq.srvhdrs);
  c->out[c->out_size < sizeof c->out ? c->out_size : sizeof c->out - 1] = '\0';
}

static const char *body_of(const answer *a) { return a->conn.out + a->conn.head_size; }
static size_t body_size_of(const answer *a) { return a->conn.out_size - a->conn.head_size; }
static int head_has(const answer *a, const char *text) {
  return a->conn.head_sent && memmem(a->conn.out, a->conn.head_size, text, strlen(text)) != NULL;
}

/* ---- The checks ------------------------------------------------------- */

static void check_pages(void) {
  answer a;
  serve(
      &(request_text){
          .method = "GET", .uri = "/servlet/hello", .headers = {{"host", "localhost:8080"}}},
      &a);
  check(a.service == REQ_PROCEED && head_has(&a, "HTTP/1.1 200 OK\r\n") &&
            strstr(body_of(&a), "Hello from the sample engine") != NULL,
        "GET /servlet/hello: 200 and the greeting");
  char length[64];
  snprintf(length, sizeof length, "content-length: %zu\r\n", body_size_of(&a));
  check(!a.conn.upper_case_name && head_has(&a, length) && head_has(&a, "content-type: text/html"),
        "response header names in lower case, the length the body has");

  serve(
      &(request_text){
          .method = "GET", .uri = "/servlet/snoop", .headers = {{"host", "[::1]:8080"}}},
      &a);
  check(a.service == REQ_PROCEED && strstr(body_of(&a), "server name: [::1]\n") != NULL &&
            strstr(body_of(&a), "method: GET\n") != NULL,
        "GET /servlet/snoop: the request as the engine sees it");
  /* Built at the first request: the object set is null during Init. */
  check(strstr(body_of(&a), "aliases: 3\n") != NULL, "the alias table from the object set");

  serve(&(request_text){.method = "GET", .uri = "/servlet/cookies"}, &a);
  const char *first = strstr(a.conn.out, "set-cookie: ");
  const char *second = first != NULL ? strstr(first + 1, "set-cookie: ") : NULL;
  check(second != NULL && strstr(second + 1, "set-cookie: ") != NULL,
        "GET /servlet/cookies: three set-cookie headers");

  serve(&(request_text){.method = "GET", .uri = "/servlet/error"}, &a);
  check(head_has(&a, "HTTP/1.1 503 Service Unavailable\r\n") &&
            strstr(body_of(&a), "503 Service Unavailable") != NULL,
        "GET /servlet/error: 503 with its page");

  serve(&(request_text){.method = "GET", .uri = "/servlet/secure/"}, &a);
  check(a.auth == REQ_ABORTED && head_has(&a, "HTTP/1.1 401 ") &&
            head_has(&a, "www-authenticate: Basic realm=\"Sample Engine\"") &&
            !a.conn.upper_case_name,
        "GET /servlet/secure/ without credentials: 401 and its challenge");
  serve(&(request_text){.method = "GET",
                        .uri = "/servlet/secure/",
                        .headers = {{"authorization", "Basic YWxpY2U6d29uZGVybGFuZA=="}}},
        &a);
  check(a.auth == REQ_PROCEED && a.service == REQ_PROCEED &&
            strstr(body_of(&a), "Hello alice\n") != NULL,
        "GET /servlet/secure/ as alice: 200");

  serve(&(request_text){.method = "GET", .uri = "/index.html"}, &a);
  check(a.auth == REQ_PROCEED && a.service == REQ_NOACTION && a.conn.out_size == 0,
        "GET /index.html: declined for the server's next Service directive");

  serve(&(request_text){.method = "HEAD", .uri = "/servlet/hello"}, &a);
  check(a.service == REQ_PROCEED && a.conn.noaction && head_has(&a, "HTTP/1.1 200 OK\r\n") &&
            a.conn.body_after_noaction == 0 && body_size_of(&a) == 0 && !logged("Wrote "),
        "HEAD /servlet/hello: headers only, and the engine's write does not fail");
}

static void check_bodies(void) {
  /* A body with zero bytes in it, over several refills of a small buffer. */
  static const unsigned char body[] = {'a', 0, 'b', 0, 0,   'c', 1,   2, 0,
                                       'z', 0, 0,   0, 'e', 'n', 'd', 0};
  char length[16];
  snprintf(length, sizeof length, "%zu", sizeof body);
  answer a;
  serve(&(request_text){.method = "POST",
                        .uri = "/servlet/echo",
                        .headers = {{"content-length", length}},
                        .body = body,
                        .body_size = sizeof body},
        &a);
  check(a.service == REQ_PROCEED && body_size_of(&a) == sizeof body &&
            memcmp(body_of(&a), body, sizeof body) == 0 && !logged("ns_read_cb"),
        "POST /servlet/echo: the body read exactly, zero bytes included");

  serve(&(request_text){.method = "POST",
                        .uri = "/servlet/echo",
                        .headers = {{"content-length", "10"}},
                        .body = (const unsigned char *)"abcd",
                        .body_size = 4},
        &a);
  check(body_size_of(&a) == 4 && memcmp(body_of(&a), "abcd", 4) == 0,
        "short body: a short read, no invented bytes");
  check(logged("0 [plx warning]: ns_read_cb attempted to read 10 bytes\n") &&
            logged("0 [plx warning]: ns_read_cb actually read 4 bytes\n"),
        "short body: the plug-in's warnings in the error log");
}

static int load(const char *plugin, nsapi_fn *init_exit) {
  /* As real servers load plug-ins (load-modules). */
  void *handle = dlopen(plugin, RTLD_NOW | RTLD_GLOBAL);
  if (handle == NULL) {
    fprintf(stderr, "published_host: %s\n", dlerror());
    return 0;
  }
  *init_exit = (nsapi_fn)(uintptr_t)dlsym(handle, "init_exit");
  g_auth_exit = (nsapi_fn)(uintptr_t)dlsym(handle, "auth_exit");
  g_service_exit = (nsapi_fn)(uintptr_t)dlsym(handle, "service_exit");
  /* The table is the server's: the plug-in must not bring one of its own. */
  return *init_exit != NULL && g_auth_exit != NULL && g_service_exit != NULL &&
         dlsym(handle, "__nsapi30_table") == NULL;
}

#define SLOT(n, fn) g_slots[n] = (slot_fn)(uintptr_t)(fn)

static void fill_table(void) {
  SLOT(0, h_system_version);
  SLOT(2, h_system_calloc);
  SLOT(4, h_system_free);
  SLOT(12, h_magnus_atrestart);
  SLOT(20, h_netbuf_next);
  SLOT(87, h_system_errmsg);
  SLOT(98, h_net_write);
  SLOT(107, h_param_free);
  SLOT(110, h_pblock_findval);
  SLOT(111, h_pblock_nvinsert);
  SLOT(115, h_pblock_pblock2str);
  SLOT(119, h_pblock_fr);
  SLOT(142, h_session_dns_lookup);
  SLOT(149, h_systhread_start);
  SLOT(204, h_conf_getglobals);
  SLOT(213, h_http_start_response);
  SLOT(215, h_http_status);
  SLOT(224, h_log_error);
  SLOT(264, h_servact_translate_uri);
  SLOT(271, h_objset_get_number_objects);
  SLOT(272, h_objset_get_object);
  SLOT(275, h_object_get_num_directives);
  SLOT(276, h_object_get_directive_table);
  SLOT(277, h_directive_table_get_num_directives);
  SLOT(278, h_directive_table_get_directive);
  SLOT(279, h_directive_get_pblock);
}

static char *joined(const char *dir, const char *name) {
  char *path = need(malloc(strlen(dir) + strlen(name) + 1));
  return strcat(strcpy(path, dir), name);
}

static void fill_configuration(const char *demo) {
  g_globals.Vport = 8080;
  g_globals.Vserver_hostname = "localhost";
  g_docroot = joined(demo, "/docs");
  char *manual = joined(demo, "/manual");
  g_tables[0].params[0] = pb_create();
  h_pblock_nvinsert("fn", "pfx2dir", g_tables[0].params[0]);
  h_pblock_nvinsert("from", "/manual", g_tables[0].params[0]);
  h_pblock_nvinsert("dir", manual, g_tables[0].params[0]);
  g_tables[0].params[1] = pb_create();
  h_pblock_nvinsert("fn", "document-root", g_tables[0].params[1]);
  h_pblock_nvinsert("root", g_docroot, g_tables[0].params[1]);
  g_tables[0].count = 2;
  g_tables[1].params[0] = pb_create();
  h_pblock_nvinsert("fn", "service_exit", g_tables[1].params[0]);
  h_pblock_nvinsert("root", g_docroot, g_tables[1].params[0]);
  g_tables[1].count = 1;
  free(manual);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: published_host PLUGIN DEMO_DIR\n");
    return 2;
  }
  fill_table();
  fill_configuration(argv[2]);
  nsapi_fn init_exit = NULL;
  check(load(argv[1], &init_exit), "the plug-in loads with RTLD_NOW and defines no table");
  if (init_exit == NULL) return 1;

  char *bootstrap = joined(argv[2], "/conf/bootstrap.properties");
  pblock *init_pb = pb_create();
  h_pblock_nvinsert("fn", "init_exit", init_pb);
  h_pblock_nvinsert("bootstrap.properties", bootstrap, init_pb);
  h_pblock_nvinsert("server-version", h_system_version(), init_pb);
  g_in_init = 1;
  const int started = init_exit(init_pb, NULL, NULL);
  g_in_init = 0;
  check(started == REQ_PROCEED && h_pblock_findval("error", init_pb) == NULL,
        "init_exit with the demo's bootstrap file");
  printf("     start-up thread stack: %zu of %zu bytes used\n", stack_used(), g_stack_size);
  if (started != REQ_PROCEED) {
    fputs(g_log, stderr);
    return 1;
  }

  check_pages();
  check_bodies();

  run_restart_hooks();
  answer a;
  serve(&(request_text){.method = "GET", .uri = "/servlet/hello"}, &a);
  check(a.auth == REQ_ABORTED && a.conn.out_size == 0,
        "restart hook: the plug-in stopped, requests are refused");

  pb_free(init_pb);
  free(bootstrap);
  if (g_failures != 0) fputs(g_log, stderr);
  return g_failures == 0 ? 0 : 1;
}
