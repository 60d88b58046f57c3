/*
 * Tests the library loader against doubles kept in a test folder. The fixture names that folder as
 * the library path, and each test adds keys for the libraries it wants and loads them into a
 * property table. A capturing logger records every line, so tests compare exact codes, levels and
 * texts. The create function cache is emptied before and after each test, because it outlives any
 * one test and would otherwise hand a function found earlier to a later test. Transport and engine
 * doubles count their calls, so tests can tell which library did the work.
 */
#include "loadlib.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bootstrap_setup.h"
#include "capture_logger.h"
#include "config.h"
#include "doubles.h"
#include "loadlib_internal.h"
#include "property.h"

namespace {

using nstest::CaptureLogger;
using nstest::LogLine;
using Lines = std::vector<LogLine>;

const std::string kDir = TEST_DOUBLES_DIR;
// The loader's text for a missing file, which follows the path in each expected load error.
const std::string kNoSuchFile = ": cannot open shared object file: No such file or directory";

// The test doubles' folder as "kel.library.path"; each test names libraries.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is process-wide, so without this a slot filled by an earlier test would skip the
    // loading this test checks.
    kelu_reset_create_func_cache();
    transport_a_.reset();
    transport_b_.reset();
    engine_.reset();
    // Replaces all settings, dropping keys a previous test set; tests add theirs with set before
    // calling table.
    setup_.settings() = {{"kel.library.path", kDir}};
  }
  void TearDown() override { kelu_reset_create_func_cache(); }

  void set(const std::string &key, const std::string &value) { setup_.settings()[key] = value; }
  // Builds the property table from the current settings, and table_ keeps it alive while the test
  // uses the raw pointer. A later call replaces it, so settings changed after a call need another
  // call.
  props_t *table() {
    table_ = setup_.load();
    return table_.get();
  }

  doubles::BootstrapSetup setup_;
  doubles::Table table_;
  doubles::TransportDouble transport_a_{TRANSPORT_DOUBLE_A_PATH};
  doubles::TransportDouble transport_b_{TRANSPORT_DOUBLE_B_PATH};
  doubles::EngineDouble engine_;
  CaptureLogger log_;
};

// Looks the create function up in a double directly, giving the address the loader is expected to
// hand back for that library.
sei_create_se_interface_fn create_func_of(const char *path) {
  return doubles::lookup<sei_create_se_interface_fn>(path, "sei_create_se_interface");
}

// kelu_get_create_func_by_type

TEST_F(LoaderTest, CreateFuncRefusesWrongInput) {
  props_t *properties = table();
  sei_create_se_interface_fn create = nullptr;
  // Types run from 0 to 3, one per transport library, so -1 and 4 fall outside. Each refusal
  // returns 3 and logs one line with error and trace together, seen here as level 9.
  EXPECT_EQ(kelu_get_create_func_by_type(properties, -1, &create, log_.get()), 3);
  EXPECT_EQ(kelu_get_create_func_by_type(properties, 4, &create, log_.get()), 3);
  EXPECT_EQ(kelu_get_create_func_by_type(nullptr, 1, &create, log_.get()), 3);
  EXPECT_EQ(kelu_get_create_func_by_type(properties, 1, nullptr, log_.get()), 3);
  const LogLine wrong{9, "Error : wrong input to cfg_get_interface_type_by_name\n"};
  EXPECT_EQ(log_.lines(), (Lines{wrong, wrong, wrong, wrong}));
}

