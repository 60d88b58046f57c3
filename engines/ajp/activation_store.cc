/*
 * Keeps each clone's activation (one of the words in `kActivations`) in a properties file, under a
 * key built by `ActivationKey` for both reading and writing. `ApplySavedActivations` lays the
 * saved words over an already loaded `Config`, clone by clone, and leaves unknown or absent
 * entries as configured. `SaveActivations` rewrites the file: it keeps every line except those of
 * the keys being saved and appends those keys with their new words. The new text goes to a
 * ".partial" file, is flushed to disk and is renamed over the old file.
 */
#include "activation_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "property.h"

namespace ajp {
namespace {

// Strips spaces, tabs and carriage returns at both ends: "  key \t" gives "key". A line of only
// such characters gives an empty view.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

// Queue "q1", clone 2 gives "kel.srvgrp.q1.clone2.activation".
std::string ActivationKey(const std::string &queue, int clone) {
  return "kel.srvgrp." + queue + ".clone" + std::to_string(clone) + ".activation";
}

void ApplySavedActivations(const std::string &path, Config &config, kel_logger *logger) {
  struct stat info {};
  // A file that cannot be found means nothing was saved: the config stays as configured and
  // nothing is logged.
  if (::stat(path.c_str(), &info) != 0) return;
  props_t *saved = load_properties(path.c_str(), nullptr);
  if (saved == nullptr) {
    kel_log(logger, KEL_LOG_WARNING, "ajp engine: cannot read %s: activations as configured\n",
            path.c_str());
    return;
  }
  for (QueueConfig &queue : config.queues) {
    for (CloneConfig &clone : queue.clones) {
      const std::string key = ActivationKey(queue.name, clone.number);
      const char *word = get_string_property(saved, key.c_str(), nullptr, nullptr);
      if (word == nullptr) continue;
      bool known = false;
      // An index into `kActivations` is cast straight to `Activation`, so the word list must
      // follow the enum's order.
      for (std::size_t i = 0; i < kActivations.size(); ++i) {
        if (kActivations[i] == word) {
          clone.activation = static_cast<Activation>(i);
          known = true;
        }
      }
      if (known) {
        kel_log(logger, KEL_LOG_INFORM, "ajp engine: queue %s clone%d is %s (saved in %s)\n",
                queue.name.c_str(), clone.number, word, path.c_str());
      } else {
        // The clone keeps its configured activation; only the warning records the unknown word.
        kel_log(logger, KEL_LOG_WARNING,
                "ajp engine: %s=%s in %s is not active, disabled or stopped: left out\n",
                key.c_str(), word, path.c_str());
      }
    }
  }
  destroy_properties(saved, nullptr);
}

bool SaveActivations(const std::string &path, const std::vector<SavedActivation> &activations,
                     std::string *error) {
  // The keys about to be written. Their old lines are dropped so that each key appears once, at
  // the end, while comments and other keys keep their places.
  std::set<std::string> ours;
  std::string text;
  for (const SavedActivation &a : activations) ours.insert(ActivationKey(a.queue, a.clone));
  {
    // A missing file yields no lines, so the new file holds only the saved activations.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      const auto equals = line.find('=');
      // Only the key part is trimmed, so "key = stopped" still matches the key being saved.
      if (equals != std::string::npos &&
          ours.count(std::string(Trim(std::string_view(line).substr(0, equals)))) != 0) {
        continue;
      }
      text += line + "\n";
    }
  }
  for (const SavedActivation &a : activations) {
    text += ActivationKey(a.queue, a.clone) + "=" +
            std::string(kActivations[static_cast<std::size_t>(a.activation)]) + "\n";
  }
  // Writing beside the target and then renaming lets readers see either the old file or the
  // complete new one, never a half-written file.
  const std::string partial = path + ".partial";
  const auto fail = [&](const char *what) {
    *error = std::string(what) + " " + partial + ": " + std::strerror(errno);
    ::unlink(partial.c_str());
    return false;
  };
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot create " + partial + ": " + std::strerror(errno);
    return false;
  }
  // Loops until every byte is written. An interrupted write is retried, and a zero-byte write
  // counts as failure so the loop cannot spin.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename makes it the file's contents.
  if (::fsync(fd) != 0) {
    ::close(fd);
    return fail("cannot write");
  }
  ::close(fd);
  // The rename replaces any existing file at `path` in one step.
  if (::rename(partial.c_str(), path.c_str()) != 0) return fail("cannot rename");
  return true;
}

}  // namespace ajp
