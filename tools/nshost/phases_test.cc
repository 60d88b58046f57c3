/*
 * Each test function appends its letter to the shared calls string, so each case checks both
 * RunPhase's result and which directives it called, in order. A phase must stop at the first
 * result other than REQ_NOACTION.
 */
#include "phases.h"

#include <gtest/gtest.h>

#include <string>

namespace nshost {
namespace {

// Each function notes its letter in the order called.
std::string calls;
int Proceed(pblock *, Session *, Request *) {
  calls += 'P';
  return REQ_PROCEED;
}
int NoAction(pblock *, Session *, Request *) {
  calls += 'N';
  return REQ_NOACTION;
}
int Aborted(pblock *, Session *, Request *) {
  calls += 'A';
  return REQ_ABORTED;
}
int Exit(pblock *, Session *, Request *) {
  calls += 'X';
  // -3 is none of the three known results, so RunPhase treats it as an abort.
  return -3;
}

TEST(RunPhase, ResultsAndWhichDirectivesRan) {
  const struct {
    const char *name;
    std::vector<NsapiFn> fns;
    PhaseResult result;
    const char *calls;
  } cases[] = {
      {"empty phase", {}, PhaseResult::kDeclined, ""},
      {"all decline", {NoAction, NoAction}, PhaseResult::kDeclined, "NN"},
      {"first proceed ends the phase", {NoAction, Proceed, Proceed}, PhaseResult::kProceeded, "NP"},
      {"abort ends the request", {Aborted, Proceed}, PhaseResult::kAborted, "A"},
      {"unknown result aborts", {NoAction, Exit, Proceed}, PhaseResult::kAborted, "NX"},
  };
  for (const auto &c : cases) {
    std::vector<BoundDirective> directives;
    // Null pblock, Session and Request do no harm here: these functions never use them.
    for (NsapiFn fn : c.fns) directives.push_back({fn, nullptr});
    // calls is global, so it is cleared before each case.
    calls.clear();
    EXPECT_EQ(RunPhase(directives, nullptr, nullptr), c.result) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace nshost