TEST_F(LoaderTest, CreateFuncLoadsEachTypesLibraryOnceAndCaches) {
  set("kel.library.out", TRANSPORT_DOUBLE_A_FILE);
  set("kel.library.iiop", TRANSPORT_DOUBLE_B_FILE);
  props_t *properties = table();

  sei_create_se_interface_fn create = nullptr;
  // The first call for a type reads its key, logs the resulting path at trace and loads the
  // library; nothing may appear at error, inform or warning.
  ASSERT_EQ(kelu_get_create_func_by_type(properties, KEL_IF_FASTLINK, &create, log_.get()), 0);
  EXPECT_EQ(create, create_func_of(TRANSPORT_DOUBLE_A_PATH));
  EXPECT_EQ(log_.at(KEL_LOG_ERROR | KEL_LOG_INFORM | KEL_LOG_WARNING), Lines{});
  EXPECT_TRUE(log_.contains("in cfg_get_interface_type_by_name name of kel lib is [" + kDir +
                            "/" TRANSPORT_DOUBLE_A_FILE "]\n"));

  ASSERT_EQ(kelu_get_create_func_by_type(properties, KEL_IF_IIOP, &create, log_.get()), 0);
  EXPECT_EQ(create, create_func_of(TRANSPORT_DOUBLE_B_PATH));

  // Cached: nothing is read or loaded again, so nothing is logged.
  log_.clear();
  // Cleared so the test sees the cached function written again rather than a leftover value.
  create = nullptr;
  ASSERT_EQ(kelu_get_create_func_by_type(properties, KEL_IF_FASTLINK, &create, log_.get()), 0);
  EXPECT_EQ(create, create_func_of(TRANSPORT_DOUBLE_A_PATH));
  EXPECT_EQ(log_.lines(), Lines{});
}

TEST_F(LoaderTest, CreateFuncUsesTheDefaultFileOfEachType) {
  props_t *properties = table();
  const struct {
    int type;
    const char *file;
  } cases[] = {{KEL_IF_JNI, "brminj.dll"},
               {KEL_IF_FASTLINK, "brmoutc.dll"},
               {KEL_IF_MSJVM, "brminm.dll"},
               {KEL_IF_IIOP, "brmiiop.dll"}};
  for (const auto &c : cases) {
    log_.clear();
    // Preset to a real function to show that a failed load writes null into the output.
    sei_create_se_interface_fn create = create_func_of(TRANSPORT_DOUBLE_A_PATH);
    EXPECT_EQ(kelu_get_create_func_by_type(properties, c.type, &create, log_.get()), 1) << c.file;
    EXPECT_EQ(create, nullptr) << c.file;
    // With no key set, each type falls back to its own default file in the library folder, which
    // the doubles folder lacks, so the loader fails with its missing-file text.
    const std::string path = kDir + "/" + c.file;
    EXPECT_EQ(log_.at(KEL_LOG_ERROR), (Lines{{8, "Error 2 loading transport layer library [" +
                                                     path + "]: " + path + kNoSuchFile + "\n"}}))
        << c.file;
  }
}

TEST_F(LoaderTest, CreateFuncMissingSymbolLeavesTheSlotEmpty) {
  set("kel.library.out", NO_SYMBOL_DOUBLE_FILE);
  props_t *properties = table();
  sei_create_se_interface_fn create = create_func_of(TRANSPORT_DOUBLE_A_PATH);
  // The library loads but lacks sei_create_se_interface, so the call fails with 1 and the failure
  // is not cached.
  EXPECT_EQ(kelu_get_create_func_by_type(properties, KEL_IF_FASTLINK, &create, log_.get()), 1);
  EXPECT_EQ(create, nullptr);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR),
            (Lines{{8, "Error loading function pointer for [sei_create_se_interface] from [" +
                           kDir + "/" NO_SYMBOL_DOUBLE_FILE "]: Error 123\n"}}));

  // The slot stayed empty: the next call reads the configuration again.
  char *old = set_property(properties, "kel.library.out", TRANSPORT_DOUBLE_A_FILE, nullptr);
  free(old);
  log_.clear();
  // Because the slot stayed empty, this call reads the changed key and loads the other library.
  EXPECT_EQ(kelu_get_create_func_by_type(properties, KEL_IF_FASTLINK, &create, log_.get()), 0);
  EXPECT_EQ(create, create_func_of(TRANSPORT_DOUBLE_A_PATH));
  EXPECT_TRUE(log_.contains("in cfg_get_interface_type_by_name name of kel lib is [" + kDir +
                            "/" TRANSPORT_DOUBLE_A_FILE "]\n"));
}

