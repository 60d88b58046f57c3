/*
 * Checks the AJP codec byte for byte against packets built by hand. Str, Cat and Packet assemble
 * the expected bytes. Request supplies a fixed GET stub, and Head gives the start of its forward
 * request up to and including its two headers, so each forward-request test appends only the
 * attributes it expects and the closing 0xFF. The decoder tests feed hand-made container payloads
 * and check the views left in a Message, and a last table lists payloads that must be refused.
 */
#include "codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ajp {
namespace {

// Byte-vector vocabulary: strings as AJP writes them, integers big-endian.
Bytes Str(std::string_view text) {
  // A string as the codec writes it: two length bytes, high first, then the text and a NUL, so "h"
  // becomes 00 01 'h' 00; the NUL is not counted in the length.
  std::string out;
  out += static_cast<char>(text.size() >> 8);
  out += static_cast<char>(text.size() & 0xFF);
  out += text;
  out += '\0';
  return Bytes(out.begin(), out.end());
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
// Wraps a payload as a packet to the container: 12 34, then the payload's length, so a 5-byte
// payload gets 12 34 00 05.
Bytes Packet(const Bytes &payload) {
  return Cat({{0x12, 0x34, static_cast<std::uint8_t>(payload.size() >> 8),
               static_cast<std::uint8_t>(payload.size() & 0xFF)},
              payload});
}

// A GET for /a with the headers Host: h and X-A: 1. The stub points at this object's own names and
// values arrays, so a copy's stub would still point at the original's arrays; tests change the
// arrays or the stub in place instead.
struct Request {
  Request() {
    stub.method = const_cast<char *>("GET");
    stub.protocol = const_cast<char *>("HTTP/1.1");
    stub.req_uri = const_cast<char *>("/a");
    stub.remote_addr = const_cast<char *>("127.0.0.1");
    stub.server_name = const_cast<char *>("h");
    stub.server_port = 80;
    stub.header_names = names;
    stub.header_values = values;
    stub.header_count = 2;
  }
  char *names[2] = {const_cast<char *>("Host"), const_cast<char *>("X-A")};
  char *values[2] = {const_cast<char *>("h"), const_cast<char *>("1")};
  kel_request_stub stub{};
};

// The fixed part of the forward request for Request (method code first).
Bytes Head(std::uint8_t method) {
  // After the type and method bytes: protocol, URI, remote address, FF FF for an absent remote
  // host, server name, port 80 as 00 50, is_ssl 00, header count 00 02, Host sent as the code A0
  // 0B with value "h", then X-A sent by name with value "1". Tests patch is_ssl at size - 19 and
  // the count's low byte at size - 17.
  return Cat({{kForwardRequest, method}, Str("HTTP/1.1"), Str("/a"), Str("127.0.0.1"),
              {0xFF, 0xFF}, Str("h"), {0x00, 0x50, 0x00, 0x00, 0x02, 0xA0, 0x0B}, Str("h"),
              Str("X-A"), Str("1")});
}

TEST(Codec, ForwardRequestWithQueryRouteAndSecret) {
  Request request;
  request.stub.query_string = const_cast<char *>("q=1");
  Bytes out;
  // The extras give route "0001" and secret "s"; after the headers come query string (5), route
  // (6), secret (12), in that order, and 0xFF ends the attributes.
  const std::size_t size = EncodeForwardRequest(request.stub, {"0001", "s", {}, {}}, out);
  const Bytes expected = Packet(Cat({Head(2), {5}, Str("q=1"), {6}, Str("0001"), {12}, Str("s"),
                                     {0xFF}}));
  EXPECT_EQ(out, expected);
  // The returned size is the whole packet's, header included. In the check below the length fits
  // in byte 3 alone because this payload is under 256 bytes; the two 0x02 are the message type and
  // GET's code, and 00 08 is the length of "HTTP/1.1".
  EXPECT_EQ(size, expected.size());
  // The literal start: signature, length, type, GET, "HTTP/1.1".
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 9),
            (Bytes{0x12, 0x34, 0x00, static_cast<std::uint8_t>(out.size() - 4), 0x02, 0x02,
                   0x00, 0x08, 'H'}));
}

