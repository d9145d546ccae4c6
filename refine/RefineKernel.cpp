#include "refine/RefineKernel.hpp"

#include <algorithm>
#include <vector>

#include "core/CostExp.hpp"
#include "core/NanPolicy.hpp"
#include "core/Neighbours.hpp"

namespace refine {

namespace {

using segcore::kColDelta4;
using segcore::kRowDelta4;

// Move cost constants (the next-frame kernel prices with the same ones).
constexpr double kInitialCost = 999999999.0;
constexpr std::int32_t kBoundaryBase = 4;
constexpr double kSpatialWeight = 0.1;
constexpr double kBoundaryWeight = 2.0;
constexpr double kExcessWeight = 10.0;
constexpr double kEvidenceGain = 3.0;

constexpr std::int32_t kFeatureCount = 5;
constexpr std::int32_t kColourCount = 3;

// Largest tile a move handles: 4 x 4 cells, 16 border pairs, a 6 x 6 ring.
constexpr std::int32_t kMaxBorderPairs = 16;
constexpr std::int32_t kMaxRingCells = 36;

// The cells across a coarse tile's edges: pair e joins the outside cell
// (outRow[e], outCol[e]) to the tile cell (inRow[e], inCol[e]), 0-based.
struct BorderPairList {
  std::int32_t n = 0;
  std::int32_t outRow[kMaxBorderPairs] = {};
  std::int32_t outCol[kMaxBorderPairs] = {};
  std::int32_t inRow[kMaxBorderPairs] = {};
  std::int32_t inCol[kMaxBorderPairs] = {};
};

// The coarse tile anchored at a cell, bounds 1-based and inclusive in cells.
struct TileRecord {
  std::int32_t lv = 0;
  std::int32_t label = 0;
  std::int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
  std::int32_t hgt = 0, wid = 0, cellCount = 0;
  const LevelTiles* tiles = nullptr;
  std::int32_t element = 0;  // T, the tile's element in level lv's arrays
};

// What a choice needs of its subject, a cell or a tile.
struct MoveSubject {
  std::int32_t label = 0;
  double features[kFeatureCount] = {};
  std::int32_t boundaryBase = 0;
};

// The per-candidate terms gathered from the subject's links.
struct LinkTerms {
  double evidence = kInitialCost;  // smallest evidence over the links
  double contrast = kInitialCost;  // smallest colour difference over the links
  std::int32_t boundary = 0;       // b, the boundary-length term
};

template <class NanPolicy>
class RefineSweeper {
 public:
  RefineSweeper(const RefineInputs& in, const RefineOutputs& out, const RefineWorkspace& work)
      : in_(in),
        grid_(in.grid),
        hw_(in.grid.count()),
        n_(in.regionCount),
        labels_(out.labels.data()),
        features_(out.features.data()),
        sizes_(out.sizes.data()),
        flags_(work.boundaryFlags.data()),
        internalMax_(work.regionInternalMax.data()) {}

  RefineStats run() {
    RefineStats stats;
    for (std::int32_t remaining = kMaxSweeps; remaining > 0; --remaining) {
      std::fill(internalMax_, internalMax_ + n_, 0.0);
      if (grid_.rows <= 0) break;
      // A sweep over a grid without columns changes nothing; its rows alone
      // may number 2^31 - 1, so they are not walked.
      if (grid_.cols <= 0) {
        ++stats.sweeps;
        break;
      }
      rebuildInternalMax();
      ++stats.sweeps;
      if (sweep(stats) == 0) break;
    }
    return stats;
  }

 private:
  // ---- sweep driver ----

  // The down and right links of every cell, so each same-label link counts once.
  void rebuildInternalMax() {
    for (std::int32_t i = 0; i < grid_.rows; ++i) {
      for (std::int32_t j = 0; j < grid_.cols; ++j) {
        const std::int32_t p = grid_.index(i, j);
        const std::int32_t label = labels_[p];
        for (std::int32_t k = 0; k < 2; ++k) {
          const std::int32_t ni = i + kRowDelta4[k];
          const std::int32_t nj = j + kColDelta4[k];
          if (!grid_.contains(ni, nj) || labels_[grid_.index(ni, nj)] != label) continue;
          raiseInternalMax(label, in_.dissimilarity[4 * p + k]);
        }
      }
    }
  }

