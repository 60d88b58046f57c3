// The sample servlet engine's inside: its settings and the pages it serves.
// The engine is a separate library: it sees the plug-in only through the
// records it is handed and the operations libns_plugin.so exports.
#ifndef SAMPLE_ENGINE_H
#define SAMPLE_ENGINE_H

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kel_logger.h"
#include "kel_records.h"
#include "property.h"

namespace sample {

struct Engine;

// What the plug-in holds as the engine object: the operations first (a
// standard-layout record, so its address is that of ops), then the engine.
struct EngineHandle {
  kel_conn_data ops;
  Engine *self;
};

struct Engine {
  Engine() = default;
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;
  ~Engine() {
    if (props != nullptr) destroy_properties(props, nullptr);
  }

  EngineHandle handle{};
  kel_init_data *init = nullptr;
  kel_logger *logger = nullptr;
  props_t *props = nullptr;  // the engine's own copy of the bootstrap file

  std::string servlet_prefix;    // "sample.servlet.prefix"
  std::string protected_prefix;  // "sample.protected.prefix"
  std::string realm;             // "sample.realm"
  std::vector<std::pair<std::string, std::string>> users;  // "sample.users"
  std::string session_name;      // the admin queue's affinity id name
  bool keep_affinity = true;
  std::string clone_hex;         // "sample.clone.id": four hex digits
  int clone_id = 0;
  std::atomic<unsigned> sessions_issued{0};
};

inline Engine &FromOps(kel_conn_data *ops) {
  return *reinterpret_cast<EngineHandle *>(ops)->self;
}

// Entries of an init-record table; 0 while it is not valid.
inline int TableCount(const kel_trans_data &data) {
  return data.valid != 0 && data.table != nullptr ? data.table->count : 0;
}

// A response header list that prepare_for_write_cb can take.
class Headers {
 public:
  void Add(std::string name, std::string value);
  char **names() { return Pointers(names_, name_ptrs_); }
  char **values() { return Pointers(values_, value_ptrs_); }
  unsigned count() const { return static_cast<unsigned>(names_.size()); }

 private:
  static char **Pointers(std::vector<std::string> &texts, std::vector<char *> &out);
  std::vector<std::string> names_, values_;
  std::vector<char *> name_ptrs_, value_ptrs_;
};

// Status line, headers (Content-Length added) and the whole body.
int SendPage(kel_service_stub *stub, int status, const char *reason,
             std::string_view content_type, std::string_view body, Headers headers = {});

// The pages under the servlet prefix; name is the path after it.
int ServePage(Engine &engine, kel_service_stub *stub, std::string_view name);

// Basic authentication of a protected request (the kel_protect operation).
int Protect(Engine &engine, kel_protect_stub *stub);

}  // namespace sample

#endif  // SAMPLE_ENGINE_H
