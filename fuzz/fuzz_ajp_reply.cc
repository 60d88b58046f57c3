// The AJP engine's decoder on what a container (or anything on its port)
// sends: the input is read as a stream of packets, as the engine reads a
// reply, and every payload is decoded; the input as a whole is decoded once
// more as a single payload.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codec.h"

namespace {

void Check(std::span<const std::uint8_t> payload) {
  ajp::Message message;
  if (!ajp::DecodeMessage(payload, message)) return;
  const auto inside = [&](const void *data, std::size_t size) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    return size == 0 || (p >= payload.data() && p + size <= payload.data() + payload.size());
  };
  if (!inside(message.chunk.data(), message.chunk.size()) ||
      !inside(message.reason.data(), message.reason.size()))
    std::abort();
  for (const ajp::Header &header : message.headers) {
    // Coded names come from the decoder's own table.
    if (!inside(header.value.data(), header.value.size())) std::abort();
  }
  if (message.status < 0 || message.status > 0xFFFF || message.requested < 0 ||
      message.requested > 0xFFFF)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  Check(input);
  std::size_t at = 0;
  while (size - at >= ajp::kPacketHeader) {
    const int length = ajp::ReplyPayloadLength(data + at, 8192);
    if (length < 0) break;
    at += ajp::kPacketHeader;
    if (size - at < static_cast<std::size_t>(length)) break;
    Check(input.subspan(at, static_cast<std::size_t>(length)));
    at += static_cast<std::size_t>(length);
  }
  return 0;
}
