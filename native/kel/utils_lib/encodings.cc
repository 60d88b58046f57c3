// Base64 (RFC 4648 alphabet, "=" padding, no line breaks), white-space
// removal and base-36 digit values. Stateless and reentrant.
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "open_se_util.h"

namespace {

// Result codes of the two Base64 functions, as the C callers see them.
enum Status : int { kOk = 0, kFailed = 1 };

// A character's index here is its six-bit value, so b64_char indexes this string directly and
// kB64Values inverts it.
constexpr std::string_view b64_enc_tab =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both markers are negative, outside the 0..63 range of real digits, so one table lookup tells the
// three kinds apart.
constexpr signed char kPad = -2;
constexpr signed char kBad = -1;

// Six-bit value of each character; kPad for "=", kBad for the rest.
constexpr std::array<signed char, 256> kB64Values = [] {
  // Built at compile time: every byte starts as kBad, and only the 64 alphabet characters and "="
  // are overwritten.
  std::array<signed char, 256> table{};
  table.fill(kBad);
  for (std::size_t i = 0; i < b64_enc_tab.size(); ++i)
    table[static_cast<unsigned char>(b64_enc_tab[i])] = static_cast<signed char>(i);
  table['='] = kPad;
  return table;
}();

// More than two "=" in a group leave no whole byte to decode; with four the
// decoded length would drop below zero.
constexpr int kMaxPadsPerGroup = 2;

// Only CR, LF, space and tab are removed; any other control character stays and makes decoding
// fail.
constexpr bool is_space(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// Masks to the low six bits, so a caller can pass a shifted group without masking it; value >> 12
// keeps only bits 12 to 17.
constexpr char b64_char(unsigned value) { return b64_enc_tab[value & 0x3f]; }

}  // namespace

// Compacts text in place by dropping the characters is_space accepts, and returns the new length.
// A null text gives 0.
extern "C" int trim_spaces(char *text) {
  if (text == nullptr) return 0;
  char *out = text;
  for (const char *in = text; *in != '\0'; ++in)
    if (!is_space(*in)) *out++ = *in;
  *out = '\0';
  return static_cast<int>(out - text);
}

// White space is first removed from the caller's own string, and the rest must form whole
// four-character groups. out needs length / 4 * 3 + 1 bytes, since every group writes three bytes
// and a zero follows. For 8 characters ending in one "=", six bytes are written and *outlen is 6 -
// 1 = 5.
extern "C" int kelu_base_64_decode(char *text, unsigned char *out, unsigned *outlen) {
  if (text == nullptr || out == nullptr || outlen == nullptr) return kFailed;
  *outlen = 0;
  const auto length = static_cast<std::size_t>(trim_spaces(text));
  if (length == 0 || length % 4 != 0) return kFailed;

  std::size_t pads = 0;
  unsigned char *write = out;
  for (std::size_t group = 0; group < length; group += 4) {
    unsigned value = 0;
    int group_pads = 0;
    for (std::size_t i = group; i < group + 4; ++i) {
      const signed char six = kB64Values[static_cast<unsigned char>(text[i])];
      if (six == kBad) return kFailed;
      if (six == kPad) ++group_pads;
      // A pad adds zero bits; the byte it covers is still written but left out of *outlen.
      value = (value << 6) | static_cast<unsigned>(six == kPad ? 0 : six);
    }
    if (group_pads > kMaxPadsPerGroup) return kFailed;
    pads += static_cast<std::size_t>(group_pads);
    *write++ = static_cast<unsigned char>(value >> 16);
    *write++ = static_cast<unsigned char>(value >> 8);
    *write++ = static_cast<unsigned char>(value);
  }
  *write = 0;
  *outlen = static_cast<unsigned>(length / 4 * 3 - pads);
  return kOk;
}

// out must hold (len + 2) / 3 * 4 characters. No terminator is written, and *outlen counts the
// characters written. For len 5 there is one full group, then the two-byte branch, 8 characters in
// all.
extern "C" int kelu_base_64_encode(const unsigned char *in, char *out, unsigned len,
                                   unsigned *outlen) {
  if (in == nullptr || out == nullptr || outlen == nullptr) return kFailed;
  // The encoded length must itself fit the unsigned result.
  const unsigned long long encoded = (static_cast<unsigned long long>(len) + 2) / 3 * 4;
  if (encoded > UINT_MAX) return kFailed;

  char *write = out;
  unsigned i = 0;
  // i never passes len, so the unsigned subtraction cannot wrap.
  for (; len - i >= 3; i += 3) {
    const unsigned value = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    *write++ = b64_char(value >> 18);
    *write++ = b64_char(value >> 12);
    *write++ = b64_char(value >> 6);
    *write++ = b64_char(value);
  }
  // One leftover byte fills the first two characters, its low four bits landing in the second, and
  // two "=" complete the group.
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
  return kOk;
}

// Gives digit values for base 36: '0' to '9' are 0 to 9 and letters of either case are 10 to 35,
// so 'f' gives 15 and 'Z' gives 35. Anything else gives -1.
extern "C" int kelu_hex_value_of(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
  return -1;
}
