// The readers of "mime.types" on arbitrary file contents: the plug-in's
// (ns_add_mime_data, which reads the file of that name in the working
// directory) against a model of its rules, and the runnable host's table.
//
// The model: the file is read in pieces of at most 2046 characters, each
// ending at a line end or where the piece is full, and cut at a NUL byte; a
// piece gives entries when its tokens (split at blanks, tabs, line ends, '='
// and ',') read "type", a type, "exts", then the extensions. All extensions
// of one piece share one copy of the type.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content_types.h"
#include "fuzz_input.h"
#include "kel_records.h"
#include "ns_plugin_internal.h"
#include "translation_tables.h"

namespace {

constexpr std::string_view kSeparators = " \n\t\r=,";
constexpr std::size_t kPieceChars = 2046;

using Entries = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string_view> Tokens(std::string_view piece) {
  std::vector<std::string_view> tokens;
  while (true) {
    const auto start = piece.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) return tokens;
    piece.remove_prefix(start);
    const auto end = piece.find_first_of(kSeparators);
    tokens.push_back(piece.substr(0, end));
    if (end == std::string_view::npos) return tokens;
    piece.remove_prefix(end);
  }
}

// Entries of the model, and for each the index of the piece it came from.
Entries Model(std::string_view file, std::vector<std::size_t> *pieces) {
  Entries entries;
  std::size_t piece_index = 0;
  while (!file.empty()) {
    std::size_t length = std::min(file.size(), kPieceChars);
    const auto newline = file.substr(0, length).find('\n');
    if (newline != std::string_view::npos) length = newline + 1;
    std::string_view piece = file.substr(0, length);
    file.remove_prefix(length);
    piece = piece.substr(0, piece.find('\0'));
    const auto tokens = Tokens(piece);
    if (tokens.size() >= 3 && tokens[0] == "type" && tokens[2] == "exts") {
      for (std::size_t i = 3; i < tokens.size(); ++i) {
        entries.emplace_back(tokens[i], tokens[1]);
        pieces->push_back(piece_index);
      }
    }
    ++piece_index;
  }
  return entries;
}

// The runs work in a folder of their own, as the server works in its
// configuration folder; it goes when the program ends.
class WorkFolder {
 public:
  WorkFolder() {
    char pattern[] = "/tmp/nsfuzz_mime.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
  }
  ~WorkFolder() {
    unlink((path_ + "/mime.types").c_str());
    rmdir(path_.c_str());
  }
  WorkFolder(const WorkFolder &) = delete;
  WorkFolder &operator=(const WorkFolder &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const WorkFolder folder;
  const std::string_view file(reinterpret_cast<const char *>(data), size);
  kel_init_data init{};
  {
    const nsfuzz::WorkingDirectory cwd(folder.path());
    std::ofstream("mime.types", std::ios::binary | std::ios::trunc)
        .write(file.data(), static_cast<long>(size));
    if (ns_add_mime_data(&init) != 1) std::abort();
  }
  std::vector<std::size_t> pieces;
  const Entries expected = Model(file, &pieces);
  const kel_trans_data &mime = init.mime_data;
  if (expected.empty()) {
    if (mime.table != nullptr || mime.valid != 0) std::abort();
  } else {
    const kel_trans_table *table = mime.table;
    if (table == nullptr || mime.valid != 1 || table->reserved != 0 ||
        table->count != static_cast<int>(expected.size()))
      std::abort();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].first != table->keys[i] || expected[i].second != table->values[i])
        std::abort();
      // One copy of the type per line, a copy of its own for each line.
      const bool same_piece = i > 0 && pieces[i] == pieces[i - 1];
      if (i > 0 && (table->values[i] == table->values[i - 1]) != same_piece) std::abort();
    }
  }
  ns_adapter::release_trans_table(mime.table);

  // The host's table takes the same lines; every extension it knows has a
  // type, and unknown names get the fallback.
  const nshost::ContentTypes host = nshost::ContentTypes::Parse(file);
  for (const auto &[extension, type] : expected) {
    if (host.TypeOf("file." + extension).empty()) std::abort();
  }
  if (host.TypeOf("no-extension", "fallback/none") != "fallback/none") std::abort();
  return 0;
}
