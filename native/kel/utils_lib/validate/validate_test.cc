/*
 * Drives validate_bootstrap end to end over a directory layout and settings from BootstrapSetup,
 * which SetUp makes valid by adding a readable common-services library; each test then breaks one
 * setting or file. A transport double records the admin queue check and lets a test choose the
 * verification result. Captured log lines are compared by level, where 8 is error, 9 is error with
 * trace and 1 is trace, to pin down both which failures are reported and in what order. The table
 * from the last validate() stays in table_ so its stored values can be inspected.
 */
#include "validate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootstrap_setup.h"
#include "capture_logger.h"
#include "doubles.h"
#include "loadlib_internal.h"
#include "property.h"

namespace {

using nstest::CaptureLogger;
using nstest::LogLine;
using Lines = std::vector<LogLine>;

// The last error line of every failed run, logged by validate_bootstrap itself.
const LogLine kFailed{8, "bootstrap properties failed validation test"};

// A valid layout (see bootstrap_setup.h); each test breaks one thing.
class ValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset both here and in TearDown so the cache does not carry over from one test to the next.
    kelu_reset_create_func_cache();
    transport_.reset();
    common_services_ = setup_.dir() / "libs/brmcommon.dll";
    setup_.dir().write("libs/brmcommon.dll", "not really a library");
    setup_.settings()["kel.commonserv.lib"] = "brmcommon.dll";
    // Owner read only; CommonServicesLibraryNeedsTheOwnerReadBit shows that this alone is enough
    // to pass.
    chmod(common_services_.c_str(), 0400);
  }
  void TearDown() override { kelu_reset_create_func_cache(); }

  // Loads the settings and validates them; the table stays for inspection.
  int validate() {
    // A fresh table on each call, so settings changed since SetUp or since a previous call take
    // effect.
    table_ = setup_.load();
    return validate_bootstrap(table_.get(), log_.get());
  }
  std::string stored(const char *key) const {
    const char *value = get_string_property(table_.get(), key, nullptr, nullptr);
    return value != nullptr ? value : "<missing>";
  }
  static LogLine not_a_dir(const std::string &path) {
    return {9, "Error : in validate_dir, " + path + " is not a directory\n"};
  }
  static LogLine dll_unreadable(const std::string &path) {
    return {9, "Error : in validate_conf_prop_values, common services DLL " + path +
                   " is not readable or not a file.\n"};
  }

  doubles::BootstrapSetup setup_;
  doubles::TransportDouble transport_{TRANSPORT_DOUBLE_A_PATH};
  std::string common_services_;
  doubles::Table table_;
  CaptureLogger log_;
};

TEST_F(ValidateTest, ValidTablePassesOnceAndIsThenTrusted) {
  ASSERT_EQ(validate(), 1);
  EXPECT_EQ(table_->validated, 1);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR | KEL_LOG_WARNING), Lines{});
  EXPECT_EQ(log_.lines().front(), (LogLine{1, "Validating bootstrap properties file..."}));
  EXPECT_EQ(log_.lines().back(), (LogLine{1, "bootstrap properties passed validation test"}));
  EXPECT_TRUE(log_.contains("Validating properties for queue named admin..."));
  EXPECT_EQ(transport_.last_queue(), "admin");
  // The queue object created for the check is destroyed again.
  EXPECT_EQ(transport_.destroyed(), 1);

  // Nothing is checked or logged again, even though the admin queue would
  // now be rejected.
  log_.clear();
  // A result that would fail; the unchanged counts prove that the marked table is not checked
  // again.
  transport_.set_verify_result(9);
  EXPECT_EQ(validate_bootstrap(table_.get(), log_.get()), 1);
  EXPECT_EQ(log_.lines(), Lines{});
  EXPECT_EQ(transport_.verified(), 1);
}