TEST(Codec, MethodsByCodeOrByName) {
  // Methods are matched by exact, case-sensitive name: "get" gets 0xFF just like PATCH, which has
  // no code.
  for (const auto &[method, code] : std::vector<std::pair<std::string, int>>{
           {"OPTIONS", 1}, {"GET", 2}, {"HEAD", 3}, {"POST", 4}, {"PUT", 5}, {"DELETE", 6},
           {"TRACE", 7}, {"MKCOL", 10}, {"REPORT", 16}, {"MKACTIVITY", 27}, {"PATCH", 0xFF},
           {"get", 0xFF}}) {
    EXPECT_EQ(MethodCode(method), code) << method;
  }
  Request request;
  request.stub.method = const_cast<char *>("PATCH");
  Bytes out;
  // A method without a code goes as 0xFF in the method byte plus attribute 13 carrying its name.
  EncodeForwardRequest(request.stub, {}, out);
  EXPECT_EQ(out, Packet(Cat({Head(0xFF), {13}, Str("PATCH"), {0xFF}})));
}

TEST(Codec, UserCertificateCipherAndKeySize) {
  Request request;
  const unsigned char der[] = {0x30, 0x82, 0x00, 0x00, 0xFF};
  request.stub.remote_user = const_cast<char *>("alice");
  request.stub.auth_type = const_cast<char *>("CLIENT-CERT");
  request.stub.ssl_cert = const_cast<unsigned char *>(der);
  request.stub.ssl_cert_len = 5;
  request.stub.is_ssl = 1;
  request.stub.cipher = const_cast<char *>("TLS_AES_128_GCM_SHA256_128");
  Bytes out;
  // Expected attributes, in order: remote user (3), auth type (4), the certificate (7) written as
  // a string of its raw bytes (00 05, five bytes, a NUL), the cipher name (8) with _128 split off,
  // the key size (11) as 00 80 = 128, and the credential (10) as two strings, the attribute name
  // and then the value.
  EncodeForwardRequest(request.stub, {{}, {}, "kel.credential", "token"}, out);
  Bytes head = Head(2);
  head[head.size() - 19] = 1;  // is_ssl, just before the header count
  EXPECT_EQ(out, Packet(Cat({head, {3}, Str("alice"), {4}, Str("CLIENT-CERT"),
                             {7, 0x00, 0x05, 0x30, 0x82, 0x00, 0x00, 0xFF, 0x00}, {8},
                             Str("TLS_AES_128_GCM_SHA256"), {11, 0x00, 0x80}, {10},
                             Str("kel.credential"), Str("token"), {0xFF}})));

  // A suite whose name ends in _8 carries no key size.
  request.stub.cipher = const_cast<char *>("TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8");
  // Clearing user, auth type and certificate leaves only the cipher attribute; is_ssl is still 1,
  // so the same patched head is expected.
  request.stub.remote_user = request.stub.auth_type = nullptr;
  request.stub.ssl_cert = nullptr;
  // out is reused: the expectation is the new packet alone, so its old contents are replaced, not
  // appended to.
  EncodeForwardRequest(request.stub, {}, out);
  EXPECT_EQ(out, Packet(Cat({head, {8}, Str("TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8"), {0xFF}})));
}

TEST(Codec, SplitCipher) {
  struct Case {
    std::string text, name;
    int key_size;
  };
  // Only the suffix after the last '_' is taken, and only when it is digits and at least 40: 39,
  // an empty suffix, "12x" and the too-large 99999 all leave the text whole, while in
  // ..._CCM_8_128 just the final _128 goes.
  for (const Case &c : std::vector<Case>{
           {"TLS_AES_256_GCM_SHA384_256", "TLS_AES_256_GCM_SHA384", 256},
           {"TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8", "TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8", -1},
           {"TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8_128", "TLS_ECDHE_ECDSA_WITH_AES_128_CCM_8", 128},
           {"DES-CBC3-SHA_168", "DES-CBC3-SHA", 168},
           {"EXP_RC4_40", "EXP_RC4", 40},
           {"NAME_39", "NAME_39", -1},
           {"NAME_", "NAME_", -1},
           {"NAME_12x", "NAME_12x", -1},
           {"NAME_99999", "NAME_99999", -1},
           {"RC4-SHA", "RC4-SHA", -1}}) {
    const Cipher cipher = SplitCipher(c.text);
    EXPECT_EQ(cipher.name, c.name) << c.text;
    EXPECT_EQ(cipher.key_size, c.key_size) << c.text;
  }
}

