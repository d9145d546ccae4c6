// Neighbour tables, the 8-neighbour pattern code and the candidate set,
// shared by both refinement kernels.
#pragma once

#include <cstdint>

#include "Views.hpp"

namespace segcore {

// The four directions k = 0 down, 1 right, 2 up, 3 left. Every neighbour loop
// runs k upward in this order, and the order decides ties between candidates.
constexpr std::int32_t kRowDelta4[4] = {1, 0, -1, 0};
constexpr std::int32_t kColDelta4[4] = {0, 1, 0, -1};
constexpr std::int32_t kOppositeDirection4[4] = {2, 3, 0, 1};

// Bit of each of the 8 surrounding elements in the pattern code, indexed by
// (row offset + 1) + 3 * (column offset + 1); the centre carries no weight.
//   up-left 1, up 2, up-right 4, left 8, right 16, down-left 32, down 64,
//   down-right 128.
constexpr std::int32_t kPatternBit[9] = {1, 8, 32, 2, 0, 64, 4, 16, 128};

// Code of which of the 8 elements around (i, j) lie in the grid and carry
// `label`. Elements outside the grid contribute 0.
inline std::int32_t neighbourPatternCode(const std::int32_t* labels, GridShape grid, std::int32_t i,
                                         std::int32_t j, std::int32_t label) {
  std::int32_t code = 0;
  for (std::int32_t dc = -1; dc <= 1; ++dc) {
    const std::int32_t c = j + dc;
    if (c < 0 || c >= grid.cols) continue;
    for (std::int32_t dr = -1; dr <= 1; ++dr) {
      const std::int32_t r = i + dr;
      if (r < 0 || r >= grid.rows) continue;
      if (labels[grid.index(r, c)] == label) code |= kPatternBit[(dr + 1) + 3 * (dc + 1)];
    }
  }
  return code;
}

// Distinct candidate labels in order of first occurrence, each with the list
// of its members (directions for a cell or pixel, border pairs for a tile).
// Member m of candidate c lives at members[c + stride * m], where stride is 4
// for a cell and the number of border pairs for a tile.
template <int MaxCandidates, int MaxMembers>
struct CandidateSet {
  std::int32_t n = 0;
  std::int32_t stride = MaxCandidates;
  std::int32_t candLabels[MaxCandidates] = {};
  std::int32_t counts[MaxCandidates] = {};
  std::int32_t members[MaxCandidates * MaxMembers] = {};

  void reset(std::int32_t memberStride) {
    n = 0;
    stride = memberStride;
    for (std::int32_t c = 0; c < memberStride; ++c) {
      candLabels[c] = 0;
      counts[c] = 0;
    }
    for (std::int32_t m = 0; m < memberStride * memberStride; ++m) members[m] = -1;
  }

  void add(std::int32_t label, std::int32_t member) {
    for (std::int32_t c = 0; c < n; ++c) {
      if (candLabels[c] == label) {
        members[c + stride * counts[c]] = member;
        ++counts[c];
        return;
      }
    }
    candLabels[n] = label;
    members[n] = member;
    counts[n] = 1;
    ++n;
  }

  std::int32_t member(std::int32_t c, std::int32_t m) const { return members[c + stride * m]; }
};

// A cell or pixel: at most 4 labels of at most 4 directions.
using CellCandidates = CandidateSet<4, 4>;
// A tile: at most 16 border pairs, so at most 16 labels of at most 16 pairs.
using TileCandidates = CandidateSet<16, 16>;

}  // namespace segcore