TEST_F(ValidateTest, EachRequiredKeyMissingIsReportedAlone) {
  const char *const keys[] = {"server.root",     "kel.library.path", "kel.commonserv.lib",
                              "kel.library.out", "kel.tmp.dir",      "kel.adminqueue"};
  const auto complete = setup_.settings();
  for (size_t i = 0; i < std::size(keys); ++i) {
    // Without key i, and also without every key after it: only key i counts.
    for (const size_t last : {i, std::size(keys) - 1}) {
      setup_.settings() = complete;
      for (size_t j = i; j <= last; ++j) setup_.settings().erase(keys[j]);
      log_.clear();
      EXPECT_EQ(validate(), 0) << keys[i];
      EXPECT_EQ(table_->validated, 0) << keys[i];
      EXPECT_EQ(log_.at(KEL_LOG_ERROR),
                (Lines{{8, std::string("Missing required property [") + keys[i] + "]"}, kFailed}))
          << keys[i] << " up to " << keys[last];
    }
  }
  // The required-key stage fails first, so no queue object is ever created.
  EXPECT_EQ(transport_.created(), 0);
}

// Three bad directories, all reported in stage order: server lib, library path, temp dir; the
// admin queue stage never runs.
TEST_F(ValidateTest, EveryBadDirectoryIsReported) {
  const std::string libs = setup_.dir() / "no_libs";
  const std::string queues = setup_.dir() / "queues.txt";
  setup_.dir().write("queues.txt", "");
  setup_.settings()["kel.library.path"] = libs;
  setup_.settings()["kel.tmp.dir"] = queues;
  // The root stays a directory, so only its lib subdirectory fails.
  std::filesystem::remove(setup_.dir() / "server/lib");
  EXPECT_EQ(validate(), 0);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR), (Lines{not_a_dir(setup_["server.root"] + "/lib"),
                                           not_a_dir(libs), not_a_dir(queues), kFailed}));
  EXPECT_EQ(transport_.created(), 0);
}

// A root that is a file is reported once, and its lib path is never built.
TEST_F(ValidateTest, ServerRootThatIsNoDirectoryIsNotLookedInto) {
  const std::string root = setup_.dir().write("server_file", "");
  setup_.settings()["server.root"] = root;
  EXPECT_EQ(validate(), 0);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR), (Lines{not_a_dir(root), kFailed}));
}

TEST_F(ValidateTest, ServerRootTooLongForItsLibPath) {
  // A root of 1019 characters is a directory, but root + "/lib" needs 1025
  // bytes with the zero and the separator.
  std::string root = setup_.dir().path();
  while (root.size() + 202 < 1019) root += "/" + std::string(200, 'r');
  root += "/" + std::string(1019 - root.size() - 1, 'r');
  ASSERT_EQ(root.size(), 1019u);
  // lib exists, so the failure can only come from building the path.
  std::filesystem::create_directories(root + "/lib");
  setup_.settings()["server.root"] = root;
  EXPECT_EQ(validate(), 0);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR),
            (Lines{{9, "Error : in validate_server_dirs, can not generate directory from " + root +
                           " & lib\n"},
                   kFailed}));
}

TEST_F(ValidateTest, ServerRootIsStoredNormalised) {
  const std::string root = setup_["server.root"];
  std::string backslashed = root + "\\";
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // A trailing slash, backslashes with a trailing one, and the plain root must all end up stored
  // as the plain root.
  for (const std::string &written : {root + "/", backslashed, root}) {
    setup_.settings()["server.root"] = written;
    log_.clear();
    EXPECT_EQ(validate(), 1) << written;
    EXPECT_EQ(stored("server.root"), root) << written;
  }
}

TEST_F(ValidateTest, ServerRootIsNormalisedInPlace) {
  setup_.settings()["server.root"] = setup_["server.root"] + "/";
  table_ = setup_.load();
  const char *raw = get_string_property(table_.get(), "server.root", nullptr, nullptr);
  EXPECT_EQ(validate_bootstrap(table_.get(), log_.get()), 1);
  // The same pointer before and after: the table's own text was rewritten, not replaced.
  EXPECT_EQ(raw, get_string_property(table_.get(), "server.root", nullptr, nullptr));
  EXPECT_STREQ(raw, (setup_.dir() / "server").c_str());
}

TEST_F(ValidateTest, RootFolderBecomesEmptyAndFails) {
  setup_.settings()["server.root"] = "/";
  EXPECT_EQ(validate(), 0);
  // The lone slash is stripped, leaving an empty root that fails the directory check.
  EXPECT_EQ(stored("server.root"), "");
  EXPECT_EQ(log_.at(KEL_LOG_ERROR), (Lines{not_a_dir(""), kFailed}));
}

