/*
 * Checks every row of kSettings: unique scope and key, a meaning, booleans defaulting to 0 or 1,
 * words only on word rows, text defaults only on text or level rows, and real defaults within
 * their bounds.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "config_table.h"

namespace {

using kel::config::Kind;
using kel::config::kSettings;
using kel::config::Scope;

TEST(SettingsTable, EveryKeyOnceAndEveryRowUsable) {
  std::set<std::pair<Scope, std::string>> seen;
  for (const auto &row : kSettings) {
    const std::string key(row.key);
    EXPECT_TRUE(seen.emplace(row.scope, key).second) << key << " appears twice";
    EXPECT_FALSE(row.meaning.empty()) << key;
    // Queue and clone keys are appended after the queue part, so they must begin with '.'.
    EXPECT_TRUE(row.scope == Scope::kGlobal || key.front() == '.') << key;
    EXPECT_TRUE(row.kind != Kind::kBoolean || row.integer == 0 || row.integer == 1) << key;
    EXPECT_EQ(row.kind == Kind::kWord, !row.words.empty()) << key;
    EXPECT_TRUE(row.text == nullptr || row.kind == Kind::kText || row.kind == Kind::kLevels)
        << key;
    EXPECT_TRUE(row.kind != Kind::kReal || (row.real >= row.min && row.real <= row.max)) << key;
  }
}

}  // namespace
