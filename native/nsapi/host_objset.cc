/*
 * Holds the object configuration as opaque records that the plug-in reads only through accessor
 * functions. A set owns its objects by index, each object owns one directive table per phase, each
 * table owns its directives in the order they were added, and each directive owns one parameter
 * block. ObjectSet builds these records, and the impl accessors read them back. The accessors
 * return null or zero for a null pointer or an out-of-range index, so a walk ends cleanly at any
 * level.
 */
#include "host_objset.h"

#include <array>
#include <string>

#include "host_internal.h"

// The opaque records of nsapi.h.
struct directive {
  // The directive's own parameters; directive_get_pblock hands them out.
  nsapi_host::PblockPtr param;
};

struct dtable {
  std::vector<std::unique_ptr<directive>> directives;
};

struct httpd_object {
  nsapi_host::PblockPtr name;
  // Indexed by the Phase value cast to an integer, so every object has kPhaseCount tables even
  // when they are empty.
  std::array<dtable, nsapi_host::kPhaseCount> tables;
};

struct httpd_objset {
  std::vector<std::unique_ptr<httpd_object>> objects;
};

namespace nsapi_host {
namespace {

// Must stay in enum Phase order, because phase_named casts the matching index straight back to a
// Phase.
constexpr std::array<std::string_view, kPhaseCount> kPhaseNames = {
    "AuthTrans", "NameTrans", "PathCheck", "ObjectType", "Service", "AddLog", "Error"};

constexpr int kObjectNameHsize = 3;
constexpr int kDirectiveHsize = 7;

// Negative indices are rejected before the cast, which would turn -1 into a huge unsigned value.
bool in_range(int i, std::size_t size) { return i >= 0 && static_cast<std::size_t>(i) < size; }

}  // namespace

std::optional<Phase> phase_named(std::string_view name) {
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (kPhaseNames[i] == name) return static_cast<Phase>(i);
  }
  return std::nullopt;
}

std::string_view phase_name(Phase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

// Defined here, where httpd_objset is a complete type, so that delete runs the destructors of its
// objects, tables and blocks.
void ObjectSet::Deleter::operator()(httpd_objset *set) const { delete set; }

ObjectSet::ObjectSet() : set_(new httpd_objset) {}

ObjectSet::~ObjectSet() = default;

std::shared_ptr<ObjectSet> ObjectSet::with_default_object(
    const std::vector<DirectiveDef> &directives) {
  auto set = std::make_shared<ObjectSet>();
  const int object = set->add_object({{"name", "default"}});
  for (const auto &d : directives) set->add_directive(object, d);
  return set;
}

int ObjectSet::add_object(const ParamList &attributes) {
  auto object = std::make_unique<httpd_object>();
  object->name.reset(pblock_create(kObjectNameHsize));
  pblock_insert_all(object->name.get(), attributes);
  set_->objects.push_back(std::move(object));
  // The index is the object's position: the first object added gets 0, the second gets 1.
  return static_cast<int>(set_->objects.size()) - 1;
}

bool ObjectSet::add_directive(int object, const DirectiveDef &def) {
  if (!in_range(object, set_->objects.size())) return false;
  auto d = std::make_unique<directive>();
  d->param = make_pblock(def.params, kDirectiveHsize);
  // When memory is lacking, the unique_ptr frees d and the table stays as it was.
  if (d->param == nullptr) return false;
  auto &table = set_->objects[static_cast<std::size_t>(object)]->tables[static_cast<std::size_t>(def.phase)];
  table.directives.push_back(std::move(d));
  return true;
}

int ObjectSet::size() const { return static_cast<int>(set_->objects.size()); }

namespace impl {

int objset_get_number(const httpd_objset *os) {
  return os != nullptr ? static_cast<int>(os->objects.size()) : 0;
}

const httpd_object *objset_get_object(const httpd_objset *os, int i) {
  if (os == nullptr || !in_range(i, os->objects.size())) return nullptr;
  return os->objects[static_cast<std::size_t>(i)].get();
}

// Reports the full count of phase tables, empty ones included, so a walk visits every phase of a
// non-null object.
int object_get_num_directives(const httpd_object *obj) { return obj != nullptr ? kPhaseCount : 0; }

const dtable *object_get_directive_table(const httpd_object *obj, int i) {
  if (obj == nullptr || !in_range(i, obj->tables.size())) return nullptr;
  return &obj->tables[static_cast<std::size_t>(i)];
}

int directive_table_get_num_directives(const dtable *dt) {
  return dt != nullptr ? static_cast<int>(dt->directives.size()) : 0;
}

const directive *directive_table_get_directive(const dtable *dt, int i) {
  if (dt == nullptr || !in_range(i, dt->directives.size())) return nullptr;
  return dt->directives[static_cast<std::size_t>(i)].get();
}

const pblock *directive_get_pblock(const directive *d) {
  return d != nullptr ? d->param.get() : nullptr;
}

}  // namespace impl
}  // namespace nsapi_host
