// The generic readers the accessors are built on: one per kind of setting,
// each taking its row of kSettings, plus the key buffer and the messages
// several accessors share.
#ifndef KEL_CONFIG_INTERNAL_H
#define KEL_CONFIG_INTERNAL_H

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "config_table.h"
#include "kel_logger.h"
#include "property.h"
#include "results.h"

namespace kel::config {

using kel::Status;

inline constexpr std::size_t kKeySize = 1024;

// The full key of a setting: the key itself, "kel.srvgrp." + queue + suffix,
// or "kel.srvgrp." + queue + ".clone" + N + suffix. A key that would not fit
// kKeySize is not built: fits() is false and callers treat the queue name as
// wrong input.
class Key {
 public:
  Key(const Setting &setting, const char *queue, int clone = 0);
  bool fits() const { return fits_; }
  const char *c_str() const { return text_.data(); }

 private:
  std::array<char, kKeySize> text_{};
  bool fits_ = false;
};

// "Error : property %s is missing or have a bad value\n"; returns kFailed.
Status bad_value(const Key &key, kel_logger *logger);
// "Error : in function %s, can not locate [%s]\n"; returns kFailed.
Status cannot_locate(const char *accessor, const char *key, kel_logger *logger);

// The value of an integer or boolean setting, or its default.
int read_number(const props_t *properties, const Setting &setting, const Key &key,
                kel_logger *logger);
// The value of an integer or real setting, or its default, when it lies
// within the row's bounds; nothing otherwise.
std::optional<int> read_bounded(const props_t *properties, const Setting &setting, const Key &key,
                                kel_logger *logger);
std::optional<double> read_real(const props_t *properties, const Setting &setting, const Key &key,
                                kel_logger *logger);
// The index of value among the row's words (with or without case, as the row
// says); nothing when it is none of them.
std::optional<int> match_word(const Setting &setting, std::string_view value);
// The stored text, or the setting's default (null when it has none).
const char *read_text(const props_t *properties, const Setting &setting, const Key &key,
                      kel_logger *logger);
// Copies text and its zero into buffer when *size can hold them; otherwise
// sets *size to the bytes needed and returns kShortBuffer.
Status copy_out(const char *text, char *buffer, unsigned *size);

// The key of a setting of one queue or of one of its clones, when the
// accessor's arguments allow one: table, queue name and out-argument given,
// a clone number from 1 for a clone setting, a key that fits. Otherwise
// "Error : wrong input to <accessor>" is logged and there is none.
std::optional<Key> checked_key(const Setting &setting, const char *accessor,
                               const props_t *properties, const char *queue, int clone,
                               const void *out, kel_logger *logger);

// The typed readers: the value of the setting (its default when missing)
// into *out. Integers, booleans and reals outside the row's bounds, and a
// word setting without a value, give kFailed with "missing or have a bad
// value"; a word setting gives its word's index, or kNotAWord. A raw text
// is the table's own (null when missing and without default).
Status read_into(const props_t *properties, const Setting &setting, const Key &key, int *out,
                 kel_logger *logger);
Status read_into(const props_t *properties, const Setting &setting, const Key &key, double *out,
                 kel_logger *logger);
Status read_into(const props_t *properties, const Setting &setting, const Key &key,
                 const char **out, kel_logger *logger);

// A whole accessor of a queue's (or a clone's) setting: arguments checked,
// key built, value read by the reader of its kind.
template <typename Out>
Status clone_setting(const Setting &setting, const char *accessor, const props_t *properties,
                     const char *queue, int clone, Out *out, kel_logger *logger) {
  const auto key = checked_key(setting, accessor, properties, queue, clone, out, logger);
  if (!key) return Status::kWrongInput;
  return read_into(properties, setting, *key, out, logger);
}
template <typename Out>
Status queue_setting(const Setting &setting, const char *accessor, const props_t *properties,
                     const char *queue, Out *out, kel_logger *logger) {
  return clone_setting(setting, accessor, properties, queue, 0, out, logger);
}

// Families of accessors, each a whole accessor given its row and name.
Status global_number(const Setting &setting, const props_t *properties, int *out,
                     kel_logger *logger);
Status log_level(const Setting &setting, const char *accessor, const props_t *properties, int *mask,
                 kel_logger *logger);
Status file_in_dir(const Setting &dir, const char *accessor, const props_t *properties,
                   char *buffer, unsigned *size, const char *file, kel_logger *logger);

}  // namespace kel::config

#endif  // KEL_CONFIG_INTERNAL_H