TEST_F(LoaderTest, CreateFuncWithoutLibraryFolder) {
  setup_.settings().clear();
  props_t *properties = table();
  sei_create_se_interface_fn create = nullptr;
  // Without kel.library.path no library name can be built, so nothing is loaded and two error
  // lines appear: one from the configuration lookup, one naming the key.
  EXPECT_EQ(kelu_get_create_func_by_type(properties, KEL_IF_FASTLINK, &create, log_.get()), 1);
  EXPECT_EQ(create, nullptr);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR),
            (Lines{{9, "Error : in function cfg_get_kel_lib, can not locate [kel.library.path]\n"},
                   {9,
                    "Error : in cfg_get_interface_type_by_name can not get the kel lib "
                    "[kel.library.out]\n"}}));
}

TEST_F(LoaderTest, CreateFuncFromManyThreadsAgrees) {
  set("kel.library.out", TRANSPORT_DOUBLE_A_FILE);
  props_t *properties = table();
  const auto expected = create_func_of(TRANSPORT_DOUBLE_A_PATH);
  constexpr int kThreads = 8;
  std::vector<sei_create_se_interface_fn> found(kThreads);
  std::vector<int> codes(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Eight threads each make fifty calls with no logger. Threads that find the slot empty may
    // each load the library, and the test checks that every one still gets the same function and
    // code 0.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round)
        codes[i] = kelu_get_create_func_by_type(properties, KEL_IF_FASTLINK, &found[i], nullptr);
    });
  }
  for (auto &thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(codes[i], 0) << i;
    EXPECT_EQ(found[i], expected) << i;
  }
}

// kelu_get_kel_init_func and kelu_create_kel_obj

TEST_F(LoaderTest, CreatesTheEngineThroughKelInit) {
  set("kel.commonserv.lib", ENGINE_DOUBLE_FILE);
  props_t *properties = table();
  kel_init_data init{};
  kel_conn_data *engine = nullptr;
  // The init function is looked up and called with the engine slot, the init record and the kind,
  // and its result is returned.
  EXPECT_EQ(kelu_create_kel_obj(properties, &engine, &init, KEL_NSAPI_KIND, log_.get()), 0);
  EXPECT_EQ(engine, engine_.object());
  EXPECT_EQ(engine_.init_calls(), 1);
  EXPECT_EQ(engine_.last_init(), &init);
  // The kind reaches kel_init unchanged.
  EXPECT_EQ(engine_.last_kind(), 8);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR | KEL_LOG_INFORM | KEL_LOG_WARNING), Lines{});
  EXPECT_TRUE(log_.contains("in kelu_get_kel_init_func name of the kel common lib is [" + kDir +
                            "/" ENGINE_DOUBLE_FILE "]\n"));
}

TEST_F(LoaderTest, CreateReturnsTheEnginesOwnResult) {
  set("kel.commonserv.lib", ENGINE_DOUBLE_FILE);
  props_t *properties = table();
  // The double's kel_init returns 17, which the loader passes back untouched instead of mapping to
  // its own codes; the engine slot stays null.
  engine_.set_init_result(17);
  kel_init_data init{};
  kel_conn_data *engine = nullptr;
  EXPECT_EQ(kelu_create_kel_obj(properties, &engine, &init, 5, log_.get()), 17);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(engine_.last_kind(), 5);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR), Lines{});
}

TEST_F(LoaderTest, KelInitFuncIsLookedUpEveryTime) {
  set("kel.commonserv.lib", ENGINE_DOUBLE_FILE);
  props_t *properties = table();
  // No cache here: each call reads the configuration and logs the path again.
  for (int round = 0; round < 2; ++round) {
    log_.clear();
    kel_init_fn init_fn = nullptr;
    EXPECT_EQ(kelu_get_kel_init_func(properties, &init_fn, log_.get()), 0);
    EXPECT_EQ(init_fn, engine_.kel_init());
    EXPECT_TRUE(log_.contains("in kelu_get_kel_init_func name of the kel common lib is [" + kDir +
                              "/" ENGINE_DOUBLE_FILE "]\n"));
  }
}

