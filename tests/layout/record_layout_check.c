/* Prints the record sizes and fails when a 4-byte-pointer build does not
 * have the engine's layout, or when the host records and the dispatch table
 * do not have the published NSAPI layout of their width (both headers also
 * check it at compile time). */
#include <stdio.h>

#include "kel_records.h"
#include "nsapi.h"

struct layout_row {
  const char *name;
  unsigned long actual;
  unsigned long lp64;
  unsigned long ilp32;
};

/* The published NSAPI layout: sizes, then the offsets the plug-in reads. */
static int check_nsapi(void) {
  const struct layout_row rows[] = {
      {"nsapi_dispatch_t", sizeof(nsapi_dispatch_t), 308 * 8, 308 * 4},
      {"f_net_write (slot 98)", offsetof(nsapi_dispatch_t, f_net_write), 98 * 8, 98 * 4},
      {"f_systhread_start (slot 149)", offsetof(nsapi_dispatch_t, f_systhread_start), 149 * 8,
       149 * 4},
      {"f_directive_get_pblock (slot 279)", offsetof(nsapi_dispatch_t, f_directive_get_pblock),
       279 * 8, 279 * 4},
      {"pblock", sizeof(pblock), 16, 8},
      {"netbuf", sizeof(netbuf), 104, 92},
      {"netbuf.pos", offsetof(netbuf, pos), 8, 4},
      {"netbuf.cursize", offsetof(netbuf, cursize), 12, 8},
      {"netbuf.inbuf", offsetof(netbuf, inbuf), 24, 20},
      {"Session", sizeof(Session), 112, 72},
      {"Session.csd", offsetof(Session, csd), 8, 4},
      {"Session.inbuf", offsetof(Session, inbuf), 16, 8},
      {"Request", sizeof(Request), 208, 120},
      {"Request.headers", offsetof(Request, headers), 24, 12},
      {"Request.srvhdrs", offsetof(Request, srvhdrs), 40, 20},
      {"Request.status_num", offsetof(Request, status_num), 192, 108},
      {"conf_global_vars_s", sizeof(conf_global_vars_s), 328, 208},
      {"Vserver_hostname", offsetof(conf_global_vars_s, Vserver_hostname), 112, 72},
      {"Vstd_os", offsetof(conf_global_vars_s, Vstd_os), 128, 80},
  };
  const int lp64 = sizeof(void *) == 8;
  int failed = 0;
  unsigned i;
  for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const unsigned long expected = lp64 ? rows[i].lp64 : rows[i].ilp32;
    if (rows[i].actual != expected) {
      printf("%-34s %lu, expected %lu\n", rows[i].name, rows[i].actual, expected);
      failed = 1;
    }
  }
  printf("NSAPI %s layout: %s\n", lp64 ? "64-bit" : "32-bit", failed ? "FAILED" : "ok");
  return failed;
}

int main(void) {
  const unsigned long sizes[] = {sizeof(kel_init_data), sizeof(kel_trans_table),
                                 sizeof(kel_request_stub), sizeof(kel_service_stub),
                                 sizeof(kel_protect_stub)};
  const unsigned long expected[] = {68, 20, 88, 136, 112};
  const char *names[] = {"kel_init_data", "kel_trans_table", "kel_request_stub",
                         "kel_service_stub", "kel_protect_stub"};
  int failed = 0;
  unsigned i;
  for (i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    printf("%-18s %lu bytes\n", names[i], sizes[i]);
    if (sizeof(void *) == 4 && sizes[i] != expected[i]) {
      printf("  expected %lu bytes\n", expected[i]);
      failed = 1;
    }
  }
  if (sizeof(void *) == 4) {
    failed |= offsetof(kel_service_stub, malloc_cb) != 132;
    failed |= offsetof(kel_protect_stub, malloc_cb) != 108;
    failed |= offsetof(kel_init_data, logger) != 64;
    printf("%s\n", failed ? "32-bit layout: FAILED" : "32-bit layout: ok");
  }
  failed |= check_nsapi();
  return failed;
}
