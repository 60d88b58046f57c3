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

// Families of accessors, each a whole accessor given its row and name.
Status queue_number(const Setting &setting, const char *accessor, const props_t *properties,
                    const char *queue, int *out, kel_logger *logger);
Status queue_raw(const Setting &setting, const char *accessor, const props_t *properties,
                 const char *queue, const char **out, kel_logger *logger);
Status global_number(const Setting &setting, const props_t *properties, int *out,
                     kel_logger *logger);
Status log_level(const Setting &setting, const char *accessor, const props_t *properties, int *mask,
                 kel_logger *logger);
Status file_in_dir(const Setting &dir, const char *accessor, const props_t *properties,
                   char *buffer, unsigned *size, const char *file, kel_logger *logger);

}  // namespace kel::config

#endif  // KEL_CONFIG_INTERNAL_H
