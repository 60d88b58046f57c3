// The scriptable engine: follows the installed plan, records what it gets.
#include "scripted_engine.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace engine_double {
namespace {

// Copies a C string into an optional, so a null pointer stays distinguishable from an empty string
// in the records.
std::optional<std::string> text_of(const char *text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Copies exactly table->count key/value pairs. A missing table or either missing array gives no
// entries, a count of zero or less gives none, and a null key or value is stored as "(null)" so
// the pair still shows up.
std::vector<std::pair<std::string, std::string>> table_of(const kel_trans_data &data) {
  std::vector<std::pair<std::string, std::string>> entries;
  const kel_trans_table *table = data.table;
  if (table == nullptr || table->keys == nullptr || table->values == nullptr) return entries;
  for (int i = 0; i < table->count; ++i) {
    entries.emplace_back(table->keys[i] != nullptr ? table->keys[i] : "(null)",
                         table->values[i] != nullptr ? table->values[i] : "(null)");
  }
  return entries;
}

// Snapshot of the fields both stub kinds share, taken before any step runs, so it shows the stub
// as the engine received it.
StubRecord record_common(const kel_request_stub &stub) {
  StubRecord r;
  r.version = stub.version;
  r.has_context = stub.context != nullptr;
  r.scheme = text_of(stub.scheme);
  r.method = text_of(stub.method);
  r.protocol = text_of(stub.protocol);
  r.req_uri = text_of(stub.req_uri);
  r.remote_addr = text_of(stub.remote_addr);
  r.remote_host = text_of(stub.remote_host);
  r.remote_user = text_of(stub.remote_user);
  r.auth_type = text_of(stub.auth_type);
  r.query_string = text_of(stub.query_string);
  r.server_name = text_of(stub.server_name);
  r.cipher = text_of(stub.cipher);
  r.content_type = text_of(stub.content_type);
  r.server_port = stub.server_port;
  r.is_ssl = stub.is_ssl;
  r.content_length = stub.content_length;
  r.header_count = stub.header_count;
  r.ssl_cert_len = stub.ssl_cert_len;
  // The certificate is copied as ssl_cert_len raw bytes rather than up to a terminator, so
  // embedded zero bytes are kept.
  if (stub.ssl_cert != nullptr)
    r.ssl_cert = std::string(reinterpret_cast<const char *>(stub.ssl_cert),
                             static_cast<std::size_t>(stub.ssl_cert_len));
  // The flag is set only when both arrays are null. If just one is null, no headers are copied and
  // the flag stays false, and header_count still shows what was claimed.
  r.null_header_arrays = stub.header_names == nullptr && stub.header_values == nullptr;
  if (stub.header_names != nullptr && stub.header_values != nullptr) {
    for (int i = 0; i < stub.header_count; ++i)
      r.headers.emplace_back(stub.header_names[i] != nullptr ? stub.header_names[i] : "(null)",
                             stub.header_values[i] != nullptr ? stub.header_values[i] : "(null)");
  }
  return r;
}

// Adds the service-only fields. all_callbacks_set is false as soon as any one of the eight service
// callbacks is null.
StubRecord record_service(const kel_service_stub &stub) {
  StubRecord r = record_common(stub.common);
  r.host_id = stub.host_id;
  r.cred_buf = text_of(stub.cred_buf);
  r.cred_buf_len = stub.cred_buf_len;
  r.all_callbacks_set = stub.get_document_root_cb != nullptr && stub.read_cb != nullptr &&
                        stub.alias_trans_cb != nullptr && stub.mime_trans_cb != nullptr &&
                        stub.write_cb != nullptr && stub.prepare_for_write_cb != nullptr &&
                        stub.send_error_cb != nullptr && stub.malloc_cb != nullptr;
  return r;
}

// Same check for the six protect callbacks; host_id and the credential fields keep their defaults
// for protect visits.
StubRecord record_protect(const kel_protect_stub &stub) {
  StubRecord r = record_common(stub.common);
  r.all_callbacks_set = stub.alias_trans_cb != nullptr && stub.mime_trans_cb != nullptr &&
                        stub.reject_cb != nullptr && stub.add_header_cb != nullptr &&
                        stub.set_securityvars_cb != nullptr && stub.malloc_cb != nullptr;
  return r;
}

// Whether a block lies within the calling thread's stack: near a local of
// this frame (the request's pool buffer is a few frames up). Under the
// address sanitizer with fake stacks, frames live in the thread's fake
// stack instead.
bool on_this_stack(const void *block) {
#if defined(__SANITIZE_ADDRESS__)
  // With the address sanitizer's fake stack in use, a block inside that fake stack counts as on
  // the stack before the distance test runs.
  if (void *fake = __asan_get_current_fake_stack();
      fake != nullptr &&
      __asan_addr_is_in_fake_stack(fake, const_cast<void *>(block), nullptr, nullptr) != nullptr)
    return true;
#endif
  const char here = 0;
  const auto a = reinterpret_cast<std::uintptr_t>(block);
  const auto b = reinterpret_cast<std::uintptr_t>(&here);
  // Distance in either direction below 256 KiB counts as on this stack; for example, a block 4096
  // bytes below the local gives 4096 < 262144, so true.
  return (a > b ? a - b : b - a) < 256 * 1024;
}

// A buffer the translation callbacks may write into: size + 1 bytes of '#'.
std::string marked_buffer(unsigned size) { return std::string(size + 1, '#'); }

// What an engine learns of a block its malloc callback gave: whether it
// came, and whether it lies on this thread's stack; it then writes all of it.
void record_block(StepResult &result, void *block, unsigned size) {
  // rc mirrors the pointer as 0 or 1. The stack check runs before the memset, which writes exactly
  // the requested size, so a block shorter than asked for shows up under a sanitizer.
  result.null_result = block == nullptr;
  result.rc = block != nullptr ? 1 : 0;
  result.on_stack = block != nullptr && on_this_stack(block);
  if (block != nullptr) std::memset(block, 'x', size);
}

StepResult run_service_step(kel_service_stub *stub, const Step &step) {
  // Only the argument changes with null_stub: the callback is still fetched from the real stub, so
  // the call itself always happens.
  kel_service_stub *target = step.null_stub ? nullptr : stub;
  StepResult result;
  result.call = step.call;
  switch (step.call) {
    case Call::kRead: {
      // The read buffer holds step.size zero bytes. The recorded data is clipped to min(count,
      // size), so a callback that reports count 10 for size 4 records only 4 bytes.
      std::string buffer(step.size, '\0');
      unsigned count = 0;
      result.rc = stub->read_cb(target, step.null_buffer ? nullptr : buffer.data(), step.size,
                                step.null_count ? nullptr : &count);
      result.count = count;
      result.data.assign(buffer.data(), std::min<std::size_t>(count, buffer.size()));
      break;
    }
    case Call::kPrepare: {
      // Names and values keep the plan's header order. With null_headers, both arrays are passed
      // as null while the count stays headers.size(), which lets a test send null arrays with a
      // nonzero count.
      std::vector<char *> names, values;
      for (const Header &header : step.headers) {
        names.push_back(const_cast<char *>(header.name));
        values.push_back(const_cast<char *>(header.value));
      }
      result.rc = stub->prepare_for_write_cb(
          target, step.status, step.text, step.null_headers ? nullptr : names.data(),
          step.null_headers ? nullptr : values.data(), static_cast<unsigned>(step.headers.size()));
      break;
    }
    case Call::kWrite: {
      // The length is strlen of the text when there is one, otherwise step.size; "hello" gives 5.
      // This lets a null buffer be paired with any length.
      const unsigned size =
          step.text != nullptr ? static_cast<unsigned>(std::strlen(step.text)) : step.size;
      unsigned count = 0;
      result.rc = stub->write_cb(target, step.null_buffer ? nullptr : step.text, size,
                                 step.null_count ? nullptr : &count);
      result.count = count;
      break;
    }
    case Call::kSendError:
      result.rc = stub->send_error_cb(target, step.status, step.text, step.text2);
      break;
    case Call::kMalloc: {
      record_block(result, stub->malloc_cb(target, step.size), step.size);
      break;
    }
    case Call::kAlias: {
      // The whole marked buffer is recorded, including untouched '#' bytes. A test can therefore
      // see how far the callback wrote and whether it placed a terminator within size.
      std::string buffer = marked_buffer(step.size);
      result.rc = stub->alias_trans_cb(target, step.text,
                                       step.null_buffer ? nullptr : buffer.data(), step.size);
      result.data = buffer;
      break;
    }
    case Call::kMime: {
      std::string buffer = marked_buffer(step.size);
      // For mime, only the return code is recorded; the buffer contents are discarded.
      result.rc = stub->mime_trans_cb(target, step.text, buffer.data(), step.size);
      break;
    }
    case Call::kDocumentRoot: {
      // A null root sets null_result and leaves data empty; otherwise the text is copied.
      const char *root = stub->get_document_root_cb(target);
      result.null_result = root == nullptr;
      if (root != nullptr) result.data = root;
      break;
    }
    default:
      result.rc = -100;  // a protect callback in a service plan
      break;
  }
  return result;
}

StepResult run_protect_step(kel_protect_stub *stub, const Step &step) {
  kel_protect_stub *target = step.null_stub ? nullptr : stub;
  StepResult result;
  result.call = step.call;
  switch (step.call) {
    case Call::kReject:
      result.rc = stub->reject_cb(target, step.status, step.text, step.text2);
      break;
    case Call::kAddHeader:
      result.rc = stub->add_header_cb(target, step.text, step.text2);
      break;
    case Call::kSetSecurityVars:
      result.rc = stub->set_securityvars_cb(target, step.text, step.text2, step.text3, 0);
      break;
    case Call::kProtectMalloc: {
      record_block(result, stub->malloc_cb(target, step.size), step.size);
      break;
    }
    case Call::kProtectAlias: {
      std::string buffer = marked_buffer(step.size);
      result.rc = stub->alias_trans_cb(target, step.text, buffer.data(), step.size);
      result.data = buffer;
      break;
    }
    case Call::kProtectMime: {
      std::string buffer = marked_buffer(step.size);
      result.rc = stub->mime_trans_cb(target, step.text, buffer.data(), step.size);
      break;
    }
    default:
      result.rc = -100;  // a service callback in a protect plan
      break;
  }
  return result;
}

class Engine final : public Control {
 public:
  // Defaults live only in reset, so construction and a later reset start from the same state.
  Engine() { reset(); }

  void set_plan(std::vector<Route> routes) override {
    std::lock_guard lock(mutex_);
    routes_ = std::move(routes);
  }
  void set_init(int rc, bool give_engine) override {
    std::lock_guard lock(mutex_);
    init_rc_ = rc;
    give_engine_ = give_engine;
  }
  void set_destroy(int rc, bool clear_engine) override {
    std::lock_guard lock(mutex_);
    destroy_rc_ = rc;
    clear_engine_ = clear_engine;
  }
  // recording_ is atomic because the request paths read it without taking the mutex.
  void set_recording(bool on) override { recording_.store(on); }
  Records records() const override {
    std::lock_guard lock(mutex_);
    return records_;
  }
  long long requests_seen() const override { return requests_.load(); }
  // Clears plan, settings, records and the request count. object_ and its wired callbacks are left
  // untouched.
  void reset() override {
    std::lock_guard lock(mutex_);
    routes_.clear();
    init_rc_ = 0;
    give_engine_ = true;
    destroy_rc_ = 0;
    clear_engine_ = true;
    records_ = Records{};
    recording_.store(true);
    requests_.store(0);
  }
  kel_conn_data *engine() override { return &object_; }

  // Every call is recorded, with its kind and the init pointer itself, even when that pointer is
  // null. The engine object is handed out only when give_engine_ is set and engine_out is
  // non-null, and the configured rc is returned either way.
  int init(kel_conn_data **engine_out, kel_init_data *init, int kind) {
    std::lock_guard lock(mutex_);
    InitRecord r;
    r.kind = kind;
    r.address = init;
    if (init != nullptr) {
      r.version = init->version;
      r.reserved1 = init->reserved1;
      r.reserved2 = init->reserved2;
      r.flag1 = init->flag1;
      r.default_port = init->default_port;
      r.boot_props = text_of(init->boot_props);
      r.default_server_name = text_of(init->default_server_name);
      r.default_server_software = text_of(init->default_server_software);
      r.has_logger = init->logger != nullptr;
      r.alias_valid = init->alias_data.valid;
      r.mime_valid = init->mime_data.valid;
      r.alias = table_of(init->alias_data);
      r.mime = table_of(init->mime_data);
    }
    records_.inits.push_back(std::move(r));
    if (give_engine_ && engine_out != nullptr) *engine_out = &object_;
    return init_rc_;
  }

  int destroy(kel_conn_data **engine) {
    std::lock_guard lock(mutex_);
    ++records_.destroys;
    // destroy_got_engine reflects only the most recent call, while destroys counts all of them.
    records_.destroy_got_engine = engine != nullptr && *engine == &object_;
    if (clear_engine_ && engine != nullptr) *engine = nullptr;
    return destroy_rc_;
  }

  int is_servlet_uri(int *is_servlet, const char *uri, const char *host, int port) {
    // Counted before lookup and regardless of recording, so requests_seen still counts while
    // recording is off.
    ++requests_;
    const Route *route = find(uri);
    if (recording_.load()) {
      std::lock_guard lock(mutex_);
      records_.servlet_queries.push_back({uri != nullptr ? uri : "(null)",
                                          host != nullptr ? host : "(null)", port});
    }
    // With no matching route, the URI is reported as not a servlet with rc 0.
    if (route == nullptr) {
      *is_servlet = 0;
      return 0;
    }
    *is_servlet = route->is_servlet;
    return route->servlet_rc;
  }

  int is_request_protected(int *is_protected, const kel_protect_query *query) {
    ++requests_;
    // Unlike servlet queries, protect query texts are kept as optionals, so a null URI, host or
    // method stays distinguishable from an empty one.
    const Route *route = find(query->uri);
    if (recording_.load()) {
      std::lock_guard lock(mutex_);
      records_.protect_queries.push_back(
          {text_of(query->uri), text_of(query->host), text_of(query->method), query->port});
    }
    if (route == nullptr) {
      *is_protected = 0;
      return 0;
    }
    *is_protected = route->is_protected;
    return route->protected_rc;
  }

  // Not counted in requests_seen. Each step's result is appended in plan order after its callback
  // returns. The visit is stored only while recording, and the route's service_rc (or 0 without a
  // route) is returned.
  int service(kel_service_stub *stub) {
    const Route *route = find(stub->common.req_uri);
    Visit visit{record_service(*stub), {}};
    if (route != nullptr)
      for (const Step &step : route->service) visit.steps.push_back(run_service_step(stub, step));
    keep(records_.services, std::move(visit));
    return route != nullptr ? route->service_rc : 0;
  }

  // Mirrors service for the protect stub, using the route's protect steps and protect_rc.
  int protect(kel_protect_stub *stub) {
    const Route *route = find(stub->common.req_uri);
    Visit visit{record_protect(*stub), {}};
    if (route != nullptr)
      for (const Step &step : route->protect) visit.steps.push_back(run_protect_step(stub, step));
    keep(records_.protects, std::move(visit));
    return route != nullptr ? route->protect_rc : 0;
  }

 private:
  // Routes are read without the lock: the plan changes only while no
  // request runs.
  const Route *find(const char *uri) const {
    // The first route in plan order wins, and "*" matches even a null URI. With routes "/a" then
    // "*", a request for "/a" uses the first and "/b" the second.
    for (const Route &route : routes_)
      if (route.uri == "*" || (uri != nullptr && route.uri == uri)) return &route;
    return nullptr;
  }

  void keep(std::vector<Visit> &visits, Visit visit) {
    // Checked before locking, so with recording off a visit is dropped without touching the mutex.
    if (!recording_.load()) return;
    std::lock_guard lock(mutex_);
    visits.push_back(std::move(visit));
  }

  // The kel_conn_data this double hands out; wire fills its function pointers once, when the
  // singleton is made.
  kel_conn_data object_{};
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  int init_rc_ = 0;
  bool give_engine_ = true;
  int destroy_rc_ = 0;
  bool clear_engine_ = true;
  Records records_;
  std::atomic<bool> recording_{true};
  std::atomic<long long> requests_{0};

  friend void wire(Engine &engine);
};

// Declared ahead so the op_ trampolines below can reach the singleton before its definition.
Engine &the_engine();

// Each trampoline ignores its kel_conn_data argument and forwards to the singleton, so any pointer
// a caller passes reaches the same Engine.
int op_is_request_protected(kel_conn_data *, int *is_protected, kel_protect_query *query) {
  return the_engine().is_request_protected(is_protected, query);
}
int op_protect(kel_conn_data *, kel_protect_stub *stub) { return the_engine().protect(stub); }
int op_is_servlet_uri(kel_conn_data *, int *is_servlet, const char *uri, const char *host,
                      int port) {
  return the_engine().is_servlet_uri(is_servlet, uri, host, port);
}
int op_service(kel_conn_data *, kel_service_stub *stub) { return the_engine().service(stub); }
int op_destroy(kel_conn_data **engine) { return the_engine().destroy(engine); }

// Plugs the trampolines into object_; a friend because object_ is private.
void wire(Engine &engine) {
  engine.object_.kel_is_request_protected = op_is_request_protected;
  engine.object_.kel_protect = op_protect;
  engine.object_.kel_is_servlet_uri = op_is_servlet_uri;
  engine.object_.kel_service = op_service;
  engine.object_.kel_destroy = op_destroy;
}

Engine &the_engine() {
  // Created and wired on first use and never deleted. Function-local static initialisation runs
  // once even with concurrent first callers.
  static Engine *engine = [] {
    auto *made = new Engine();
    wire(*made);
    return made;
  }();
  return *engine;
}

}  // namespace
}  // namespace engine_double

// Exported so a test can look it up with dlsym and drive the same singleton that kel_init uses.
extern "C" __attribute__((visibility("default"))) engine_double::Control *
engine_double_control(void) {
  return &engine_double::the_engine();
}

// The entry point a loader resolves like a real engine's; it records the call and may hand out the
// double's engine object.
extern "C" __attribute__((visibility("default"))) int kel_init(kel_conn_data **engine_out,
                                                               kel_init_data *init, int kind) {
  return engine_double::the_engine().init(engine_out, init, kind);
}
