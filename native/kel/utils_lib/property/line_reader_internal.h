// Reads a stream in large blocks and hands it out in the pieces that fgets
// with a buffer of max_chars + 1 bytes would give, without its per-line call
// into stdio: a piece runs up to and including a newline, or holds
// max_chars characters when the line is longer (the rest comes as the next
// pieces), or is the text after the last newline. Each piece is seen as a C
// string would be: a NUL byte ends it.
#ifndef KEL_LINE_READER_INTERNAL_H
#define KEL_LINE_READER_INTERNAL_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace kel::text {

class LineReader {
 public:
  // Borrows file, which must stay open while the reader is used.
  LineReader(std::FILE *file, std::size_t max_chars);
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  // False when the reader's block could not be allocated.
  bool ok() const { return block_ != nullptr; }
  // The next piece, valid until the next call; nothing at the end of the
  // file or after a read error (the piece being read then is lost, as
  // fgets loses it).
  std::optional<std::string_view> next();
  // The piece next() returned last with any NUL byte and what follows it:
  // the bytes as they stand in the file. Valid as long as that piece.
  std::string_view raw() const { return raw_; }

 private:
  struct Free {
    void operator()(char *block) const { std::free(block); }
  };
  // Keeps the unfinished piece, moved to the front, and reads more after it.
  void refill();

  std::FILE *file_;
  std::size_t max_chars_;
  std::size_t capacity_;
  std::unique_ptr<char, Free> block_;
  std::size_t begin_ = 0;  // the unread text is [begin_, end_)
  std::size_t end_ = 0;
  bool at_end_ = false;    // nothing more to read
  bool failed_ = false;    // a read error ended the file
  bool has_nul_ = false;   // the unread text holds a NUL byte
  std::string_view raw_;
};

}  // namespace kel::text

#endif  // KEL_LINE_READER_INTERNAL_H
