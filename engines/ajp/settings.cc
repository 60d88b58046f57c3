// Reading the configuration: every key goes through the plug-in's exported
// accessors; problems are collected and logged together.
#include "settings.h"

#include <cctype>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "config.h"
#include "open_se_util.h"
#include "pool.h"
#include "text.h"

namespace ajp {
namespace {

// The size of the host and session-name buffers handed to the configuration accessors, which take
// the size by pointer.
constexpr int kBufferSize = 1024;

// For queue "q1" and ".secret" this gives "kel.srvgrp.q1.secret".
std::string QueueKey(const std::string &queue, std::string_view suffix) {
  return "kel.srvgrp." + queue + std::string(suffix);
}
// For queue "q1", clone 2 and ".route" this gives "kel.srvgrp.q1.clone2.route".
std::string CloneKey(const std::string &queue, int clone, std::string_view suffix) {
  return QueueKey(queue, ".clone" + std::to_string(clone) + std::string(suffix));
}

// Non-empty, made only of characters isalnum accepts, '-' and '_'.
bool IsRoute(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_') return false;
  }
  return true;
}

// The low 16 bits as four lowercase hex digits: 10 gives "000a", and so does 65546.
std::string HexRoute(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(number) & 0xffffU);
  return text;
}

// Wraps the properties and the logger and counts problems. Each problem is logged at once, and
// callers reject the configuration when the count is not zero at the end.
class Reader {
 public:
  Reader(const props_t *props, kel_logger *logger) : props_(props), logger_(logger) {}

