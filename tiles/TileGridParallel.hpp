// The tile hierarchy kernels spread over threads, for in-process callers: the
// tile columns are cut into one contiguous range per thread, and every range
// sums its own tiles and writes its own map columns, so the outputs are bit
// for bit those of TileGrid.hpp whatever the thread count. The bounds pass,
// and the map of a level whose tiles may overlap, stay on the calling
// thread. The modules keep the single-threaded calls.
#pragma once

#include <cstdint>

#include "TileGrid.hpp"

namespace tiles {

// As buildLevelOne and splitLevel, with up to `threads` threads (1 or less:
// the calling thread only).
void buildLevelOne(double rowStep, double colStep, const ColourImage& image, const LevelOneOutputs& out,
                   std::int32_t threads);
void splitLevel(const ConstTileBounds& parents, const ColourImage& image, const SplitOutputs& out,
                std::int32_t threads);

}  // namespace tiles
