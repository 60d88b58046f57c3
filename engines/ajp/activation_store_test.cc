/*
 * Tests the activation store against real files in a temporary folder. Saving writes one key=value
 * line per clone and keeps the file's other lines. Loading applies the saved values over a
 * two-clone bootstrap and logs one line for each value it applies or rejects. A missing file
 * changes nothing, and a folder that does not exist makes the save fail with a message.
 */
#include "activation_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "capture_logger.h"
#include "test_support.h"

namespace ajp {
namespace {

using nstest::CaptureLogger;
using nstest::LogLine;

// Reads the whole file as one string, so the tests can compare its exact text, line ends included.
std::string Read(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bootstrap with queue tc and two remote clones, where clone2 starts disabled. A saved value can
// then be seen to override it (turned active) or to leave it as it was (a rejected word).
// ReadConfig gets no logger.
Config TwoClones() {
  ajptest::Props props(
      "kel.adminqueue=tc\nkel.srvgrp.tc.type=FASTLINK\nkel.srvgrp.tc.clonescount=2\n"
      "kel.srvgrp.tc.clone1.type=remote\nkel.srvgrp.tc.clone1.port=18091\n"
      "kel.srvgrp.tc.clone2.type=remote\nkel.srvgrp.tc.clone2.port=18092\n"
      "kel.srvgrp.tc.clone2.activation=disabled\n");
  std::optional<Config> config = ReadConfig(props.get(), nullptr);
  EXPECT_TRUE(config.has_value());
  return *config;
}

TEST(ActivationStore, SavedActivationsOverrideTheBootstrapAfterARestart) {
  nstest::TempDir dir;
  const std::string file = dir / "queues.properties";
  std::string error;
  ASSERT_TRUE(SaveActivations(file, {{"tc", 1, Activation::kStopped}, {"tc", 2, Activation::kActive}},
                              &error))
      << error;
  // The new file holds only the given keys, one per line, in the order given, with no blanks
  // around '='.
  EXPECT_EQ(Read(file),
            "kel.srvgrp.tc.clone1.activation=stopped\n"
            "kel.srvgrp.tc.clone2.activation=active\n");

  Config config = TwoClones();
  CaptureLogger log;
  ApplySavedActivations(file, config, log.get());
  EXPECT_EQ(config.queues[0].clones[0].activation, Activation::kStopped);
  EXPECT_EQ(config.queues[0].clones[1].activation, Activation::kActive);
  // Each applied value logs one Inform line naming the queue, the clone, the new activation and
  // the file it came from.
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                {KEL_LOG_INFORM, "ajp engine: queue tc clone1 is stopped (saved in " + file + ")\n"},
                {KEL_LOG_INFORM, "ajp engine: queue tc clone2 is active (saved in " + file + ")\n"}}));
}

TEST(ActivationStore, OtherLinesOfTheFileAreKept) {
  nstest::TempDir dir;
  // The old clone2 line has blanks around '='. It is still taken as clone2's key and dropped,
  // while the comment and other.key keep their places.
  const std::string file = dir.write("queues.properties",
                                     "# queues\nkel.srvgrp.tc.clone2.activation = stopped\n"
                                     "other.key=1\n");
  std::string error;
  ASSERT_TRUE(SaveActivations(file, {{"tc", 2, Activation::kDisabled}}, &error)) << error;
  // The replaced key is not rewritten in place: the new value is appended after the kept lines.
  EXPECT_EQ(Read(file),
            "# queues\nother.key=1\nkel.srvgrp.tc.clone2.activation=disabled\n");
}

TEST(ActivationStore, AWordThatIsNoActivationIsLeftOutWithAWarning) {
  nstest::TempDir dir;
  const std::string file =
      dir.write("queues.properties", "kel.srvgrp.tc.clone2.activation=drained\n");
  Config config = TwoClones();
  CaptureLogger log;
  ApplySavedActivations(file, config, log.get());
  // "drained" is none of the three activation words, so clone2 keeps its bootstrap "disabled".
  EXPECT_EQ(config.queues[0].clones[1].activation, Activation::kDisabled);
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                             {KEL_LOG_WARNING, "ajp engine: kel.srvgrp.tc.clone2.activation=drained in " +
                                                   file +
                                                   " is not active, disabled or stopped: left out\n"}}));
}

TEST(ActivationStore, NoFileChangesNothing) {
  nstest::TempDir dir;
  Config config = TwoClones();
  CaptureLogger log;
  ApplySavedActivations(dir / "queues.properties", config, log.get());
  EXPECT_EQ(config.queues[0].clones[0].activation, Activation::kActive);
  EXPECT_EQ(config.queues[0].clones[1].activation, Activation::kDisabled);
  // A missing file is not even a Warning: the log stays empty.
  EXPECT_TRUE(log.lines().empty());
}

TEST(ActivationStore, AFolderThatCannotBeWrittenIsAnError) {
  nstest::TempDir dir;
  const std::string file = dir / "missing/queues.properties";
  std::string error;
  EXPECT_FALSE(SaveActivations(file, {{"tc", 1, Activation::kStopped}}, &error));
  // The message names the ".partial" file, because the save writes there first and renames
  // afterwards. The system's error text follows.
  EXPECT_EQ(error, "cannot create " + file + ".partial: No such file or directory");
}

}  // namespace
}  // namespace ajp
