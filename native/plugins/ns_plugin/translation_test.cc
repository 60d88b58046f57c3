/*
 * Tests how the alias table is built from the host's object set, and tests the translation
 * callbacks against a simulated host. The AliasTable fixture builds the table inside a
 * configuration scope and a request exchange, then compares the table's key/value pairs in order.
 * The TranslationCallbacks fixture configures one pfx2dir mapping, runs planned service steps
 * through a ready adapter, and inspects each step's return code and buffer. The return codes seen
 * are 0 ok, 1 refused, 3 wrong input, 4 too small and -1 not offered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter_test_support.h"
#include "translation_tables.h"

namespace {

using namespace adapter_test;
using nsapi_host::DirectiveDef;
using nsapi_host::ObjectSet;
using nsapi_host::Phase;
using Entries = std::vector<std::pair<std::string, std::string>>;

// A null table yields an empty list, so a missing table and an empty one compare alike.
Entries entries_of(const kel_trans_table *table) {
  Entries out;
  for (int i = 0; table != nullptr && i < table->count; ++i)
    out.emplace_back(table->keys[i], table->values[i]);
  return out;
}

class AliasTable : public ::testing::Test {
 protected:
  // This runs after every test, including those that leave the table pointer null.
  void TearDown() override { ns_adapter::release_trans_table(init_.alias_data.table); }
  // Walks the object set as a request sees it: a real server gives
  // Vstd_os only to requests.
  int build(std::shared_ptr<const ObjectSet> objects) {
    // The scope and the exchange must both be alive during ns_add_alias_data. The exchange stands
    // for a request because the object set is only visible to requests.
    nsapi_host::ConfigScope config({.objset = std::move(objects)});
    nsapi_host::Exchange during_a_request{nsapi_host::RequestFields{}};
    return ns_add_alias_data(&init_);
  }
  kel_init_data init_{};
};

TEST_F(AliasTable, PrefixMappingsAndDocumentRootsInConfigurationOrder) {
  auto objects = std::make_shared<ObjectSet>();
  const int first = objects->add_object({{"name", "default"}});
  const int second = objects->add_object({{"name", "cgi"}});
  // This send-file root becomes a "/" entry. It sits after the same object's name-trans entries
  // because tables are walked in phase order.
  objects->add_directive(first, {Phase::kService, {{"fn", "send-file"}, {"root", "/srv/www"}}});
  objects->add_directive(first, {Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/docs"},
                                                     {"dir", "/srv/docs"}}});
  // This directive has a "from" but no "dir", and it is absent from the expected entries.
  objects->add_directive(first, {Phase::kNameTrans, {{"fn", "x"}, {"from", "/half"}}});
  // The document-root directive contributes a "/" key mapped to its root.
  objects->add_directive(first, {Phase::kNameTrans, {{"fn", "document-root"}, {"root", "/srv/root"}}});
  // An auth-trans pfx2dir still counts, but its extra "root" parameter adds no entry.
  objects->add_directive(second, {Phase::kAuthTrans, {{"fn", "pfx2dir"}, {"from", "/cgi"},
                                                      {"dir", "/srv/cgi"}, {"root", "/ignored"}}});
  objects->add_directive(second, {Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/docs"},
                                                      {"dir", "/srv/docs2"}}});
  // build returns 1 when a table with entries was built.
  EXPECT_EQ(build(objects), 1);
  // Objects in order, each object's tables in phase order, directives in
  // order; repeated prefixes stay.
  EXPECT_EQ(entries_of(init_.alias_data.table), (Entries{{"/docs", "/srv/docs"},
                                                         {"/", "/srv/root"},
                                                         {"/", "/srv/www"},
                                                         {"/cgi", "/srv/cgi"},
                                                         {"/docs", "/srv/docs2"}}));
  // A built table is marked valid, and its reserved field stays 0.
  EXPECT_EQ(init_.alias_data.valid, 1);
  EXPECT_EQ(init_.alias_data.reserved, 0);
}

TEST_F(AliasTable, NoQualifyingDirectiveOrNoObjects) {
  // A service directive without "root" qualifies for nothing, so build returns 0 and leaves the
  // table null and invalid.
  EXPECT_EQ(build(ObjectSet::with_default_object({{Phase::kService, {{"fn", "x"}, {"from", "/a"}}}})),
            0);
  EXPECT_EQ(init_.alias_data.table, nullptr);
  EXPECT_EQ(init_.alias_data.valid, 0);
  // A null object set also yields 0.
  EXPECT_EQ(build(nullptr), 0);
}

class TranslationCallbacks : public ReadyAdapter {
 protected:
  void SetUp() override {
    ReadyAdapter::SetUp();
    // The single mapping sends "/img" to "/data/img", which the alias steps below rely on.
    config_ = std::make_unique<nsapi_host::ConfigScope>(nsapi_host::HostConfig{
        .port = 8080,
        .objset = ObjectSet::with_default_object(
            {{Phase::kNameTrans, {{"fn", "pfx2dir"}, {"from", "/img"}, {"dir", "/data/img"}}}})});
  }
  void TearDown() override {
    config_.reset();
    ReadyAdapter::TearDown();
  }
  // Plans the steps for "/app", sends one GET, requires REQ_PROCEED, and returns one result per
  // step in order.
  std::vector<engine_double::StepResult> run(std::vector<Step> steps, pblock *pb = nullptr) {
    plan({{.uri = "/app", .service = std::move(steps)}});
    auto ex = request("GET /app HTTP/1.0\r\n\r\n");
    EXPECT_EQ(service(*ex, pb), REQ_PROCEED);
    return served().steps;
  }
  static Step alias(const char *uri, unsigned length) {
    return {.call = Call::kAlias, .text = uri, .size = length};
  }
  std::unique_ptr<nsapi_host::ConfigScope> config_;
};

TEST_F(TranslationCallbacks, AliasTranslationThroughTheHost) {
  // "/img/a.png" becomes "/data/img/a.png": 15 characters.
  const auto steps = run({alias("/img/a.png", 15), alias("/img/a.png", 14), alias("/img/a.png", 0),
                          {.call = Call::kAlias, .text = nullptr, .size = 20},
                          {.call = Call::kAlias, .text = "/img/a", .size = 20, .null_buffer = true},
                          {.call = Call::kAlias, .text = "/img/a", .size = 20, .null_stub = true}});
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].rc, 0);
  EXPECT_EQ(steps[0].data, std::string("/data/img/a.png") + '\0');
  // The result 4 is the too-small status.
  EXPECT_EQ(steps[1].rc, 4);
  // The buffer holds length + 1 bytes prefilled with '#'. For length 14 that is 15 '#', unchanged
  // because nothing is copied.
  EXPECT_EQ(steps[1].data, std::string(15, '#'));
  // A zero length, a null URI, a null buffer and a null stub all give 3.
  for (std::size_t i = 2; i < steps.size(); ++i) EXPECT_EQ(steps[i].rc, 3) << i;
  // Only the too-small step logs at Error.
  EXPECT_EQ(log.at(KEL_LOG_ERROR), (std::vector<nstest::LogLine>{
                                       {KEL_LOG_ERROR, "Length error in ns_alias_translation_cb\n"}}));
  EXPECT_TRUE(log.contains("Enterring ns_alias_translation_cb(): lookup [/img/a.png]\n"));
}

TEST_F(TranslationCallbacks, NoTranslationFailsWithoutWritingTheBuffer) {
  nsapi_host::Faults faults;
  // With this fault the host's translate_uri returns null, so the callback refuses (1) and the 41
  // prefilled bytes stay unchanged.
  faults.null_translate_uri();
  const auto steps = run({alias("/img/a.png", 40)});
  EXPECT_EQ(steps.at(0).rc, 1);
  EXPECT_EQ(steps.at(0).data, std::string(41, '#'));
}

TEST_F(TranslationCallbacks, MimeTranslationIsNotOffered) {
  const auto steps = run({{.call = Call::kMime, .text = "a.html", .size = 10},
                          {.call = Call::kMime, .text = nullptr, .size = 10},
                          {.call = Call::kMime, .text = "a.html", .null_stub = true}});
  // The result is -1 even for valid input. A null name or a null stub gives 3 first.
  EXPECT_EQ(steps.at(0).rc, -1);
  EXPECT_EQ(steps.at(1).rc, 3);
  EXPECT_EQ(steps.at(2).rc, 3);
}

TEST_F(TranslationCallbacks, DocumentRootOfTheServiceDirective) {
  const Step root{.call = Call::kDocumentRoot};
  auto with_root = params({{"fn", "service_exit"}, {"root", "/srv/app"}});
  // The root comes from the pblock passed to service, which is the service directive's parameters.
  EXPECT_EQ(run({root}, with_root.get()).at(0).data, "/srv/app");
  auto without_root = params({{"fn", "service_exit"}});
  EXPECT_TRUE(run({root}, without_root.get()).at(0).null_result);
  // A null stub gives null, the same as a missing root.
  EXPECT_TRUE(run({{.call = Call::kDocumentRoot, .null_stub = true}}).at(0).null_result);
}

}  // namespace
