// Parameter blocks: hsize buckets of chains, new pairs at the chain's end so
// that equal names keep their insertion order; lookups find the newest pair
// of a name, as real servers do.
//
// Behind the published record each block keeps an index, and each entry the
// links that go with it, so that inserting, finding and removing a pair take
// constant time whatever the names: a request with one header repeated
// thousands of times costs no more per header than any other.
#include "host_pblock.h"

#include <climits>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// An entry as the blocks made here allocate it: the published part first,
// so that every pb_entry in their chains is a Node.
struct Node {
  pb_entry entry;
  Node *prev;   // the node before it in its chain; null for the chain's head
  Node *older;  // the pair of the same name inserted before it, or null
};
Node *node_of(pb_entry *entry) { return reinterpret_cast<Node *>(entry); }

struct Index {
  // Each chain's last node: hsize entries in the allocation of the chains'
  // heads (pb->ht), after them.
  Node **tails = nullptr;
  // The newest node of every name. A key views the name of the oldest node
  // of its name, which stays until the key goes: pairs are removed newest
  // first.
  std::unordered_map<std::string_view, Node *> newest;
};

// The record pblock_create allocates: the published block, then its index,
// in one allocation.
struct Block {
  pblock pb;
  alignas(Index) unsigned char index[sizeof(Index)];
};
Index &index_of(pblock *pb) {
  return *std::launder(reinterpret_cast<Index *>(reinterpret_cast<Block *>(pb)->index));
}
const Index &index_of(const pblock *pb) {
  return *std::launder(
      reinterpret_cast<const Index *>(reinterpret_cast<const Block *>(pb)->index));
}

// The newest node called name, or null.
Node *newest_node(const char *name, const pblock *pb) {
  const Index &index = index_of(pb);
  const auto found = index.newest.find(name);
  return found != index.newest.end() ? found->second : nullptr;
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
  static_assert(sizeof(Node *) == sizeof(pb_entry *));
  auto *block = static_cast<Block *>(std::malloc(sizeof(Block)));
  if (block == nullptr) return nullptr;
  // The chains' heads, then their tails.
  auto **chains =
      static_cast<pb_entry **>(std::calloc(2 * static_cast<std::size_t>(hsize), sizeof(pb_entry *)));
  if (chains == nullptr) {
    std::free(block);
    return nullptr;
  }
  block->pb.hsize = hsize;
  block->pb.ht = chains;
  Index *index = new (block->index) Index;
  index->tails = reinterpret_cast<Node **>(chains + hsize);
  return &block->pb;
}

void pblock_free(pblock *pb) {
  if (pb == nullptr) return;
  for (int i = 0; pb->ht != nullptr && i < pb->hsize; ++i) {
    for (pb_entry *e = pb->ht[i]; e != nullptr;) {
      pb_entry *next = e->next;
      impl::param_free(e->param);
      std::free(node_of(e));
      e = next;
    }
  }
  index_of(pb).~Index();
  std::free(pb->ht);
  std::free(reinterpret_cast<Block *>(pb));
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
  const Node *node = newest_node(name, pb);
  return node != nullptr ? node->entry.param->value : nullptr;
}

pb_param *pblock_nvinsert(const char *name, const char *value, pblock *pb) {
  if (name == nullptr || value == nullptr || !usable(pb)) return nullptr;
  auto *pp = static_cast<pb_param *>(std::malloc(sizeof(pb_param)));
  auto *node = static_cast<Node *>(std::malloc(sizeof(Node)));
  char *name_copy = copy_text(name);
  char *value_copy = copy_text(value);
  const auto give_up = [&] {
    std::free(pp);
    std::free(node);
    std::free(name_copy);
    std::free(value_copy);
    return nullptr;
  };
  if (pp == nullptr || node == nullptr || name_copy == nullptr || value_copy == nullptr)
    return give_up();
  Index &index = index_of(pb);
  *pp = pb_param{name_copy, value_copy};
  *node = Node{pb_entry{pp, nullptr}, nullptr, nullptr};
  try {
    const auto [newest, added] = index.newest.try_emplace(name_copy, node);
    if (!added) node->older = std::exchange(newest->second, node);
  } catch (const std::bad_alloc &) {
    return give_up();
  }
  const auto bucket = static_cast<std::size_t>(bucket_of(name, pb->hsize));
  Node *&tail = index.tails[bucket];
  node->prev = tail;
  (tail != nullptr ? tail->entry.next : pb->ht[bucket]) = &node->entry;
  tail = node;
  return pp;
}

pb_param *pblock_fr(const char *name, pblock *pb, int remove) {
  if (name == nullptr || !usable(pb)) return nullptr;
  Index &index = index_of(pb);
  const auto found = index.newest.find(name);
  if (found == index.newest.end()) return nullptr;
  Node *node = found->second;
  pb_param *pp = node->entry.param;
  if (remove == 0) return pp;
  const auto bucket = static_cast<std::size_t>(bucket_of(name, pb->hsize));
  Node *next = node->entry.next != nullptr ? node_of(node->entry.next) : nullptr;
  (node->prev != nullptr ? node->prev->entry.next : pb->ht[bucket]) = node->entry.next;
  (next != nullptr ? next->prev : index.tails[bucket]) = node->prev;
  if (node->older != nullptr) {
    found->second = node->older;
  } else {
    index.newest.erase(found);
  }
  std::free(node);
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
