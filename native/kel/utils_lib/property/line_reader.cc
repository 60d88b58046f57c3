#include "line_reader_internal.h"

#include <algorithm>
#include <cstring>

namespace kel::text {
namespace {

// Large enough that a file of a few hundred kilobytes is a handful of reads.
constexpr std::size_t kBlockSize = 64 * 1024;

// The piece as a C string sees it: up to its first NUL byte.
std::string_view as_c_string(const char *data, std::size_t size) {
  const void *nul = std::memchr(data, '\0', size);
  return {data, nul != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nul) - data)
                               : size};
}

}  // namespace

LineReader::LineReader(std::FILE *file, std::size_t max_chars)
    : file_(file),
      max_chars_(std::max<std::size_t>(max_chars, 1)),
      // Room for an unfinished piece (fewer than max_chars) and a full read.
      capacity_(std::max(kBlockSize, 2 * max_chars_)),
      block_(static_cast<char *>(std::malloc(capacity_))) {}

std::optional<std::string_view> LineReader::next() {
  if (!ok()) return std::nullopt;
  while (true) {
    const char *data = block_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const std::size_t window = std::min(available, max_chars_);
    std::size_t size = 0;
    if (const void *newline = std::memchr(data, '\n', window); newline != nullptr) {
      size = static_cast<std::size_t>(static_cast<const char *>(newline) - data) + 1;
    } else if (available >= max_chars_) {
      size = max_chars_;
    } else if (at_end_) {
      // The text after the last newline; lost with a read error.
      if (available == 0 || failed_) return std::nullopt;
      size = available;
    } else {
      refill();
      continue;
    }
    begin_ += size;
    raw_ = std::string_view(data, size);
    return has_nul_ ? as_c_string(data, size) : std::string_view(data, size);
  }
}

void LineReader::refill() {
  const std::size_t kept = end_ - begin_;
  std::memmove(block_.get(), block_.get() + begin_, kept);
  begin_ = 0;
  end_ = kept;
  // fread reads until the request is met, the file ends or a read fails.
  const std::size_t wanted = capacity_ - kept;
  const std::size_t got = std::fread(block_.get() + kept, 1, wanted, file_);
  end_ += got;
  // One look per block spares every piece its own search.
  has_nul_ = std::memchr(block_.get(), '\0', end_) != nullptr;
  if (got < wanted) {
    at_end_ = true;
    failed_ = std::ferror(file_) != 0;
  }
}

}  // namespace kel::text
