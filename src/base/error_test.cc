#include "base/error.h"

#include <gtest/gtest.h>

namespace lirk_mcp {
namespace {

TEST(ErrorTest, RendersTheChainOutermostFirst) {
  Error error = Error("No such file or directory").context("reading /r.json").context("resolving");
  EXPECT_EQ(error.chain(), "resolving: reading /r.json: No such file or directory");
  EXPECT_EQ(error.message(), "resolving");
  EXPECT_EQ(Error("alone").chain(), "alone");
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> value = 3;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 3);
  Result<int> failure = Error("bad");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().message(), "bad");
  Status status;
  EXPECT_TRUE(status.ok());
  Status failed = Error("x");
  EXPECT_FALSE(failed.ok());
}

}  // namespace
}  // namespace lirk_mcp
