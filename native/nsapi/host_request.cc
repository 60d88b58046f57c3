/*
 * Builds the Session and Request records the plug-in sees, together with the host-side state that
 * owns them. HostSession wraps the client's connection in a SessionInput registered under its
 * descriptor, fills the "client" block and points a netbuf at an input buffer reused per thread.
 * read_head pulls a head byte by byte through that netbuf, while take_buffered and unread move
 * unconsumed bytes between the netbuf, the SessionInput's front string and the next session.
 * HostRequest fills reqpb, headers, vars and srvhdrs from RequestFields and binds its
 * RequestMemory from construction to destruction; RequestBinding does the same binding on another
 * thread for its own lifetime.
 */
#include "host_request.h"

#include <arpa/inet.h>

#include <cctype>
#include <ctime>
#include <memory>

#include "host_internal.h"
#include "host_request_internal.h"

namespace nsapi_host {
namespace {

// Initial sizes handed to pblock_create for the client, vars, reqpb, headers and srvhdrs blocks.
constexpr int kClientHsize = 5;
constexpr int kVarsHsize = 5;
constexpr int kReqpbHsize = 7;
constexpr int kHeadersHsize = 11;
constexpr int kSrvhdrsHsize = 11;

// Casting to unsigned char first keeps bytes above 127 from reaching std::tolower as negative
// values, which would be undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An empty optional inserts nothing, but an empty string still inserts the name with an empty
// value.
void insert_optional(pblock *pb, const char *name, const std::optional<std::string> &value) {
  if (value) impl::pblock_nvinsert(name, value->c_str(), pb);
}

// The input buffer of the last session that ended on this thread, for the
// next one of the same size: a session per request then costs neither an
// allocation of the buffer nor its clearing (the buffer is read only up to
// what a refill put into it).
struct SpareBuffer {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};
thread_local SpareBuffer t_spare_buffer;

// The spare is reused only on an exact size match. With an 8192-byte spare and a 4096-byte
// request, a fresh uninitialised buffer is made and the spare stays put until give_back_buffer
// replaces it.
std::unique_ptr<unsigned char[]> take_buffer(std::size_t size) {
  if (t_spare_buffer.bytes != nullptr && t_spare_buffer.size == size) {
    return std::move(t_spare_buffer.bytes);
  }
  return std::make_unique_for_overwrite<unsigned char[]>(size);
}

// Overwriting the slot frees whatever spare was already there, so each thread keeps at most one
// buffer.
void give_back_buffer(std::unique_ptr<unsigned char[]> bytes, std::size_t size) {
  t_spare_buffer.bytes = std::move(bytes);
  t_spare_buffer.size = size;
}

// A mixed ending such as "\r\n\n" also counts, because it ends with "\n\n". A head ending in
// "\r\n\r" does not count yet.
bool ends_head(const std::string &head) {
  const auto ends_with = [&](std::string_view tail) {
    return head.size() >= tail.size() && head.compare(head.size() - tail.size(), tail.size(), tail) == 0;
  };
  return ends_with("\r\n\r\n") || ends_with("\n\n");
}

}  // namespace

// Put-back bytes are served before the inner connection, and one call never mixes the two. With
// front_ "abc" and size 2, the call returns "ab", the next returns "c", and only the call after
// that reads the connection.
long SessionInput::read(unsigned char *buf, std::size_t size, int timeout_seconds,
                        std::string &error) {
  if (front_.empty()) return inner_->read(buf, size, timeout_seconds, error);
  const std::size_t n = front_.copy(reinterpret_cast<char *>(buf), size);
  front_.erase(0, n);
  return static_cast<long>(n);
}

HostSession::HostSession(std::shared_ptr<Connection> connection, const ClientFields &client,
                         int buffer_size, int read_timeout_seconds)
    : state_(std::make_unique<SessionState>()) {
  // The clamp keeps zero or negative sizes out of the size_t cast and out of maxsize. Without it,
  // -1 would turn into a huge allocation.
  if (buffer_size < 1) buffer_size = 1;
  auto &s = *state_;
  // The input is shared because register_connection below keeps hold of it as well as this state.
  s.input = std::make_shared<SessionInput>(std::move(connection));
  s.client.reset(pblock_create(kClientHsize));
  impl::pblock_nvinsert("ip", client.ip.c_str(), s.client.get());
  insert_optional(s.client.get(), "dns", client.dns);
  insert_optional(s.client.get(), "cipher", client.cipher);
  insert_optional(s.client.get(), "cipher-complete", client.cipher_complete);
  insert_optional(s.client.get(), "secret-keysize", client.secret_keysize);
  pblock_insert_all(s.client.get(), client.extra);

  s.buffer = take_buffer(static_cast<std::size_t>(buffer_size));
  // sd and csd both carry the connection's descriptor, so lookups by sn->csd (as in
  // protocol_start_response) reach this SessionInput and see put-back input.
  s.inbuf.sd = s.input->descriptor();
  s.inbuf.maxsize = buffer_size;
  s.inbuf.rdtimeout = read_timeout_seconds;
  s.inbuf.inbuf = s.buffer.get();

  s.session.client = s.client.get();
  s.session.csd = s.inbuf.sd;
  s.session.inbuf = &s.inbuf;
  s.session.csd_open = 1;
  // inet_pton with AF_INET accepts only dotted IPv4 text.
  inet_pton(AF_INET, client.ip.c_str(), &s.session.iaddr);
  register_connection(s.input);
}

HostSession::~HostSession() {
  // The buffer size is read back from inbuf.maxsize, which holds the clamped size, so the spare
  // matches the next session of that size.
  unregister_connection(*state_->input);
  give_back_buffer(std::move(state_->buffer), static_cast<std::size_t>(state_->inbuf.maxsize));
}

Session *HostSession::get() { return &state_->session; }

Connection &HostSession::connection() { return state_->input->inner(); }

// The bytes come out in the order reads would see them: the netbuf's unread part, then front_.
// With cursize 10 and pos 4, six netbuf bytes lead the result. Resetting pos and cursize leaves
// the netbuf empty.
std::string HostSession::take_buffered() {
  netbuf &buf = state_->inbuf;
  std::string bytes(reinterpret_cast<const char *>(buf.inbuf) + buf.pos,
                    static_cast<std::size_t>(buf.cursize - buf.pos));
  buf.pos = buf.cursize = 0;
  return bytes + state_->input->take_front();
}

// The order matters because put_back inserts at the front. After the two calls, front_ holds
// bytes, then what was already buffered, so bytes are read first.
void HostSession::unread(std::string_view bytes) {
  state_->input->put_back(take_buffered());
  state_->input->put_back(bytes);
}

std::optional<std::string> HostSession::read_head(std::size_t max_bytes, std::string *error) {
  netbuf &buf = state_->inbuf;
  std::string head;
  const auto fail = [&](const char *why) -> std::optional<std::string> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  // Reading one byte at a time leaves everything after the blank line in the netbuf for the
  // plug-in.
  while (!ends_head(head)) {
    const int byte = next_input_byte(&buf, impl::netbuf_next);
    // Only CR or LF bytes before EOF still leave head empty, so that case reports "" like a clean
    // end.
    if (byte < 0) return fail(head.empty() ? "" : "incomplete request head");
    // Blank lines before a request line are tolerated (a client's stray CRLF
    // after a body).
    if (head.empty() && (byte == '\r' || byte == '\n')) continue;
    // The check runs before appending, so a head of exactly max_bytes is accepted. With max_bytes
    // 0, the first non-blank byte fails.
    if (head.size() == max_bytes) return fail("request head too long");
    head += static_cast<char>(byte);
  }
  return head;
}

HostRequest::HostRequest(HostSession &session, const RequestFields &fields)
    : state_(std::make_unique<RequestState>()) {
  auto &s = *state_;
  s.session = &session;
  s.vars.reset(pblock_create(kVarsHsize));
  s.reqpb.reset(pblock_create(kReqpbHsize));
  s.headers.reset(pblock_create(kHeadersHsize));
  s.srvhdrs.reset(pblock_create(kSrvhdrsHsize));

  // The query joins the target only for "clf-request"; "uri" stays bare. For example, "/a" with
  // query "x=1" gives "GET /a?x=1 HTTP/1.0".
  std::string target = fields.uri;
  if (fields.query) target += "?" + *fields.query;
  pblock_insert_all(s.reqpb.get(), {{"method", fields.method},
                                    {"uri", fields.uri},
                                    {"protocol", fields.protocol},
                                    {"clf-request", fields.method + " " + target + " " + fields.protocol}});
  insert_optional(s.reqpb.get(), "query", fields.query);
  for (const auto &[name, value] : fields.headers) {
    // Only the names are lower-cased, values pass through as given, and repeated names are each
    // inserted.
    impl::pblock_nvinsert(lower(name).c_str(), value.c_str(), s.headers.get());
  }
  pblock_insert_all(s.vars.get(), fields.vars);
  pblock_insert_all(s.srvhdrs.get(), fields.srvhdrs);

  Request &rq = s.request;
  rq.vars = s.vars.get();
  rq.reqpb = s.reqpb.get();
  rq.loadhdrs = 1;
  rq.headers = s.headers.get();
  rq.srvhdrs = s.srvhdrs.get();
  // Whole seconds, taken when the request is constructed.
  rq.req_start = std::time(nullptr);
  // Binding comes last and is undone in the destructor, so system_calloc calls on this thread go
  // to this request while it lives.
  RequestMemory::bind(&s.memory);
}

HostRequest::~HostRequest() { RequestMemory::unbind(&state_->memory); }

Request *HostRequest::get() { return &state_->request; }

HostSession &HostRequest::session() { return *state_->session; }

// protocol_start_response sets senthdrs before writing, so this is true even when the write to the
// client failed.
bool HostRequest::response_started() const { return state_->request.senthdrs != 0; }

std::size_t HostRequest::live_allocations() const { return state_->memory.live_blocks(); }

RequestBinding::RequestBinding(HostRequest &request)
    : memory_(&request.state_->memory) {
  RequestMemory::bind(memory_);
}

RequestBinding::~RequestBinding() { RequestMemory::unbind(memory_); }

}  // namespace nsapi_host
