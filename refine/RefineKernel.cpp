#include "refine/RefineKernel.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/CostExp.hpp"
#include "core/NanPolicy.hpp"
#include "core/Neighbours.hpp"

namespace refine {

namespace {

using segcore::kColDelta4;
using segcore::kRowDelta4;
using Index = std::ptrdiff_t;

// Move cost constants (the next-frame kernel prices with the same ones).
constexpr double kInitialCost = 999999999.0;
constexpr std::int32_t kBoundaryBase = 4;
constexpr double kSpatialWeight = 0.1;
constexpr double kBoundaryWeight = 2.0;
constexpr double kExcessWeight = 10.0;
constexpr double kEvidenceGain = 3.0;

constexpr std::int32_t kFeatureCount = 5;

// Largest tile a move handles: 4 x 4 cells, 16 border pairs.
constexpr std::int32_t kMaxBorderPairs = 16;

// ---- the raster copies ----
//
// The host's arrays are column-major while the sweeps visit rows outer, so
// reading them in place jumps a whole column between consecutive visits.
// Each call therefore copies what the sweeps read into row-major order once:
// cell (i, j) sits at r = (i + 1) * S + (j + 1) with S = W + 2, inside a
// border one cell wide. A border label is 0, which no region carries, so the
// 8-neighbour pattern, the ring of a tile and the down and right links read
// the border as "another label" without a bounds test. Per cell:
//   labels, flags        int32
//   visits               what the sweep does there (kSkip, kRefineCell, or
//                        kFirstTile + the index of the cell's tile record)
//   dissimilarity        4 doubles, direction k at 4r + k
//   evidence             4 doubles, direction k at 4r + k
//   evidenceExp          costExp(3 * evidence), filled the first time a
//                        choice needs it; evidenceExpKnown bit k of byte r
//                        marks direction k as filled
//   cell record          kCellRecord doubles: three colours, row, column, mass
// Per region (label L at record L; record 0 unused): the five mean features,
// the mass and the internal maximum. Per anchored tile: its bounds, its coarse
// features and mass. The outputs and the flags are written back at the end.

constexpr Index kCellRecord = 6;
constexpr Index kCellMass = 5;
constexpr Index kRegionRecord = 8;
constexpr Index kRegionMass = 5;
constexpr Index kRegionInternalMax = 6;

constexpr std::int32_t kSkip = 0;
constexpr std::int32_t kRefineCell = 1;
constexpr std::int32_t kFirstTile = 2;

// An anchored tile as its move needs it; bounds 1-based and inclusive.
struct TileRecord {
  std::int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
  std::int32_t cellCount = 0;
  double features[kFeatureCount] = {};
  double mass = 0.0;
};

constexpr std::size_t kAlignment = 64;

std::size_t alignUp(std::size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

// Byte offsets of the raster copies inside one buffer.
struct RasterLayout {
  Index stride = 0;  // S
  Index cells = 0;   // (H + 2) * S
  std::size_t labels = 0, flags = 0, visits = 0, expKnown = 0, dissimilarity = 0, evidence = 0, evidenceExp = 0,
              cellRecords = 0, regions = 0, tiles = 0, total = 0;

  RasterLayout(GridShape grid, std::int32_t regionCount, std::size_t tileCount) {
    stride = static_cast<Index>(grid.cols) + 2;
    cells = (static_cast<Index>(grid.rows) + 2) * stride;
    const std::size_t n = static_cast<std::size_t>(cells);
    std::size_t at = 0;
    auto take = [&](std::size_t bytes) {
      const std::size_t start = at;
      at = alignUp(at + bytes);
      return start;
    };
    labels = take(n * sizeof(std::int32_t));
    flags = take(n * sizeof(std::int32_t));
    visits = take(n * sizeof(std::int32_t));
    expKnown = take(n);
    dissimilarity = take(4 * n * sizeof(double));
    evidence = take(4 * n * sizeof(double));
    evidenceExp = take(4 * n * sizeof(double));
    cellRecords = take(static_cast<std::size_t>(kCellRecord) * n * sizeof(double));
    regions = take(static_cast<std::size_t>(kRegionRecord) * (static_cast<std::size_t>(regionCount) + 1) *
                   sizeof(double));
    tiles = take(tileCount * sizeof(TileRecord));
    total = at + kAlignment;  // room to align the start of the buffer
  }
};

bool visitsTile(const RefineInputs& in, std::size_t p) {
  return in.level != kLevelCount && in.cellLevels[p] != in.level && in.tileAnchors[p] == 1;
}

std::size_t tileVisitCount(const RefineInputs& in) {
  if (in.level == kLevelCount) return 0;
  const std::size_t hw = static_cast<std::size_t>(in.grid.count());
  std::size_t count = 0;
  for (std::size_t p = 0; p < hw; ++p) count += visitsTile(in, p) ? 1 : 0;
  return count;
}

bool hasCells(GridShape grid) { return grid.rows > 0 && grid.cols > 0; }

// Bit k set when the neighbour of (i, j) in direction k lies in the grid.
unsigned inGridMask(GridShape grid, std::int32_t i, std::int32_t j) {
  return (i + 1 < grid.rows ? 1u : 0u) | (j + 1 < grid.cols ? 2u : 0u) | (i > 0 ? 4u : 0u) | (j > 0 ? 8u : 0u);
}

// The cells across a coarse tile's edges: pair e joins the outside cell at
// raster index out[e] (grid row outRow[e], column outCol[e], 0-based) to the
// tile cell at in[e]; dir[e] is the direction from the outside cell towards
// the tile.
struct BorderPairList {
  std::int32_t n = 0;
  Index out[kMaxBorderPairs] = {};
  Index in[kMaxBorderPairs] = {};
  std::int32_t outRow[kMaxBorderPairs] = {};
  std::int32_t outCol[kMaxBorderPairs] = {};
  std::int32_t dir[kMaxBorderPairs] = {};
};

// Distinct labels in order of first occurrence with their members
// (directions of a cell, border pairs of a tile).
template <int Capacity>
struct Candidates {
  std::int32_t n = 0;
  std::int32_t labels[Capacity];
  std::int32_t counts[Capacity];
  std::int32_t members[Capacity][Capacity];

  void add(std::int32_t label, std::int32_t member) {
    for (std::int32_t c = 0; c < n; ++c) {
      if (labels[c] == label) {
        members[c][counts[c]++] = member;
        return;
      }
    }
    labels[n] = label;
    counts[n] = 1;
    members[n][0] = member;
    ++n;
  }
};

// What a choice needs of its subject, a cell or a tile.
struct MoveSubject {
  std::int32_t label = 0;
  const double* features = nullptr;  // five values
  std::int32_t boundaryBase = 0;
};

// The per-candidate terms gathered from the subject's links.
struct LinkTerms {
  double evidence = kInitialCost;  // smallest evidence over the links
  Index evidenceAt = -1;           // where it was read (4r + k), or -1: none taken
  double contrast = kInitialCost;  // smallest colour difference over the links
  std::int32_t boundary = 0;       // b, the boundary-length term
};

template <class NanPolicy>
class RasterSweeper {
 public:
  RasterSweeper(const RefineInputs& in, const RefineOutputs& out, const RefineWorkspace& work,
                const RasterLayout& layout, std::uint8_t* base)
      : in_(in),
        out_(out),
        work_(work),
        grid_(in.grid),
        s_(layout.stride),
        cells_(layout.cells),
        n_(in.regionCount),
        labels_(reinterpret_cast<std::int32_t*>(base + layout.labels)),
        flags_(reinterpret_cast<std::int32_t*>(base + layout.flags)),
        visits_(reinterpret_cast<std::int32_t*>(base + layout.visits)),
        expKnown_(base + layout.expKnown),
        dissimilarity_(reinterpret_cast<double*>(base + layout.dissimilarity)),
        evidence_(reinterpret_cast<double*>(base + layout.evidence)),
        evidenceExp_(reinterpret_cast<double*>(base + layout.evidenceExp)),
        cell_(reinterpret_cast<double*>(base + layout.cellRecords)),
        regions_(reinterpret_cast<double*>(base + layout.regions)),
        tiles_(reinterpret_cast<TileRecord*>(base + layout.tiles)),
        offset_{s_, 1, -s_, -1} {
    // The walk around the ring of a 2 x 2 and of a 4 x 4 tile, as offsets
    // from the tile's top-left cell: ring cell (x, y) lies at (x - 1) rows
    // and (y - 1) columns from it.
    ringWalk(3, ringWalk12_);
    ringWalk(5, ringWalk20_);
  }

  void load() {
    const std::size_t all = static_cast<std::size_t>(cells_);
    std::memset(labels_, 0, all * sizeof(std::int32_t));
    std::memset(flags_, 0, all * sizeof(std::int32_t));
    std::memset(visits_, 0, all * sizeof(std::int32_t));
    std::memset(expKnown_, 0, all);
    const std::size_t hw = static_cast<std::size_t>(grid_.count());
    const std::int32_t* labels = out_.labels.data();
    const std::int32_t* flags = work_.boundaryFlags.data();
    const double* dissimilarity = in_.dissimilarity.data();
    const double* evidence = in_.evidence.data();
    const double* features = in_.tileFeatures.data();
    const double* masses = in_.tileMasses.data();
    std::int32_t tileCount = 0;
    // Column by column, so the host's arrays are read in their own order.
    for (std::int32_t j = 0; j < grid_.cols; ++j) {
      for (std::int32_t i = 0; i < grid_.rows; ++i) {
        const std::size_t p = static_cast<std::size_t>(grid_.index(i, j));
        const Index r = at(i, j);
        labels_[r] = labels[p];
        flags_[r] = flags[p];
        for (std::size_t k = 0; k < 4; ++k) {
          dissimilarity_[4 * r + static_cast<Index>(k)] = dissimilarity[4 * p + k];
          evidence_[4 * r + static_cast<Index>(k)] = evidence[k * hw + p];
        }
        double* record = cell_ + kCellRecord * r;
        for (std::size_t c = 0; c < kFeatureCount; ++c) record[c] = features[c * hw + p];
        record[kCellMass] = masses[p];
        if (in_.level == kLevelCount || in_.cellLevels[p] == in_.level) {
          visits_[r] = kRefineCell;
        } else if (in_.tileAnchors[p] == 1) {
          tiles_[tileCount] = tileRecordAt(p);
          visits_[r] = kFirstTile + tileCount;
          ++tileCount;
        }
      }
    }
    for (std::int32_t label = 1; label <= n_; ++label) {
      double* record = region(label);
      for (std::int32_t c = 0; c < kFeatureCount; ++c) record[c] = out_.features[regionIndex(label, c)];
      record[kRegionMass] = out_.sizes[static_cast<std::size_t>(label - 1)];
      record[kRegionInternalMax] = 0.0;
    }
  }

  void store() const {
    std::int32_t* labels = out_.labels.data();
    std::int32_t* flags = work_.boundaryFlags.data();
    for (std::int32_t j = 0; j < grid_.cols; ++j) {
      for (std::int32_t i = 0; i < grid_.rows; ++i) {
        const std::size_t p = static_cast<std::size_t>(grid_.index(i, j));
        labels[p] = labels_[at(i, j)];
        flags[p] = flags_[at(i, j)];
      }
    }
    for (std::int32_t label = 1; label <= n_; ++label) {
      const double* record = region(label);
      for (std::int32_t c = 0; c < kFeatureCount; ++c) out_.features[regionIndex(label, c)] = record[c];
      out_.sizes[static_cast<std::size_t>(label - 1)] = record[kRegionMass];
      work_.regionInternalMax[static_cast<std::size_t>(label - 1)] = record[kRegionInternalMax];
    }
  }

  RefineStats run() {
    RefineStats stats;
    for (std::int32_t remaining = kMaxSweeps; remaining > 0; --remaining) {
      for (std::int32_t label = 1; label <= n_; ++label) region(label)[kRegionInternalMax] = 0.0;
      rebuildInternalMax();
      ++stats.sweeps;
      if (sweep(stats) == 0) break;
    }
    return stats;
  }

 private:
  Index at(std::int32_t i, std::int32_t j) const { return (i + 1) * s_ + (j + 1); }
  std::size_t regionIndex(std::int32_t label, std::int32_t c) const {
    return static_cast<std::size_t>(label - 1) + static_cast<std::size_t>(n_) * static_cast<std::size_t>(c);
  }
  double* region(std::int32_t label) const { return regions_ + kRegionRecord * label; }

  TileRecord tileRecordAt(std::size_t p) const {
    const std::size_t hw = static_cast<std::size_t>(grid_.count());
    TileRecord tile;
    tile.r0 = in_.cellTileBounds[p];
    tile.r1 = in_.cellTileBounds[hw + p];
    tile.c0 = in_.cellTileBounds[2 * hw + p];
    tile.c1 = in_.cellTileBounds[3 * hw + p];
    tile.cellCount = (tile.r1 - tile.r0 + 1) * (tile.c1 - tile.c0 + 1);
    const LevelTiles& tiles = in_.levels[in_.cellLevels[p] - 1];
    const std::int32_t g = in_.mapRows * in_.mapCols;
    const std::int32_t t = (in_.cellMapColumns[p] - 1) * in_.mapRows + (in_.cellMapRows[p] - 1);
    const std::int32_t a = tiles.pixelTileMap[static_cast<std::size_t>(t)];
    const std::int32_t b = tiles.pixelTileMap[static_cast<std::size_t>(g + t)];
    const std::int32_t element = (a - 1) + tiles.tileRows * (b - 1);
    const std::int32_t levelCount = tiles.tileRows * tiles.tileCols;
    for (std::int32_t c = 0; c < kFeatureCount; ++c) {
      tile.features[c] = tiles.tileFeatures[static_cast<std::size_t>(element + c * levelCount)];
    }
    tile.mass = tiles.tileMasses[static_cast<std::size_t>(element)];
    return tile;
  }

  // Bit k of the ring code is ring cell k of the walk that starts below the
  // top-left corner, goes down the left column, right along the bottom row,
  // up the right column and left along the top row, ending at the corner.
  void ringWalk(std::int32_t last, Index* walk) const {
    std::int32_t bit = 0;
    auto take = [&](std::int32_t x, std::int32_t y) { walk[bit++] = (x - 1) * s_ + (y - 1); };
    for (std::int32_t x = 1; x <= last; ++x) take(x, 0);
    for (std::int32_t y = 1; y <= last; ++y) take(last, y);
    for (std::int32_t x = last - 1; x >= 0; --x) take(x, last);
    for (std::int32_t y = last - 1; y >= 0; --y) take(0, y);
  }

  // ---- sweep driver ----

  // The down and right links of every cell, so each same-label link counts
  // once; a border label never matches, so no bounds test is needed.
  void rebuildInternalMax() {
    for (std::int32_t i = 0; i < grid_.rows; ++i) {
      Index r = at(i, 0);
      for (std::int32_t j = 0; j < grid_.cols; ++j, ++r) {
        const std::int32_t label = labels_[r];
        const bool down = labels_[r + s_] == label;
        const bool right = labels_[r + 1] == label;
        if (!down && !right) continue;
        double& current = region(label)[kRegionInternalMax];
        double value = current;
        if (down) value = NanPolicy::chainedMax(value, dissimilarity_[4 * r]);
        if (right) value = NanPolicy::chainedMax(value, dissimilarity_[4 * r + 1]);
        current = value;
      }
    }
  }

  std::int32_t sweep(RefineStats& stats) {
    std::int32_t changes = 0;
    for (std::int32_t i = 0; i < grid_.rows; ++i) {
      const bool edgeRow = i == 0 || i == grid_.rows - 1;
      Index r = at(i, 0);
      for (std::int32_t j = 0; j < grid_.cols; ++j, ++r) {
        const std::int32_t visit = visits_[r];
        if (visit == kRefineCell) {
          ++stats.cellVisits;
          const bool edge = edgeRow || j == 0 || j == grid_.cols - 1;
          if (edge ? refineCell<false>(i, j, r, stats) : refineCell<true>(i, j, r, stats)) {
            ++changes;
            ++stats.cellMoves;
          }
        } else if (visit >= kFirstTile) {
          ++stats.tileVisits;
          if (moveTile(tiles_[visit - kFirstTile], r)) {
            ++changes;
            ++stats.tileMoves;
          }
        }
      }
    }
    return changes;
  }

  // ---- single-cell moves ----

  // Interior: all four neighbours of the cell lie in the grid.
  template <bool Interior>
  bool refineCell(std::int32_t i, std::int32_t j, Index r, RefineStats& stats) {
    const std::int32_t label = labels_[r];
    const unsigned inGrid = Interior ? 15u : inGridMask(grid_, i, j);
    std::int32_t neighbour[4];
    for (std::int32_t k = 0; k < 4; ++k) neighbour[k] = labels_[r + offset_[k]];

    // Every visit feeds its same-label links into the internal maximum, also
    // when the cell turns out not to lie on a boundary.
    double& internalMax = region(label)[kRegionInternalMax];
    double value = internalMax;
    bool boundary = false;
    const double* dissimilarity = dissimilarity_ + 4 * r;
    for (std::int32_t k = 0; k < 4; ++k) {
      if ((inGrid >> k & 1u) == 0) continue;
      if (neighbour[k] == label) {
        value = NanPolicy::chainedMax(value, dissimilarity[k]);
      } else {
        boundary = true;
      }
    }
    internalMax = value;
    if (!boundary) return false;
    ++stats.boundaryCellVisits;

    if (in_.topologyLookup[static_cast<std::size_t>(patternCode(r, label))] != 1) return false;

    Candidates<4> candidates;
    for (std::int32_t k = 0; k < 4; ++k) {
      if ((inGrid >> k & 1u) != 0) candidates.add(neighbour[k], k);
    }
    if (candidates.n == 0) return false;

    const MoveSubject subject{label, cell_ + kCellRecord * r, kBoundaryBase};
    const std::int32_t best = chooseCandidate(subject, candidates, [&](std::int32_t c) {
      return cellLinkTerms(i, j, r, inGrid, neighbour, subject, candidates, c);
    });
    return commitCellMove(i, j, r, inGrid, label, best);
  }

  // Which of the 8 cells around r carry label (up-left 1, up 2, up-right 4,
  // left 8, right 16, down-left 32, down 64, down-right 128); the border
  // carries no label.
  std::int32_t patternCode(Index r, std::int32_t label) const {
    const std::int32_t* up = labels_ + r - s_;
    const std::int32_t* row = labels_ + r;
    const std::int32_t* down = labels_ + r + s_;
    return (up[-1] == label ? 1 : 0) | (up[0] == label ? 2 : 0) | (up[1] == label ? 4 : 0) |
           (row[-1] == label ? 8 : 0) | (row[1] == label ? 16 : 0) | (down[-1] == label ? 32 : 0) |
           (down[0] == label ? 64 : 0) | (down[1] == label ? 128 : 0);
  }

  LinkTerms cellLinkTerms(std::int32_t i, std::int32_t j, Index r, unsigned inGrid, const std::int32_t* neighbour,
                          const MoveSubject& subject, const Candidates<4>& candidates, std::int32_t c) const {
    LinkTerms terms;
    for (std::int32_t m = 0; m < candidates.counts[c]; ++m) {
      const std::int32_t k = candidates.members[c][m];
      takeEvidence(terms, 4 * r + k);
      terms.contrast = NanPolicy::chainedMin(terms.contrast, colourDifference(subject.features, r + offset_[k]));
    }
    const std::int32_t candidate = candidates.labels[c];
    terms.boundary = subject.boundaryBase;
    if (candidate != subject.label) {
      std::int32_t grows = 0;    // g: old-region cells that would become boundary cells
      std::int32_t shrinks = 0;  // s: candidate cells that would stop being boundary cells
      for (std::int32_t k = 0; k < 4; ++k) {
        if ((inGrid >> k & 1u) == 0) continue;
        const Index q = r + offset_[k];
        if (neighbour[k] == subject.label && flags_[q] == 0) ++grows;
        if (neighbour[k] == candidate && flags_[q] == 1 &&
            allNeighboursCarryExcept(i + kRowDelta4[k], j + kColDelta4[k], q, candidate, r)) {
          ++shrinks;
        }
      }
      terms.boundary += grows - shrinks;
    }
    return terms;
  }

  bool commitCellMove(std::int32_t i, std::int32_t j, Index r, unsigned inGrid, std::int32_t label,
                      std::int32_t best) {
    labels_[r] = best;
    if (best == label) return false;

    // The moved cell keeps its own flag: it still borders its old region or
    // will be re-examined when a neighbour moves.
    for (std::int32_t k = 0; k < 4; ++k) {
      if ((inGrid >> k & 1u) == 0) continue;
      const Index q = r + offset_[k];
      if (labels_[q] == label) flags_[q] = 1;
      if (allNeighboursCarryExcept(i + kRowDelta4[k], j + kColDelta4[k], q, best, -1)) flags_[q] = 0;
    }

    const double* record = cell_ + kCellRecord * r;
    transferMass(label, best, record[kCellMass], record);
    return true;
  }

  // ---- whole-tile moves ----

  bool moveTile(const TileRecord& tile, Index anchor) {
    const std::int32_t label = labels_[anchor];
    if (!collectBorderPairs(tile, label)) return false;
    if (!ringAllows(tile, label)) return false;

    Candidates<kMaxBorderPairs> candidates;
    for (std::int32_t e = 0; e < pairs_.n; ++e) candidates.add(labels_[pairs_.out[e]], e);

    const MoveSubject subject{label, tile.features, kBoundaryBase * tile.cellCount};
    const std::int32_t best =
        chooseCandidate(subject, candidates, [&](std::int32_t c) { return tileLinkTerms(subject, candidates, c); });
    return commitTileMove(tile, label, best);
  }

  // Lists the pairs top, bottom, left, right, each edge in increasing column
  // or row; that order ranks the candidates. True when the tile touches
  // another region.
  bool collectBorderPairs(const TileRecord& tile, std::int32_t label) {
    pairs_.n = 0;
    auto append = [&](std::int32_t outRow, std::int32_t outCol, std::int32_t dir) {
      const std::int32_t e = pairs_.n++;
      pairs_.outRow[e] = outRow;
      pairs_.outCol[e] = outCol;
      pairs_.dir[e] = dir;
      pairs_.out[e] = at(outRow, outCol);
      pairs_.in[e] = at(outRow + kRowDelta4[dir], outCol + kColDelta4[dir]);
    };
    if (tile.r0 != 1) {
      for (std::int32_t c = tile.c0; c <= tile.c1; ++c) append(tile.r0 - 2, c - 1, 0);
    }
    if (tile.r1 != grid_.rows) {
      for (std::int32_t c = tile.c0; c <= tile.c1; ++c) append(tile.r1, c - 1, 2);
    }
    if (tile.c0 != 1) {
      for (std::int32_t r = tile.r0; r <= tile.r1; ++r) append(r - 1, tile.c0 - 2, 1);
    }
    if (tile.c1 != grid_.cols) {
      for (std::int32_t r = tile.r0; r <= tile.r1; ++r) append(r - 1, tile.c1, 3);
    }
    bool touches = false;
    for (std::int32_t e = 0; e < pairs_.n; ++e) touches |= labels_[pairs_.out[e]] != label;
    return touches;
  }

  // The caller's ring table decides from the cells around the tile whether
  // taking the tile out keeps its region whole. Ring cells outside the grid
  // fall on the border and count as another label.
  bool ringAllows(const TileRecord& tile, std::int32_t label) const {
    const Index topLeft = at(tile.r0 - 1, tile.c0 - 1);
    auto code = [&](const Index* walk, std::int32_t bits) {
      std::int32_t result = 0;
      for (std::int32_t bit = 0; bit < bits; ++bit) {
        if (labels_[topLeft + walk[bit]] == label) result |= 1 << bit;
      }
      return static_cast<std::size_t>(result);
    };
    std::int32_t allowed = 0;
    if (tile.cellCount == 4) {
      allowed = in_.ringLookup12[code(ringWalk12_, 12)];
    } else if (tile.cellCount == 16) {
      allowed = in_.ringLookup20[code(ringWalk20_, 20)];
    }
    return allowed == 1;
  }

  LinkTerms tileLinkTerms(const MoveSubject& subject, const Candidates<kMaxBorderPairs>& candidates,
                          std::int32_t c) const {
    LinkTerms terms;
    for (std::int32_t m = 0; m < candidates.counts[c]; ++m) {
      const std::int32_t e = candidates.members[c][m];
      const Index o = pairs_.out[e];
      takeEvidence(terms, 4 * o + pairs_.dir[e]);
      terms.contrast = NanPolicy::chainedMin(terms.contrast, colourDifference(subject.features, o));
    }
    const std::int32_t candidate = candidates.labels[c];
    terms.boundary = subject.boundaryBase;
    if (candidate != subject.label) {
      // The outside cells along the walked edges are exactly the pairs' outside cells.
      std::int32_t grows = 0;
      std::int32_t shrinks = 0;
      for (std::int32_t e = 0; e < pairs_.n; ++e) {
        const Index o = pairs_.out[e];
        if (labels_[o] == subject.label && flags_[o] == 0) ++grows;
        if (labels_[o] == candidate && flags_[o] == 1 &&
            allNeighboursCarryExcept(pairs_.outRow[e], pairs_.outCol[e], o, candidate, pairs_.in[e])) {
          ++shrinks;
        }
      }
      terms.boundary += grows - shrinks;
    }
    return terms;
  }

  bool commitTileMove(const TileRecord& tile, std::int32_t label, std::int32_t best) {
    for (std::int32_t r = tile.r0; r <= tile.r1; ++r) {
      for (std::int32_t c = tile.c0; c <= tile.c1; ++c) labels_[at(r - 1, c - 1)] = best;
    }
    if (best == label) return false;

    // Each flag depends only on the labels, which no longer change here, so
    // the pairs can be taken in list order; tile cells on no walked edge keep
    // their flags.
    for (std::int32_t e = 0; e < pairs_.n; ++e) {
      const Index o = pairs_.out[e];
      if (labels_[o] == label) {
        flags_[o] = 1;
      } else if (labels_[o] == best && allNeighboursCarryExcept(pairs_.outRow[e], pairs_.outCol[e], o, best, -1)) {
        flags_[o] = 0;
      }
      const std::int32_t dir = pairs_.dir[e];
      const bool inside = allNeighboursCarryExcept(pairs_.outRow[e] + kRowDelta4[dir],
                                                   pairs_.outCol[e] + kColDelta4[dir], pairs_.in[e], best, -1);
      flags_[pairs_.in[e]] = inside ? 0 : 1;
    }

    transferMass(label, best, tile.mass, tile.features);
    return true;
  }

  // ---- shared by both kinds of move ----

  // The evidence of a link, read at raster slot `slot` (4r + k), into the
  // candidate's running minimum; the slot is kept to find its exponential.
  void takeEvidence(LinkTerms& terms, Index slot) const {
    const double value = evidence_[slot];
    if (NanPolicy::chainedMinTakes(terms.evidence, value)) {
      terms.evidence = value;
      terms.evidenceAt = slot;
    }
  }

  // exp(3 e) for the candidate's evidence e. The minimum is always one of
  // the link values, whose exponential is computed once per call and kept.
  double evidenceFactor(const LinkTerms& terms) {
    if (terms.evidenceAt < 0) return segcore::costExp(kEvidenceGain * terms.evidence);
    const Index slot = terms.evidenceAt;
    std::uint8_t& known = expKnown_[slot >> 2];
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (slot & 3));
    if ((known & bit) == 0) {
      evidenceExp_[slot] = segcore::costExp(kEvidenceGain * terms.evidence);
      known = static_cast<std::uint8_t>(known | bit);
    }
    return evidenceExp_[slot];
  }

  // The cheapest candidate; ties go to the one listed first, and staying has
  // no advantage over a candidate listed before the subject's own label.
  template <class CandidateList, class TermsOf>
  std::int32_t chooseCandidate(const MoveSubject& subject, const CandidateList& candidates, TermsOf termsOf) {
    std::int32_t best = subject.label;
    double bestCost = kInitialCost;
    for (std::int32_t c = 0; c < candidates.n; ++c) {
      const std::int32_t candidate = candidates.labels[c];
      const double cost = moveCost(subject, candidate, termsOf(c));
      if (cost < bestCost) {
        best = candidate;
        bestCost = cost;
      }
    }
    return best;
  }

  double moveCost(const MoveSubject& subject, std::int32_t candidate, const LinkTerms& terms) {
    const double* f = subject.features;
    const double* g = region(candidate);
    const double d0 = f[0] - g[0];
    const double d1 = f[1] - g[1];
    const double d2 = f[2] - g[2];
    const double colour = (d0 * d0 + d1 * d1) + d2 * d2;
    const double d3 = f[3] - g[3];
    const double d4 = f[4] - g[4];
    const double spatial = d3 * d3 + d4 * d4;
    const double excess = NanPolicy::clampExcess(terms.contrast - g[kRegionInternalMax]);
    const double boundary = static_cast<double>(terms.boundary);
    return evidenceFactor(terms) *
           (((kSpatialWeight * spatial + colour) + kBoundaryWeight * boundary) + kExcessWeight * excess);
  }

  // Colour distance of subject features f to cell q's own colour.
  double colourDifference(const double* f, Index q) const {
    const double* x = cell_ + kCellRecord * q;
    const double d0 = f[0] - x[0];
    const double d1 = f[1] - x[1];
    const double d2 = f[2] - x[2];
    return (d0 * d0 + d1 * d1) + d2 * d2;
  }

  // Moves mass w with features x from region `from` to region `to`: both
  // running means are re-weighted by the stored new masses, the old region
  // first. An emptied region keeps mass 0 and the quotient of the division.
  void transferMass(std::int32_t from, std::int32_t to, double w, const double* x) {
    double* a = region(from);
    const double m = a[kRegionMass];
    a[kRegionMass] = m - w;
    for (std::int32_t c = 0; c < kFeatureCount; ++c) a[c] = (m * a[c] - x[c] * w) / a[kRegionMass];
    double* b = region(to);
    const double m2 = b[kRegionMass];
    b[kRegionMass] = m2 + w;
    for (std::int32_t c = 0; c < kFeatureCount; ++c) b[c] = (m2 * b[c] + x[c] * w) / b[kRegionMass];
  }

  // True when every in-grid 4-neighbour of cell (i, j) at raster index q,
  // other than the cell at raster index `skipped`, carries label.
  bool allNeighboursCarryExcept(std::int32_t i, std::int32_t j, Index q, std::int32_t label, Index skipped) const {
    const unsigned inGrid = inGridMask(grid_, i, j);
    for (std::int32_t k = 0; k < 4; ++k) {
      const Index n = q + offset_[k];
      if ((inGrid >> k & 1u) != 0 && n != skipped && labels_[n] != label) return false;
    }
    return true;
  }

  const RefineInputs& in_;
  const RefineOutputs& out_;
  const RefineWorkspace& work_;
  const GridShape grid_;
  const Index s_;
  const Index cells_;
  const std::int32_t n_;
  std::int32_t* const labels_;
  std::int32_t* const flags_;
  std::int32_t* const visits_;
  std::uint8_t* const expKnown_;
  double* const dissimilarity_;
  double* const evidence_;
  double* const evidenceExp_;
  double* const cell_;
  double* const regions_;
  TileRecord* const tiles_;
  const Index offset_[4];  // raster steps of the directions down, right, up, left
  Index ringWalk12_[12] = {};
  Index ringWalk20_[20] = {};

  // Fixed-size scratch of one tile visit.
  BorderPairList pairs_;
};

// The sweeps of a grid without cells: a sweep changes nothing, and one runs
// unless the grid has no rows; its rows alone may number 2^31 - 1, so they
// are not walked.
RefineStats sweepEmptyGrid(const RefineInputs& in, const RefineWorkspace& work) {
  std::fill(work.regionInternalMax.begin(), work.regionInternalMax.end(), 0.0);
  RefineStats stats;
  if (in.grid.rows > 0) stats.sweeps = 1;
  return stats;
}

}  // namespace

std::size_t rasterWorkspaceBytes(const RefineInputs& in) {
  if (!hasCells(in.grid)) return 0;
  return RasterLayout(in.grid, in.regionCount, tileVisitCount(in)).total;
}

void initRefineFlags(ConstSpan<std::int32_t> labels, GridShape grid, Span<std::int32_t> flags) {
  if (grid.cols <= 0) return;  // no cells; the rows alone may number 2^31 - 1
  // A flag depends on the labels alone, so the cells are taken in storage order.
  for (std::int32_t j = 0; j < grid.cols; ++j) {
    for (std::int32_t i = 0; i < grid.rows; ++i) {
      const std::int32_t p = grid.index(i, j);
      const std::int32_t label = labels[static_cast<std::size_t>(p)];
      const bool differs = (i + 1 < grid.rows && labels[static_cast<std::size_t>(p + 1)] != label) ||
                           (j + 1 < grid.cols && labels[static_cast<std::size_t>(p + grid.rows)] != label) ||
                           (i > 0 && labels[static_cast<std::size_t>(p - 1)] != label) ||
                           (j > 0 && labels[static_cast<std::size_t>(p - grid.rows)] != label);
      flags[static_cast<std::size_t>(p)] = differs ? 1 : 0;
    }
  }
}

template <class NanPolicy>
RefineStats runRefineIterations(const RefineInputs& in, const RefineOutputs& out, const RefineWorkspace& work) {
  if (!hasCells(in.grid)) return sweepEmptyGrid(in, work);
  const RasterLayout layout(in.grid, in.regionCount, tileVisitCount(in));
  std::vector<std::uint8_t> owned;
  std::uint8_t* buffer = work.raster.data();
  if (work.raster.size < layout.total) {
    owned.resize(layout.total);
    buffer = owned.data();
  }
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(buffer);
  std::uint8_t* base = buffer + (alignUp(address) - address);
  RasterSweeper<NanPolicy> sweeper(in, out, work, layout, base);
  sweeper.load();
  const RefineStats stats = sweeper.run();
  sweeper.store();
  return stats;
}

template <class NanPolicy>
RefineStats refineSegmentMap(const RefineInputs& in, const RefineOutputs& out) {
  std::vector<std::int32_t> flags(static_cast<std::size_t>(in.grid.count()), 0);
  std::vector<double> internalMax(static_cast<std::size_t>(in.regionCount), 0.0);
  std::vector<std::uint8_t> raster(rasterWorkspaceBytes(in));
  const RefineWorkspace work{
      {flags.data(), flags.size()}, {internalMax.data(), internalMax.size()}, {raster.data(), raster.size()}};
  initRefineFlags(out.labels, in.grid, work.boundaryFlags);
  return runRefineIterations<NanPolicy>(in, out, work);
}

template RefineStats runRefineIterations<segcore::IgnoreNanPolicy>(const RefineInputs&, const RefineOutputs&,
                                                                    const RefineWorkspace&);
template RefineStats runRefineIterations<segcore::ReplaceNanPolicy>(const RefineInputs&, const RefineOutputs&,
                                                                     const RefineWorkspace&);
template RefineStats refineSegmentMap<segcore::IgnoreNanPolicy>(const RefineInputs&, const RefineOutputs&);
template RefineStats refineSegmentMap<segcore::ReplaceNanPolicy>(const RefineInputs&, const RefineOutputs&);

}  // namespace refine
