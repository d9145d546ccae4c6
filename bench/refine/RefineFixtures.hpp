// Procedural inputs of the region refinement kernel (fixed seeds), shared by
// its benchmark and by the test that pins the kernel's output bits:
//   level5Fixture   every cell refined on its own, blocky regions with ragged
//                   boundaries, smooth random features;
//   tileFixture     a level-4 call in which anchored 4 x 4 (level 2) and
//                   2 x 2 (level 3) tiles cover the grid, alone or mixed with
//                   single cells;
//   sprinkleNan     replaces a share of the dissimilarity, evidence and
//                   colour values by NaN, where the two NaN policies part.
#pragma once

#include <cstdint>
#include <vector>

#include "refine/RefineKernel.hpp"

namespace refinefixture {

struct RefineFixture {
  std::int32_t rows = 0, cols = 0, regions = 0, level = 5;
  std::vector<std::int32_t> labels, cellLevels, anchors, bounds, mapRowsOf, mapColsOf;
  std::vector<double> tileFeatures, dissimilarity, evidence, tileMasses, regionSizes, regionFeatures;
  std::vector<std::int32_t> topology, ring12, ring20;
  std::vector<std::int32_t> pixelTileMaps[5];
  std::vector<double> levelTileFeatures[5], levelTileMasses[5];
  std::int32_t levelRows[5] = {}, levelCols[5] = {};

  std::size_t at(std::int32_t i, std::int32_t j) const { return static_cast<std::size_t>(i + rows * j); }
  // Views into this fixture's vectors.
  refine::RefineInputs inputs() const;
};

// rows x cols cells in blockRows x blockCols regions. permissiveTopology lets
// every boundary cell move (more moves per sweep than the toolbox's table).
RefineFixture level5Fixture(std::int32_t rows, std::int32_t cols, std::int32_t blockRows, std::int32_t blockCols,
                            unsigned seed, bool permissiveTopology = false);
// rows and cols multiples of 4; each 4 x 4 block is a single-cell block with
// probability cellShare, else one 4 x 4 tile or four 2 x 2 tiles.
RefineFixture tileFixture(std::int32_t rows, std::int32_t cols, std::int32_t blockRows, std::int32_t blockCols,
                          double cellShare, unsigned seed);
void sprinkleNan(RefineFixture& f, double share, unsigned seed);

}  // namespace refinefixture
