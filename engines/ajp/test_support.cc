/*
 * Provides test doubles for driving the engine end to end. Request builds a kel_service_stub over
 * an in-memory method, headers and body, and records the status, headers and body that the engine
 * writes through the stub's three callbacks. FakeBackend listens on loopback and serves each
 * connection on its own thread. It decodes every forwarded request with a reader separate from the
 * engine's encoder, then passes it to a script through an Exchange that writes reply packets.
 * Props writes bootstrap text to a temporary file and loads it, and Stop closes the listener, then
 * the open connections, then joins every thread.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "socket_io.h"

namespace ajptest {
namespace {

std::string FindHeader(const Pairs &headers, const std::string &name) {
  for (const auto &[key, value] : headers) {
    // The match is case-insensitive and the first one wins. An absent header returns an empty
    // string, the same as an empty value.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

// Reads the web server's side of the protocol (the test's own reader,
// written apart from the engine's encoder).
class In {
 public:
  explicit In(const std::string &data) : data_(data) {}
  bool ok() const { return ok_; }
  // Reading past the end does not throw. It clears ok_ and yields 0, so a decode runs to its end
  // and callers check ok() once.
  int Byte() {
    if (at_ + 1 > data_.size()) return Bad();
    return static_cast<unsigned char>(data_[at_++]);
  }
  int Int() {
    const int high = Byte();
    // Big-endian: the bytes 0x01 0x02 give 258.
    return (high << 8) | Byte();
  }
  std::string String() {
    const int length = Int();
    // Length 0xFFFF marks a null string, returned as the text "(null)" so tests can compare it.
    // Every other string is followed by one terminator byte, which is skipped without being
    // checked.
    if (length == 0xFFFF) return "(null)";
    if (at_ + static_cast<std::size_t>(length) + 1 > data_.size()) {
      Bad();
      return {};
    }
    std::string text = data_.substr(at_, static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length) + 1;
    return text;
  }

 private:
  int Bad() {
    ok_ = false;
    return 0;
  }
  const std::string &data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The position in this table gives the low byte of a coded header name: 0xA001 is "accept" and
// 0xA00E is "user-agent".
constexpr const char *kCodedHeaders[] = {
    "accept",     "accept-charset", "accept-encoding", "accept-language", "authorization",
    "connection", "content-type",   "content-length",  "cookie",          "cookie2",
    "host",       "pragma",         "referer",         "user-agent"};

bool DecodeForward(const std::string &payload, Forwarded &out) {
  In in(payload);
  // Field order: a type byte (skipped), the method byte, protocol, URI, remote address, remote
  // host, server name, port, SSL flag, header count, the headers, then attributes up to a 0xFF
  // byte.
  in.Byte();  // type
  out.method = in.Byte();
  out.protocol = in.String();
  out.uri = in.String();
  out.remote_addr = in.String();
  out.remote_host = in.String();
  out.server_name = in.String();
  out.server_port = in.Int();
  out.ssl = in.Byte() == 1;
  const int count = in.Int();
  for (int i = 0; i < count && in.ok(); ++i) {
    std::string name;
    const int code = in.Int();
    // A high byte of 0xA0 with a low byte from 1 to 14 names a coded header. Any other value is
    // the length of a literal name that follows, plus its terminator.
    if ((code & 0xFF00) == 0xA000 && (code & 0xFF) >= 1 && (code & 0xFF) <= 14) {
      name = kCodedHeaders[(code & 0xFF) - 1];
    } else {
      // A string name: its length was just read.
      std::string text;
      for (int c = 0; c < code && in.ok(); ++c) text += static_cast<char>(in.Byte());
      in.Byte();
      name = text;
    }
    out.headers.emplace_back(name, in.String());
  }
  // Attributes are read until 0xFF or a failed read. Code 11 carries a two-byte integer, code 10
  // carries a name and a value, and every other code carries one string.
  for (;;) {
    const int code = in.Byte();
    if (!in.ok() || code == 0xFF) break;
    if (code == 11) {
      out.attributes[code] = std::to_string(in.Int());
    } else if (code == 10) {
      std::string name = in.String();
      out.request_attributes.emplace_back(name, in.String());
    } else {
      out.attributes[code] = in.String();
    }
  }
  return in.ok();
}

std::string Packet(const std::string &payload) {
  // Replies to the engine start with "AB" followed by a big-endian payload length.
  std::string out = "AB";
  out += static_cast<char>(payload.size() >> 8);
  out += static_cast<char>(payload.size() & 0xFF);
  return out + payload;
}

std::string Int(int value) {
  std::string out;
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
  return out;
}

// The length counts the text only, not the trailing zero byte.
std::string Str(const std::string &text) { return Int(static_cast<int>(text.size())) + text + '\0'; }

bool ReadPacket(int fd, std::string &payload) {
  std::uint8_t header[4];
  if (ajp::ReadExact(fd, header, 4, -1) != ajp::Io::kOk) return false;
  // Packets from the engine must begin with 0x12 0x34, and any other start fails the read. A zero
  // length reads no payload.
  if (header[0] != 0x12 || header[1] != 0x34) return false;
  payload.resize(static_cast<std::size_t>((header[2] << 8) | header[3]));
  return payload.empty() ||
         ajp::ReadExact(fd, reinterpret_cast<std::uint8_t *>(payload.data()), payload.size(),
                        -1) == ajp::Io::kOk;
}

}  // namespace

Props::Props(const std::string &text) : path_(dir_.write("bootstrap.properties", text)) {
  props_ = load_properties(path_.c_str(), nullptr);
  // Throwing here stops a test before it can use a property set that failed to load.
  if (props_ == nullptr) throw std::runtime_error("cannot load " + path_);
}

Props::~Props() { destroy_properties(props_, nullptr); }

Request::Request(std::string method, std::string uri, Pairs request_headers,
                 std::string request_body)
    : method_(std::move(method)), request_headers_(std::move(request_headers)),
      request_body_(std::move(request_body)) {
  // Everything after the first '?' becomes the query and is cut from the URI. Without a '?',
  // query_string stays null, which ServeStatus treats as empty.
  const auto question = uri.find('?');
  if (question != std::string::npos) {
    query_ = uri.substr(question + 1);
    uri.resize(question);
  }
  uri_ = std::move(uri);
  // names_ and values_ point into request_headers_, and the stub points into members of this
  // object. The Request must therefore stay in place, unchanged, for as long as the engine uses
  // the stub.
  for (auto &[name, value] : request_headers_) {
    names_.push_back(name.data());
    values_.push_back(value.data());
  }
  kel_request_stub &common = stub_.common;
  common.version = 1;
  common.context = reinterpret_cast<ns_request_context *>(this);
  common.scheme = const_cast<char *>("http");
  common.method = method_.data();
  common.protocol = const_cast<char *>("HTTP/1.1");
  common.req_uri = uri_.data();
  common.remote_addr = const_cast<char *>("127.0.0.1");
  common.query_string = question != std::string::npos ? query_.data() : nullptr;
  common.server_name = const_cast<char *>("localhost");
  common.server_port = 8080;
  common.header_names = names_.data();
  common.header_values = values_.data();
  common.header_count = static_cast<int>(names_.size());
  // content_length always follows the body size, even when no Content-Length header was given.
  common.content_length = static_cast<int>(request_body_.size());
  stub_.read_cb = Read;
  stub_.prepare_for_write_cb = Prepare;
  stub_.write_cb = Write;
}

std::string Request::Header(const std::string &name) const { return FindHeader(headers, name); }

// The stub's opaque context leads back to the request.
Request &Request::Of(kel_service_stub *stub) {
  return *reinterpret_cast<Request *>(stub->common.context);
}

int Request::Read(kel_service_stub *stub, char *buffer, unsigned size, unsigned *count) {
  Request &self = Of(stub);
  // Records the largest size asked for. A return of 1 means fewer bytes remained than were asked,
  // and at the end of the body that includes 0.
  self.largest_read = std::max<std::size_t>(self.largest_read, size);
  const std::size_t n = std::min<std::size_t>(size, self.request_body_.size() - self.read_at_);
  std::memcpy(buffer, self.request_body_.data() + self.read_at_, n);
  self.read_at_ += n;
  *count = static_cast<unsigned>(n);
  return n == size ? 0 : 1;
}

int Request::Prepare(kel_service_stub *stub, int status, const char *reason, char **names,
                     char **values, unsigned count) {
  Request &self = Of(stub);
  // A second prepare, or a null reason, fails with 7 and records nothing, so a test can catch
  // headers being sent twice.
  if (++self.prepare_calls > 1 || reason == nullptr) return 7;
  self.status = status;
  self.reason = reason;
  for (unsigned i = 0; i < count; ++i) self.headers.emplace_back(names[i], values[i]);
  return 0;
}

int Request::Write(kel_service_stub *stub, const char *buffer, unsigned size, unsigned *count) {
  Request &self = Of(stub);
  if (self.prepare_calls != 1) return 7;
  ++self.writes;
  self.largest_write = std::max<std::size_t>(self.largest_write, size);
  // write_limit_ caps the body to mimic a client that stops accepting data. With a limit of 10, a
  // body of 8 and a write of 5, room is 2, so 2 bytes are kept and 1 is returned.
  const std::size_t room = self.write_limit_ - std::min(self.write_limit_, self.body.size());
  const std::size_t n = std::min<std::size_t>(size, room);
  self.body.append(buffer, n);
  *count = static_cast<unsigned>(n);
  return n == size ? 0 : 1;
}

std::string Forwarded::Header(const std::string &name) const { return FindHeader(headers, name); }

std::string Exchange::ReadBody(int chunk) {
  const std::string length_text = request.Header("content-length");
  const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
  std::string body;
  bool first = true;
  // The engine sends the first body packet unasked. Each later one is requested with type 6 and a
  // size of at most chunk, and every asked size is recorded. Reading stops at the declared length,
  // on a failed read, or at an empty chunk.
  while (body.size() < length) {
    if (!first) {
      const int ask = static_cast<int>(std::min<std::size_t>(chunk, length - body.size()));
      asked.push_back(ask);
      Send(std::string(1, '\x06') + Int(ask));
    }
    first = false;
    std::string payload;
    if (!ReadPacket(fd_, payload) || payload.size() < 2) break;
    // Each body payload starts with a two-byte big-endian count of the data bytes that follow.
    const std::size_t size = (static_cast<unsigned char>(payload[0]) << 8) |
                             static_cast<unsigned char>(payload[1]);
    body += payload.substr(2, size);
    if (size == 0) break;
  }
  return body;
}

void Exchange::Send(const std::string &payload) {
  const std::string packet = Packet(payload);
  ajp::WriteAll(fd_, reinterpret_cast<const std::uint8_t *>(packet.data()), packet.size(), 5000);
}

void Exchange::Headers(int status, const std::string &reason, const Pairs &headers) {
  // Type 4 headers packet: status, reason, header count, then each name and value as
  // length-prefixed strings.
  std::string payload = std::string(1, '\x04') + Int(status) + Str(reason) +
                        Int(static_cast<int>(headers.size()));
  for (const auto &[name, value] : headers) payload += Str(name) + Str(value);
  Send(payload);
}

void Exchange::Chunk(const std::string &data) {
  // Empty: an empty chunk, as a container's flush sends.
  if (data.empty()) Send(std::string(1, '\x03') + Int(0) + '\0');
  // The data is split into parts of at most 8184 bytes, each with type 3, a length and a trailing
  // zero. For example, 20000 bytes go out as 8184, 8184 and 3632.
  for (std::size_t at = 0; at < data.size(); at += 8184) {
    const std::string part = data.substr(at, 8184);
    Send(std::string(1, '\x03') + Int(static_cast<int>(part.size())) + part + '\0');
  }
}

void Exchange::End(bool reuse) {
  // Type 5 ends the reply with the reuse flag. Without reuse the exchange also counts as dropped,
  // so Serve closes the connection after the script.
  Send(std::string(1, '\x05') + std::string(1, reuse ? '\x01' : '\x00'));
  ended_ = true;
  if (!reuse) dropped_ = true;
}

void Exchange::Drop() { dropped_ = true; }

void Answer(Exchange &exchange, const std::string &body, const Pairs &headers) {
  Pairs all = headers;
  // Content-Length is added after the caller's headers, and the reason text is "200".
  all.emplace_back("Content-Length", std::to_string(body.size()));
  exchange.Headers(200, "200", all);
  exchange.Chunk(body);
  exchange.End();
}

FakeBackend::FakeBackend(Script script, int port) : script_(std::move(script)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the system picks a free port, and getsockname reads back the one that was bound.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    close(listener_);
    throw std::runtime_error("fake backend cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeBackend::~FakeBackend() { Stop(); }

void FakeBackend::Stop() {
  // The exchange makes Stop run once, so an explicit Stop followed by the destructor is harmless.
  // Shutting down the listener makes the blocked accept4 fail so the acceptor returns.
  if (stopping_.exchange(true)) return;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Shutting down open sockets makes the Serve threads' reads fail. The threads are joined
    // outside the lock because each Serve takes mutex_ before it ends.
    for (const int fd : open_) shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (std::thread &thread : threads) thread.join();
}

std::vector<Forwarded> FakeBackend::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void FakeBackend::AcceptLoop() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is retried unless stopping. Checking stopping_ under mutex_ ensures no
    // thread is added after Stop has swapped threads_ out.
    if (fd < 0) {
      if (stopping_.load()) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_.load()) {
      close(fd);
      return;
    }
    connections_.fetch_add(1);
    open_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FakeBackend::Serve(int fd) {
  std::string payload;
  while (ReadPacket(fd, payload) && !payload.empty()) {
    // A ping of type 0x0a is answered with 0x09 and is counted only as a ping, not as a request.
    if (payload[0] == '\x0a') {
      cpings_.fetch_add(1);
      const std::string cpong = Packet(std::string(1, '\x09'));
      ajp::WriteAll(fd, reinterpret_cast<const std::uint8_t *>(cpong.data()), cpong.size(),
                    5000);
      continue;
    }
    Forwarded request;
    // A payload that is not a forward request, or that fails to decode, ends the connection.
    if (payload[0] != '\x02' || !DecodeForward(payload, request)) break;
    requests_.fetch_add(1);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
    }
    Exchange exchange(fd, request);
    script_(exchange);
    // A script that drops the connection, or never ends its reply, closes it. Otherwise the
    // connection waits for the next request.
    if (exchange.dropped() || !exchange.ended()) break;
  }
  std::lock_guard lock(mutex_);
  std::erase(open_, fd);
  close(fd);
}

// Clones are numbered from 1, all on 127.0.0.1. An lbf line is added only for ports with a
// matching entry in lbfs.
std::string CloneLines(const std::vector<int> &ports, const std::vector<std::string> &lbfs) {
  std::string text;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string clone = "kel.srvgrp.q.clone" + std::to_string(i + 1);
    text += clone + ".type=remote\n" + clone + ".host=127.0.0.1\n" + clone +
            ".port=" + std::to_string(ports[i]) + "\n";
    if (i < lbfs.size()) text += clone + ".lbf=" + lbfs[i] + "\n";
  }
  return text;
}

}  // namespace ajptest
