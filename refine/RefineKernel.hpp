// Region refinement of one tile level.
//
// The labelling covers the level's H x W grid of cells (one cell = one tile
// of the current level). Up to 10 sweeps in raster order (rows outer,
// columns inner) move single boundary cells, and whole coarser tiles marked
// by an anchor cell, to the neighbouring region of lowest move cost. Every
// move updates labels, boundary flags and the region masses and mass-weighted
// mean features in place.
//
// Layouts (column-major, cell p = i + H*j, 0-based):
//   labels        H x W int32, labels 1..N; label L is region row L - 1
//   features      N x 5 double, column c of region L at (L - 1) + N*c
//   sizes         N double
//   tileFeatures  H x W x 5, channel c of cell p at c*HW + p
//   dissimilarity 4 x H x W, direction k of cell p at 4*p + k
//   evidence      H x W x 4, direction k of cell p at k*HW + p
//   cellTileBounds H x W x 4, first row, last row, first column, last column
//                 (1-based, inclusive) of the coarser tile a cell belongs to
//
// The caller (the module entry) has checked every size, index and label the
// sweeps can reach; the kernel trusts them. At level 5 every cell is refined
// on its own and cellTileBounds, cellMapRows, cellMapColumns, cellLevels,
// tileAnchors and levels are not read (they may be empty); below it the
// tile bounds, map positions and the maps behind them are read at anchors
// (tileAnchors 1, cellLevels not the level) only.
#pragma once

#include <cstdint>

#include "core/Views.hpp"

namespace refine {

using segcore::ConstSpan;
using segcore::GridShape;
using segcore::Span;

constexpr std::int32_t kLevelCount = 5;
constexpr std::int32_t kMaxSweeps = 10;

// The coarse tiles of one level, as the tile moves read them.
struct LevelTiles {
  std::int32_t tileRows = 0;              // A
  std::int32_t tileCols = 0;              // B
  ConstSpan<std::int32_t> pixelTileMap;   // tile row at t, tile column at G + t
  ConstSpan<double> tileFeatures;         // A x B x 5
  ConstSpan<double> tileMasses;           // A x B
};

struct RefineInputs {
  std::int32_t level = 0;        // 1..5
  GridShape grid;                // H x W cells of the current level
  std::int32_t regionCount = 0;  // N
  std::int32_t mapRows = 0;      // rows of the PixelTileMap grid; G = mapRows * mapCols
  std::int32_t mapCols = 0;

  ConstSpan<std::int32_t> cellTileBounds;
  ConstSpan<std::int32_t> cellMapRows;
  ConstSpan<std::int32_t> cellMapColumns;
  ConstSpan<std::int32_t> cellLevels;
  ConstSpan<std::int32_t> tileAnchors;
  ConstSpan<double> tileFeatures;
  ConstSpan<double> dissimilarity;
  ConstSpan<double> evidence;
  ConstSpan<double> tileMasses;
  ConstSpan<std::int32_t> topologyLookup;  // 256 entries
  ConstSpan<std::int32_t> ringLookup12;    // 4096 entries
  ConstSpan<std::int32_t> ringLookup20;    // 1048576 entries
  LevelTiles levels[kLevelCount];          // levels 1..5 at 0..4
};

// The three outputs, already holding the copies of the incoming labelling.
struct RefineOutputs {
  Span<std::int32_t> labels;
  Span<double> features;
  Span<double> sizes;
};

// Working memory of one call: one flag per cell, one internal maximum per
// region, and the raster copies the sweeps work on (rasterWorkspaceBytes;
// left empty, runRefineIterations allocates them itself, once). The sweeps
// use nothing else but fixed-size scratch.
//
// An in-process caller that would pass the flags of initRefineFlags and does
// not read them afterwards sets flagsFromLabels and may leave boundaryFlags
// empty: the flags are then found in the raster copy of the labels, with the
// same values, and none is written back.
struct RefineWorkspace {
  Span<std::int32_t> boundaryFlags;    // H*W, unless flagsFromLabels
  Span<double> regionInternalMax;      // N
  Span<std::uint8_t> raster = {};      // rasterWorkspaceBytes(inputs)
  bool flagsFromLabels = false;
};

// What the sweeps did; the module ignores it, tests and benchmarks read it.
struct RefineStats {
  std::int64_t sweeps = 0;
  std::int64_t cellVisits = 0;          // calls of the single-cell refinement
  std::int64_t boundaryCellVisits = 0;  // of those, visits of boundary cells
  std::int64_t tileVisits = 0;          // calls of the tile move
  std::int64_t cellMoves = 0;
  std::int64_t tileMoves = 0;
};

// Bytes of the raster copies the sweeps work on: labels, flags and per-cell
// data in row-major order with a border of one cell, the region statistics
// one record per region, the anchored tiles one record each, when there are
// anchored tiles one change stamp per cell and per region, and for the next
// sweep's maxima a small record per region and room for the links the moves
// of a sweep create (one per two cells).
std::size_t rasterWorkspaceBytes(const RefineInputs& in);

// Flag 1 on every cell with an in-grid 4-neighbour of another label.
void initRefineFlags(ConstSpan<std::int32_t> labels, GridShape grid, Span<std::int32_t> flags);

// The sweeps, on flags already initialised by initRefineFlags.
// NanPolicy is segcore::IgnoreNanPolicy or segcore::ReplaceNanPolicy.
template <class NanPolicy>
RefineStats runRefineIterations(const RefineInputs& in, const RefineOutputs& out, const RefineWorkspace& work);

// The whole kernel on outputs that hold the copies: allocates the working
// memory once, initialises the flags and runs the sweeps.
template <class NanPolicy>
RefineStats refineSegmentMap(const RefineInputs& in, const RefineOutputs& out);

}  // namespace refine