TEST(Codec, HeadersWithoutValueAreLeftOutAndUnknownNamesGoByName) {
  Request request;
  // The header with a null name is left out altogether: the expected count below is 2, not 3.
  char *names[3] = {const_cast<char *>("Content-Length"), nullptr,
                    const_cast<char *>("user-AGENT")};
  char *values[3] = {const_cast<char *>("3"), const_cast<char *>("x"),
                     const_cast<char *>("curl")};
  request.stub.header_names = names;
  request.stub.header_values = values;
  request.stub.header_count = 3;
  Bytes out;
  EncodeForwardRequest(request.stub, {}, out);
  // The count 00 02, then Content-Length as the code A0 08 with "3", then "user-AGENT" as the code
  // A0 0E with "curl"; header names are thus matched without regard to case, unlike method names.
  const Bytes tail = Cat({{0x00, 0x02, 0xA0, 0x08}, Str("3"), {0xA0, 0x0E}, Str("curl"), {0xFF}});
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(Bytes(out.end() - static_cast<long>(tail.size()), out.end()), tail);
}

TEST(Codec, AHeadLargerThanThePacketIsMeasured) {
  Request request;
  const std::string cookie(9000, 'c');
  // X-A's value grows from "1" to 9000 bytes, 8999 more than in Head; the expected size adds the
  // closing 0xFF and the 4-byte packet header. The full size comes back rather than a cut-off one,
  // so the caller can compare it with packet_size.
  request.values[1] = const_cast<char *>(cookie.c_str());
  Bytes out;
  EXPECT_EQ(EncodeForwardRequest(request.stub, {}, out), Head(2).size() + 8999 + 1 + 4);
}

TEST(Codec, ARequestWithoutBodySaysContentLengthZero) {
  Request request;
  Bytes out;
  ForwardExtras extras;
  // With no_body, a third header, Content-Length (A0 08) with "0", is appended after the existing
  // two, and the count at size - 17 becomes 3.
  extras.no_body = true;
  EncodeForwardRequest(request.stub, extras, out);
  Bytes head = Head(2);
  head[head.size() - 17] = 3;  // the header count
  EXPECT_EQ(out, Packet(Cat({head, {0xA0, 0x08}, Str("0"), {0xFF}})));
}

TEST(Codec, BodyPacketsAndCping) {
  std::uint8_t out[16];
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  // 9 bytes: 4 of header, 2 of chunk length (00 03) and 3 of data, so the packet's length field
  // says 5.
  ASSERT_EQ(EncodeBodyPacket(abc, out), 9U);
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{0x12, 0x34, 0x00, 0x05, 0x00, 0x03, 'a', 'b', 'c'}));
  // Empty data has no chunk length at all: just the 4-byte header with length 0.
  ASSERT_EQ(EncodeBodyPacket({}, out), 4U);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x12, 0x34, 0x00, 0x00}));
  const auto cping = CpingPacket();
  // A 1-byte payload holding type 10 (0x0A).
  EXPECT_EQ(Bytes(cping.begin(), cping.end()), (Bytes{0x12, 0x34, 0x00, 0x01, 0x0A}));
}

TEST(Codec, ReplyPacketHeader) {
  const std::uint8_t ok[] = {'A', 'B', 0x00, 0x05};
  const std::uint8_t wrong[] = {0x12, 0x34, 0x00, 0x05};
  const std::uint8_t largest[] = {'A', 'B', 0x1F, 0xFC};
  const std::uint8_t too_long[] = {'A', 'B', 0x1F, 0xFD};
  EXPECT_EQ(ReplyPayloadLength(ok, 8192), 5);
  EXPECT_EQ(ReplyPayloadLength(wrong, 8192), -1);
  // With packet_size 8192 the largest payload is 8192 - 4 = 8188 (1F FC); 8189 is refused there
  // but accepted with a packet size of 65536.
  EXPECT_EQ(ReplyPayloadLength(largest, 8192), 8188);
  EXPECT_EQ(ReplyPayloadLength(too_long, 8192), -1);
  EXPECT_EQ(ReplyPayloadLength(too_long, 65536), 8189);
}

