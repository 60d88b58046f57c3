// Parameter blocks: hsize buckets of chains, new pairs at the chain's end so
// that equal names keep their insertion order; lookups find the newest pair
// of a name, as real servers do.
#include "host_pblock.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host_internal.h"

namespace nsapi_host {
namespace {

int bucket_of(const char *name, int hsize) {
  unsigned hash = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p) {
    hash = hash * 31U + *p;
  }
  return static_cast<int>(hash % static_cast<unsigned>(hsize));
}

bool usable(const pblock *pb) { return pb != nullptr && pb->ht != nullptr && pb->hsize > 0; }

char *copy_text(const char *text) {
  const std::size_t size = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

// Visits every pair in walk order until fn returns false.
template <typename Fn>
void for_each_param(const pblock *pb, Fn &&fn) {
  if (!usable(pb)) return;
  for (int i = 0; i < pb->hsize; ++i) {
    for (const pb_entry *e = pb->ht[i]; e != nullptr && e->param != nullptr; e = e->next) {
      if (!fn(*e->param)) return;
    }
  }
}

// The link to the newest entry called name (new pairs go to the end of their
// chain, so the last match), or null.
pb_entry **newest_link(const char *name, const pblock *pb) {
  pb_entry **found = nullptr;
  for (pb_entry **link = &pb->ht[bucket_of(name, pb->hsize)];
       *link != nullptr && (*link)->param != nullptr; link = &(*link)->next) {
    if (std::strcmp((*link)->param->name, name) == 0) found = link;
  }
  return found;
}

void append_quoted(std::string &out, const char *value) {
  out += '"';
  for (const char *p = value; *p != 0; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  out += '"';
}

}  // namespace

pblock *pblock_create(int hsize) {
  if (hsize < 1) hsize = 1;
  auto *pb = static_cast<pblock *>(std::malloc(sizeof(pblock)));
  if (pb == nullptr) return nullptr;
  pb->hsize = hsize;
  pb->ht = static_cast<pb_entry **>(std::calloc(static_cast<std::size_t>(hsize), sizeof(pb_entry *)));
  if (pb->ht == nullptr) {
    std::free(pb);
    return nullptr;
  }
  return pb;
}

void pblock_free(pblock *pb) {
  if (pb == nullptr) return;
  for (int i = 0; pb->ht != nullptr && i < pb->hsize; ++i) {
    for (pb_entry *e = pb->ht[i]; e != nullptr;) {
      pb_entry *next = e->next;
      impl::param_free(e->param);
      std::free(e);
      e = next;
    }
  }
  std::free(pb->ht);
  std::free(pb);
}

PblockPtr make_pblock(const ParamList &params, int hsize) {
  PblockPtr pb(pblock_create(hsize));
  if (pb != nullptr && !pblock_insert_all(pb.get(), params)) pb.reset();
  return pb;
}

bool pblock_insert_all(pblock *pb, const ParamList &params) {
  for (const auto &[name, value] : params) {
    if (impl::pblock_nvinsert(name.c_str(), value.c_str(), pb) == nullptr) return false;
  }
  return true;
}

ParamList pblock_items(const pblock *pb) {
  ParamList items;
  for_each_param(pb, [&](const pb_param &pp) {
    items.emplace_back(pp.name, pp.value);
    return true;
  });
  return items;
}

namespace impl {

char *pblock_findval(const char *name, const pblock *pb) {
  if (name == nullptr || !usable(pb)) return nullptr;
  pb_entry **link = newest_link(name, pb);
  return link != nullptr ? (*link)->param->value : nullptr;
}

pb_param *pblock_nvinsert(const char *name, const char *value, pblock *pb) {
  if (name == nullptr || value == nullptr || !usable(pb)) return nullptr;
  auto *pp = static_cast<pb_param *>(std::malloc(sizeof(pb_param)));
  auto *entry = static_cast<pb_entry *>(std::malloc(sizeof(pb_entry)));
  char *name_copy = copy_text(name);
  char *value_copy = copy_text(value);
  if (pp == nullptr || entry == nullptr || name_copy == nullptr || value_copy == nullptr) {
    std::free(pp);
    std::free(entry);
    std::free(name_copy);
    std::free(value_copy);
    return nullptr;
  }
  *pp = pb_param{name_copy, value_copy};
  *entry = pb_entry{pp, nullptr};
  pb_entry **link = &pb->ht[bucket_of(name, pb->hsize)];
  while (*link != nullptr) link = &(*link)->next;
  *link = entry;
  return pp;
}

pb_param *pblock_fr(const char *name, pblock *pb, int remove) {
  if (name == nullptr || !usable(pb)) return nullptr;
  pb_entry **link = newest_link(name, pb);
  if (link == nullptr) return nullptr;
  pb_entry *entry = *link;
  pb_param *pp = entry->param;
  if (remove != 0) {
    *link = entry->next;
    std::free(entry);
  }
  return pp;
}

int param_free(pb_param *pp) {
  if (pp == nullptr) return 0;
  std::free(pp->name);
  std::free(pp->value);
  std::free(pp);
  return 1;
}

char *pblock_pblock2str(const pblock *pb, char *str) {
  std::string text = str != nullptr ? str : "";
  for_each_param(pb, [&](const pb_param &pp) {
    if (!text.empty()) text += ' ';
    text += pp.name;
    text += '=';
    append_quoted(text, pp.value);
    return true;
  });
  if (text.size() >= static_cast<std::size_t>(INT_MAX)) return nullptr;
  // Through the table, so that a test's allocation fault reaches this too.
  auto *out = static_cast<char *>(table().f_system_calloc(static_cast<int>(text.size() + 1)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  if (str != nullptr) table().f_system_free(str);
  return out;
}

}  // namespace impl
}  // namespace nsapi_host
