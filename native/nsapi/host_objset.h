// The loaded object configuration (obj.conf) as the plug-in walks it: a set
// of objects, each with one directive table per phase, each table with its
// directives in configuration order, each directive with its parameters
// ("fn" among them). Built once before requests run, read-only afterwards.
#ifndef NSAPI_HOST_OBJSET_H
#define NSAPI_HOST_OBJSET_H

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host_api.h"
#include "host_pblock.h"
#include "nsapi.h"

namespace nsapi_host {

// The per-request phases, in table order. Init directives belong to the
// server configuration, not to objects.
enum class Phase { kAuthTrans, kNameTrans, kPathCheck, kObjectType, kService, kAddLog, kError };
inline constexpr int kPhaseCount = 7;

// "AuthTrans", "NameTrans", ... (exact spelling); nullopt for another word.
NSHOST_API std::optional<Phase> phase_named(std::string_view name);
NSHOST_API std::string_view phase_name(Phase phase);

struct DirectiveDef {
  Phase phase = Phase::kService;
  ParamList params{};
};

class NSHOST_API ObjectSet {
 public:
  ObjectSet();
  ~ObjectSet();
  ObjectSet(const ObjectSet &) = delete;
  ObjectSet &operator=(const ObjectSet &) = delete;

  // One object named "default" holding the directives in order.
  static std::shared_ptr<ObjectSet> with_default_object(const std::vector<DirectiveDef> &directives);

  // Adds an object with its attributes (e.g. name="default"); its index.
  int add_object(const ParamList &attributes);
  // Adds a directive at the end of its phase's table; false for an object
  // index out of range or lacking memory.
  bool add_directive(int object, const DirectiveDef &directive);
  int size() const;

  // What conf_getglobals()->Vstd_os points to; lives with this set.
  httpd_objset *get() const { return set_.get(); }

 private:
  struct Deleter {
    void operator()(httpd_objset *set) const;
  };
  std::unique_ptr<httpd_objset, Deleter> set_;
};

}  // namespace nsapi_host

#endif  // NSAPI_HOST_OBJSET_H
