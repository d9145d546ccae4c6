// Working memory of a call: large blocks from mappings of their own, small
// ones from the heap, every byte usable and kept until its owner frees it,
// freed large blocks reused whole by later requests.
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

// Freed large blocks serve later requests, cut to size when larger: every
// byte of a reused block is usable, and blocks live at the same time never
// share a byte, however the requests are sized against the kept ones.
TEST(CallMemory, FreedLargeBlocksServeLaterRequestsWhole) {
  using segcore::CallBlock;
  const std::size_t large = segcore::kLargeBlockBytes;
  const std::size_t mapped = segcore::kMappedBlockBytes;
  const std::size_t rounds[][3] = {
      {5 * mapped, mapped + 1, 2 * mapped},   // whole 4 KB pages below the huge-page blocks
      {large, mapped, 7 * mapped},
      {5 * large, 3 * large, 5 * large},      // a smaller request in a kept block, then one larger than it
      {3 * large, 3 * large + 1, 3 * large},  // the same size again, and one huge page more
      {9 * large, large, 2 * large},
  };
  for (const auto& sizes : rounds) {
    {
      CallBlock first(sizes[0]);
      std::memset(first.data(), 0x5a, sizes[0]);
    }
    std::vector<CallBlock> live;
    for (std::size_t k = 1; k < 3; ++k) {
      live.emplace_back(sizes[k]);
      std::memset(live.back().data(), static_cast<int>(k), sizes[k]);
    }
    for (std::size_t k = 1; k < 3; ++k) {
      const unsigned char* data = live[k - 1].data();
      std::size_t wrong = 0;
      for (std::size_t b = 0; b < sizes[k]; ++b) wrong += data[b] != k;
      EXPECT_EQ(wrong, 0u) << sizes[0] << " then " << sizes[k];
    }
  }
  // More freed blocks than are kept: the rest go back to the system.
  std::vector<CallBlock> many;
  for (int k = 0; k < 80; ++k) many.emplace_back(large + static_cast<std::size_t>(k));
  many.clear();
  CallBlock again(4 * large);
  std::memset(again.data(), 1, 4 * large);
  EXPECT_EQ(again.data()[4 * large - 1], 1);
}

}  // namespace
