#include "base/unicode.h"

#include <gtest/gtest.h>

namespace lirk_mcp {
namespace {

TEST(UnicodeTest, LowerCasesFully) {
  EXPECT_EQ(lower_case_full("Dana"), "dana");
  EXPECT_EQ(lower_case_full("ÉCOLE"), "école");
  EXPECT_EQ(lower_case_full("İ"), "i\u0307");  // full mapping, not the Turkish one
  EXPECT_EQ(lower_case_full("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(lower_case_full("נועה"), "נועה");
}

TEST(UnicodeTest, KnowsNumericCharacters) {
  EXPECT_TRUE(is_numeric(U'7'));
  EXPECT_TRUE(is_numeric(U'٣'));  // Arabic-Indic digit (Nd)
  EXPECT_TRUE(is_numeric(U'Ⅻ'));  // Roman numeral (Nl)
  EXPECT_TRUE(is_numeric(U'½'));  // vulgar fraction (No)
  EXPECT_FALSE(is_numeric(U'a'));
  EXPECT_FALSE(is_numeric(U' '));
}

}  // namespace
}  // namespace lirk_mcp
