/*
 * Checks form decoding, the round trip between action names and StatusAction, and the shape of
 * nonces.
 */
#include "status_form.h"

#include <gtest/gtest.h>

namespace ajp {
namespace {

using Fields = std::map<std::string, std::string>;

TEST(StatusForm, FieldsAreDecoded) {
  struct Case {
    std::string_view text;
    Fields expected;
  };
  // The cases cover an empty body, '+' and %XX with hex digits of either case, a name without '=',
  // and a repeated name, where the first value wins and the empty pair is skipped. They also cover
  // malformed escapes, which are kept verbatim, and an escaped name.
  const Case cases[] = {
      {"", {}},
      {"action=disable&queue=tc&clone=2&nonce=00ff",
       {{"action", "disable"}, {"queue", "tc"}, {"clone", "2"}, {"nonce", "00ff"}}},
      {"queue=a+b%2Fc%3d", {{"queue", "a b/c="}}},
      {"format", {{"format", ""}}},
      {"a=1&&a=2&b=", {{"a", "1"}, {"b", ""}}},
      {"bad=%zz%4&tail=%", {{"bad", "%zz%4"}, {"tail", "%"}}},
      {"%61ction=stop", {{"action", "stop"}}},
  };
  for (const Case &c : cases) EXPECT_EQ(ParseForm(c.text), c.expected) << c.text;
}

TEST(StatusForm, ActionsByName) {
  for (const auto action :
       {StatusAction::kActivate, StatusAction::kDisable, StatusAction::kStop, StatusAction::kReset}) {
    EXPECT_EQ(ActionNamed(ActionName(action)), action);
  }
  EXPECT_EQ(ActionName(StatusAction::kDisable), std::string("disable"));
  // Names must match exactly, so a capitalised name is rejected.
  EXPECT_FALSE(ActionNamed("Disable").has_value());
  EXPECT_FALSE(ActionNamed("").has_value());
}

TEST(StatusForm, NoncesAre32HexDigitsAndDiffer) {
  const std::string a = NewNonce(), b = NewNonce();
  EXPECT_EQ(a.size(), 32U);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two draws of 16 random bytes almost never match.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ajp
