#include "settings_report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config.h"
#include "config_table.h"
#include "pool.h"
#include "property_internal.h"

namespace bootcheck {

namespace {

using kel::config::Kind;
using kel::config::kSettings;
using kel::config::Scope;
using kel::config::Setting;

// A file with a huge clone count would list without end; the first clones
// show every key there is.
constexpr int kMaxListedClones = 64;

std::string real_text(double value) {
  std::array<char, 32> text{};
  const bool whole = value == std::floor(value) && std::fabs(value) < 1e15;
  std::snprintf(text.data(), text.size(), whole ? "%.1f" : "%g", value);
  return text.data();
}

// The tables the accessors read a listed setting from. A lookup in the whole
// table scans it from the top, so one per listed setting made a file of many
// queues and clones take quadratic time. The first value of every key is
// found once instead; each setting is then read from a table holding only its
// key's first entry (or none), where the library's accessors give exactly
// what they give on the whole table.
class FirstEntries {
 public:
  explicit FirstEntries(const props_t &table)
      : table_(table), first_(kel::props::first_values(&table)) {}
  FirstEntries(const FirstEntries &) = delete;
  FirstEntries &operator=(const FirstEntries &) = delete;

  // Valid until the next call. The whole table when memory ran out.
  const props_t &only(const std::string &key) {
    if (!first_) return table_;
    keys_ = {};
    values_ = {};
    single_.count = 0;
    if (const auto found = first_->find(key); found != first_->end()) {
      // Accessors only read: the texts stay the table's own, unchanged.
      keys_[0] = const_cast<char *>(found->first.data());
      values_[0] = const_cast<char *>(found->second);
      single_.count = 1;
    }
    return single_;
  }

