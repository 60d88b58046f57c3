// The AJP/1.3 encoder and decoder: tables of method, header and attribute
// codes and a bounds-checked reader.
#include "codec.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <utility>

#include "text.h"

namespace ajp {
namespace {

// A method's code is its index plus 1; an unknown method gets 0xFF and is sent again as a
// stored-method attribute.
constexpr std::array<std::string_view, 27> kMethods = {
    "OPTIONS",  "GET",     "HEAD",       "POST",        "PUT",        "DELETE",
    "TRACE",    "PROPFIND", "PROPPATCH", "MKCOL",       "COPY",       "MOVE",
    "LOCK",     "UNLOCK",  "ACL",        "REPORT",      "VERSION-CONTROL", "CHECKIN",
    "CHECKOUT", "UNCHECKOUT", "SEARCH",  "MKWORKSPACE", "UPDATE",     "LABEL",
    "MERGE",    "BASELINE-CONTROL", "MKACTIVITY"};  // codes 1..27

// Request header codes 0xA001.., matched ignoring case.
constexpr std::array<std::string_view, 14> kRequestHeaders = {
    "accept",         "accept-charset", "accept-encoding", "accept-language", "authorization",
    "connection",     "content-type",   "content-length",  "cookie",          "cookie2",
    "host",           "pragma",         "referer",         "user-agent"};

// Response header codes 0xA001..
constexpr std::array<std::string_view, 11> kResponseHeaders = {
    "Content-Type", "Content-Language", "Content-Length", "Date",   "Last-Modified",
    "Location",     "Set-Cookie",       "Set-Cookie2",    "Servlet-Engine", "Status",
    "WWW-Authenticate"};

// Attribute codes written after the headers, each followed by its value; kEnd closes the list.
enum Attribute : std::uint8_t {
  kRemoteUser = 3,
  kAuthType = 4,
  kQueryString = 5,
  kRoute = 6,
  kSslCert = 7,
  kSslCipher = 8,
  kReqAttribute = 10,
  kSslKeySize = 11,
  kSecret = 12,
  kStoredMethod = 13,
  kEnd = 0xFF,
};

class Writer {
 public:
  // Starts the packet with the 0x12 0x34 magic and a zero length that Finish fills in. Every value
  // after it is written high byte first.
  explicit Writer(Bytes &out) : out_(out) { out_.assign({0x12, 0x34, 0, 0}); }
  void Byte(unsigned value) { out_.push_back(static_cast<std::uint8_t>(value)); }
  void Int(unsigned value) {
    Byte(value >> 8);
    Byte(value & 0xFF);
  }
  // A null string is the length 0xFFFF alone, with no bytes and no NUL.
  void Null() { Int(0xFFFF); }
  void Raw(const void *data, std::size_t size) {
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    out_.insert(out_.end(), bytes, bytes + size);
  }
  // Strings longer than a length field can say are cut; such a packet is
  // far beyond any packet size and is refused for its size anyway.
  void String(const void *data, std::size_t size) {
    // Capping at 0xFFFE keeps a real string from reading as the null marker 0xFFFF.
    if (size > 0xFFFE) size = 0xFFFE;
    Int(static_cast<unsigned>(size));
    Raw(data, size);
    // The trailing NUL is not counted in the length.
    Byte(0);
  }
  void String(std::string_view text) { String(text.data(), text.size()); }
  void OptionalString(const char *text) {
    if (text == nullptr) {
      Null();
    } else {
      String(text);
    }
  }
  void Attribute(std::uint8_t code, std::string_view text) {
    Byte(code);
    String(text);
  }
  // The length field excludes the 4-byte header and is clamped to 0xFFFF. The return value is the
  // whole packet's size.
  std::size_t Finish() {
    const std::size_t payload = out_.size() - kPacketHeader;
    const unsigned length = payload > 0xFFFF ? 0xFFFF : static_cast<unsigned>(payload);
    out_[2] = static_cast<std::uint8_t>(length >> 8);
    out_[3] = static_cast<std::uint8_t>(length & 0xFF);
    return out_.size();
  }