TEST(Codec, DecodeSendHeaders) {
  // Status 00 C8 = 200, reason "OK", three headers: Content-Type by code A0 01, Set-Cookie by code
  // A0 07, and X-Foo by name with value FF FF, which decodes as an empty view.
  const Bytes payload = Cat({{kSendHeaders, 0x00, 0xC8}, Str("OK"), {0x00, 0x03, 0xA0, 0x01},
                             Str("text/html"), {0xA0, 0x07}, Str("a=1"), Str("X-Foo"),
                             {0xFF, 0xFF}});
  Message message;
  ASSERT_TRUE(DecodeMessage(payload, message));
  EXPECT_EQ(message.type, kSendHeaders);
  EXPECT_EQ(message.status, 200);
  EXPECT_EQ(message.reason, "OK");
  ASSERT_EQ(message.headers.size(), 3U);
  EXPECT_EQ(message.headers[0].name, "Content-Type");
  EXPECT_EQ(message.headers[0].value, "text/html");
  EXPECT_EQ(message.headers[1].name, "Set-Cookie");
  EXPECT_EQ(message.headers[1].value, "a=1");
  EXPECT_EQ(message.headers[2].name, "X-Foo");
  EXPECT_EQ(message.headers[2].value, "");
}

TEST(Codec, DecodeTheOtherMessages) {
  Message message;
  // The chunk carries its own length 00 03 and a trailing NUL that is not part of the data.
  const Bytes chunk{kSendBodyChunk, 0x00, 0x03, 'a', 'b', 'c', 0x00};
  ASSERT_TRUE(DecodeMessage(chunk, message));
  EXPECT_EQ(std::string(message.chunk.begin(), message.chunk.end()), "abc");
  // END_RESPONSE's single byte: 1 means the connection may be reused, 0 that it may not.
  ASSERT_TRUE(DecodeMessage(Bytes{kEndResponse, 0x01}, message));
  EXPECT_TRUE(message.reuse);
  ASSERT_TRUE(DecodeMessage(Bytes{kEndResponse, 0x00}, message));
  EXPECT_FALSE(message.reuse);
  // GET_BODY_CHUNK asks for 1F FA = 8186 bytes.
  ASSERT_TRUE(DecodeMessage(Bytes{kGetBodyChunk, 0x1F, 0xFA}, message));
  EXPECT_EQ(message.requested, 8186);
  ASSERT_TRUE(DecodeMessage(Bytes{kCpong}, message));
  EXPECT_EQ(message.type, kCpong);
}

TEST(Codec, MalformedMessagesAreRefused) {
  // In order: empty; a status cut short; a reason claiming 5 bytes with 2 present; the header code
  // A0 0C; a count of 2 with one header present; a chunk claiming 5 bytes with 2; END_RESPONSE
  // without its reuse byte; GET_BODY_CHUNK with one length byte; FORWARD_REQUEST as a reply; type
  // 7.
  for (const Bytes &payload : std::vector<Bytes>{
           {},
           {kSendHeaders, 0x00},
           {kSendHeaders, 0x00, 0xC8, 0x00, 0x05, 'O', 'K'},
           {kSendHeaders, 0x00, 0xC8, 0xFF, 0xFF, 0x00, 0x01, 0xA0, 0x0C, 0x00, 0x00, 0x00},
           {kSendHeaders, 0x00, 0xC8, 0xFF, 0xFF, 0x00, 0x02, 0xA0, 0x01, 0x00, 0x00, 0x00},
           {kSendBodyChunk, 0x00, 0x05, 'a', 'b'},
           {kEndResponse},
           {kGetBodyChunk, 0x01},
           {kForwardRequest},
           {7}}) {
    Message message;
    EXPECT_FALSE(DecodeMessage(payload, message)) << payload.size();
  }
}

}  // namespace
}  // namespace ajp