 private:
  const props_t &table_;
  std::optional<kel::props::FirstValues> first_;
  std::array<char *, 2> keys_{};
  std::array<char *, 2> values_{};
  props_t single_{values_.data(), keys_.data(), 0, static_cast<int>(keys_.size()), 0};
};

// Start-up refuses a file without these, whatever default the accessors have.
bool required(const Setting &row) { return row.required != 0; }

std::string bool_text(int value) { return value != 0 ? "true" : "false"; }

// The default as a file would write it; nothing when the setting has none.
std::optional<std::string> default_text(const Setting &row) {
  switch (row.kind) {
    case Kind::kText:
    case Kind::kLevels:
      if (row.text == nullptr) return std::nullopt;
      return std::string(row.text);
    case Kind::kInteger:
      // A default the setting does not accept (a clone's port) is no default.
      if (row.integer < row.min) return std::nullopt;
      return std::to_string(row.integer);
    case Kind::kBoolean:
      return bool_text(row.integer);
    case Kind::kReal:
      return real_text(row.real);
    case Kind::kWord:
    case Kind::kList:
      return std::nullopt;
  }
  return std::nullopt;
}

// What the accessors make of a value written in the file, when that differs
// from the text: "64m" is read as 67108864, "yes" as false.
std::optional<std::string> reading(const props_t &table, const Setting &row, const char *key,
                                   std::string_view raw) {
  std::string read;
  std::string written(raw);
  switch (row.kind) {
    case Kind::kInteger:
      read = std::to_string(get_int_property(&table, key, row.integer, nullptr));
      break;
    case Kind::kBoolean: {
      const int value = get_boolean_property(&table, key, row.integer, nullptr);
      read = bool_text(value);
      if (raw == "1" || raw == "0") written = bool_text(raw == "1");
      std::transform(written.begin(), written.end(), written.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      break;
    }
    case Kind::kReal:
      read = real_text(get_double_property(&table, key, row.real, nullptr));
      written = real_text(std::strtod(written.c_str(), nullptr));
      break;
    case Kind::kText:
    case Kind::kLevels:
    case Kind::kWord:
    case Kind::kList:
      return std::nullopt;
  }
  if (read == written) return std::nullopt;
  return read;
}

std::string full_key(const Setting &row, const std::string &queue, int clone) {
  std::string key(row.scope == Scope::kGlobal ? "" : kel::config::kQueuePrefix);
  if (row.scope != Scope::kGlobal) key += queue;
  if (row.scope == Scope::kClone) {
    key += kel::config::kClonePart;
    key += std::to_string(clone);
  }
  key += row.key;
  return key;
}

void print_scope(FirstEntries &entries, Scope scope, const std::string &queue, int clone,
                 std::FILE *out) {
  for (const Setting &row : kSettings) {
    if (row.scope != scope) continue;
    const std::string key = full_key(row, queue, clone);
    const props_t &table = entries.only(key);
    const char *value = get_string_property(&table, key.c_str(), nullptr, nullptr);
    if (value != nullptr) {
      const auto read = reading(table, row, key.c_str(), value);
      std::fprintf(out, "%s=%s # file%s%s\n", key.c_str(), value, read ? ", read as " : "",
                   read ? read->c_str() : "");
    } else if (required(row)) {
      std::fprintf(out, "# %s is not set (required at start-up)\n", key.c_str());
    } else if (const auto def = default_text(row)) {
      std::fprintf(out, "%s=%s # default\n", key.c_str(), def->c_str());
    } else {
      std::fprintf(out, "# %s is not set (no default)\n", key.c_str());
    }
  }
}

// The se interfaces the file names (admin queue first), then extra.
std::vector<std::string> queue_names(const props_t &table, const std::string &extra) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  auto add = [&names, &seen](const std::string &name) {
    if (seen.insert(name).second) names.push_back(name);
  };
  int count = 0;
  if (cfg_get_num_of_se_inters(&table, &count, nullptr) == 0 && count > 0) {
    std::vector<char *> slots(static_cast<std::size_t>(count), nullptr);
    alignas(8) std::array<char, 2048> buffer;
    qz_pool pool;
    qz_open_pool(&pool, buffer.data(), static_cast<unsigned>(buffer.size()));
    // A list that gives no name still fills the admin queue's slot.
    cfg_get_names_of_se_inters(&table, slots.data(), &pool, nullptr);
    for (const char *name : slots) {
      if (name != nullptr) add(name);
    }
    qz_close_pool(&pool);
  }
  if (!extra.empty()) add(extra);
  return names;
}

std::string markdown_cell(std::string_view text) {
  std::string cell;
  for (char c : text) {
    if (c == '|') cell += '\\';
    cell += c;
  }
  return cell;
}

std::string type_text(const Setting &row) {
  switch (row.kind) {
    case Kind::kInteger:
      return row.min == kel::config::kNoMin
                 ? "integer"
                 : "integer, at least " + std::to_string(static_cast<int>(row.min));
    case Kind::kBoolean:
      return "boolean";
    case Kind::kReal:
      return "real, " + real_text(row.min) + " to " + real_text(row.max);
    case Kind::kText:
      return "text";
    case Kind::kLevels:
      return "level names";
    case Kind::kWord: {
      std::string text = "one of";
      for (std::size_t i = 0; i < row.words.size(); ++i) {
        text += (i == 0 ? " `" : ", `") + std::string(row.words[i]) + "`";
      }
      return text + (row.words_with_case ? ", case counts" : ", any case");
    }
    case Kind::kList:
      return "names, separated by commas or blanks";
  }
  return "";
}

void print_markdown_table(Scope scope, std::string_view title, std::string_view key_prefix,
                          std::FILE *out) {
  // Only global settings can be required at start-up.
  const bool global = scope == Scope::kGlobal;
  std::fprintf(out, "### %.*s\n\n| Key | Type | Default |%s Meaning |\n|---|---|---|%s---|\n",
               static_cast<int>(title.size()), title.data(), global ? " Start-up |" : "",
               global ? "---|" : "");
  for (const Setting &row : kSettings) {
    if (row.scope != scope) continue;
    const auto def = default_text(row);
    std::fprintf(out, "| `%.*s%.*s` | %s | %s |%s %s |\n", static_cast<int>(key_prefix.size()),
                 key_prefix.data(), static_cast<int>(row.key.size()), row.key.data(),
                 markdown_cell(type_text(row)).c_str(),
                 def ? ("`" + markdown_cell(*def) + "`").c_str() : "none",
                 global ? (required(row) ? " required |" : " |") : "",
                 markdown_cell(row.meaning).c_str());
  }
}

}  // namespace

void print_settings(const props_t &table, const std::string &extra_queue, std::FILE *out) {
  FirstEntries entries(table);
  std::fprintf(out, "# Global settings\n");
  print_scope(entries, Scope::kGlobal, "", 0, out);
  for (const std::string &queue : queue_names(table, extra_queue)) {
    std::fprintf(out, "\n# Queue %s\n", queue.c_str());
    print_scope(entries, Scope::kQueue, queue, 0, out);
    const props_t &count_entry =
        entries.only(full_key(kel::config::queue(".clonescount"), queue, 0));
    int clones = 0;
    if (cfg_get_num_of_clones_in_queue(&count_entry, queue.c_str(), &clones, nullptr) != 0)
      continue;
    if (clones > kMaxListedClones) {
      std::fprintf(out, "# %d clones; the first %d follow\n", clones, kMaxListedClones);
      clones = kMaxListedClones;
    }
    for (int clone = 1; clone <= clones; ++clone) {
      std::fprintf(out, "\n# Queue %s, clone %d\n", queue.c_str(), clone);
      print_scope(entries, Scope::kClone, queue, clone, out);
    }
  }
}

void print_markdown(std::FILE *out) {
  print_markdown_table(Scope::kGlobal, "Global settings", "", out);
  std::fprintf(out, "\n");
  print_markdown_table(Scope::kQueue, "Settings of a queue", "kel.srvgrp.<queue>", out);
  std::fprintf(out, "\n");
  print_markdown_table(Scope::kClone, "Settings of a clone", "kel.srvgrp.<queue>.clone<N>", out);
}

}  // namespace bootcheck
