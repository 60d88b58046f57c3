// A scriptable servlet engine for the adapter's tests.
//
// libscripted_engine.so exports "kel_init" like a real engine library and one
// more function, "engine_double_control", which returns the Control below.
// A test looks the control up with dlsym, installs a plan and reads back
// what the engine was given:
//
//   auto *control = engine_double::load(path);       // dlopen + dlsym
//   control->set_plan({{.uri = "/app/x", .service = {prepare(200, "OK"),
//                                                    write("hello")}}});
//   ... requests through service_exit / auth_exit ...
//   control->records().services[0].stub.server_name  // "example.com"
//
// The plan decides per request (by URI) what each engine operation answers
// and which callbacks it calls, with which arguments, in which order; out of
// order and invalid calls included. Texts in a plan are the test's: they
// must stay valid while the plan is installed. The double records copies.
#ifndef SCRIPTED_ENGINE_H
#define SCRIPTED_ENGINE_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kel_records.h"

namespace engine_double {

// The callbacks a step can call.
enum class Call {
  // service stub
  kRead,          // size; records the bytes read and the count
  kPrepare,       // status, text (reason), headers
  kWrite,         // text (the bytes), or size with a null buffer
  kSendError,     // status, text (reason), text2 (message)
  kMalloc,        // size; fills the block with size bytes of 'x'
  kAlias,         // text (URI), size (length); records the buffer's text
  kMime,          // text (name)
  kDocumentRoot,  // records the text
  // protect stub
  kReject,           // status, text (third), text2 (fourth)
  kAddHeader,        // text (name), text2 (value)
  kSetSecurityVars,  // text (user), text2 (type), text3 (credential)
  kProtectMalloc,    // size
  kProtectAlias,     // text (URI), size
  kProtectMime,      // text (name)
};

struct Header {
  const char *name;
  const char *value;
};

struct Step {
  Call call = Call::kRead;
  int status = 0;
  const char *text = nullptr;
  const char *text2 = nullptr;
  const char *text3 = nullptr;
  unsigned size = 0;
  std::vector<Header> headers{};  // kPrepare
  bool null_headers = false;    // kPrepare: null arrays with headers.size() as count
  bool null_stub = false;       // pass a null stub instead of the request's
  bool null_buffer = false;     // kRead, kWrite, kAlias: a null buffer
  bool null_count = false;      // kRead, kWrite: a null count pointer
};

// What happens to requests whose URI equals `uri` ("*" matches any URI).
// The first matching route of the plan decides; with none, the engine
// serves and protects nothing.
struct Route {
  std::string uri = "*";
  int servlet_rc = 0;  // kel_is_servlet_uri
  int is_servlet = 1;
  int service_rc = 0;  // kel_service, after its steps
  std::vector<Step> service{};
  int protected_rc = 0;  // kel_is_request_protected
  int is_protected = 0;
  int protect_rc = 0;  // kel_protect, after its steps
  std::vector<Step> protect{};
};

// One callback call and what came back.
struct StepResult {
  Call call = Call::kRead;
  int rc = 0;           // the callback's result (pointers: 0 null, 1 not null)
  unsigned count = 0;   // bytes read or written
  std::string data;     // bytes read, alias buffer, document root
  bool null_result = false;
  bool on_stack = false;  // kMalloc, kProtectMalloc: the block lies on the calling thread's stack
};

// A copy of a request stub as the engine saw it on entry.
struct StubRecord {
  int version = 0;
  bool has_context = false;
  std::optional<std::string> scheme, method, protocol, req_uri, remote_addr, remote_host,
      remote_user, auth_type, query_string, server_name, cipher, content_type;
  int server_port = 0, is_ssl = 0, content_length = 0, header_count = 0;
  std::optional<std::string> ssl_cert;  // ssl_cert_len bytes
  int ssl_cert_len = 0;
  bool null_header_arrays = false;
  std::vector<std::pair<std::string, std::string>> headers;
  // service stub only
  int host_id = -1;
  std::optional<std::string> cred_buf;
  int cred_buf_len = 0;
  bool all_callbacks_set = false;
};

struct ServletQuery {
  std::string uri, host;
  int port = 0;
};
struct ProtectQuery {
  std::optional<std::string> uri, host, method;
  int port = 0;
};
struct Visit {
  StubRecord stub;
  std::vector<StepResult> steps;
};
struct InitRecord {
  int kind = 0;
  const kel_init_data *address = nullptr;
  int version = 0, reserved1 = 0, reserved2 = 0, flag1 = 0, default_port = 0;
  std::optional<std::string> boot_props, default_server_name, default_server_software;
  bool has_logger = false;
  int alias_valid = 0, mime_valid = 0;
  std::vector<std::pair<std::string, std::string>> alias, mime;
};
struct Records {
  std::vector<InitRecord> inits;
  std::vector<ServletQuery> servlet_queries;
  std::vector<ProtectQuery> protect_queries;
  std::vector<Visit> services;
  std::vector<Visit> protects;
  int destroys = 0;
  bool destroy_got_engine = false;  // *engine was this double's object
};

class Control {
 public:
  virtual ~Control() = default;
  // Replaces the plan; only while no request runs.
  virtual void set_plan(std::vector<Route> routes) = 0;
  // kel_init's result and whether it hands out its engine object.
  virtual void set_init(int rc, bool give_engine) = 0;
  virtual void set_destroy(int rc, bool clear_engine) = 0;
  // Turns recording of queries and visits off (counters still count).
  virtual void set_recording(bool on) = 0;
  virtual Records records() const = 0;
  virtual long long requests_seen() const = 0;
  // Back to no plan, kel_init 0 with engine, destroy 0, no records.
  virtual void reset() = 0;
  // The engine object kel_init hands out.
  virtual kel_conn_data *engine() = 0;
};

}  // namespace engine_double

extern "C" engine_double::Control *engine_double_control(void);

#endif  // SCRIPTED_ENGINE_H
