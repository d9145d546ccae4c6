// Working memory of a call: large blocks from mappings of their own, small
// ones from the heap, every byte usable and kept until its owner frees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/CallMemory.hpp"

namespace {

// Large blocks are mappings of their own: blocks that lie next to each other
// must neither overlap nor lose their contents when a neighbour is freed.
TEST(CallMemory, LargeBlocksKeepTheirContentsWhenOthersAreFreed) {
  using segcore::CallBlock;
  using segcore::CallVector;
  const std::size_t large = segcore::kLargeBlockBytes;
  const std::size_t sizes[] = {large, large + 1, 3 * large + 4097, large - 1, 64};
  std::vector<CallBlock> blocks;
  for (std::size_t k = 0; k < std::size(sizes); ++k) {
    blocks.emplace_back(sizes[k]);
    std::memset(blocks.back().data(), static_cast<int>(k + 1), sizes[k]);
  }
  blocks[1] = CallBlock();  // freed between two live blocks
  CallVector<double> grown;
  for (std::size_t k = 0; k < 3 * large / sizeof(double); ++k) grown.push_back(static_cast<double>(k));
  for (std::size_t k : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
    const unsigned char* data = blocks[k].data();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u) << "block " << k;
    std::size_t wrong = 0;
    for (std::size_t b = 0; b < sizes[k]; ++b) wrong += data[b] != k + 1;
    EXPECT_EQ(wrong, 0u) << "block " << k;
  }
  EXPECT_EQ(grown[grown.size() - 1], static_cast<double>(grown.size() - 1));
}

}  // namespace