  std::int32_t sweep(RefineStats& stats) {
    std::int32_t changes = 0;
    const bool everyCell = in_.level == kLevelCount;
    for (std::int32_t i = 0; i < grid_.rows; ++i) {
      for (std::int32_t j = 0; j < grid_.cols; ++j) {
        const std::int32_t p = grid_.index(i, j);
        if (everyCell || in_.cellLevels[p] == in_.level) {
          ++stats.cellVisits;
          if (refineCell(i, j, stats)) {
            ++changes;
            ++stats.cellMoves;
          }
        } else if (in_.tileAnchors[p] == 1) {
          ++stats.tileVisits;
          if (moveTile(p)) {
            ++changes;
            ++stats.tileMoves;
          }
        }
      }
    }
    return changes;
  }

  void raiseInternalMax(std::int32_t label, double value) {
    double& current = internalMax_[label - 1];
    current = NanPolicy::runningMax(current, value);
  }

  // ---- single-cell moves ----

  bool refineCell(std::int32_t i, std::int32_t j, RefineStats& stats) {
    const std::int32_t p = grid_.index(i, j);
    const std::int32_t label = labels_[p];

    // Every visit feeds its same-label links into the internal maximum, also
    // when the cell turns out not to lie on a boundary.
    bool boundary = false;
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::int32_t ni = i + kRowDelta4[k];
      const std::int32_t nj = j + kColDelta4[k];
      if (!grid_.contains(ni, nj)) continue;
      if (labels_[grid_.index(ni, nj)] == label) {
        raiseInternalMax(label, in_.dissimilarity[4 * p + k]);
      } else {
        boundary = true;
      }
    }
    if (!boundary) return false;
    ++stats.boundaryCellVisits;

    const std::int32_t code = segcore::neighbourPatternCode(labels_, grid_, i, j, label);
    if (in_.topologyLookup[code] != 1) return false;

    cellCandidates_.reset(4);
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::int32_t ni = i + kRowDelta4[k];
      const std::int32_t nj = j + kColDelta4[k];
      if (!grid_.contains(ni, nj)) continue;
      cellCandidates_.add(labels_[grid_.index(ni, nj)], k);
    }
    if (cellCandidates_.n == 0) return false;

    MoveSubject subject;
    subject.label = label;
    subject.boundaryBase = kBoundaryBase;
    for (std::int32_t c = 0; c < kFeatureCount; ++c) subject.features[c] = in_.tileFeatures[c * hw_ + p];

    const std::int32_t best = chooseCandidate(subject, cellCandidates_, [&](std::int32_t c) {
      return cellLinkTerms(i, j, subject, c);
    });
    return commitCellMove(i, j, label, best);
  }

  LinkTerms cellLinkTerms(std::int32_t i, std::int32_t j, const MoveSubject& subject, std::int32_t c) const {
    const std::int32_t p = grid_.index(i, j);
    LinkTerms terms;
    for (std::int32_t m = 0; m < cellCandidates_.counts[c]; ++m) {
      const std::int32_t k = cellCandidates_.member(c, m);
      const std::int32_t q = grid_.index(i + kRowDelta4[k], j + kColDelta4[k]);
      terms.evidence = NanPolicy::runningMin(terms.evidence, in_.evidence[k * hw_ + p]);
      terms.contrast = NanPolicy::runningMin(terms.contrast, colourDifference(subject.features, q));
    }
    const std::int32_t candidate = cellCandidates_.candLabels[c];
    terms.boundary = subject.boundaryBase;
    if (candidate != subject.label) {
      std::int32_t grows = 0;    // g: old-region cells that would become boundary cells
      std::int32_t shrinks = 0;  // s: candidate cells that would stop being boundary cells
      for (std::int32_t k = 0; k < 4; ++k) {
        const std::int32_t ni = i + kRowDelta4[k];
        const std::int32_t nj = j + kColDelta4[k];
        if (!grid_.contains(ni, nj)) continue;
        const std::int32_t q = grid_.index(ni, nj);
        if (labels_[q] == subject.label && flags_[q] == 0) ++grows;
        if (labels_[q] == candidate && flags_[q] == 1 && allNeighboursCarryExcept(ni, nj, candidate, p)) ++shrinks;
      }
      terms.boundary += grows - shrinks;
    }
    return terms;
  }

