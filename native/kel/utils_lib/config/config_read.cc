// Generic readers of the settings in kSettings, and the messages the
// accessors share.
#include <cstdio>
#include <cstring>

#include "config.h"
#include "config_internal.h"
#include "loadlib.h"
#include "strings_internal.h"

namespace kel::config {

// Builds the full key in text_: the bare key for global rows, kQueuePrefix + queue + suffix for
// queue rows, and the queue part + kClonePart + clone number + suffix for clone rows. For example,
// queue "Q", clone 2 and ".port" give "kel.srvgrp.Q.clone2.port".
Key::Key(const Setting &setting, const char *queue, int clone) {
  int length = -1;
  const auto key_length = static_cast<int>(setting.key.size());
  switch (setting.scope) {
    case Scope::kGlobal:
      length = std::snprintf(text_.data(), text_.size(), "%.*s", key_length, setting.key.data());
      break;
    case Scope::kQueue:
      length = std::snprintf(text_.data(), text_.size(), "%.*s%s%.*s",
                             static_cast<int>(kQueuePrefix.size()), kQueuePrefix.data(), queue,
                             key_length, setting.key.data());
      break;
    case Scope::kClone:
      length = std::snprintf(text_.data(), text_.size(), "%.*s%s%.*s%d%.*s",
                             static_cast<int>(kQueuePrefix.size()), kQueuePrefix.data(), queue,
                             static_cast<int>(kClonePart.size()), kClonePart.data(), clone,
                             key_length, setting.key.data());
      break;
  }
  // snprintf returns the length it wanted to write, so a result at or above the buffer size means
  // the key was cut short and must not be used.
  fits_ = length >= 0 && static_cast<std::size_t>(length) < text_.size();
}

// Shared failure for a value that is absent or outside the row's bounds; it logs the full key.
Status bad_value(const Key &key, kel_logger *logger) {
  kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE,
          "Error : property %s is missing or have a bad value\n", key.c_str());
  return Status::kFailed;
}

Status cannot_locate(const char *accessor, const char *key, kel_logger *logger) {
  kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : in function %s, can not locate [%s]\n",
          accessor, key);
  return Status::kFailed;
}

// Boolean rows use the boolean reader and all others the integer reader, each with the row's
// integer field as default.
int read_number(const props_t *properties, const Setting &setting, const Key &key,
                kel_logger *logger) {
  return setting.kind == Kind::kBoolean
             ? get_boolean_property(properties, key.c_str(), setting.integer, logger)
             : get_int_property(properties, key.c_str(), setting.integer, logger);
}

// Because the bounds are doubles, kNoMin and kNoMax accept every int. For .clonescount min is 1,
// so a value of 0 gives nullopt, which read_into reports as a bad value.
std::optional<int> read_bounded(const props_t *properties, const Setting &setting, const Key &key,
                                kel_logger *logger) {
  const int value = read_number(properties, setting, key, logger);
  if (value < setting.min || value > setting.max) return std::nullopt;
  return value;
}

std::optional<double> read_real(const props_t *properties, const Setting &setting, const Key &key,
                                kel_logger *logger) {
  const double value = get_double_property(properties, key.c_str(), setting.real, logger);
  if (value < setting.min || value > setting.max) return std::nullopt;
  return value;
}

// Returns the index of the first equal word, compared with or without case as the row says. A
// queue's "fastlink" matches FASTLINK at index 1, while a clone's "Remote" matches nothing because
// that list compares with case.
std::optional<int> match_word(const Setting &setting, std::string_view value) {
  for (std::size_t i = 0; i < setting.words.size(); ++i) {
    const auto word = setting.words[i];
    if (setting.words_with_case ? value == word : kel::text::equals_ignoring_case(value, word))
      return static_cast<int>(i);
  }
  return std::nullopt;
}

const char *read_text(const props_t *properties, const Setting &setting, const Key &key,
                      kel_logger *logger) {
  return get_string_property(properties, key.c_str(), setting.text, logger);
}

// needed counts the terminating zero. If it exceeds *size, the buffer is left untouched, *size
// becomes the bytes required and kShortBuffer is returned: "abcdef" into 6 bytes sets *size to 7.
// On success *size is unchanged.
Status copy_out(const char *text, char *buffer, unsigned *size) {
  const std::size_t needed = std::strlen(text) + 1;
  if (needed > *size) {
    *size = static_cast<unsigned>(needed);
    return Status::kShortBuffer;
  }
  std::memcpy(buffer, text, needed);
  return Status::kOk;
}