  // The message is cut to fit 1200 bytes.
  __attribute__((format(printf, 2, 3))) void Problem(const char *format, ...) {
    char line[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    kel_log(logger_, KEL_LOG_ERROR, "ajp engine: %s\n", line);
    ++problems_;
  }
  int problems() const { return problems_; }
  const props_t *props() const { return props_; }
  kel_logger *logger() const { return logger_; }

  // One row's value under its full key; the default when the key is absent.
  Value Read(const Setting &row, const std::string &key, std::string_view def) {
    Value value;
    const char *raw = get_string_property(props_, key.c_str(), nullptr, logger_);
    // An empty value counts as absent, so it also takes the default.
    const bool present = raw != nullptr && *raw != '\0';
    const std::string text = present ? std::string(raw) : std::string(def);
    switch (row.kind) {
      case Kind::kText:
      case Kind::kRoute:
        value.text = text;
        break;
      case Kind::kList:
        value.items = SplitList(text);
        break;
      case Kind::kInteger:
        if (!present) {
          // When the key is absent, the row's default text is parsed, so an integer row's default
          // must be numeric.
          value.number = std::stoi(text);
          break;
        }
        // The product's reader gives the default on anything that is not a
        // number: two different defaults tell the cases apart.
        value.number = get_int_property(props_, key.c_str(), INT_MIN, logger_);
        if (value.number != get_int_property(props_, key.c_str(), INT_MAX, logger_)) {
          Problem("[%s] = [%s] is not an integer", key.c_str(), raw);
        } else if (value.number < row.min || value.number > row.max) {
          Problem("[%s] = %d is outside %d..%d", key.c_str(), value.number, row.min, row.max);
        }
        break;
      case Kind::kBoolean:
        // "1" or "true" give 1, compared ignoring case; "0" and "false" leave number as it was.
        if (EqualsNoCase(text, "1") || EqualsNoCase(text, "true")) {
          value.number = 1;
        } else if (!EqualsNoCase(text, "0") && !EqualsNoCase(text, "false")) {
          Problem("[%s] = [%s] is not a boolean (1, true, 0, false)", key.c_str(), raw);
        }
        break;
      case Kind::kWord: {
        value.number = -1;
        std::string accepted;
        for (std::size_t i = 0; i < row.words.size(); ++i) {
          // When several words match, the last one's index wins; accepted collects all words,
          // joined with ", ", for the message.
          if (EqualsNoCase(text, row.words[i])) value.number = static_cast<int>(i);
          accepted += (i == 0 ? "" : ", ") + std::string(row.words[i]);
        }
        if (value.number < 0) {
          Problem("[%s] = [%s] is not one of %s", key.c_str(), text.c_str(), accepted.c_str());
          // After a mismatch the first word's index is used, so later code still gets a valid one.
          value.number = 0;
        }
        break;
      }
    }
    return value;
  }

 private:
  const props_t *props_;
  kel_logger *logger_;
  int problems_ = 0;
};

void ReadClone(Reader &reader, QueueConfig &queue, int number) {
  const props_t *props = reader.props();
  kel_logger *logger = reader.logger();
  CloneConfig clone;
  clone.number = number;
  char host[kBufferSize];
  unsigned size = sizeof host;
  int remote = 0;
  double lbf = 1.0;
  const char *bad = nullptr;
  // The accessors run in order, and the first one that fails names the bad part; a port above
  // 65535 also counts as bad.
  if (cfg_get_is_clones_remote(props, queue.name.c_str(), number, &remote, logger) != 0) {
    bad = "type";
  } else if (cfg_get_remote_clone_dns(props, queue.name.c_str(), number, host, &size,
                                      logger) != 0) {
    bad = "host";
  } else if (cfg_get_remote_clone_port(props, queue.name.c_str(), number, &clone.port,
                                       logger) != 0 ||
             clone.port > 65535) {
    bad = "port";
  } else if (cfg_get_clone_lbf(props, queue.name.c_str(), number, &lbf, logger) != 0) {
    bad = "lbf";
  }
  if (bad != nullptr) {
    reader.Problem("queue %s clone%d: no usable %s ([%s])", queue.name.c_str(), number, bad,
                   CloneKey(queue.name, number, std::string(".") + bad).c_str());
  }
  // The host is kept only when every accessor succeeded; otherwise it is empty.
  clone.host = bad == nullptr ? host : "";
  // lbf 1.0 gives weight 10, 2.5 gives 25, and 0.04 rounds to 0 and is raised to 1.
  clone.weight = static_cast<int>(std::lround(lbf * 10.0));
  if (clone.weight < 1) clone.weight = 1;
  for (const Setting &row : kSettings) {
    if (row.scope != Scope::kClone) continue;
    const std::string key = CloneKey(queue.name, number, row.key);
    const Value value =
        reader.Read(row, key, row.field == Field::kCloneRoute ? HexRoute(number) : row.def);
    if (row.field == Field::kCloneActivation) {
      clone.activation = static_cast<Activation>(value.number);
    } else if (row.field == Field::kCloneRoute) {
      clone.route = value.text;
      if (!IsRoute(clone.route)) {
        reader.Problem("[%s] = [%s] is not a route (letters, digits, '-', '_')", key.c_str(),
                       clone.route.c_str());
      }
    }
  }
  // The clone is added even with problems; the problem count decides whether the configuration is
  // used.
  queue.clones.push_back(std::move(clone));
}

void CheckRoutes(Reader &reader, const QueueConfig &queue) {
  const bool prefix = queue.Number(Field::kAffinityFormat) ==
                      static_cast<int>(AffinityFormat::kPrefix);
  for (std::size_t i = 0; i < queue.clones.size(); ++i) {
    const CloneConfig &clone = queue.clones[i];
    int id = 0;
    // With affinityformat=prefix, each route must be four characters that
    // kelu_parse_session_state_to_clone_id accepts.
    if (prefix && (clone.route.size() != 4 ||
                   kelu_parse_session_state_to_clone_id(clone.route.c_str(), &id) != 0)) {
      reader.Problem("[%s] = [%s] must be 4 hex digits with affinityformat=prefix",
                     CloneKey(queue.name, clone.number, ".route").c_str(), clone.route.c_str());
    }
    // Each earlier clone is compared once, ignoring case, so "A1" and "a1" clash, and each
    // clashing pair is reported once.
    for (std::size_t j = 0; j < i; ++j) {
      if (EqualsNoCase(queue.clones[j].route, clone.route)) {
        reader.Problem("queue %s: clones %d and %d have the same route [%s]",
                       queue.name.c_str(), queue.clones[j].number, clone.number,
                       clone.route.c_str());
      }
    }
  }
}

QueueConfig ReadOneQueue(Reader &reader, const std::string &name, int global_affinity) {
  const props_t *props = reader.props();
  kel_logger *logger = reader.logger();
  QueueConfig queue;
  queue.name = name;
  int type = -1;
  // A failed lookup and any interface type other than FASTLINK are both problems.
  if (cfg_get_interface_type_by_name(props, name.c_str(), &type, logger) != 0 ||
      type != KEL_IF_FASTLINK) {
    reader.Problem("queue %s: [%s] must be FASTLINK", name.c_str(),
                   QueueKey(name, ".type").c_str());
  }
  for (const Setting &row : kSettings) {
    if (row.scope != Scope::kQueue) continue;
    const std::string key = QueueKey(name, row.key);
    // Queue-scope rows are stored by field index, so Number, Text and Items can find them.
    queue.values[static_cast<std::size_t>(row.field)] = reader.Read(row, key, row.def);
  }
  for (const std::string &mount : queue.Items(Field::kMount)) {
    // SplitList never yields an empty item, so front() always has a character to read.
    if (mount.front() != '/') {
      reader.Problem("[%s]: mount [%s] does not start with '/'",
                     QueueKey(name, ".mount").c_str(), mount.c_str());
    }
  }
  char session[kBufferSize];
  unsigned size = sizeof session;
  int keep = 1;
  if (cfg_get_session_id_name_interface(props, name.c_str(), session, &size, logger) != 0 ||
      cfg_get_is_keep_session_affinity_interface(props, name.c_str(), &keep, logger) != 0) {
    reader.Problem("queue %s: no usable [%s]", name.c_str(),
                   QueueKey(name, ".affinityidname").c_str());
    session[0] = '\0';
  }
  queue.session_name = session;
  // Affinity needs the queue's switch, the global one and a session name; an unreadable name
  // leaves it empty and so turns affinity off.
  queue.affinity = keep != 0 && global_affinity != 0 && !queue.session_name.empty();

  int clones = 0;
  if (cfg_get_num_of_clones_in_queue(props, name.c_str(), &clones, logger) != 0) {
    reader.Problem("queue %s: no usable [%s]", name.c_str(),
                   QueueKey(name, ".clonescount").c_str());
  }
  // Clones are numbered from 1; if the count cannot be read it stays 0 and no clone is read.
  for (int number = 1; number <= clones; ++number) ReadClone(reader, queue, number);
  CheckRoutes(reader, queue);
  // A missing secret is only a warning and does not count as a problem.
  if (queue.Text(Field::kSecret).empty()) {
    kel_log(logger, KEL_LOG_WARNING,
            "ajp engine: queue %s has no secret ([%s]); Tomcat refuses its requests unless "
            "its connector sets secretRequired=\"false\"\n",
            name.c_str(), QueueKey(name, ".secret").c_str());
  }
  return queue;
}

int GlobalAffinity(const props_t *props, kel_logger *logger) {
  // Starts at 1; the accessor's result is not checked.
  int affinity = 1;
  cfg_get_session_affinity(props, &affinity, logger);
  return affinity;
}

}  // namespace

