// The neighbour pattern code and the candidate set of one visit, whose order
// decides ties.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/Neighbours.hpp"

namespace {

TEST(NeighbourPattern, CodesTheEightNeighboursInGridWithTheLabel) {
  // 3 x 3 grid, column-major; centre (1, 1) carries 5.
  //   5 0 5
  //   5 5 0
  //   0 5 5
  const std::int32_t labels[9] = {5, 5, 0, 0, 5, 5, 5, 0, 5};
  const segcore::GridShape grid{3, 3};
  // up-left 1 + left 8 + up-right 4 + down 64 + down-right 128
  EXPECT_EQ(segcore::neighbourPatternCode(labels, grid, 1, 1, 5), 1 + 8 + 4 + 64 + 128);
  // Top-left corner: only right, down and down-right can be set.
  EXPECT_EQ(segcore::neighbourPatternCode(labels, grid, 0, 0, 5), 64 + 128);
}

TEST(CandidateSet, ListsLabelsInFirstOccurrenceOrderWithTheirMembers) {
  segcore::CellCandidates set;
  set.reset(4);
  const std::int32_t byDirection[4] = {5, 7, 5, 9};  // down, right, up, left
  for (std::int32_t k = 0; k < 4; ++k) set.add(byDirection[k], k);
  ASSERT_EQ(set.n, 3);
  EXPECT_EQ(set.candLabels[0], 5);
  EXPECT_EQ(set.candLabels[1], 7);
  EXPECT_EQ(set.candLabels[2], 9);
  EXPECT_EQ(set.counts[0], 2);
  EXPECT_EQ(set.member(0, 0), 0);
  EXPECT_EQ(set.member(0, 1), 2);
  EXPECT_EQ(set.member(2, 0), 3);
}

}  // namespace