// properties, queue and out must be non-null even for global rows, and clone rows need a clone
// number from 1. Only then is the key built, so a null queue never reaches snprintf. Failed checks
// and overlong keys both go to wrong_input with the accessor's name.
std::optional<Key> checked_key(const Setting &setting, const char *accessor,
                               const props_t *properties, const char *queue, int clone,
                               const void *out, kel_logger *logger) {
  const bool given = properties != nullptr && queue != nullptr && out != nullptr &&
                     (setting.scope != Scope::kClone || clone >= 1);
  if (given) {
    if (Key key(setting, queue, clone); key.fits()) return key;
  }
  wrong_input(accessor, logger);
  return std::nullopt;
}

// Word rows yield the matched index. Text that matches no word returns kNotAWord without logging,
// while missing text is a bad value.
Status read_into(const props_t *properties, const Setting &setting, const Key &key, int *out,
                 kel_logger *logger) {
  if (setting.kind == Kind::kWord) {
    const char *value = read_text(properties, setting, key, logger);
    if (value == nullptr) return bad_value(key, logger);
    const auto index = match_word(setting, value);
    if (!index) return Status::kNotAWord;
    *out = *index;
    return Status::kOk;
  }
  const auto value = read_bounded(properties, setting, key, logger);
  if (!value) return bad_value(key, logger);
  *out = *value;
  return Status::kOk;
}

Status read_into(const props_t *properties, const Setting &setting, const Key &key, double *out,
                 kel_logger *logger) {
  const auto value = read_real(properties, setting, key, logger);
  if (!value) return bad_value(key, logger);
  *out = *value;
  return Status::kOk;
}

// Always succeeds; a missing setting without a default leaves *out null.
Status read_into(const props_t *properties, const Setting &setting, const Key &key,
                 const char **out, kel_logger *logger) {
  *out = read_text(properties, setting, key, logger);
  return Status::kOk;
}

// Null arguments return kWrongInput without a log line. The key is built without a queue, and the
// row's min and max are not passed on.
Status global_number(const Setting &setting, const props_t *properties, int *out,
                     kel_logger *logger) {
  if (properties == nullptr || out == nullptr) return Status::kWrongInput;
  const Key key(setting, nullptr);
  return kel::from_c<Status>(
      setting.kind == Kind::kBoolean
          ? cfg_get_boolean_item(properties, key.c_str(), setting.integer, out, logger)
          : cfg_get_int_item(properties, key.c_str(), setting.integer, out, logger));
}

// *mask is zeroed first, so each later failure leaves it at 0.
Status log_level(const Setting &setting, const char *accessor, const props_t *properties, int *mask,
                 kel_logger *logger) {
  if (properties == nullptr || mask == nullptr) return Status::kWrongInput;
  *mask = 0;
  const Key key(setting, nullptr);
  const char *text = read_text(properties, setting, key, logger);
  // The level text is cut into words in a copy: the table stays as it is.
  std::array<char, kKeySize> words{};
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  // The copy needs room for the zero, so a text as long as the buffer is refused here, before
  // parsing.
  if (length == 0 || length >= words.size()) {
    kel_log(logger, KEL_LOG_ERROR, "%s : [%s] is not available\n", accessor, key.c_str());
    return Status::kFailed;
  }
  std::memcpy(words.data(), text, length + 1);
  if (kelu_parse_loglevels(words.data(), mask) != 0) {
    kel_log(logger, KEL_LOG_ERROR, "%s : Error parsing attribute %s\n", accessor, text);
    return Status::kFailed;
  }
  return Status::kOk;
}

// Joins the directory row's text with file through build_path, whose status is returned. Null
// arguments give kWrongInput silently; a missing directory gives an error line naming the
// accessor.
Status file_in_dir(const Setting &dir, const char *accessor, const props_t *properties,
                   char *buffer, unsigned *size, const char *file, kel_logger *logger) {
  if (properties == nullptr || buffer == nullptr || size == nullptr || file == nullptr)
    return Status::kWrongInput;
  const Key key(dir, nullptr);
  const char *directory = read_text(properties, dir, key, logger);
  if (directory == nullptr) {
    kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : in %s, property %s is missing\n",
            accessor, key.c_str());
    return Status::kFailed;
  }
  return kel::from_c<Status>(build_path(buffer, size, directory, file));
}

}  // namespace kel::config