  bool commitCellMove(std::int32_t i, std::int32_t j, std::int32_t label, std::int32_t best) {
    const std::int32_t p = grid_.index(i, j);
    labels_[p] = best;
    if (best == label) return false;

    // The moved cell keeps its own flag: it still borders its old region or
    // will be re-examined when a neighbour moves.
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::int32_t ni = i + kRowDelta4[k];
      const std::int32_t nj = j + kColDelta4[k];
      if (!grid_.contains(ni, nj)) continue;
      const std::int32_t q = grid_.index(ni, nj);
      if (labels_[q] == label) flags_[q] = 1;
      if (allNeighboursCarry(ni, nj, best)) flags_[q] = 0;
    }

    const double mass = in_.tileMasses[p];
    double cellFeatures[kFeatureCount];
    for (std::int32_t c = 0; c < kFeatureCount; ++c) cellFeatures[c] = in_.tileFeatures[c * hw_ + p];
    transferMass(label, best, mass, cellFeatures);
    return true;
  }

  // ---- whole-tile moves ----

  bool moveTile(std::int32_t p) {
    const TileRecord tile = tileRecordAt(p);
    if (!collectBorderPairs(tile)) return false;
    if (!ringAllows(tile)) return false;

    tileCandidates_.reset(pairs_.n);
    for (std::int32_t e = 0; e < pairs_.n; ++e) {
      tileCandidates_.add(labels_[grid_.index(pairs_.outRow[e], pairs_.outCol[e])], e);
    }

    const LevelTiles& tiles = *tile.tiles;
    const std::int32_t levelCount = tiles.tileRows * tiles.tileCols;
    MoveSubject subject;
    subject.label = tile.label;
    subject.boundaryBase = kBoundaryBase * tile.cellCount;
    for (std::int32_t c = 0; c < kFeatureCount; ++c) {
      subject.features[c] = tiles.tileFeatures[tile.element + c * levelCount];
    }

    const std::int32_t best =
        chooseCandidate(subject, tileCandidates_, [&](std::int32_t c) { return tileLinkTerms(subject, c); });
    return commitTileMove(tile, best, subject.features);
  }

  TileRecord tileRecordAt(std::int32_t p) const {
    TileRecord tile;
    tile.lv = in_.cellLevels[p];
    tile.label = labels_[p];
    tile.r0 = in_.cellTileBounds[p];
    tile.r1 = in_.cellTileBounds[hw_ + p];
    tile.c0 = in_.cellTileBounds[2 * hw_ + p];
    tile.c1 = in_.cellTileBounds[3 * hw_ + p];
    tile.hgt = tile.r1 - tile.r0 + 1;
    tile.wid = tile.c1 - tile.c0 + 1;
    tile.cellCount = tile.hgt * tile.wid;
    tile.tiles = &in_.levels[tile.lv - 1];
    const std::int32_t g = in_.mapRows * in_.mapCols;
    const std::int32_t t = (in_.cellMapColumns[p] - 1) * in_.mapRows + (in_.cellMapRows[p] - 1);
    const std::int32_t a = tile.tiles->pixelTileMap[t];
    const std::int32_t b = tile.tiles->pixelTileMap[g + t];
    tile.element = (a - 1) + tile.tiles->tileRows * (b - 1);
    return tile;
  }

  // Lists the pairs top, bottom, left, right, each edge in increasing column
  // or row; that order ranks the candidates. True when the tile touches
  // another region.
  bool collectBorderPairs(const TileRecord& tile) {
    const std::int32_t used = 2 * (tile.hgt + tile.wid);
    std::fill(pairs_.outRow, pairs_.outRow + used, 0);
    std::fill(pairs_.outCol, pairs_.outCol + used, 0);
    std::fill(pairs_.inRow, pairs_.inRow + used, 0);
    std::fill(pairs_.inCol, pairs_.inCol + used, 0);
    pairs_.n = 0;
    auto append = [&](std::int32_t outRow, std::int32_t outCol, std::int32_t inRow, std::int32_t inCol) {
      pairs_.outRow[pairs_.n] = outRow;
      pairs_.outCol[pairs_.n] = outCol;
      pairs_.inRow[pairs_.n] = inRow;
      pairs_.inCol[pairs_.n] = inCol;
      ++pairs_.n;
    };
    if (tile.r0 != 1) {
      for (std::int32_t c = tile.c0; c <= tile.c1; ++c) append(tile.r0 - 2, c - 1, tile.r0 - 1, c - 1);
    }
    if (tile.r1 != grid_.rows) {
      for (std::int32_t c = tile.c0; c <= tile.c1; ++c) append(tile.r1, c - 1, tile.r1 - 1, c - 1);
    }
    if (tile.c0 != 1) {
      for (std::int32_t r = tile.r0; r <= tile.r1; ++r) append(r - 1, tile.c0 - 2, r - 1, tile.c0 - 1);
    }
    if (tile.c1 != grid_.cols) {
      for (std::int32_t r = tile.r0; r <= tile.r1; ++r) append(r - 1, tile.c1, r - 1, tile.c1 - 1);
    }
    bool touches = false;
    for (std::int32_t e = 0; e < pairs_.n; ++e) {
      if (labels_[grid_.index(pairs_.outRow[e], pairs_.outCol[e])] != tile.label) touches = true;
    }
    return touches;
  }

  // The caller's ring table decides from the cells around the tile whether
  // taking the tile out keeps its region whole.
  bool ringAllows(const TileRecord& tile) {
    const std::int32_t ringRows = tile.hgt + 2;
    const std::int32_t ringCols = tile.wid + 2;
    std::fill(ring_, ring_ + ringRows * ringCols, 0);
    const std::int32_t rowEnd = std::min(grid_.rows - 1, tile.r1);
    const std::int32_t colEnd = std::min(grid_.cols - 1, tile.c1);
    for (std::int32_t r = std::max(0, tile.r0 - 2); r <= rowEnd; ++r) {
      for (std::int32_t c = std::max(0, tile.c0 - 2); c <= colEnd; ++c) {
        if (labels_[grid_.index(r, c)] == tile.label) ring_[(r - tile.r0 + 2) + ringRows * (c - tile.c0 + 2)] = 1;
      }
    }
    std::int32_t allowed = 0;
    if (tile.cellCount == 4) {
      allowed = in_.ringLookup12[ringPattern(ringRows)];
    } else if (tile.cellCount == 16) {
      allowed = in_.ringLookup20[ringPattern(ringRows)];
    }
    return allowed == 1;
  }

  // Bit k is ring cell k of the walk that starts below the top-left corner,
  // goes down the left column, right along the bottom row, up the right
  // column and left along the top row, ending at the top-left corner.
  std::int32_t ringPattern(std::int32_t side) const {
    const std::int32_t last = side - 1;
    std::int32_t code = 0;
    std::int32_t bit = 0;
    auto take = [&](std::int32_t x, std::int32_t y) {
      if (ring_[x + side * y] == 1) code |= 1 << bit;
      ++bit;
    };
    for (std::int32_t x = 1; x <= last; ++x) take(x, 0);
    for (std::int32_t y = 1; y <= last; ++y) take(last, y);
    for (std::int32_t x = last - 1; x >= 0; --x) take(x, last);
    for (std::int32_t y = last - 1; y >= 0; --y) take(0, y);
    return code;
  }

  // Direction of pair e from its outside cell towards the tile.
  std::int32_t pairDirection(std::int32_t e) const {
    if (pairs_.inRow[e] > pairs_.outRow[e]) return 0;
    if (pairs_.inCol[e] > pairs_.outCol[e]) return 1;
    if (pairs_.inRow[e] < pairs_.outRow[e]) return 2;
    return 3;
  }

  LinkTerms tileLinkTerms(const MoveSubject& subject, std::int32_t c) const {
    LinkTerms terms;
    for (std::int32_t m = 0; m < tileCandidates_.counts[c]; ++m) {
      const std::int32_t e = tileCandidates_.member(c, m);
      const std::int32_t o = grid_.index(pairs_.outRow[e], pairs_.outCol[e]);
      terms.evidence = NanPolicy::runningMin(terms.evidence, in_.evidence[pairDirection(e) * hw_ + o]);
      terms.contrast = NanPolicy::runningMin(terms.contrast, colourDifference(subject.features, o));
    }
    const std::int32_t candidate = tileCandidates_.candLabels[c];
    terms.boundary = subject.boundaryBase;
    if (candidate != subject.label) {
      // The outside cells along the walked edges are exactly the pairs' outside cells.
      std::int32_t grows = 0;
      std::int32_t shrinks = 0;
      for (std::int32_t e = 0; e < pairs_.n; ++e) {
        const std::int32_t o = grid_.index(pairs_.outRow[e], pairs_.outCol[e]);
        if (labels_[o] == subject.label && flags_[o] == 0) ++grows;
        if (labels_[o] == candidate && flags_[o] == 1 &&
            allNeighboursCarryExcept(pairs_.outRow[e], pairs_.outCol[e], candidate,
                                     grid_.index(pairs_.inRow[e], pairs_.inCol[e]))) {
          ++shrinks;
        }
      }
      terms.boundary += grows - shrinks;
    }
    return terms;
  }

  bool commitTileMove(const TileRecord& tile, std::int32_t best, const double* tileFeatures) {
    for (std::int32_t r = tile.r0; r <= tile.r1; ++r) {
      for (std::int32_t c = tile.c0; c <= tile.c1; ++c) labels_[grid_.index(r - 1, c - 1)] = best;
    }
    if (best == tile.label) return false;

    // Each flag depends only on the labels, which no longer change here, so
    // the pairs can be taken in list order; tile cells on no walked edge keep
    // their flags.
    for (std::int32_t e = 0; e < pairs_.n; ++e) {
      const std::int32_t o = grid_.index(pairs_.outRow[e], pairs_.outCol[e]);
      if (labels_[o] == tile.label) {
        flags_[o] = 1;
      } else if (labels_[o] == best && allNeighboursCarry(pairs_.outRow[e], pairs_.outCol[e], best)) {
        flags_[o] = 0;
      }
      const std::int32_t u = grid_.index(pairs_.inRow[e], pairs_.inCol[e]);
      flags_[u] = allNeighboursCarry(pairs_.inRow[e], pairs_.inCol[e], best) ? 0 : 1;
    }

    transferMass(tile.label, best, tile.tiles->tileMasses[tile.element], tileFeatures);
    return true;
  }

  // ---- shared by both kinds of move ----

  // The cheapest candidate; ties go to the one listed first, and staying has
  // no advantage over a candidate listed before the subject's own label.
  template <class Candidates, class TermsOf>
  std::int32_t chooseCandidate(const MoveSubject& subject, const Candidates& candidates, TermsOf termsOf) const {
    std::int32_t best = subject.label;
    double bestCost = kInitialCost;
    for (std::int32_t c = 0; c < candidates.n; ++c) {
      const std::int32_t candidate = candidates.candLabels[c];
      const double cost = moveCost(subject, candidate, termsOf(c));
      if (cost < bestCost) {
        best = candidate;
        bestCost = cost;
      }
    }
    return best;
  }

  double moveCost(const MoveSubject& subject, std::int32_t candidate, const LinkTerms& terms) const {
    const double* f = subject.features;
    const double d0 = f[0] - regionFeature(candidate, 0);
    const double d1 = f[1] - regionFeature(candidate, 1);
    const double d2 = f[2] - regionFeature(candidate, 2);
    const double colour = (d0 * d0 + d1 * d1) + d2 * d2;
    const double d3 = f[3] - regionFeature(candidate, 3);
    const double d4 = f[4] - regionFeature(candidate, 4);
    const double spatial = d3 * d3 + d4 * d4;
    const double excess = NanPolicy::clampExcess(terms.contrast - internalMax_[candidate - 1]);
    const double boundary = static_cast<double>(terms.boundary);
    return segcore::costExp(kEvidenceGain * terms.evidence) *
           (((kSpatialWeight * spatial + colour) + kBoundaryWeight * boundary) + kExcessWeight * excess);
  }

  // Colour distance of subject features f to cell q's own colour.
  double colourDifference(const double* f, std::int32_t q) const {
    const double d0 = f[0] - in_.tileFeatures[q];
    const double d1 = f[1] - in_.tileFeatures[hw_ + q];
    const double d2 = f[2] - in_.tileFeatures[2 * hw_ + q];
    return (d0 * d0 + d1 * d1) + d2 * d2;
  }

  double regionFeature(std::int32_t label, std::int32_t c) const { return features_[(label - 1) + n_ * c]; }

  // Moves mass w with features x from region `from` to region `to`: both
  // running means are re-weighted by the stored new masses, the old region
  // first. An emptied region keeps mass 0 and the quotient of the division.
  void transferMass(std::int32_t from, std::int32_t to, double w, const double* x) {
    const double m = sizes_[from - 1];
    sizes_[from - 1] = m - w;
    for (std::int32_t c = 0; c < kFeatureCount; ++c) {
      double& feature = features_[(from - 1) + n_ * c];
      feature = (m * feature - x[c] * w) / sizes_[from - 1];
    }
    const double m2 = sizes_[to - 1];
    sizes_[to - 1] = m2 + w;
    for (std::int32_t c = 0; c < kFeatureCount; ++c) {
      double& feature = features_[(to - 1) + n_ * c];
      feature = (m2 * feature + x[c] * w) / sizes_[to - 1];
    }
  }

  bool allNeighboursCarry(std::int32_t i, std::int32_t j, std::int32_t label) const {
    return allNeighboursCarryExcept(i, j, label, -1);
  }

  // True when every in-grid 4-neighbour of (i, j), other than the cell at
  // index `skipped`, carries label.
  bool allNeighboursCarryExcept(std::int32_t i, std::int32_t j, std::int32_t label, std::int32_t skipped) const {
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::int32_t ni = i + kRowDelta4[k];
      const std::int32_t nj = j + kColDelta4[k];
      if (!grid_.contains(ni, nj)) continue;
      const std::int32_t q = grid_.index(ni, nj);
      if (q != skipped && labels_[q] != label) return false;
    }
    return true;
  }

  const RefineInputs& in_;
  const GridShape grid_;
  const std::int32_t hw_;
  const std::int32_t n_;
  std::int32_t* const labels_;
  double* const features_;
  double* const sizes_;
  std::int32_t* const flags_;
  double* const internalMax_;

  // Fixed-size scratch of one visit.
  segcore::CellCandidates cellCandidates_;
  segcore::TileCandidates tileCandidates_;
  BorderPairList pairs_;
  std::int32_t ring_[kMaxRingCells] = {};
};

}  // namespace