 private:
  Bytes &out_;
};

// Each read first checks that enough bytes remain. After one short read ok() stays false and later
// reads give 0 or empty, so a caller can read a whole message and test ok() once.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == data_.size(); }
  unsigned Byte() {
    if (!Need(1)) return 0;
    return data_[at_++];
  }
  // A peek neither advances nor marks failure; fewer than two bytes read as 0.
  unsigned PeekInt() const {
    return at_ + 2 <= data_.size() ? (unsigned{data_[at_]} << 8) | data_[at_ + 1] : 0;
  }
  unsigned Int() {
    if (!Need(2)) return 0;
    const unsigned value = PeekInt();
    at_ += 2;
    return value;
  }
  std::span<const std::uint8_t> Take(std::size_t size) {
    if (!Need(size)) return {};
    auto part = data_.subspan(at_, size);
    at_ += size;
    return part;
  }
  // A string; 0xFFFF (none) reads as empty.
  std::string_view String() {
    const unsigned length = Int();
    // A null string reads as empty and consumes no NUL.
    if (!ok_ || length == 0xFFFF) return {};
    const auto bytes = Take(length);
    // The terminator byte is skipped without checking that it is zero.
    Take(1);  // the NUL
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
  }

 private:
  bool Need(std::size_t size) {
    // Subtracting from the size avoids overflow in at_ + size; at_ never passes the size.
    if (ok_ && data_.size() - at_ >= size) return true;
    ok_ = false;
    return false;
  }
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

constexpr unsigned kContentLengthCode = 0xA008;

void WriteHeaders(Writer &writer, const kel_request_stub &request, bool no_body) {
  // The count goes out before the headers, so it must skip the same null entries as the loop
  // below. no_body adds one for the "Content-Length: 0" written at the end.
  int count = no_body ? 1 : 0;
  for (int i = 0; i < request.header_count; ++i) {
    if (request.header_names[i] != nullptr && request.header_values[i] != nullptr) ++count;
  }
  writer.Int(static_cast<unsigned>(count));
  for (int i = 0; i < request.header_count; ++i) {
    const char *name = request.header_names[i];
    const char *value = request.header_values[i];
    if (name == nullptr || value == nullptr) continue;
    const std::string_view text(name);
    unsigned code = 0;
    // Known names go out as a code, e.g. "Cookie" at index 8 becomes 0xA009; others go out as
    // strings.
    for (std::size_t c = 0; c < kRequestHeaders.size() && code == 0; ++c) {
      if (EqualsNoCase(text, kRequestHeaders[c])) code = 0xA001 + static_cast<unsigned>(c);
    }
    if (code != 0) {
      writer.Int(code);
    } else {
      writer.String(text);
    }
    writer.String(value);
  }
  if (no_body) {
    writer.Int(kContentLengthCode);
    writer.String("0");
  }
}

}  // namespace

std::uint8_t MethodCode(std::string_view method) {
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    if (method == kMethods[i]) return static_cast<std::uint8_t>(i + 1);
  }
  return 0xFF;
}

// "RC4_128" gives ("RC4", 128). "TLS_AES_128_GCM_SHA256" keeps its whole name with -1, because
// "SHA256" is not all digits. Sizes below 40 or above 0xFFFF are rejected too.
Cipher SplitCipher(std::string_view text) {
  const std::size_t underscore = text.rfind('_');
  if (underscore == std::string_view::npos) return {text, -1};
  const std::string_view digits = text.substr(underscore + 1);
  int size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      size < 40 || size > 0xFFFF) {
    return {text, -1};
  }
  return {text.substr(0, underscore), size};
}

std::size_t EncodeForwardRequest(const kel_request_stub &request, const ForwardExtras &extras,
                                 Bytes &out) {
  Writer writer(out);
  // A missing method, protocol or URI is sent as GET, HTTP/1.1 and "/".
  const std::string_view method = request.method != nullptr ? request.method : "GET";
  const std::uint8_t code = MethodCode(method);
  writer.Byte(kForwardRequest);
  writer.Byte(code);
  writer.String(request.protocol != nullptr ? request.protocol : "HTTP/1.1");
  writer.OptionalString(request.req_uri != nullptr ? request.req_uri : "/");
  writer.OptionalString(request.remote_addr);
  writer.OptionalString(request.remote_host);
  writer.OptionalString(request.server_name);
  writer.Int(static_cast<unsigned>(request.server_port) & 0xFFFF);
  writer.Byte(request.is_ssl != 0 ? 1 : 0);
  WriteHeaders(writer, request, extras.no_body);

  if (request.remote_user != nullptr) writer.Attribute(kRemoteUser, request.remote_user);
  if (request.auth_type != nullptr) writer.Attribute(kAuthType, request.auth_type);
  if (request.query_string != nullptr) writer.Attribute(kQueryString, request.query_string);
  if (!extras.route.empty()) writer.Attribute(kRoute, extras.route);
  if (request.ssl_cert != nullptr && request.ssl_cert_len > 0) {
    writer.Byte(kSslCert);
    writer.String(request.ssl_cert, static_cast<std::size_t>(request.ssl_cert_len));
  }
  if (request.cipher != nullptr && *request.cipher != '\0') {
    const Cipher cipher = SplitCipher(request.cipher);
    writer.Attribute(kSslCipher, cipher.name);
    if (cipher.key_size >= 0) {
      // An integer: Tomcat reads a string here as its length.
      writer.Byte(kSslKeySize);
      writer.Int(static_cast<unsigned>(cipher.key_size));
    }
  }
  // The credential goes out as a request attribute only when both its name and its value are set.
  if (!extras.credential_attr.empty() && !extras.credential.empty()) {
    writer.Byte(kReqAttribute);
    writer.String(extras.credential_attr);
    writer.String(extras.credential);
  }
  if (!extras.secret.empty()) writer.Attribute(kSecret, extras.secret);
  // Unknown methods carry their name here, since their code byte is 0xFF.
  if (code == 0xFF) writer.Attribute(kStoredMethod, method);
  writer.Byte(kEnd);
  return writer.Finish();
}

