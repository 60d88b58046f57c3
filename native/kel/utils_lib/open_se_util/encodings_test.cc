/*
 * Checks the Base64 encoder and decoder, trim_spaces and kelu_hex_value_of against the RFC 4648
 * vectors and hand-traced edge cases. The decode and encode helpers run each call over guarded
 * buffers, so every test also checks which bytes the functions touch. Status 0 is success and 1
 * failure throughout.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "open_se_util.h"

namespace {

struct Vector {
  const char *plain;
  const char *encoded;
};

// RFC 4648, section 10.
constexpr std::array<Vector, 7> kRfc4648{{{"", ""},
                                          {"f", "Zg=="},
                                          {"fo", "Zm8="},
                                          {"foo", "Zm9v"},
                                          {"foob", "Zm9vYg=="},
                                          {"fooba", "Zm9vYmE="},
                                          {"foobar", "Zm9vYmFy"}}};

// Runs the decoder over a copy of text with a guarded output buffer.
struct Decoded {
  int status;
  unsigned length;
  std::vector<unsigned char> out;
};

// The text is copied because the decoder removes white space from it in place. Filling the output
// with 0xee shows which bytes were written, and the length starts at 12345 so a test can see it
// reset to zero on failure.
Decoded decode(const std::string &text, std::size_t out_size = 64) {
  std::string input = text;
  Decoded result{0, 12345, std::vector<unsigned char>(out_size, 0xee)};
  result.status = kelu_base_64_decode(input.data(), result.out.data(), &result.length);
  return result;
}

std::string encode(const std::string &plain) {
  // Room for the full groups plus eight spare bytes, all '#', so the check below catches any write
  // past the reported length; one or two bytes of input fit in the spare bytes alone.
  std::string out(plain.size() / 3 * 4 + 8, '#');
  unsigned length = 12345;
  const auto *in = reinterpret_cast<const unsigned char *>(plain.data());
  EXPECT_EQ(kelu_base_64_encode(in, out.data(), static_cast<unsigned>(plain.size()), &length), 0);
  EXPECT_EQ(out.substr(length), std::string(out.size() - length, '#'))
      << "written past the encoded length";
  return out.substr(0, length);
}

TEST(Base64Encode, Rfc4648Vectors) {
  for (const auto &v : kRfc4648) EXPECT_EQ(encode(v.plain), v.encoded) << '"' << v.plain << '"';
}

TEST(Base64Encode, EveryByteValueRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string encoded = encode(all);
  // 256 bytes make 86 groups, the last holding one byte, so 86 * 4 = 344 characters ending in
  // "==".
  EXPECT_EQ(encoded.size(), 344u);
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(encoded.substr(336), "/P3+/w==");

  // The 86 groups write 86 * 3 = 258 bytes plus the closing zero, which 260 bytes hold; the length
  // is 258 less the two pads, 256.
  const Decoded back = decode(encoded, 260);
  ASSERT_EQ(back.status, 0);
  ASSERT_EQ(back.length, 256u);
  EXPECT_EQ(std::string(back.out.begin(), back.out.begin() + 256), all);
}

TEST(Base64Encode, OneAndTwoBytesArePadded) {
  // 0xff gives the 24-bit value 0xff0000, whose top two sextets are 63 and 48, "/" and "w".
  EXPECT_EQ(encode(std::string(1, '\xff')), "/w==");
  EXPECT_EQ(encode(std::string(2, '\xff')), "//8=");
  EXPECT_EQ(encode(std::string(3, '\xff')), "////");
  EXPECT_EQ(encode(std::string("\x00", 1)), "AA==");
}

TEST(Base64Encode, RefusesNullArguments) {
  const unsigned char in[1] = {'x'};
  char out[8];
  unsigned length = 0;
  EXPECT_EQ(kelu_base_64_encode(nullptr, out, 1, &length), 1);
  EXPECT_EQ(kelu_base_64_encode(in, nullptr, 1, &length), 1);
  EXPECT_EQ(kelu_base_64_encode(in, out, 1, nullptr), 1);
}

// 4 * ceil(len / 3) does not fit 32 bits: refused before anything is read or
// written.
TEST(Base64Encode, RefusesAnInputWhoseEncodingLengthOverflows) {
  const unsigned char in[3] = {'a', 'b', 'c'};
  char out[4] = {'#', '#', '#', '#'};
  unsigned length = 7;
  EXPECT_EQ(kelu_base_64_encode(in, out, UINT_MAX, &length), 1);
  // With a 32-bit unsigned this is the shortest refused length: 3221225470 rounds up to 1073741824
  // groups, 4294967296 characters, one past UINT_MAX, while one byte fewer gives 4294967292 and
  // fits.
  EXPECT_EQ(kelu_base_64_encode(in, out, UINT_MAX / 4 * 3 + 1, &length), 1);
  EXPECT_EQ(std::string(out, 4), "####");
  EXPECT_EQ(length, 7u);
}

TEST(Base64Decode, Rfc4648Vectors) {
  for (const auto &v : kRfc4648) {
    if (*v.encoded == '\0') continue;  // an empty text is an error, below
    const Decoded d = decode(v.encoded);
    const std::string plain = v.plain;
    ASSERT_EQ(d.status, 0) << v.encoded;
    EXPECT_EQ(d.length, plain.size()) << v.encoded;
    EXPECT_EQ(std::string(d.out.begin(), d.out.begin() + d.length), plain) << v.encoded;
  }
}

TEST(Base64Decode, DoublePadGivesOneByteButWritesThreeAndAZero) {
  const Decoded d = decode("Zg==");
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.length, 1u);
  // A group holding "=" takes the exact path, which writes 'f' and two zeros; the closing zero
  // lands at index 3 and index 4 keeps its 0xee.
  EXPECT_EQ(std::vector<unsigned char>(d.out.begin(), d.out.begin() + 5),
            (std::vector<unsigned char>{'f', 0, 0, 0, 0xee}));
}

TEST(Base64Decode, SinglePadGivesTwoBytes) {
  const Decoded d = decode("Zm8=");
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.length, 2u);
  EXPECT_EQ(std::vector<unsigned char>(d.out.begin(), d.out.begin() + 5),
            (std::vector<unsigned char>{'f', 'o', 0, 0, 0xee}));
}

TEST(Base64Decode, WhiteSpaceIsRemovedFromTheCallersText) {
  std::string text = " Zm9v\r\nYm\tFy \n";
  unsigned char out[16];
  unsigned length = 0;
  ASSERT_EQ(kelu_base_64_decode(text.data(), out, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), length), "foobar");
  EXPECT_STREQ(text.c_str(), "Zm9vYmFy");
}

TEST(Base64Decode, PaddingInsideTheTextLowersTheLength) {
  // Two groups, four "=": 3 * 2 - 4.
  const Decoded d = decode("Zg==Zg==");
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.length, 2u);
  EXPECT_EQ(std::vector<unsigned char>(d.out.begin(), d.out.begin() + 7),
            (std::vector<unsigned char>{'f', 0, 0, 'f', 0, 0, 0}));

  // "=" in the third place still counts as one pad and a zero sextet, so one group gives 3 - 1 =
  // 2.
  const Decoded inside = decode("Zm=v");
  ASSERT_EQ(inside.status, 0);
  EXPECT_EQ(inside.length, 2u);
}

// Groups of the alphabet alone and groups holding "=" or a stranger may
// follow each other in any order.
TEST(Base64Decode, PaddedAndPlainGroupsMixInOneText) {
  const Decoded d = decode("Zm9vYmFyZg==Zm9vYmFy");
  ASSERT_EQ(d.status, 0);
  // Five groups give 15 bytes less two pads. The last plain group stores four bytes at 12..15, its
  // fourth a zero, and the closing zero lands on index 15, so index 16 stays 0xee.
  EXPECT_EQ(d.length, 13u);
  EXPECT_EQ(std::string(d.out.begin(), d.out.begin() + 16),
            std::string("foobarf\0\0foobar\0", 16));
  EXPECT_EQ(d.out[16], 0xee);

  // The "-" sits in the sixth group, after five groups were already decoded, yet the length reads
  // zero because it is reset before decoding starts.
  const Decoded bad = decode("Zm9vYmFyZm9vYmFyZm9vYm-y");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.length, 0u);
}

TEST(Base64Decode, BadInputFailsWithLengthZero) {
  // The first two are empty once trimmed; "Zg=" and "Zm9vY" are not a multiple of four; "-", "_"
  // and 0x80 lie outside the alphabet; the last three each hold a group with more than two pads.
  for (const char *text : {"", " \r\n\t", "Zg=", "Zm9vY", "Zm9-", "Zm9_", "Zm9v\x80\x80\x80\x80",
                           "A===", "====", "Zm9v===="}) {
    const Decoded d = decode(text);
    EXPECT_EQ(d.status, 1) << '"' << text << '"';
    EXPECT_EQ(d.length, 0u) << '"' << text << '"';
  }
}

TEST(Base64Decode, RefusesNullArguments) {
  char text[] = "Zg==";
  unsigned char out[8];
  unsigned length = 0;
  EXPECT_EQ(kelu_base_64_decode(nullptr, out, &length), 1);
  EXPECT_EQ(kelu_base_64_decode(text, nullptr, &length), 1);
  EXPECT_EQ(kelu_base_64_decode(text, out, nullptr), 1);
}

TEST(TrimSpaces, RemovesEveryBlankTabAndLineBreak) {
  struct Case {
    const char *in;
    const char *out;
  };
  for (const Case c : {Case{"", ""}, Case{"abc", "abc"}, Case{" a b\tc\r\n", "abc"},
                       Case{" \t\r\n", ""}, Case{"a\vb\fc", "a\vb\fc"}}) {
    std::string text = c.in;
    const int length = trim_spaces(text.data());
    EXPECT_STREQ(text.c_str(), c.out) << '"' << c.in << '"';
    EXPECT_EQ(length, static_cast<int>(std::string(c.out).size())) << '"' << c.in << '"';
  }
  EXPECT_EQ(trim_spaces(nullptr), 0);
}

TEST(HexValueOf, GivesBase36DigitValues) {
  struct Case {
    int ch;
    int value;
  };
  // Each range is probed at its ASCII neighbours; -1, 0xe9 and '0' + 256 show the whole int is
  // compared, not a byte cut from it.
  for (const Case c :
       {Case{'0', 0},       Case{'9', 9},  Case{'a', 10}, Case{'f', 15}, Case{'A', 10},
        Case{'F', 15},      Case{'g', 16}, Case{'G', 16}, Case{'z', 35}, Case{'Z', 35},
        Case{'-', -1},      Case{'/', -1}, Case{':', -1}, Case{'@', -1}, Case{'[', -1},
        Case{'`', -1},      Case{'{', -1}, Case{0, -1},   Case{-1, -1},  Case{0xe9, -1},
        Case{'0' + 256, -1}}) {
    EXPECT_EQ(kelu_hex_value_of(c.ch), c.value) << "character " << c.ch;
  }
}

}  // namespace
