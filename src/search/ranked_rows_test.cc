// The phrase instances a pass keeps of its best rows, packed and unpacked.

#include "search/ranked_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lirk_mcp::search {
namespace {

// Packed instances come back as they went in, whatever the order, columns and sizes.
TEST(PackedInstancesTest, UnpackGivesBackWhatWasPacked) {
  const std::vector<std::vector<PhraseInstance>> cases = {
      {},
      {{0, 0, 0}},
      {{0, 0, 3}, {1, 0, 4}, {0, 0, 4}, {0, 0, 900}},           // in order, one column
      {{2, 0, 50}, {0, 0, 7}, {1, 0, 7}},                       // out of order
      {{0, 0, 5}, {0, 1, 2}, {3, 1, 9}, {0, 0, 1}},             // columns change
      {{127, 3, 2147483647}, {0, 3, 0}, {255, 0, 2147483647}},  // the extremes
  };
  for (const std::vector<PhraseInstance>& instances : cases) {
    std::string packed;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      pack_instance(instances[i], i > 0 ? &instances[i - 1] : nullptr, packed);
    }
    const std::vector<PhraseInstance> back = unpack_instances(packed);
    ASSERT_EQ(back.size(), instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) {
      EXPECT_EQ(back[i].phrase, instances[i].phrase);
      EXPECT_EQ(back[i].column, instances[i].column);
      EXPECT_EQ(back[i].offset, instances[i].offset);
    }
  }
}

}  // namespace
}  // namespace lirk_mcp::search
