// AJP/1.3 messages, encoded and decoded as pure functions over byte buffers.
//
// Packets to the container: 0x12 0x34, a 2-byte length, the payload. Packets
// from the container: 'A' 'B', a 2-byte length, the payload. Integers are
// big-endian 16-bit; a string is its length, its bytes and a NUL, or 0xFFFF
// for none. The decoder's views point into the payload it was given.
#ifndef AJP_CODEC_H
#define AJP_CODEC_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kel_records.h"

namespace ajp {

using Bytes = std::vector<std::uint8_t>;

// Message types.
inline constexpr std::uint8_t kForwardRequest = 2;
inline constexpr std::uint8_t kSendBodyChunk = 3;
inline constexpr std::uint8_t kSendHeaders = 4;
inline constexpr std::uint8_t kEndResponse = 5;
inline constexpr std::uint8_t kGetBodyChunk = 6;
inline constexpr std::uint8_t kCpong = 9;
inline constexpr std::uint8_t kCping = 10;

inline constexpr std::size_t kPacketHeader = 4;
// A body packet's payload starts with the chunk's own 2-byte length.
inline constexpr std::size_t kBodyOverhead = kPacketHeader + 2;

// What the forward request carries beyond the request stub.
struct ForwardExtras {
  std::string_view route;            // the chosen clone's route, or empty
  std::string_view secret;           // or empty
  std::string_view credential_attr;  // request attribute for the credential, or empty: none
  std::string_view credential;
  // The request has no body and says nothing of one: a Content-Length of
  // 0 is added, so that the container does not ask for a body that is not
  // there (a round trip per request).
  bool no_body = false;
};

// The forward request for a request stub. Result: the packet's size; the
// packet fits when that is at most packet_size (out holds it either way).
std::size_t EncodeForwardRequest(const kel_request_stub &request, const ForwardExtras &extras,
                                 Bytes &out);

// One body packet carrying data (at most packet_size - kBodyOverhead bytes);
// empty data gives the end-of-body packet 12 34 00 00. Writes into out,
// which needs kBodyOverhead + data.size() bytes; returns the packet's size.
std::size_t EncodeBodyPacket(std::span<const std::uint8_t> data, std::uint8_t *out);

// The 5-byte CPING packet.
std::span<const std::uint8_t> CpingPacket();

// "NAME_128" -> NAME and 128: split only when the text after the last '_'
// is a number of at least 40 (a suite name such as ..._CCM_8 stays whole).
struct Cipher {
  std::string_view name;
  int key_size = -1;  // -1: none
};
Cipher SplitCipher(std::string_view text);

// The method's code, or 0xFF for methods sent by name.
std::uint8_t MethodCode(std::string_view method);

// Payload length of a container packet from its 4-byte header; -1 when the
// signature is not 'A' 'B' or the payload does not fit packet_size.
int ReplyPayloadLength(const std::uint8_t *header, std::size_t packet_size);

struct Header {
  std::string_view name;
  std::string_view value;
};

struct Message {
  std::uint8_t type = 0;
  int status = 0;               // SEND_HEADERS
  std::string_view reason;      // SEND_HEADERS
  std::vector<Header> headers;  // SEND_HEADERS
  std::span<const std::uint8_t> chunk;  // SEND_BODY_CHUNK
  bool reuse = false;           // END_RESPONSE
  int requested = 0;            // GET_BODY_CHUNK
};

// Decodes one container message; false when it is malformed or unknown.
// out's header list keeps its storage for the next message.
bool DecodeMessage(std::span<const std::uint8_t> payload, Message &out);

}  // namespace ajp

#endif  // AJP_CODEC_H
