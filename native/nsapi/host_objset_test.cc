// The object set as the plug-in walks it, and request_translate_uri over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nsapi_harness.h"

namespace nsapi_host {
namespace {

const nsapi_dispatch_t &host = *__nsapi30_table;

// One directive as the walk meets it: the object and table indices, and its parameters sorted.
struct Walked {
  int object;
  int table;
  ParamList params;
  bool operator==(const Walked &) const = default;
};

// Lets gtest print a Walked value when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Walked &w) {
  os << "{" << w.object << "," << w.table << ",";
  for (const auto &[n, v] : w.params) os << " " << n << "=" << v;
  return os << "}";
}

// The walk the plug-in does for its alias table.
std::vector<Walked> walk(const httpd_objset *os) {
  std::vector<Walked> seen;
  // The loop bounds come from the host's own counts, and every table holds kPhaseCount entries, so
  // empty phases are visited too.
  for (int o = 0; o < host.f_objset_get_number_objects(os); ++o) {
    const httpd_object *obj = host.f_objset_get_object(os, o);
    for (int t = 0; t < host.f_object_get_num_directives(obj); ++t) {
      const dtable *dt = host.f_object_get_directive_table(obj, t);
      for (int d = 0; d < host.f_directive_table_get_num_directives(dt); ++d) {
        ParamList params = pblock_items(host.f_directive_get_pblock(host.f_directive_table_get_directive(dt, d)));
        std::sort(params.begin(), params.end());  // a block has no order of its own
        seen.push_back({o, t, params});
      }
    }
  }
  return seen;
}

// Table indices as plain integers, so they can be compared with Walked::table.
constexpr int kNameTrans = static_cast<int>(Phase::kNameTrans);
constexpr int kService = static_cast<int>(Phase::kService);
constexpr int kAuthTrans = static_cast<int>(Phase::kAuthTrans);

// Directives are added out of phase order, but the walk returns them grouped by table in phase
// order, and in insertion order within one table.
TEST(ObjectSet, WalksObjectsTablesAndDirectivesInOrder) {
  ObjectSet set;
  const int def = set.add_object({{"name", "default"}});
  const int cgi = set.add_object({{"name", "cgi"}});
  set.add_directive(def, {Phase::kService, {{"fn", "service_exit"}}});
  set.add_directive(def, {Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/a"}, {"dir", "/d/a"}}});
  set.add_directive(def, {Phase::kNameTrans, {{"fn", "document-root"}, {"root", "/docs"}}});
  set.add_directive(def, {Phase::kAuthTrans, {{"fn", "auth_exit"}}});
  set.add_directive(cgi, {Phase::kService, {{"fn", "send-cgi"}}});
  // With two objects, index 2 is one past the end, and -1 is below the start; both are refused.
  EXPECT_FALSE(set.add_directive(2, {Phase::kService, {}}));
  EXPECT_FALSE(set.add_directive(-1, {Phase::kService, {}}));
  EXPECT_EQ(set.size(), 2);

  // AuthTrans (table 0) comes first even though it was added last; pfx2dir stays ahead of
  // document-root, its NameTrans neighbour.
  EXPECT_EQ(walk(set.get()),
            (std::vector<Walked>{
                {def, kAuthTrans, {{"fn", "auth_exit"}}},
                {def, kNameTrans, {{"dir", "/d/a"}, {"fn", "pfx2dir"}, {"from", "/a"}}},
                {def, kNameTrans, {{"fn", "document-root"}, {"root", "/docs"}}},
                {def, kService, {{"fn", "service_exit"}}},
                {cgi, kService, {{"fn", "send-cgi"}}},
            }));
}

// Each accessor is probed one step past its last valid index, and then with a null argument.
TEST(ObjectSet, OutOfRangeGivesNothing) {
  const auto set = ObjectSet::with_default_object({{Phase::kService, {{"fn", "x"}}}});
  const httpd_object *obj = host.f_objset_get_object(set->get(), 0);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(host.f_objset_get_object(set->get(), 1), nullptr);
  EXPECT_EQ(host.f_objset_get_object(set->get(), -1), nullptr);
  EXPECT_EQ(host.f_object_get_num_directives(obj), kPhaseCount);
  // kPhaseCount is 7, one past the Error table at index 6.
  EXPECT_EQ(host.f_object_get_directive_table(obj, kPhaseCount), nullptr);
  const dtable *service = host.f_object_get_directive_table(obj, kService);
  EXPECT_EQ(host.f_directive_table_get_num_directives(service), 1);
  EXPECT_EQ(host.f_directive_table_get_directive(service, 1), nullptr);
  EXPECT_EQ(host.f_objset_get_number_objects(nullptr), 0);
  EXPECT_EQ(host.f_objset_get_object(nullptr, 0), nullptr);
  EXPECT_EQ(host.f_object_get_num_directives(nullptr), 0);
  EXPECT_EQ(host.f_object_get_directive_table(nullptr, 0), nullptr);
  EXPECT_EQ(host.f_directive_table_get_num_directives(nullptr), 0);
  EXPECT_EQ(host.f_directive_table_get_directive(nullptr, 0), nullptr);
  EXPECT_EQ(host.f_directive_get_pblock(nullptr), nullptr);
}

TEST(ObjectSet, PhaseNamesRoundTrip) {
  for (int i = 0; i < kPhaseCount; ++i) {
    const auto phase = static_cast<Phase>(i);
    EXPECT_EQ(phase_named(phase_name(phase)), phase) << phase_name(phase);
  }
  EXPECT_EQ(phase_name(Phase::kObjectType), "ObjectType");
  // Matching is exact: lower case is not accepted, and Init is not a per-request phase.
  EXPECT_EQ(phase_named("nametrans"), std::nullopt);
  EXPECT_EQ(phase_named("Init"), std::nullopt);
}

class Translate : public ::testing::Test {
 protected:
  // Returns nullopt when the host gives null; otherwise it copies the path and then frees the
  // host's string.
  std::optional<std::string> translate(const char *uri) {
    std::string text = uri;  // the host may change what it is given
    char *path = host.f_servact_translate_uri(text.data(), ex_.sn());
    if (path == nullptr) return std::nullopt;
    std::string copy = path;
    host.f_system_free(path);
    return copy;
  }
  // Declared before ex_, so this configuration is installed before the exchange is built. The
  // second /img entry can never win over the first, /nodir has no dir, and the Service directive's
  // root is not the document root.
  ConfigScope config_{HostConfig{.objset = ObjectSet::with_default_object({
                                     {Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/img"}, {"dir", "/srv/images"}}},
                                     {Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/img/big"}, {"dir", "/never"}}},
                                     {Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/cgi/"}, {"dir", "/srv/cgi/"}}},
                                     {Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/nodir"}}},
                                     {Phase::kNameTrans, {{"fn", "document-root"}, {"root", "/srv/docs"}}},
                                     {Phase::kService, {{"fn", "service_exit"}, {"root", "/second"}}},
                                 })}};
  Exchange ex_{RequestFields{}};
};

TEST_F(Translate, MapsPrefixesThenTheDocumentRoot) {
  // Traces: "/img/big/x" meets "/img" first, which gives /srv/images plus "/big/x". "/cgi" is
  // shorter than "/cgi/", so it falls to the root. "/a/../../etc/passwd" climbs above the root and
  // gives null. "..b" is a name, not a step up. Inputs without a leading slash give null.
  const std::pair<const char *, std::optional<std::string>> cases[] = {
      {"/img/a.png", "/srv/images/a.png"},
      {"/img", "/srv/images"},
      {"/img/", "/srv/images/"},
      {"/img/big/x", "/srv/images/big/x"},  // the first mapping wins
      {"/imgx/a", "/srv/docs/imgx/a"},      // a prefix ends at a path segment
      {"/cgi/run", "/srv/cgi/run"},
      {"/cgi", "/srv/docs/cgi"},
      {"/nodir/a", "/srv/docs/nodir/a"},    // "from" without "dir" maps nothing
      {"/", "/srv/docs/"},
      {"/index.html", "/srv/docs/index.html"},
      {"/a/../../etc/passwd", std::nullopt},
      {"/..", std::nullopt},
      {"/a/..b/c", "/srv/docs/a/..b/c"},
      {"relative", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[uri, expected] : cases) EXPECT_EQ(translate(uri), expected) << uri;
  // A null URI gives null instead of a path.
  EXPECT_EQ(host.f_servact_translate_uri(nullptr, ex_.sn()), nullptr);
}

// The translated path is allocated in request memory: exactly one more live block, released when
// the exchange ends.
TEST_F(Translate, PathBelongsToTheRequest) {
  const std::size_t before = ex_.request().live_allocations();
  char uri[] = "/img/a";
  ASSERT_NE(host.f_servact_translate_uri(uri, ex_.sn()), nullptr);  // never freed here
  EXPECT_EQ(ex_.request().live_allocations(), before + 1);
}

TEST(TranslateWithout, ObjectsOrRootGivesNull) {
  Exchange ex{RequestFields{}};
  char uri[] = "/a";
  {
    // With no object set there is nothing to walk, so no path.
    ConfigScope none{HostConfig{}};
    EXPECT_EQ(host.f_servact_translate_uri(uri, ex.sn()), nullptr);
  }
  // The only directive has no "fn" and there is no document-root, so nothing maps "/a".
  ConfigScope no_root{HostConfig{.objset = ObjectSet::with_default_object(
                                     {{Phase::kNameTrans, {{"from", "/x"}, {"dir", "/y"}}}})}};
  EXPECT_EQ(host.f_servact_translate_uri(uri, ex.sn()), nullptr);
}

}  // namespace
}  // namespace nsapi_host
