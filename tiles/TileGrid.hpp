// Tile hierarchy kernels: level 1 cut from an image, and the split of one
// level into the next finer one (every tile into 2 x 2 children).
//
// Layouts (all column-major, positions stored 1-based):
//   image          H x W x 3 doubles; pixel (r, q) of channel c at r + H*q + H*W*c.
//   TileBounds     four t x u int32 maps: first row, last row, first column,
//                  last column (inclusive); tile (i, j) at i + t*j.
//   level 1        areas 1 x N and features N x 5 in tile-number order,
//                  n(i, j) = i*u + j + 1; parent map 2t x 2u holding n.
//   finer levels   areas t x u and features t x u x 5 by tile position;
//                  PixelTileMap H x W x 2 (tile row, tile column; 0 where
//                  no tile covers the pixel).
//
// Every mean is the sum of the tile's pixels, rows outer and columns inner,
// divided once by the area: that order fixes the rounding and is kept
// exactly, even where several tiles are summed side by side.
//
// The caller guarantees that every tile with pixels lies inside the image,
// that the outputs have the sizes above (the maps zero-filled), and that the
// index arithmetic (3*H*W, 5*t*u) stays inside int32. Tiles with no pixels are
// fine: area 0, NaN means, centres from their bounds.
#pragma once

#include <cstdint>

#include "core/Views.hpp"

namespace tiles {

using segcore::ConstSpan;
using segcore::GridShape;
using segcore::Span;

// Half-up rounding of the tile kernels: add one half in double precision and
// truncate toward zero. The caller keeps x + 0.5 inside the int32 range.
inline std::int32_t roundHalfUp(double x) { return static_cast<std::int32_t>(x + 0.5); }

// Last pixel row (column) of the level-1 tile row (column) `index`, 1-based:
// round(index * step).
inline std::int32_t levelOneSpanEnd(std::int32_t index, double step) {
  return roundHalfUp(static_cast<double>(index) * step);
}

// Whether levelOneSpanEnd(index, step) is defined and lies in 0..limit,
// without converting a value that has no int32.
inline bool levelOneSpanEndWithin(std::int32_t index, double step, std::int32_t limit) {
  const double x = static_cast<double>(index) * step + 0.5;
  return x > -1.0 && x < static_cast<double>(limit) + 1.0;
}

// Pixel count of the rectangle first..last by firstCol..lastCol, as int32.
// Computed modulo 2^32 so that inverted spans of empty tiles cannot overflow;
// wherever the int32 product is defined the result is that product.
inline std::int32_t tileArea(std::int32_t firstRow, std::int32_t lastRow, std::int32_t firstCol,
                             std::int32_t lastCol) {
  const std::uint32_t rows = static_cast<std::uint32_t>(lastRow) - static_cast<std::uint32_t>(firstRow) + 1u;
  const std::uint32_t cols = static_cast<std::uint32_t>(lastCol) - static_cast<std::uint32_t>(firstCol) + 1u;
  return static_cast<std::int32_t>(rows * cols);
}

// Centre coordinate of a span: the integer sum of its bounds times one half.
inline double spanCentre(std::int32_t first, std::int32_t last) {
  return static_cast<double>(static_cast<std::int64_t>(first) + last) * 0.5;
}

// Midpoint at which a span first..last splits: round((first + last) * 0.5).
// The first child keeps first..mid - 1, the second mid..last.
inline std::int32_t splitPoint(std::int32_t first, std::int32_t last) {
  return roundHalfUp(spanCentre(first, last));
}

// The three colour planes of an image.
struct ColourImage {
  const double* pixels = nullptr;
  GridShape shape;

