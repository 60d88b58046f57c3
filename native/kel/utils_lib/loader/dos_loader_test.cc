/*
 * Tests of DosLoadModule and DosQueryProcAddr against test-double libraries whose paths come from
 * doubles.h. They check the result codes 0, 2, 3 and 123, how errtext is written and cut, and that
 * libraries load with RTLD_GLOBAL.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doubles.h"
#include "loadlib.h"

namespace {

const std::string kMissing = std::string(TEST_DOUBLES_DIR) + "/no_such_library.so";

TEST(DosLoadModule, LoadsWithAnEmptyErrorText) {
  char errtext[256];
  // Filled with 'x' so the empty text on success proves a terminator was written.
  std::memset(errtext, 'x', sizeof errtext);
  void *handle = nullptr;
  EXPECT_EQ(DosLoadModule(errtext, 255, TRANSPORT_DOUBLE_A_PATH, &handle), 0);
  EXPECT_NE(handle, nullptr);
  EXPECT_STREQ(errtext, "");
}

TEST(DosLoadModule, LoadsGlobally) {
  char errtext[256];
  void *handle = nullptr;
  ASSERT_EQ(DosLoadModule(errtext, 255, ENGINE_DOUBLE_PATH, &handle), 0);
  // RTLD_GLOBAL: the library's symbols are visible to the whole process.
  EXPECT_NE(dlsym(RTLD_DEFAULT, "engine_double_init_calls"), nullptr);
}

TEST(DosLoadModule, CarriesTheLoaderTextOnFailure) {
  char errtext[256];
  // The handle is set to non-null first, so the null check below shows that a failed load
  // overwrites it.
  void *handle = &errtext;
  EXPECT_EQ(DosLoadModule(errtext, 255, kMissing.c_str(), &handle), 2);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(std::string(errtext),
            kMissing + ": cannot open shared object file: No such file or directory");
}

TEST(DosLoadModule, CutsTheErrorTextAtTheLimit) {
  // With limit 0 only the terminator is written. errtext[limit + 1] staying '#' shows nothing was
  // written beyond limit + 1 bytes.
  for (const int limit : {0, 1, 10, 40}) {
    char errtext[64];
    std::memset(errtext, '#', sizeof errtext);
    void *handle = nullptr;
    ASSERT_EQ(DosLoadModule(errtext, limit, kMissing.c_str(), &handle), 2) << limit;
    EXPECT_EQ(std::string(errtext), kMissing.substr(0, static_cast<size_t>(limit))) << limit;
    EXPECT_EQ(errtext[limit + 1], '#') << "wrote past limit + 1 bytes, limit " << limit;
  }
}

TEST(DosLoadModule, RefusesMissingArguments) {
  char errtext[256];
  void *handle = nullptr;
  EXPECT_EQ(DosLoadModule(errtext, 255, nullptr, &handle), 3);
  EXPECT_EQ(DosLoadModule(errtext, 255, TRANSPORT_DOUBLE_A_PATH, nullptr), 3);
  // A null errtext is allowed: copy_error_text returns early and the load still succeeds.
  EXPECT_EQ(DosLoadModule(nullptr, 255, TRANSPORT_DOUBLE_A_PATH, &handle), 0);
}

class DosQueryProcAddrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char errtext[256];
    ASSERT_EQ(DosLoadModule(errtext, 255, NO_SYMBOL_DOUBLE_PATH, &handle_), 0) << errtext;
  }
  void *handle_ = nullptr;
};

TEST_F(DosQueryProcAddrTest, FindsAnExportedFunction) {
  kel_proc fn = nullptr;
  EXPECT_EQ(DosQueryProcAddr(handle_, 1, "no_symbol_double_marker", &fn), 0);
  ASSERT_NE(fn, nullptr);
  // The function is cast back to its real type before the call; the double returns 42.
  EXPECT_EQ(reinterpret_cast<int (*)()>(fn)(), 42);
}

TEST_F(DosQueryProcAddrTest, MissingSymbolIs123AndNull) {
  // fn starts non-null so the test proves a failed lookup writes null.
  kel_proc fn = reinterpret_cast<kel_proc>(&DosLoadModule);
  EXPECT_EQ(DosQueryProcAddr(handle_, 1, "kel_init", &fn), 123);
  EXPECT_EQ(fn, nullptr);
}

TEST_F(DosQueryProcAddrTest, RefusesMissingArguments) {
  kel_proc fn = nullptr;
  // A null handle is refused, so dlsym never searches the whole process.
  EXPECT_EQ(DosQueryProcAddr(nullptr, 1, "no_symbol_double_marker", &fn), 3);
  EXPECT_EQ(DosQueryProcAddr(handle_, 1, nullptr, &fn), 3);
  EXPECT_EQ(DosQueryProcAddr(handle_, 1, "no_symbol_double_marker", nullptr), 3);
}

}  // namespace
