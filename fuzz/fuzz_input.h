// Small helpers shared by the fuzz harnesses.
#ifndef NS_FUZZ_INPUT_H
#define NS_FUZZ_INPUT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace nsfuzz {

// The input as a modifiable, zero-terminated text (cut at its first zero,
// as every C caller would see it).
inline std::string as_text(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

// Cuts the input at its first occurrence of separator: the part before and
// the part after it (the whole input and "" without one).
inline std::pair<std::string_view, std::string_view> split(const uint8_t *data, size_t size,
                                                           char separator) {
  const std::string_view all(reinterpret_cast<const char *>(data), size);
  const auto at = all.find(separator);
  if (at == std::string_view::npos) return {all, {}};
  return {all.substr(0, at), all.substr(at + 1)};
}

// A file holding the input, removed when the object goes.
class TempFile {
 public:
  TempFile(const uint8_t *data, size_t size) {
    char name[] = "/tmp/nsfuzz.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path_ = name;
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Works in another folder while it lives, then goes back.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path &folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory &) = delete;
  WorkingDirectory &operator=(const WorkingDirectory &) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace nsfuzz

#endif  // NS_FUZZ_INPUT_H
