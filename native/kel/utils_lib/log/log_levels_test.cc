/*
 * Checks kelu_parse_loglevels against a table of level texts. Blank, '|', ',' and newline separate
 * names in any mix, case is ignored and repeats are harmless. Any unknown name fails with mask 0.
 * Each text is copied into a std::string first because the parser writes into it.
 */
#include <gtest/gtest.h>

#include <string>

#include "kel_logger.h"

namespace {

struct LevelsCase {
  const char *text;
  int result;
  int mask;
};

std::ostream &operator<<(std::ostream &os, const LevelsCase &c) {
  return os << "text '" << c.text << "'";
}

const LevelsCase kCases[] = {
    {"ERROR|INFORM", 0, 10},
    {"TRACE|WARNING", 0, 5},
    {"TRACE, WARNING", 0, 5},
    {"trace|Error", 0, 9},
    {"ERROR\nTRACE", 0, 9},
    {"ERROR|ERROR", 0, 8},
    {"TRACE|INFORM|WARNING|ERROR", 0, 15},
    {"|ERROR|", 0, 8},
    {"", 0, 0},
    {"|, |\n", 1, 0},
    {"ERROR|DEBUG", 1, 0},
    {"DEBUG|ERROR", 1, 0},
    {"ERRORS", 1, 0},
    {"ERROR;INFORM", 1, 0},
};

class ParseLevelsTest : public testing::TestWithParam<LevelsCase> {};

TEST_P(ParseLevelsTest, GivesTheMaskOrFailsWithZero) {
  const auto &c = GetParam();
  std::string text = c.text;
  // Starting at -1 proves the parser always writes the mask, even on failure.
  int mask = -1;
  EXPECT_EQ(kelu_parse_loglevels(text.data(), &mask), c.result);
  EXPECT_EQ(mask, c.mask);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseLevelsTest, testing::ValuesIn(kCases));

TEST(ParseLevels, NullTextIsAnEmptyMaskAndNullOutFails) {
  int mask = -1;
  EXPECT_EQ(kelu_parse_loglevels(nullptr, &mask), 0);
  EXPECT_EQ(mask, 0);
  char text[] = "ERROR";
  EXPECT_EQ(kelu_parse_loglevels(text, nullptr), 1);
}

}  // namespace