// Each case fails at a different step of finding kel_init. Creating the engine then fails with 1
// and appends its own line after the same errors.
TEST_F(LoaderTest, EngineFailures) {
  // The default common library file the test expects when kel.commonserv.lib is unset.
  const std::string missing = kDir + "/brmcommon.dll";
  const struct {
    const char *name;
    std::map<std::string, std::string> settings;
    Lines errors;
  } cases[] = {
      {"default library missing",
       {{"kel.library.path", kDir}},
       {{8,
         "Error 2 loading kel router library [" + missing + "]: " + missing + kNoSuchFile + "\n"}}},
      {"no kel_init",
       {{"kel.library.path", kDir}, {"kel.commonserv.lib", NO_SYMBOL_DOUBLE_FILE}},
       {{8, "Error loading function pointer for [kel_init] from [" + kDir +
                "/" NO_SYMBOL_DOUBLE_FILE "]: Error 123\n"}}},
      {"no library folder",
       {},
       {{9, "Error : in function cfg_get_kel_lib, can not locate [kel.library.path]\n"},
        {9, "Error : in kelu_get_kel_init_func can not get the kel router lib\n"}}},
  };
  for (const auto &c : cases) {
    setup_.settings() = c.settings;
    props_t *properties = table();
    log_.clear();
    // Preset to a real function to show that failure resets the output to null.
    kel_init_fn init_fn = engine_.kel_init();
    EXPECT_EQ(kelu_get_kel_init_func(properties, &init_fn, log_.get()), 1) << c.name;
    EXPECT_EQ(init_fn, nullptr) << c.name;
    EXPECT_EQ(log_.at(KEL_LOG_ERROR), c.errors) << c.name;

    log_.clear();
    kel_init_data init{};
    kel_conn_data *engine = nullptr;
    EXPECT_EQ(kelu_create_kel_obj(properties, &engine, &init, 8, log_.get()), 1) << c.name;
    Lines errors = c.errors;
    errors.push_back({9, "Error : in kelu_create_kel_obj can not locate kel init method\n"});
    EXPECT_EQ(log_.at(KEL_LOG_ERROR), errors) << c.name;
  }
  // No failing case may reach the engine's kel_init.
  EXPECT_EQ(engine_.init_calls(), 0);
}

TEST_F(LoaderTest, EngineWrongInput) {
  props_t *properties = table();
  kel_init_data init{};
  kel_conn_data *engine = nullptr;
  kel_init_fn init_fn = nullptr;
  // Each null argument is refused with 3 and one error line, before any configuration is read.
  EXPECT_EQ(kelu_get_kel_init_func(nullptr, &init_fn, log_.get()), 3);
  EXPECT_EQ(kelu_get_kel_init_func(properties, nullptr, log_.get()), 3);
  EXPECT_EQ(kelu_create_kel_obj(nullptr, &engine, &init, 8, log_.get()), 3);
  EXPECT_EQ(kelu_create_kel_obj(properties, nullptr, &init, 8, log_.get()), 3);
  EXPECT_EQ(kelu_create_kel_obj(properties, &engine, nullptr, 8, log_.get()), 3);
  const LogLine init_func{9, "Error : wrong input to kelu_get_kel_init_func\n"};
  const LogLine create{9, "Error : wrong input to kelu_create_kel_obj\n"};
  EXPECT_EQ(log_.lines(), (Lines{init_func, init_func, create, create, create}));
}

// kelu_validate_queue_props_value

