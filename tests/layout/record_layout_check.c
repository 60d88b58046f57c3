/* Prints the record sizes and fails when a 4-byte-pointer build does not
 * have the engine's layout (the header also checks it at compile time). */
#include <stdio.h>

#include "kel_records.h"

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
  return failed;
}
