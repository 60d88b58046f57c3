/*
 * Runs one request in memory: read_input pulls client bytes through the exported table's
 * netbuf_next, and Exchange owns a MemoryConnection, a HostSession reading from it and a
 * HostRequest built on that session. Members are built in declaration order, so the connection
 * exists before the session that shares it, and the session before the request that refers to it.
 * parse first makes only the connection and session, reads and parses the head through the
 * session's buffer, and then builds the request; the rest of the raw text stays buffered as the
 * body. written and response read back whatever has been written to the connection.
 */
#include "nsapi_harness.h"

#include "host_internal.h"

namespace nsapi_host {
namespace {

// Large enough for any head a test writes; the runnable host sets its own.
constexpr std::size_t kMaxTestHead = 1 << 20;

}  // namespace

// A null session or a null input buffer gives an empty string, and max 0 reads nothing. Otherwise
// bytes are appended one at a time until max is reached or next_input_byte returns a negative
// value. Because the call goes through the table's netbuf_next slot, a fault installed in that
// slot also affects this read.
std::string read_input(Session *sn, std::size_t max) {
  std::string got;
  if (sn == nullptr || sn->inbuf == nullptr) return got;
  while (got.size() < max) {
    const int byte = next_input_byte(sn->inbuf, __nsapi30_table->f_netbuf_next);
    if (byte < 0) break;
    got += static_cast<char>(byte);
  }
  return got;
}

// The head comes from the fields, so only the body is fed to the connection, and that happens
// after the session and request are built.
Exchange::Exchange(const RequestFields &request, const ClientFields &client, std::string_view body,
                   int buffer_size)
    : connection_(std::make_shared<MemoryConnection>()),
      session_(std::make_unique<HostSession>(connection_, client, buffer_size)),
      request_(std::make_unique<HostRequest>(*session_, request)) {
  connection_->feed(body);
}

Exchange::Exchange(RawText, const ClientFields &client, std::string_view raw, int buffer_size)
    : connection_(std::make_shared<MemoryConnection>()),
      session_(std::make_unique<HostSession>(connection_, client, buffer_size)) {
  connection_->feed(raw);
}

Exchange::~Exchange() = default;

std::unique_ptr<Exchange> Exchange::parse(std::string_view raw, const ClientFields &client,
                                          int buffer_size, std::string *error) {
  // Uses new instead of make_unique because the RawText constructor is private.
  std::unique_ptr<Exchange> exchange(new Exchange(RawText{}, client, raw, buffer_size));
  std::string why;
  // The head is read through the session's input buffer, capped at kMaxTestHead; a head that is
  // too long or incomplete gives no value and a reason in why.
  const auto head = exchange->session_->read_head(kMaxTestHead, &why);
  if (!head) {
    // An empty reason means no request was found at all, for example when the raw text is empty.
    if (error != nullptr) *error = why.empty() ? "no request" : why;
    return nullptr;
  }
  // parse_request_head writes its own reason into *error, and error may be null here.
  const auto fields = parse_request_head(*head, error);
  if (!fields) return nullptr;
  // request_ stays empty until the head has parsed; on every failure path above, the partly built
  // exchange is destroyed.
  exchange->request_ = std::make_unique<HostRequest>(*exchange->session_, *fields);
  return exchange;
}

Session *Exchange::sn() { return session_->get(); }
Request *Exchange::rq() { return request_->get(); }
HostSession &Exchange::session() { return *session_; }
HostRequest &Exchange::request() { return *request_; }
MemoryConnection &Exchange::connection() { return *connection_; }

void Exchange::feed(std::string_view bytes) { connection_->feed(bytes); }

std::string Exchange::written() const { return connection_->output(); }

// Parses everything written to the connection so far, so it reflects only writes made before the
// call.
Response Exchange::response() const { return parse_response(connection_->output()); }

}  // namespace nsapi_host