void initRefineFlags(ConstSpan<std::int32_t> labels, GridShape grid, Span<std::int32_t> flags) {
  if (grid.cols <= 0) return;  // no cells; the rows alone may number 2^31 - 1
  for (std::int32_t i = 0; i < grid.rows; ++i) {
    for (std::int32_t j = 0; j < grid.cols; ++j) {
      const std::int32_t p = grid.index(i, j);
      flags[p] = 0;
      for (std::int32_t k = 0; k < 4; ++k) {
        const std::int32_t ni = i + kRowDelta4[k];
        const std::int32_t nj = j + kColDelta4[k];
        if (grid.contains(ni, nj) && labels[grid.index(ni, nj)] != labels[p]) {
          flags[p] = 1;
          break;
        }
      }
    }
  }
}

template <class NanPolicy>
RefineStats runRefineIterations(const RefineInputs& in, const RefineOutputs& out, const RefineWorkspace& work) {
  RefineSweeper<NanPolicy> sweeper(in, out, work);
  return sweeper.run();
}

template <class NanPolicy>
RefineStats refineSegmentMap(const RefineInputs& in, const RefineOutputs& out) {
  std::vector<std::int32_t> flags(static_cast<std::size_t>(in.grid.count()), 0);
  std::vector<double> internalMax(static_cast<std::size_t>(in.regionCount), 0.0);
  const RefineWorkspace work{{flags.data(), flags.size()}, {internalMax.data(), internalMax.size()}};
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
