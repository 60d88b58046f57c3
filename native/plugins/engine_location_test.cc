/*
 * Tests where the bootstrap file and the engine's entry point are found. BootstrapLocation gives
 * each test a fresh pool and writes its registry into a temporary directory, so PLX_HOME, the
 * registry and the default directory can each be made to decide the result. RegistryLine tests the
 * line parser by itself. FindKelInit loads test libraries directly. GetKelInit writes a whole
 * bootstrap layout and follows get_kel_init from loading the table to resolving kel_init, checking
 * what reaches the capture logger.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bootstrap_setup.h"
#include "capture_logger.h"
#include "doubles.h"
#include "engine_location_internal.h"
#include "loadlib_internal.h"
#include "plugins_util.h"
#include "pool.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

using nstest::CaptureLogger;
using nstest::LogLine;
using Lines = std::vector<LogLine>;

// These repeat kBootstrapSuffix and kDefaultProductDir from engine_location.cc; a change there
// must be made here too, or every expectation built from them fails.
const std::string kSuffix = "/properties/bootstrap.properties";
const std::string kDefault = "/opt/Quillon/RovEvoder" + kSuffix;

// "PLX_HOME" set (or unset, for null) for the scope.
struct PlxHome : nstest::ScopedEnv {
  explicit PlxHome(const char *value) : ScopedEnv("PLX_HOME", value) {}
};

class BootstrapLocation : public ::testing::Test {
 protected:
  // The buffer is 512 bytes, but it does not bound a result: LongDirectoryOverflowsThePoolWhole
  // gets a 1534-byte location out of a 64-byte pool.
  void SetUp() override { qz_open_pool(&pool_, buffer_, sizeof buffer_); }
  void TearDown() override { qz_close_pool(&pool_); }

  // The location with the registry read from a file of the test's own.
  std::string location(const std::optional<std::string> &registry) {
    // Without a registry the path names a file that is never written, so fopen fails in
    // registry_dir and the lookup falls through to the default.
    const std::string path = registry ? dir_.write("instreg.db", *registry) : dir_ / "none.db";
    const char *result = get_bootstrap_location_from(&pool_, path.c_str());
    // Building a std::string from a null pointer is undefined, so a null result becomes "<null>"
    // and compares as text.
    return result != nullptr ? result : "<null>";
  }

  nstest::TempDir dir_;
  char buffer_[512];
  qz_pool pool_{};
};

TEST_F(BootstrapLocation, PlxHomeComesFirst) {
  PlxHome home("/srv/plx");
  // The registry line matches, yet PLX_HOME wins. The second check goes through the exported entry
  // with the fixed registry path, and the variable makes that file's contents irrelevant.
  EXPECT_EQ(location("LogDir Corvanet.base=/other/dir/logs/ab\n"), "/srv/plx" + kSuffix);
  EXPECT_STREQ(get_bootstrap_location(&pool_), ("/srv/plx" + kSuffix).c_str());
}

TEST_F(BootstrapLocation, EmptyPlxHomeWithoutRegistryGivesTheDefault) {
  PlxHome home("");
  // product_dir treats an empty PLX_HOME as unset, and the absent registry then leaves only the
  // default.
  EXPECT_EQ(location(std::nullopt), kDefault);
}

TEST_F(BootstrapLocation, RegistryNamesTheProductDirectory) {
  // Unsetting PLX_HOME lets the registry decide every case below.
  PlxHome home(nullptr);
  const struct {
    const char *name;
    std::string registry;
    std::string expected;
  } cases[] = {
      {"first matching line",
       "a=b\nCorvanet.base.LogDir=/srv/app/logs/ab\n"
       "Corvanet.base.LogDir=/second/logs/ab\n",
       "/srv/app" + kSuffix},
      {"LogDir alone is skipped", "LogDir=/one/logs/ab\nCorvanet.base LogDir=/two/logs/ab\n",
       "/two" + kSuffix},
      {"Corvanet.base alone is skipped", "Corvanet.base=/one/logs/ab\n", kDefault},
      {"matching line without =", "LogDir Corvanet.base\nLogDir Corvanet.base=/x/logs/ab\n",
       "/x" + kSuffix},
      {"empty value", "LogDir Corvanet.base=\n", kDefault},
      {"no matching line", "LogDir=/a\nnothing\n", kDefault},
      {"empty registry", "", kDefault},
      // Lines are read 511 characters at a time: the rest of a long line is
      // read as a line of its own.
      {"continuation of a long line",
       std::string(511, 'x') + "LogDir Corvanet.base=/long/logs/ab\n", "/long" + kSuffix},
  };
  // Each matching value ends in "/logs/ab\n", exactly the 9 characters that are dropped:
  // "/srv/app/logs/ab\n" has 17 and leaves "/srv/app". An empty value yields an empty string,
  // which product_dir passes over for the default. In the long-line case, the first fgets returns
  // 511 'x's, which match nothing.
  for (const auto &c : cases) EXPECT_EQ(location(c.registry), c.expected) << c.name;
}

TEST(RegistryLine, ValueLosesItsNineLastCharacters) {
  const struct {
    const char *line;
    std::optional<std::string> value;
  } cases[] = {
      {"LogDir Corvanet.base=/srv/app/logs/ab\n", "/srv/app"},
      {"Corvanet.base.LogDir=a=b/logs/ab\n", "a=b"},           // after the first "="
      {"Corvanet.base.LogDir=12345678\n", "12345678"},         // 9 characters: taken whole
      {"Corvanet.base.LogDir=1234567890\n", "12"},             // 11 characters
      {"Corvanet.base.LogDir=/srv/app/logs/plx", "/srv/app"},  // last line, no newline
      {"Corvanet.base.LogDir=short", "short"},
      {"Corvanet.base.LogDir=\n", ""},
      {"Corvanet.base.LogDir /srv/app\n", std::nullopt},
      {"LogDir=/srv/app/logs/ab\n", std::nullopt},
      {"corvanet.base LogDir=/srv/app/logs/ab\n", std::nullopt},  // case counts
  };
  // Traced: "1234567890\n" has 11 characters and keeps 2. "12345678\n" has 9 and is not cut, so
  // only its newline goes. "/srv/app/logs/plx" has no newline, but "/logs/plx" is 9 characters, so
  // it still ends at "/srv/app". "short" is under 9 and stays whole.
  for (const auto &c : cases) EXPECT_EQ(registry_line_value(c.line), c.value) << c.line;
}

TEST_F(BootstrapLocation, NoPoolNoLocation) {
  PlxHome home("/srv/plx");
  // The pool is checked before the environment or the registry is read.
  EXPECT_EQ(get_bootstrap_location(nullptr), nullptr);
}

// 1501 directory characters, the 32-character suffix and the terminator make 1534 bytes. That is
// far beyond the 64-byte pool, yet the string arrives whole rather than as null or cut short.
TEST_F(BootstrapLocation, LongDirectoryOverflowsThePoolWhole) {
  const std::string dir = "/" + std::string(1500, 'd');
  PlxHome home(dir.c_str());
  char small[64];
  qz_pool pool{};
  qz_open_pool(&pool, small, sizeof small);
  const char *result = get_bootstrap_location(&pool);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::string(result), dir + kSuffix);
  qz_close_pool(&pool);
}

// find_kel_init and get_kel_init

TEST(FindKelInit, FindsTheEnginesEntryPoint) {
  CaptureLogger log;
  doubles::EngineDouble engine;
  EXPECT_EQ(find_kel_init(log.get(), ENGINE_DOUBLE_PATH), engine.kel_init());
  EXPECT_EQ(log.lines(),
            (Lines{{1, "Loaded " ENGINE_DOUBLE_PATH " and KEL Init Function successfully.\n"}}));
}

// A library that fails to load logs the loader's own text after the code. A library that loads but
// lacks the symbol logs only the code. Each case gets a fresh logger, so the lines do not pile up.
TEST(FindKelInit, ReportsLoaderAndSymbolFailures) {
  const std::string missing = std::string(TEST_DOUBLES_DIR) + "/missing.so";
  const struct {
    std::string library;
    LogLine error;
  } cases[] = {
      {missing,
       {8, "Error 2 loading kel library: " + missing +
               ": cannot open shared object file: No such file or directory\n"}},
      {NO_SYMBOL_DOUBLE_PATH, {8, "Error loading function pointer for kel_init: Error 123\n"}},
  };
  for (const auto &c : cases) {
    CaptureLogger log;
    EXPECT_EQ(find_kel_init(log.get(), c.library.c_str()), nullptr) << c.library;
    EXPECT_EQ(log.lines(), Lines{c.error}) << c.library;
  }
}

class GetKelInit : public ::testing::Test {
 protected:
  void SetUp() override {
    kelu_reset_create_func_cache();
    doubles::TransportDouble(TRANSPORT_DOUBLE_A_PATH).reset();
  }
  void TearDown() override { kelu_reset_create_func_cache(); }
  doubles::BootstrapSetup setup_;
  CaptureLogger log_;
};

TEST_F(GetKelInit, ValidBootstrapGivesTheEnginesEntryPoint) {
  const std::string path = setup_.write();
  EXPECT_EQ(get_kel_init(log_.get(), path.c_str()), doubles::EngineDouble().kel_init());
  EXPECT_EQ(log_.at(KEL_LOG_ERROR | KEL_LOG_WARNING), Lines{});
  // The library named by kel.commonserv.lib is resolved under kel.library.path, as the logged path
  // shows.
  EXPECT_TRUE(log_.contains("Loaded " + setup_["kel.library.path"] +
                            "/common.so and KEL Init Function successfully.\n"));
}

// The rows run in order. The invalid row loses kel.tmp.dir and fails validation, but keep_table
// runs before validate_bootstrap, so even a rejected table is the newest one kept.
TEST_F(GetKelInit, KeepsTheTableItLoaded) {
  const struct {
    const char *name;
    bool valid;
  } rows[] = {{"valid", true}, {"invalid", false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    setup_.settings()["kel.commonserv.lib"] = std::string("common-") + row.name + ".so";
    if (!row.valid) setup_.settings().erase("kel.tmp.dir");
    const std::string path = setup_.write();
    get_kel_init(log_.get(), path.c_str());
    const props_t *kept = newest_kept_bootstrap_table();
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(get_string_property(kept, "kel.commonserv.lib", nullptr, nullptr),
                 (std::string("common-") + row.name + ".so").c_str());
  }
}

TEST_F(GetKelInit, MissingFileGivesNull) {
  const std::string path = setup_.dir() / "missing.properties";
  EXPECT_EQ(get_kel_init(log_.get(), path.c_str()), nullptr);
  // When load_properties gives no table, the path appears in the one error line and nothing is
  // kept.
  EXPECT_EQ(log_.at(KEL_LOG_ERROR),
            (Lines{{8, "Failed to load bootstrap properties file: " + path + "\n"}}));
}

TEST_F(GetKelInit, InvalidBootstrapGivesNull) {
  setup_.settings().erase("kel.tmp.dir");
  const std::string path = setup_.write();
  EXPECT_EQ(get_kel_init(log_.get(), path.c_str()), nullptr);
  // Both lines come from validate_bootstrap; get_kel_init adds none of its own and never tries the
  // library.
  EXPECT_EQ(log_.at(KEL_LOG_ERROR), (Lines{{8, "Missing required property [kel.tmp.dir]"},
                                           {8, "bootstrap properties failed validation test"}}));
}

TEST_F(GetKelInit, LibraryWithoutEntryPointGivesNull) {
  // The symlink loads as empty.so, so loading succeeds and only the symbol lookup fails. That is
  // why the loader error is absent.
  std::filesystem::create_symlink(NO_SYMBOL_DOUBLE_PATH, setup_.dir() / "libs/empty.so");
  setup_.settings()["kel.commonserv.lib"] = "empty.so";
  const std::string path = setup_.write();
  EXPECT_EQ(get_kel_init(log_.get(), path.c_str()), nullptr);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR),
            (Lines{{8, "Error loading function pointer for kel_init: Error 123\n"}}));
}

}  // namespace