  const double* plane(std::int32_t channel) const { return pixels + channel * shape.count(); }
};

// The TileBounds of one level, t x u maps.
struct TileBoundsMaps {
  Span<std::int32_t> firstRow, lastRow, firstCol, lastCol;
  GridShape tiles;
};

// Read-only bounds, as the parent level arrives.
struct ConstTileBounds {
  ConstSpan<std::int32_t> firstRow, lastRow, firstCol, lastCol;
  GridShape tiles;
};

inline ConstTileBounds asConst(const TileBoundsMaps& b) {
  return {b.firstRow, b.lastRow, b.firstCol, b.lastCol, b.tiles};
}

struct LevelOneOutputs {
  TileBoundsMaps bounds;          // t x u
  Span<std::int32_t> areas;       // 1 x N, tile-number order
  Span<double> features;          // N x 5, row n - 1 is tile number n
  Span<std::int32_t> parentMap;   // 2t x 2u, zero-filled
};

// Level 1: t x u tiles (bounds.tiles) of nominal height rowStep and width
// colStep. Requires 0 <= round(i*rowStep) <= H for i = 1..t, and likewise for
// the columns, whenever t*u > 0.
void buildLevelOne(double rowStep, double colStep, const ColourImage& image, const LevelOneOutputs& out);

struct SplitOutputs {
  TileBoundsMaps bounds;            // t x u = 2pt x 2pu
  Span<std::int32_t> areas;         // t x u
  Span<double> features;            // t x u x 5
  Span<std::int32_t> pixelTileMap;  // H x W x 2, zero-filled
  // On an ordered grid (every level the hierarchy builds), only the map's
  // first pixel row and first pixel column, both layers, are written (and
  // maybe a few more columns); the rest keeps what it held. For a caller
  // that reads no more of the map: the seam kernel told that the map is a
  // grid (boundary/SeamStrength.hpp) learns the grid from those alone.
  bool mapEdgesOnly = false;
};

// One finer level: each parent tile split at its midpoints into 2 x 2
// children. Requires every parent with pixels to lie inside the image.
void splitLevel(const ConstTileBounds& parents, const ColourImage& image, const SplitOutputs& out);

// Levels 2 to count + 1 in one call: out[0] split from `parents`, out[k]
// from out[k - 1]'s bounds, the outputs of count calls of splitLevel in a row
// (1 <= count <= 4), except that a level given an empty pixelTileMap gets no
// map. When every level is an ordered grid and each finer level's spans cut
// the coarser ones' (as in every hierarchy the splits build), one pass over
// the image sums the tiles of all levels: a pixel row of a strip meets each
// tile's pixels of that row in column order and the rows come in order, so
// every tile's sum is the same additions in the same order as on its own.
// Otherwise, and on images small enough for the caches (under 16 MiB of
// planes), where it measured no quicker, the levels are split one after
// another. `sums` forces either way where it can (for tests).
enum class LevelSums { kChosen, kOnePass, kLevelByLevel };
void splitLevels(const ConstTileBounds& parents, const ColourImage& image, const SplitOutputs* out,
                 std::int32_t count, LevelSums sums = LevelSums::kChosen);

// The map of a level splitLevel has split, as splitLevel writes it (into a
// zero-filled map), honouring mapEdgesOnly.
void writeSplitMap(const SplitOutputs& out, GridShape image);

// The pieces of the two calls above, for callers that spread one call over
// threads (TileGridParallel.hpp): first the bounds, then the means of the
// tiles of any split of the tile columns into ranges first..end - 1, each
// range writing only what belongs to its tiles, then for a split level
// whose map does not follow its means, the map. Run in that order over all
// tile columns they are the calls above.
void levelOneBounds(double rowStep, double colStep, const LevelOneOutputs& out);
void levelOneMeans(const ColourImage& image, const LevelOneOutputs& out, std::int32_t first, std::int32_t end);
void splitBounds(const ConstTileBounds& parents, const SplitOutputs& out);
// Whether the split level is an ordered grid, whose map columns splitMeans
// writes after the means of their tile columns; otherwise tiles may overlap
// and paintSplitMap paints the map in tile order.
bool mapFollowsMeans(const SplitOutputs& out, GridShape image);
void splitMeans(const ColourImage& image, const SplitOutputs& out, bool withMap, std::int32_t first,
                std::int32_t end);
void paintSplitMap(const SplitOutputs& out, GridShape image);

// Offset (a + pt*b) of the first parent tile that has pixels and reaches
// outside an image of the given shape, or -1 when there is none.
std::int32_t firstParentOutsideImage(const ConstTileBounds& parents, GridShape image);

}  // namespace tiles
