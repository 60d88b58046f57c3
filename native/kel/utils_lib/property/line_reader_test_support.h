// For tests of the block reader and of the property loader built on it:
// files whose pieces are easy to get wrong, and the pieces fgets gives.
#ifndef KEL_LINE_READER_TEST_SUPPORT_H
#define KEL_LINE_READER_TEST_SUPPORT_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "handles.h"

namespace kel::text {

struct FileCase {
  const char *label;
  std::string content;
};

// Lines of 1 to 2999 characters, an '=' somewhere in most, '#' in some,
// until the file passes several reading blocks.
inline std::string many_lengths() {
  std::string text;
  for (int i = 0; text.size() < 300 * 1024; ++i) {
    const std::size_t length = static_cast<std::size_t>(i * 389 % 2999 + 1);
    std::string line(length, static_cast<char>('a' + i % 26));
    if (i % 3 != 0) line[length / 2] = '=';
    if (i % 7 == 0) line[length * 3 / 4] = '#';
    text += line + (i % 5 == 0 ? "\r\n" : "\n");
  }
  return text;
}

// Around the 2048-character limit of a piece, NUL bytes, line ends.
inline std::vector<FileCase> tricky_files() {
  const std::string k2047(2047, 'k');
  const std::string k2048(2048, 'k');
  return {
      {"empty file", ""},
      {"only newlines", "\n\n\n"},
      {"no final newline", "a=1\nb=2"},
      {"final line is one character", "a=1\nb"},
      {"CRLF", "a=1\r\nb=2\r\n\r\n"},
      {"CR only", "a=1\rb=2\r"},
      {"2047 characters and newline: one piece", k2047.substr(4) + "=v=w\n" + "x=y\n"},
      {"2048 characters and newline: a piece, then the newline",
       k2048.substr(4) + "=v=w\n" + "x=y\n"},
      {"2049 characters and newline", k2048.substr(3) + "=v=w\n" + "x=y\n"},
      {"'=' just past the limit", k2048 + "=value\n"},
      {"'=' at the limit", k2047 + "=value\n"},
      {"'#' past the limit", "key=" + k2048 + "#=x\n"},
      {"2048 characters, no newline", k2048.substr(2) + "=v"},
      {"2049 characters, no newline", k2048.substr(1) + "=v"},
      {"line of three pieces", "a=" + k2048 + k2048 + "\n" + "b=c\n"},
      {"NUL ends a line's text", std::string("a=1\0junk=2\nb=3\n", 15)},
      {"NUL first", std::string("\0a=1\nb=2\n", 9)},
      {"NUL in the second piece", k2048 + std::string("x=1\0y", 5) + "\nz=2\n"},
      {"NUL alone", std::string("\0", 1)},
      {"lines across reading blocks", many_lengths()},
  };
}

using FilePtr = kel::FileHandle;

// The pieces fgets gives with a buffer of max_chars + 1 bytes, each as a C
// string.
inline std::vector<std::string> fgets_pieces(const std::string &path, std::size_t max_chars) {
  std::vector<std::string> pieces;
  FilePtr file(std::fopen(path.c_str(), "r"));
  if (!file) return pieces;
  std::vector<char> buffer(max_chars + 1);
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), file.get()) != nullptr)
    pieces.emplace_back(buffer.data());
  return pieces;
}

}  // namespace kel::text

#endif  // KEL_LINE_READER_TEST_SUPPORT_H
