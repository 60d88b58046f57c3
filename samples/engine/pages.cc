// The pages of the sample engine. Each shows some of the callbacks at work.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine.h"
#include "html.h"
#include "open_se_util.h"

namespace sample {
namespace {

// Every nullable stub field goes through this, so a missing value prints "(none)" and no null
// pointer reaches a std::string.
const char *OrNone(const char *text) { return text != nullptr ? text : "(none)"; }

void Line(std::string &out, std::string_view label, std::string_view value) {
  out.append(label).append(": ").append(value).append("\n");
}

// The value of name=value in a query string, or def.
std::string QueryValue(const char *query, std::string_view name, std::string def) {
  // A null query string is read as empty, so def is returned.
  std::string_view rest = query != nullptr ? query : "";
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // The pair must be longer than name and have '=' right after it: for name "size", "size="
    // gives "", "sizes=3" and "size" do not match, and the first match wins; values are not
    // percent-decoded.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
  }
  return def;
}

int Hello(Engine &engine, kel_service_stub *stub) {
  // The clone id and server name are escaped because the server name comes from the request.
  const std::string body =
      "<html><head><title>Hello</title></head><body>\n"
      "<h1>Hello from the sample engine</h1>\n"
      "<p>Clone " + HtmlEscaped(engine.clone_hex) + " answering for " +
      HtmlEscaped(OrNone(stub->common.server_name)) + ".</p>\n</body></html>\n";
  return SendPage(stub, 200, "OK", "text/html", body);
}

// Everything the request stub carries, one "label: value" line each.
int Snoop(Engine &engine, kel_service_stub *stub) {
  const kel_request_stub &rq = stub->common;
  std::string out;
  Line(out, "scheme", OrNone(rq.scheme));
  Line(out, "method", OrNone(rq.method));
  Line(out, "protocol", OrNone(rq.protocol));
  Line(out, "uri", OrNone(rq.req_uri));
  Line(out, "query", OrNone(rq.query_string));
  Line(out, "remote address", OrNone(rq.remote_addr));
  Line(out, "remote host", OrNone(rq.remote_host));
  Line(out, "remote user", OrNone(rq.remote_user));
  Line(out, "auth type", OrNone(rq.auth_type));
  Line(out, "server name", OrNone(rq.server_name));
  Line(out, "server port", std::to_string(rq.server_port));
  Line(out, "ssl", std::to_string(rq.is_ssl));
  Line(out, "cipher", OrNone(rq.cipher));
  Line(out, "client certificate bytes", std::to_string(rq.ssl_cert_len));
  Line(out, "content type", OrNone(rq.content_type));
  Line(out, "content length", std::to_string(rq.content_length));
  Line(out, "credential bytes", std::to_string(stub->cred_buf_len));
  Line(out, "document root", OrNone(stub->get_document_root_cb(stub)));

  // ?alias=/x picks the path to translate; without it "/index.html" is used.
  const std::string alias = QueryValue(rq.query_string, "alias", "/index.html");
  char path[1024];
  // One byte of the buffer is kept back from the size passed to the callback.
  const int alias_rc =
      stub->alias_trans_cb(stub, alias.c_str(), path, static_cast<unsigned>(sizeof path - 1));
  Line(out, "alias " + alias,
       alias_rc == 0 ? std::string(path) : "no translation (" + std::to_string(alias_rc) + ")");
  char type[256];
  // Only the callback's return code is shown; -1 means the plug-in offers no MIME translation.
  const int mime_rc = stub->mime_trans_cb(stub, "index.html", type, sizeof type - 1);
  Line(out, "mime translation", mime_rc == -1 ? "not offered" : std::to_string(mime_rc));

  // The init record kept by Start gives the table counts, 0 for any table not marked valid.
  const kel_init_data &init = *engine.init;
  Line(out, "server software", OrNone(init.default_server_software));
  Line(out, "aliases", std::to_string(TableCount(init.alias_data)));
  Line(out, "mime types", std::to_string(TableCount(init.mime_data)));
  Line(out, "headers", std::to_string(rq.header_count));
  for (int i = 0; i < rq.header_count; ++i) {
    Line(out, std::string("header ") + OrNone(rq.header_names[i]), OrNone(rq.header_values[i]));
  }
  return SendPage(stub, 200, "OK", "text/plain", out);
}

// The request body, read through read_cb and written back as it arrives.
int Echo(kel_service_stub *stub) {
  constexpr unsigned kChunk = 8192;
  // A zero or negative Content-Length means no body is read and an empty response is sent.
  auto remaining = static_cast<unsigned>(stub->common.content_length > 0
                                             ? stub->common.content_length
                                             : 0);
  Headers headers;
  headers.Add("Content-Type", stub->common.content_type != nullptr
                                  ? stub->common.content_type
                                  : "application/octet-stream");
  headers.Add("Content-Length", std::to_string(remaining));
  // Headers, including Content-Length, go out before any of the body is read, since the length is
  // known from the request.
  int rc = stub->prepare_for_write_cb(stub, 200, "OK", headers.names(), headers.values(),
                                      headers.count());
  // Request memory: released by the plug-in when the request ends.
  char *buffer = static_cast<char *>(stub->malloc_cb(stub, kChunk));
  // A failed prepare returns its own code, and a failed allocation returns 1.
  if (rc != 0 || buffer == nullptr) return rc != 0 ? rc : 1;
  while (remaining > 0) {
    // Reads at most 8192 bytes at a time: a length of 20000 is read as 8192, 8192 and 3616.
    const unsigned want = remaining < kChunk ? remaining : kChunk;
    unsigned got = 0;
    const int read_rc = stub->read_cb(stub, buffer, want, &got);
    unsigned written = 0;
    // Bytes already read are written back even when the read reported an error, and only then is
    // that error returned.
    if (got > 0 && stub->write_cb(stub, buffer, got, &written) != 0) return 1;
    if (read_rc != 0) return read_rc;
    remaining -= got;
  }
  return 0;
}

// ?size=N bytes of text (1 MiB without it, at most 64 MiB), written in
// blocks of 64 KiB as an engine streams a large answer.
int Bulk(kel_service_stub *stub) {
  constexpr unsigned long kMaxSize = 64ul << 20;
  constexpr unsigned kBlock = 64 * 1024;
  const std::string text = QueryValue(stub->common.query_string, "size", "1048576");
  char *end = nullptr;
  const unsigned long size = std::strtoul(text.c_str(), &end, 10);
  // strtoul accepts a leading minus and wraps it, so "-" is refused here along with empty text,
  // trailing characters and anything over 67108864 bytes.
  if (text.empty() || *end != '\0' || text[0] == '-' || size > kMaxSize) {
    return stub->send_error_cb(stub, 400, "Bad Request",
                               "<html><body><h1>400 Bad Request</h1>\n"
                               "<p>size takes a number of bytes up to 67108864.</p></body></html>\n");
  }
  Headers headers;
  headers.Add("Content-Type", "text/plain");
  headers.Add("Content-Length", std::to_string(size));
  int rc = stub->prepare_for_write_cb(stub, 200, "OK", headers.names(), headers.values(),
                                      headers.count());
  const std::string block(kBlock, 'z');
  // The same block of 'z' is written repeatedly until size bytes are sent: 150000 goes out as
  // 65536, 65536 and 18928; the first failed write ends the loop and its code is returned.
  for (unsigned long left = size; rc == 0 && left > 0;) {
    const unsigned n = left < kBlock ? static_cast<unsigned>(left) : kBlock;
    unsigned written = 0;
    rc = stub->write_cb(stub, block.data(), n, &written);
    left -= n;
  }
  return rc;
}

std::string NewSessionState(const Engine &engine) {
  // One generator per thread, seeded once from random_device, so concurrent requests share no
  // generator state.
  thread_local std::mt19937_64 random{std::random_device{}()};
  char tail[17];
  // Sixteen zero-padded hex digits, with tail sized for them and the NUL; the state is the four
  // clone digits followed by them.
  std::snprintf(tail, sizeof tail, "%016llx",
                static_cast<unsigned long long>(random()));
  return engine.clone_hex + tail;
}

// Issues a session cookie whose state begins with this clone's id, or
// reports the clone id of the session the client came back with.
int Session(Engine &engine, kel_service_stub *stub) {
  const char *start = nullptr;
  int length = 0;
  std::string body;
  Headers headers;
  // With affinity off, or when no session state with a clone id is found in the request, a new
  // session is issued.
  if (engine.keep_affinity &&
      kelu_locate_clone_id_in_session_state(&stub->common, engine.session_name.c_str(),
                                            &start, &length, engine.logger) == 0 &&
      start != nullptr && length > 0) {
    const std::string state(start, static_cast<std::size_t>(length));
    int clone = -1;
    if (kelu_parse_session_state_to_clone_id(state.c_str(), &clone) == 0) {
      body = "session " + state + "\nclone id: " + std::to_string(clone) + "\n";
      body += clone == engine.clone_id ? "this clone holds the session\n"
                                       : "the session belongs to another clone\n";
    } else {
      body = "session " + state + "\nclone id: unreadable\n";
    }
  } else {
    const std::string state = NewSessionState(engine);
    // Relaxed order is enough: the count is only read for the log line at Destroy.
    engine.sessions_issued.fetch_add(1, std::memory_order_relaxed);
    headers.Add("Set-Cookie", engine.session_name + "=" + state + "; Path=/");
    body = "new session " + state + "\nclone id: " + std::to_string(engine.clone_id) + "\n";
  }
  return SendPage(stub, 200, "OK", "text/plain", body, std::move(headers));
}

int Cookies(kel_service_stub *stub) {
  Headers headers;
  // Headers keeps repeated names as separate entries, so three Set-Cookie headers are sent.
  headers.Add("Set-Cookie", "flavour=chocolate; Path=/");
  headers.Add("Set-Cookie", "colour=blue; Path=/");
  headers.Add("Set-Cookie", "size=large; Path=/; HttpOnly");
  return SendPage(stub, 200, "OK", "text/plain", "three cookies set\n", std::move(headers));
}

int Error(kel_service_stub *stub) {
  return stub->send_error_cb(
      stub, 503, "Service Unavailable",
      "<html><body><h1>503 Service Unavailable</h1>\n"
      "<p>The sample engine reports an error on purpose.</p></body></html>\n");
}

// Reached only after kel_protect accepted the credentials.
int Secure(kel_service_stub *stub) {
  std::string body = "Hello ";
  body.append(OrNone(stub->common.remote_user)).append("\n");
  Line(body, "auth type", OrNone(stub->common.auth_type));
  Line(body, "credential bytes", std::to_string(stub->cred_buf_len));
  return SendPage(stub, 200, "OK", "text/plain", body);
}

}  // namespace

int ServePage(Engine &engine, kel_service_stub *stub, std::string_view name) {
  const std::string_view uri = stub->common.req_uri;
  // The full URI is tested before the page names, so "/servlet/secure/hello" serves Secure and not
  // Hello; only "snoop" under the protected prefix is different.
  if (uri.starts_with(engine.protected_prefix)) {
    const std::string_view inside = uri.substr(engine.protected_prefix.size());
    return inside == "snoop" ? Snoop(engine, stub) : Secure(stub);
  }
  if (name == "hello") return Hello(engine, stub);
  if (name == "snoop") return Snoop(engine, stub);
  if (name == "echo") return Echo(stub);
  if (name == "bulk") return Bulk(stub);
  if (name == "session") return Session(engine, stub);
  if (name == "cookies") return Cookies(stub);
  if (name == "error") return Error(stub);
  // An unknown name is logged with its full URI before the 404 page is sent.
  kel_log(engine.logger, KEL_LOG_WARNING, "sample engine: no page %s\n",
          std::string(uri).c_str());
  return stub->send_error_cb(stub, 404, "Not Found",
                             "<html><body><h1>404 Not Found</h1></body></html>\n");
}

}  // namespace sample