TEST_F(ValidateTest, NormalisationStaysWhenALaterStageFails) {
  setup_.settings()["server.root"] = setup_["server.root"] + "/";
  setup_.settings()["kel.tmp.dir"] = setup_.dir() / "missing";
  EXPECT_EQ(validate(), 0);
  // The temp dir fails in stage two, yet the stripped root stays in the table.
  EXPECT_EQ(stored("server.root"), setup_.dir() / "server");
}

TEST_F(ValidateTest, RejectedAdminQueueFailsAfterTheObjectIsDestroyed) {
  // A verify result of 6 fails; the object is still destroyed, and two error lines come before
  // kFailed.
  transport_.set_verify_result(6);
  EXPECT_EQ(validate(), 0);
  EXPECT_EQ(transport_.destroyed(), 1);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR),
            (Lines{{9,
                    "Error : in kelu_validate_queue_props_value, "
                    "sei_verify_interface_configuration failed\n"},
                   {9,
                    "Error : in validate_conf_prop_values, can not validate properties for "
                    "the admin queue.\n"},
                   kFailed}));
}

TEST_F(ValidateTest, AdminQueueWithoutTypeFails) {
  // Without the admin queue's type, the queue check fails in stage three.
  setup_.settings().erase("kel.srvgrp.admin.type");
  EXPECT_EQ(validate(), 0);
  EXPECT_TRUE(
      log_.contains("Error : in validate_conf_prop_values, can not validate properties "
                    "for the admin queue.\n"));
}

TEST_F(ValidateTest, CommonServicesLibraryNeedsTheOwnerReadBit) {
  const struct {
    mode_t mode;
    int valid;
  } cases[] = {{0200, 0}, {0000, 0}, {0400, 1}, {0644, 1}};
  for (const auto &c : cases) {
    ASSERT_EQ(chmod(common_services_.c_str(), c.mode), 0);
    log_.clear();
    EXPECT_EQ(validate(), c.valid) << std::oct << c.mode;
    if (c.valid == 0) {
      EXPECT_EQ(log_.at(KEL_LOG_ERROR), (Lines{dll_unreadable(common_services_), kFailed}))
          << std::oct << c.mode;
    }
  }
}

TEST_F(ValidateTest, CommonServicesLibraryMustBeAFile) {
  // A directory at the library path fails, and so does no entry at all, both with the same
  // message.
  std::filesystem::remove(common_services_);
  setup_.dir().mkdir("libs/brmcommon.dll");
  EXPECT_EQ(validate(), 0);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR), (Lines{dll_unreadable(common_services_), kFailed}));

  std::filesystem::remove(common_services_);
  log_.clear();
  EXPECT_EQ(validate(), 0);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR), (Lines{dll_unreadable(common_services_), kFailed}));
}

TEST_F(ValidateTest, FailedTableIsValidatedAgain) {
  // Failure leaves validated at 0, so the second call runs every stage again and the queue is
  // verified twice.
  transport_.set_verify_result(3);
  table_ = setup_.load();
  EXPECT_EQ(validate_bootstrap(table_.get(), log_.get()), 0);
  transport_.set_verify_result(0);
  log_.clear();
  EXPECT_EQ(validate_bootstrap(table_.get(), log_.get()), 1);
  EXPECT_EQ(log_.lines().back(), (LogLine{1, "bootstrap properties passed validation test"}));
  EXPECT_EQ(transport_.verified(), 2);
}

TEST(ValidateOther, NullTableIsInvalid) {
  CaptureLogger log;
  EXPECT_EQ(validate_bootstrap(nullptr, log.get()), 0);
  // Only the wrong-input line is logged; no tracing starts for a null table.
  EXPECT_EQ(log.lines(), (Lines{{9, "Error : wrong input to validate_bootstrap\n"}}));
}

TEST(ValidateOther, QueueConfigAlwaysPasses) {
  CaptureLogger log;
  // The arguments are ignored, so even a null table passes, silently.
  EXPECT_EQ(validate_queue_config(nullptr, log.get()), 1);
  EXPECT_EQ(log.lines(), Lines{});
}

}  // namespace