int QueueConfig::Retries() const {
  const int others = static_cast<int>(clones.size()) - 1;
  const int retries = Number(Field::kRetries);
  // Example: 3 clones with retries -1 or 7 give 2; with 1 clone there are never retries.
  return retries < 0 || retries > others ? others : retries;
}

// Splits on commas, spaces and tabs and skips empty items: "/a, /b,,\t/c" gives "/a", "/b" and
// "/c".
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(", \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = text.find_first_of(", \t", start);
    items.emplace_back(text.substr(start, end - start));
    // With no separator after the item, at jumps to the end and the loop stops.
    at = end == std::string_view::npos ? text.size() : end;
  }
  return items;
}

std::optional<QueueConfig> ReadQueue(const props_t *props, const std::string &queue,
                                     kel_logger *logger) {
  Reader reader(props, logger);
  QueueConfig config = ReadOneQueue(reader, queue, GlobalAffinity(props, logger));
  // Any problem, including those found in clones or routes, rejects the queue.
  if (reader.problems() != 0) {
    kel_log(logger, KEL_LOG_ERROR, "ajp engine: queue %s: %d problems in the configuration\n",
            queue.c_str(), reader.problems());
    return std::nullopt;
  }
  return config;
}

std::optional<Config> ReadConfig(const props_t *props, kel_logger *logger) {
  Reader reader(props, logger);
  Config config;
  int count = 0;
  std::vector<std::string> names;
  // The accessor fills one slot per queue name, taking the names' storage from a pool over a
  // 4096-byte stack buffer. They are copied into names before the pool is closed.
  if (cfg_get_num_of_se_inters(props, &count, logger) == 0 && count > 0) {
    std::vector<char *> slots(static_cast<std::size_t>(count), nullptr);
    char buffer[4096];
    qz_pool pool;
    qz_open_pool(&pool, buffer, sizeof buffer);
    if (cfg_get_names_of_se_inters(props, slots.data(), &pool, logger) == 0) {
      for (char *slot : slots) {
        // A slot the accessor left null is skipped.
        if (slot != nullptr) names.emplace_back(slot);
      }
    }
    qz_close_pool(&pool);
  }
  if (names.empty()) reader.Problem("no queues ([kel.adminqueue], [kel.srvgrp])");
  const int affinity = GlobalAffinity(props, logger);
  for (const std::string &name : names) {
    bool seen = false;
    // A name that appears twice is read only once.
    for (const QueueConfig &queue : config.queues) seen = seen || queue.name == name;
    if (!seen) config.queues.push_back(ReadOneQueue(reader, name, affinity));
  }
  // A failed read and a value below 1 are both reported with the same message.
  if (cfg_get_refresh_interval(props, &config.refresh_s, logger) != 0 ||
      config.refresh_s < 1) {
    reader.Problem("[kel.refresh.interval] must be at least 1 second");
  }
  for (const Setting &row : kSettings) {
    if (row.scope != Scope::kGlobal) continue;
    // Global rows are read under their bare key; only the status URI and the allow list are kept.
    Value value = reader.Read(row, std::string(row.key), row.def);
    if (row.field == Field::kStatusUri) config.status_uri = value.text;
    if (row.field == Field::kStatusAllow) config.status_allow = value.items;
  }
  // Any problem from any queue or global setting rejects the whole configuration.
  if (reader.problems() != 0) {
    kel_log(logger, KEL_LOG_ERROR, "ajp engine: %d problems in the configuration\n",
            reader.problems());
    return std::nullopt;
  }
  return config;
}

}  // namespace ajp
