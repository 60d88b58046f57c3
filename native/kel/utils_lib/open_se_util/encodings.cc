// Base64 (RFC 4648 alphabet, "=" padding, no line breaks), white-space
// removal and base-36 digit values. Stateless and reentrant.
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "open_se_util.h"
#include "results.h"

namespace {

using kel::Status;

constexpr std::string_view b64_enc_tab =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr signed char kPad = -2;
constexpr signed char kBad = -1;

// Six-bit value of each character; kPad for "=", kBad for the rest.
constexpr std::array<signed char, 256> kB64Values = [] {
  std::array<signed char, 256> table{};
  table.fill(kBad);
  for (std::size_t i = 0; i < b64_enc_tab.size(); ++i)
    table[static_cast<unsigned char>(b64_enc_tab[i])] = static_cast<signed char>(i);
  table['='] = kPad;
  return table;
}();

// The fast path decodes a group with one lookup per character in tables that
// hold each six-bit value already shifted to its place in the 24-bit group.
// "=" and characters outside the alphabet carry kNotSextet instead, which
// sends their group to the exact character-by-character path.
constexpr std::uint32_t kNotSextet = 0x01000000;

template <unsigned Shift>
constexpr std::array<std::uint32_t, 256> shifted_values() {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    const signed char six = kB64Values[c];
    table[c] = six >= 0 ? static_cast<std::uint32_t>(six) << Shift : kNotSextet;
  }
  return table;
}
constexpr auto kFirst = shifted_values<18>();
constexpr auto kSecond = shifted_values<12>();
constexpr auto kThird = shifted_values<6>();
constexpr auto kFourth = shifted_values<0>();

constexpr std::array<bool, 256> kSpaceChars = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'\r', '\n', ' ', '\t'}) table[c] = true;
  return table;
}();

// More than two "=" in a group leave no whole byte to decode; with four the
// decoded length would drop below zero.
constexpr int kMaxPadsPerGroup = 2;

constexpr bool is_space(char c) { return kSpaceChars[static_cast<unsigned char>(c)]; }

constexpr char b64_char(unsigned value) { return b64_enc_tab[value & 0x3f]; }

}  // namespace

extern "C" int trim_spaces(char *text) {
  if (text == nullptr) return 0;
  // Texts without white space (the usual case) are only measured.
  char *out = text + std::strcspn(text, " \t\r\n");
  if (*out == '\0') return static_cast<int>(out - text);
  for (const char *in = out; *in != '\0'; ++in)
    if (!is_space(*in)) *out++ = *in;
  *out = '\0';
  return static_cast<int>(out - text);
}

namespace {

// One group character by character: "=" counts as a zero sextet and as one
// padding character. Writes three bytes; false for a character outside the
// alphabet or more padding than a group can carry.
bool decode_group_exactly(const char *group, unsigned char *write, std::size_t &pads) {
  unsigned value = 0;
  int group_pads = 0;
  for (int i = 0; i < 4; ++i) {
    const signed char six = kB64Values[static_cast<unsigned char>(group[i])];
    if (six == kBad) return false;
    if (six == kPad) ++group_pads;
    value = (value << 6) | static_cast<unsigned>(six == kPad ? 0 : six);
  }
  if (group_pads > kMaxPadsPerGroup) return false;
  pads += static_cast<std::size_t>(group_pads);
  write[0] = static_cast<unsigned char>(value >> 16);
  write[1] = static_cast<unsigned char>(value >> 8);
  write[2] = static_cast<unsigned char>(value);
  return true;
}

}  // namespace

extern "C" int kelu_base_64_decode(char *text, unsigned char *out, unsigned *outlen) {
  if (text == nullptr || out == nullptr || outlen == nullptr) return kel::to_c(Status::kFailed);
  *outlen = 0;
  const auto length = static_cast<std::size_t>(trim_spaces(text));
  if (length == 0 || length % 4 != 0) return kel::to_c(Status::kFailed);

  const auto *in = reinterpret_cast<const unsigned char *>(text);
  std::size_t pads = 0;
  unsigned char *write = out;
  for (std::size_t group = 0; group < length; group += 4, write += 3) {
    const std::uint32_t value = kFirst[in[group]] | kSecond[in[group + 1]] |
                                kThird[in[group + 2]] | kFourth[in[group + 3]];
    if ((value & kNotSextet) != 0) {
      if (!decode_group_exactly(text + group, write, pads)) return kel::to_c(Status::kFailed);
      continue;
    }
    // Four bytes, highest first, in one store: the fourth is overwritten by
    // the next group or by the closing zero, so it stays inside the three
    // bytes per group plus one that the caller provides.
    std::uint32_t bytes = value << 8;
    if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap32(bytes);
    std::memcpy(write, &bytes, sizeof bytes);
  }
  *write = 0;
  *outlen = static_cast<unsigned>(length / 4 * 3 - pads);
  return kel::to_c(Status::kOk);
}

extern "C" int kelu_base_64_encode(const unsigned char *in, char *out, unsigned len,
                                   unsigned *outlen) {
  if (in == nullptr || out == nullptr || outlen == nullptr) return kel::to_c(Status::kFailed);
  // The encoded length must itself fit the unsigned result.
  const unsigned long long encoded = (static_cast<unsigned long long>(len) + 2) / 3 * 4;
  if (encoded > UINT_MAX) return kel::to_c(Status::kFailed);

  char *write = out;
  unsigned i = 0;
  for (; len - i >= 3; i += 3) {
    const unsigned value = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    *write++ = b64_char(value >> 18);
    *write++ = b64_char(value >> 12);
    *write++ = b64_char(value >> 6);
    *write++ = b64_char(value);
  }
  if (len - i == 1) {
    const unsigned value = unsigned{in[i]} << 16;
    *write++ = b64_char(value >> 18);
    *write++ = b64_char(value >> 12);
    *write++ = '=';
    *write++ = '=';
  } else if (len - i == 2) {
    const unsigned value = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8);
    *write++ = b64_char(value >> 18);
    *write++ = b64_char(value >> 12);
    *write++ = b64_char(value >> 6);
    *write++ = '=';
  }
  *outlen = static_cast<unsigned>(write - out);
  return kel::to_c(Status::kOk);
}

extern "C" int kelu_hex_value_of(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
  return -1;
}
