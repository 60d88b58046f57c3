// Fault injection: replacing slots of the exported table (__nsapi30_table)
// for a while.
//
//   // Any slot, with a function of the test's own:
//   nsapi_host::Override guard(__nsapi30_table->f_net_write,
//                              +[](SYS_NETFD, const void *, int) { return IO_ERROR; });
//
//   // The usual faults, all undone when `faults` ends:
//   nsapi_host::Faults faults;
//   faults.refuse_start_response(REQ_NOACTION);
//   faults.fail_net_write_after(10);
//
// Replace entries only while no request runs; at most one Faults at a time.
#ifndef NSAPI_HOST_FAULTS_H
#define NSAPI_HOST_FAULTS_H

#include <memory>
#include <string>

#include "host_api.h"
#include "nsapi.h"

namespace nsapi_host {

// Puts replacement into entry for its lifetime, then the saved pointer back.
template <typename Fn>
class Override {
 public:
  Override(Fn &entry, Fn replacement) : entry_(entry), saved_(entry) { entry_ = replacement; }
  ~Override() { entry_ = saved_; }
  Override(const Override &) = delete;
  Override &operator=(const Override &) = delete;
  // The entry as it was, to call through.
  Fn original() const { return saved_; }

 private:
  Fn &entry_;
  Fn saved_;
};

// The host layer's own table: what __nsapi30_table points to unless a test
// swapped it.
NSHOST_API nsapi_dispatch_t &own_table();

class NSHOST_API Faults {
 public:
  Faults();
  ~Faults();
  Faults(const Faults &) = delete;
  Faults &operator=(const Faults &) = delete;

  // protocol_start_response returns result and sends nothing.
  void refuse_start_response(int result = REQ_NOACTION);
  // net_write returns IO_ERROR with error as system_errmsg's text.
  void fail_net_write(const std::string &error = "Connection reset by peer");
  // net_write writes at most max_bytes per call (a short write).
  void short_net_write(int max_bytes);
  // net_write lets bytes through in all, then fails as fail_net_write.
  void fail_net_write_after(int bytes, const std::string &error = "Connection reset by peer");
  // netbuf_next gives IO_EOF: the input ends (after bytes further bytes
  // from refills; what the buffer already holds stays readable).
  void end_input();
  void end_input_after(int bytes);
  // system_calloc returns null (after successes good calls).
  void fail_calloc(int successes = 0);
  void null_dns_lookup();
  void null_translate_uri();

  // Calls that reached a replaced entry.
  int calls() const;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace nsapi_host

#endif  // NSAPI_HOST_FAULTS_H
