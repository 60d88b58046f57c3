// Marks what the host layer library (libnsapi_host.so) exports to its users:
// the runnable host and the tests. Everything else in it stays hidden.
#ifndef NSAPI_HOST_API_H
#define NSAPI_HOST_API_H

#define NSHOST_API __attribute__((visibility("default")))

#endif  // NSAPI_HOST_API_H