// Builds a body packet: a header, a two-byte chunk length, then the data. 100 bytes give a payload
// length of 102. Empty data gives a bare 4-byte header of length 0. out must have room for
// kBodyOverhead plus the data.
std::size_t EncodeBodyPacket(std::span<const std::uint8_t> data, std::uint8_t *out) {
  out[0] = 0x12;
  out[1] = 0x34;
  if (data.empty()) {
    out[2] = out[3] = 0;
    return kPacketHeader;
  }
  const std::size_t payload = data.size() + 2;
  out[2] = static_cast<std::uint8_t>(payload >> 8);
  out[3] = static_cast<std::uint8_t>(payload & 0xFF);
  out[4] = static_cast<std::uint8_t>(data.size() >> 8);
  out[5] = static_cast<std::uint8_t>(data.size() & 0xFF);
  std::memcpy(out + kBodyOverhead, data.data(), data.size());
  return kBodyOverhead + data.size();
}

std::span<const std::uint8_t> CpingPacket() {
  // Payload length 1: the type byte alone.
  static constexpr std::uint8_t kPacket[] = {0x12, 0x34, 0x00, 0x01, kCping};
  return kPacket;
}

// Replies must start with 'A' 'B', and header plus payload must fit in packet_size. With 8192, a
// length of 8188 passes and 8189 gives -1.
int ReplyPayloadLength(const std::uint8_t *header, std::size_t packet_size) {
  if (header[0] != 'A' || header[1] != 'B') return -1;
  const int length = (header[2] << 8) | header[3];
  return static_cast<std::size_t>(length) + kPacketHeader > packet_size ? -1 : length;
}

bool DecodeMessage(std::span<const std::uint8_t> payload, Message &out) {
  Reader reader(payload);
  // The headers vector keeps its capacity across calls, while every other field is reset.
  std::vector<Header> headers = std::move(out.headers);
  headers.clear();
  out = Message{};
  out.headers = std::move(headers);
  out.type = static_cast<std::uint8_t>(reader.Byte());
  switch (out.type) {
    case kSendHeaders: {
      out.status = static_cast<int>(reader.Int());
      out.reason = reader.String();
      const unsigned count = reader.Int();
      for (unsigned i = 0; i < count && reader.ok(); ++i) {
        Header header;
        const unsigned peek = reader.PeekInt();
        // A coded name takes its low byte minus 1 as an index. 0xA000 wraps to a huge index and
        // fails, like any code past the table, and the whole decode fails with it.
        if ((peek & 0xFF00) == 0xA000) {
          reader.Int();
          const unsigned index = (peek & 0xFF) - 1;
          if (index >= kResponseHeaders.size()) return false;
          header.name = kResponseHeaders[index];
        } else {
          header.name = reader.String();
        }
        header.value = reader.String();
        out.headers.push_back(header);
      }
      break;
    }
    case kSendBodyChunk:
      // The chunk is a span into payload, so it is valid only as long as that buffer lives.
      out.chunk = reader.Take(reader.Int());
      break;
    case kEndResponse:
      // The connection is kept only when the byte is exactly 1.
      out.reuse = reader.Byte() == 1;
      break;
    case kGetBodyChunk:
      out.requested = static_cast<int>(reader.Int());
      break;
    case kCpong:
      break;
    default:
      return false;
  }
  // Any short read on the way, including a header count larger than the data, makes the decode
  // false.
  return reader.ok();
}

}  // namespace ajp