class QueueValidationTest : public LoaderTest {
 protected:
  // Both transport libraries point at the doubles: Q1 maps to the fastlink type and so to double
  // A, and Q2 maps to IIOP and double B.
  void SetUp() override {
    LoaderTest::SetUp();
    set("kel.library.out", TRANSPORT_DOUBLE_A_FILE);
    set("kel.library.iiop", TRANSPORT_DOUBLE_B_FILE);
    set("kel.srvgrp.Q1.type", "fastlink");
    set("kel.srvgrp.Q2.type", "IIOP");
  }
  // Builds the error line logged when a named step of the validation fails.
  static LogLine failed(const char *step) {
    return {9, std::string("Error : in kelu_validate_queue_props_value, ") + step + " failed\n"};
  }
};

TEST_F(QueueValidationTest, AcceptedQueueUsesItsTypesTransport) {
  props_t *properties = table();
  EXPECT_EQ(kelu_validate_queue_props_value(properties, "Q2", log_.get()), 0);
  // The first line is the trace note naming the queue, logged without a newline.
  EXPECT_EQ(log_.lines().front(), (LogLine{1, "Validating properties for queue named Q2..."}));
  EXPECT_EQ(log_.at(KEL_LOG_ERROR), Lines{});
  // The queue's type picks the transport: B is created, verifies Q2 once and is destroyed, and A
  // is never created.
  EXPECT_EQ(transport_b_.verified(), 1);
  EXPECT_EQ(transport_b_.last_queue(), "Q2");
  EXPECT_EQ(transport_b_.destroyed(), 1);
  EXPECT_EQ(transport_a_.created(), 0);
}

TEST_F(QueueValidationTest, RejectedQueueGivesTheTransportsCodeAfterDestroying) {
  props_t *properties = table();
  transport_a_.set_verify_result(7);
  // The verify result 7 is returned as is, but only after the object is destroyed.
  EXPECT_EQ(kelu_validate_queue_props_value(properties, "Q1", log_.get()), 7);
  EXPECT_EQ(transport_a_.created(), 1);
  EXPECT_EQ(transport_a_.verified(), 1);
  EXPECT_EQ(transport_a_.destroyed(), 1);
  EXPECT_EQ(log_.at(KEL_LOG_ERROR), (Lines{failed("sei_verify_interface_configuration")}));
}

TEST_F(QueueValidationTest, FailingStepsAreNamed) {
  set("kel.srvgrp.Q3.type", "Fastlink2");
  set("kel.srvgrp.Q4.type", "JNI");  // "kel.library.in.jni" unset: brminj.dll is missing
  props_t *properties = table();
  const struct {
    const char *queue;
    int create_result;
    LogLine error;
  } cases[] = {
      {"Q0", 0, failed("cfg_get_interface_type_by_name")},  // no ".type"
      {"Q3", 0, failed("cfg_get_interface_type_by_name")},  // not a type word
      {"Q4", 0, failed("kelu_get_create_func_by_type")},
      {"Q1", 5, failed("creat_func")},
  };
  // Q0 has no type key, Q3's value is no type word, Q4's JNI library falls back to a missing
  // default file, and Q1's create function fails with 5. Each returns 1, not the step's own code,
  // and its last error line names the failing step.
  for (const auto &c : cases) {
    log_.clear();
    transport_a_.set_create_result(c.create_result);
    EXPECT_EQ(kelu_validate_queue_props_value(properties, c.queue, log_.get()), 1) << c.queue;
    EXPECT_EQ(log_.at(KEL_LOG_ERROR).back(), c.error) << c.queue;
  }
  // No case got as far as verification.
  EXPECT_EQ(transport_a_.verified(), 0);
}

TEST_F(QueueValidationTest, WrongInput) {
  props_t *properties = table();
  // A null queue or a null table is refused with 3 and one line each.
  EXPECT_EQ(kelu_validate_queue_props_value(properties, nullptr, log_.get()), 3);
  EXPECT_EQ(kelu_validate_queue_props_value(nullptr, "Q1", log_.get()), 3);
  const LogLine wrong{9, "Error : wrong input to kelu_validate_queue_props_value\n"};
  EXPECT_EQ(log_.lines(), (Lines{wrong, wrong}));
}

}  // namespace
