#include "SeamStrength.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Neighbours.hpp"

namespace segboundary {

namespace {

// Directions of NeighbourOffsets4, as the planes of TileSeamMax.
constexpr std::int32_t kDown = 0;
constexpr std::int32_t kRight = 1;
constexpr std::int32_t kUp = 2;
constexpr std::int32_t kLeft = 3;
constexpr std::int32_t kInterior = 4;
constexpr std::int32_t kNoSeam = -1;

// What a pair does, indexed by its tile step (row step + 1) + 3 * (column
// step + 1) from the first pixel's tile to the second's: the seam direction
// seen from the first tile, the interior, or nothing for diagonally touching
// tiles.
constexpr std::int32_t kRouteByTileStep[9] = {
    kNoSeam, kLeft,     kNoSeam,  // column step -1: row steps -1, 0, 1
    kUp,     kInterior, kDown,    // column step 0
    kNoSeam, kRight,    kNoSeam,  // column step +1
};

// Rows of one pass of the grid sweep; its three column maxima and its runs
// of rows live on the stack (56 KiB).
constexpr std::int32_t kChunkRows = 2048;

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Whether the policy's running maximum of any values is their plain maximum
// from +0, whatever the order in which they are compared: it ignores a NaN on
// either side, and between +0 and -0 it keeps the running value.
template <class NanPolicy>
bool maximumIgnoresOrder() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return NanPolicy::runningMax(1.0, nan) == 1.0 && NanPolicy::runningMax(nan, 1.0) == 1.0 &&
         !std::signbit(NanPolicy::runningMax(0.0, -0.0));
}

// Strengths whose effect on a running maximum can depend on the order of the
// comparisons under a policy that does not ignore order: NaN, and -0, which a
// zero maximum may take or not. Written with comparisons and copysign only,
// and collected below as a selected double, so that the loops that ask it
// stay vectorised.
inline bool dependsOnOrder(double v) { return v != v || (v == 0.0 && std::copysign(1.0, v) < 0.0); }

// values[x] becomes the larger of itself and more[x]; a NaN in more is
// passed over, so a maximum that starts at -infinity holds only numbers.
inline double largerNumber(double value, double more) { return more > value ? more : value; }

// Raises values by one or two arrays of more values, reading and writing
// values once; with kWatchOrder tells whether any of them depends on order.
template <bool kWatchOrder>
bool raiseEach(double* values, const double* more, std::int32_t count) {
  double seen = 0.0;
  for (std::int32_t x = 0; x < count; ++x) {
    values[x] = largerNumber(values[x], more[x]);
    if (kWatchOrder) seen = dependsOnOrder(more[x]) ? 1.0 : seen;
  }
  return seen != 0.0;
}

template <bool kWatchOrder>
bool raiseEach(double* values, const double* more, const double* evenMore, std::int32_t count) {
  double seen = 0.0;
  for (std::int32_t x = 0; x < count; ++x) {
    values[x] = largerNumber(largerNumber(values[x], more[x]), evenMore[x]);
    if (kWatchOrder) {
      seen = dependsOnOrder(more[x]) ? 1.0 : seen;
      seen = dependsOnOrder(evenMore[x]) ? 1.0 : seen;
    }
  }
  return seen != 0.0;
}

// The maximum of consecutive strengths bound for one output element, held in
// a register and compared into the element once when the target changes.
// NaNs never enter it: they matter only where the order of comparisons does,
// and there the sweep is replayed in visiting order.
template <class NanPolicy>
struct PendingMax {
  double* target = nullptr;
  double value = kMinusInfinity;

  void add(double* element, double v) {
    if (element != target) {
      flush();
      target = element;
    }
    if (v > value) value = v;
  }
  void flush() {
    if (target != nullptr) *target = NanPolicy::runningMax(*target, value);
    target = nullptr;
    value = kMinusInfinity;
  }
};

template <class NanPolicy>
class SeamSweep {
 public:
  // Visits the entries with a plane, in increasing order; the offsets of
  // the others are never read.
  SeamSweep(const SeamStrengthInputs& in, const SeamStrengthPlanes& planes, const SeamStrengthOutputs& out)
      : rows_(in.image.rows),
        cols_(in.image.cols),
        tileRows_(in.tiles.rows),
        tilePlane_(in.tiles.count()),
        tileRow_(in.pixelTileMap.data()),
        tileCol_(in.pixelTileMap.data() + in.image.count()),
        seam_(out.seamMax.data()),
        interior_(out.interiorMax.data()) {
    for (std::int32_t n = 0; n < kPairOffsetCount; ++n) {
      plane_[n] = planes.plane[n];
      rowDelta_[n] = 0;
      colDelta_[n] = 0;
      pixelStep_[n] = 0;
      if (plane_[n] == nullptr) continue;
      active_[activeCount_++] = n;
      rowDelta_[n] = in.offsets.rows[n];
      colDelta_[n] = in.offsets.cols[n];
      pixelStep_[n] = rowDelta_[n] + rows_ * colDelta_[n];
      marginTop_ = std::max(marginTop_, -rowDelta_[n]);
      marginBottom_ = std::max(marginBottom_, rowDelta_[n]);
      marginLeft_ = std::max(marginLeft_, -colDelta_[n]);
      marginRight_ = std::max(marginRight_, colDelta_[n]);
    }
  }

  // True when a pixel's tile row depends on its row only and its tile column
  // on its column only, as in every map the tile split builds.
  bool tileMapIsGrid() const {
    for (std::int32_t c = 0; c < cols_; ++c) {
      const std::int32_t* rowsOfColumn = tileRow_ + rows_ * c;
      const std::int32_t* colsOfColumn = tileCol_ + rows_ * c;
      const std::int32_t column = colsOfColumn[0];
      std::int32_t differ = 0;
      for (std::int32_t r = 0; r < rows_; ++r) differ |= (rowsOfColumn[r] ^ tileRow_[r]) | (colsOfColumn[r] ^ column);
      if (differ != 0) return false;
    }
    return true;
  }

  // For numbers a maximum does not depend on the order of its comparisons,
  // so the two sweeps below read the data in the order of memory instead of
  // visiting the pixels. With kWatchOrder they give up, returning false and
  // leaving the outputs partly filled, on meeting a strength whose effect
  // under the policy depends on the order of the visits.

  // Grid maps. Offset entries are taken in groups of one row offset; for
  // every run of pixel columns of one tile column, the strengths of the
  // group are first reduced across columns, pixel row by pixel row, into the
  // pairs that stay in the tile column, go one tile column right, or one
  // left. Only then are the rows sorted into interiors and seams. Every
  // PairStrength column is read once, in runs of consecutive elements.
  template <bool kWatchOrder>
  bool runGridInMemoryOrder() const {
    double within[kChunkRows], rightward[kChunkRows], leftward[kChunkRows];
    std::int32_t runStart[kChunkRows + 1];
    bool grouped[kPairOffsetCount] = {};
    std::int32_t group[kPairOffsetCount];
    for (std::int32_t a = 0; a < activeCount_; ++a) {
      if (grouped[a]) continue;
      const std::int32_t dr = rowDelta_[active_[a]];
      std::int32_t groupSize = 0;
      for (std::int32_t b = a; b < activeCount_; ++b) {
        const std::int32_t n = active_[b];
        if (rowDelta_[n] != dr) continue;
        grouped[b] = true;
        group[groupSize++] = n;
      }
      const std::int32_t rowFirst = std::max<std::int32_t>(0, -dr);
      const std::int32_t rowEnd = std::min<std::int32_t>(rows_, rows_ - dr);
      if (rowFirst >= rowEnd) continue;
      const std::int32_t chunks = (rowEnd - rowFirst + kChunkRows - 1) / kChunkRows;
      const std::int32_t chunkRows = (rowEnd - rowFirst + chunks - 1) / chunks;
      for (std::int32_t r0 = rowFirst; r0 < rowEnd; r0 += chunkRows) {
        const std::int32_t count = std::min(chunkRows, rowEnd - r0);
        const std::int32_t runs = splitRowsIntoRuns(dr, r0, count, runStart);
        std::int32_t c = 0;
        while (c < cols_) {
          const std::int32_t column = tileColumnOf(c);
          std::int32_t columnEnd = c + 1;
          while (columnEnd < cols_ && tileColumnOf(columnEnd) == column) ++columnEnd;
          // The group's strengths of these pixel columns, by the tile column
          // of the second pixel: the same, one right, one left. Each plane's
          // columns are adjacent in memory and read in turn, two at a time.
          double* const maxima[3] = {within, rightward, leftward};
          bool any[3] = {false, false, false};
          const double* held[3] = {nullptr, nullptr, nullptr};
          for (std::int32_t g = 0; g < groupSize; ++g) {
            const std::int32_t n = group[g];
            for (std::int32_t cc = c; cc < columnEnd; ++cc) {
              const std::int32_t c2 = cc + colDelta_[n];
              if (c2 < 0 || c2 >= cols_) continue;
              const std::int32_t colStep = tileColumnOf(c2) - column;
              if (colStep < -1 || colStep > 1) continue;  // two or more tile columns apart
              const std::int32_t kind = colStep == 0 ? 0 : colStep == 1 ? 1 : 2;
              const double* strength = plane_[n] + rows_ * cc + r0;
              if (!any[kind]) std::fill(maxima[kind], maxima[kind] + count, kMinusInfinity);
              any[kind] = true;
              if (held[kind] == nullptr) {
                held[kind] = strength;
                continue;
              }
              if (raiseEach<kWatchOrder>(maxima[kind], held[kind], strength, count)) return false;
              held[kind] = nullptr;
            }
          }
          for (std::int32_t kind = 0; kind < 3; ++kind) {
            if (held[kind] != nullptr && raiseEach<kWatchOrder>(maxima[kind], held[kind], count)) return false;
          }
          const bool anyWithin = any[0], anyRightward = any[1], anyLeftward = any[2];
          sortRowsIntoTiles(column, dr, r0, runs, runStart, anyWithin ? within : nullptr, anyRightward ? rightward : nullptr,
                            anyLeftward ? leftward : nullptr);
          c = columnEnd;
        }
      }
    }
    return true;
  }

  // Any map: pixel columns outer, then offset entries, then pixel rows, so
  // that every PairStrength plane and the tile map are read in runs of
  // consecutive elements.
  template <bool kWatchOrder>
  bool runPixelsInMemoryOrder() const {
    for (std::int32_t c = 0; c < cols_; ++c) {
      for (std::int32_t a = 0; a < activeCount_; ++a) {
        const std::int32_t n = active_[a];
        const std::int32_t c2 = c + colDelta_[n];
        if (c2 < 0 || c2 >= cols_) continue;
        const std::int32_t dr = rowDelta_[n];
        const std::int32_t rowFirst = std::max<std::int32_t>(0, -dr);
        const std::int32_t rowEnd = std::min<std::int32_t>(rows_, rows_ - dr);
        const std::int32_t* ownRow = tileRow_ + rows_ * c;
        const std::int32_t* ownCol = tileCol_ + rows_ * c;
        const std::int32_t* nextRow = tileRow_ + rows_ * c2 + dr;
        const std::int32_t* nextCol = tileCol_ + rows_ * c2 + dr;
        const double* strength = plane_[n] + rows_ * c;
        PendingMax<NanPolicy> own, other;
        bool orderMatters = false;
        for (std::int32_t r = rowFirst; r < rowEnd; ++r) {
          const std::int32_t rowStep = nextRow[r] - ownRow[r];
          const std::int32_t colStep = nextCol[r] - ownCol[r];
          if (static_cast<std::uint32_t>(rowStep + 1) > 2u || static_cast<std::uint32_t>(colStep + 1) > 2u) continue;
          const std::int32_t route = kRouteByTileStep[(rowStep + 1) + 3 * (colStep + 1)];
          if (route == kNoSeam) continue;
          const double v = strength[r];
          if (kWatchOrder) orderMatters |= dependsOnOrder(v);
          const std::int32_t ownTile = (ownRow[r] - 1) + tileRows_ * (ownCol[r] - 1);
          if (route == kInterior) {
            own.add(interior_ + ownTile, v);
            continue;
          }
          own.add(seam_ + ownTile + tilePlane_ * route, v);
          other.add(seam_ + ownTile + rowStep + tileRows_ * colStep + tilePlane_ * segcore::kOppositeDirection4[route],
                    v);
        }
        own.flush();
        other.flush();
        if (orderMatters) return false;
      }
    }
    return true;
  }

  // Rows outer, columns inner, entries in order: the order the result is
  // defined by. Pixels far enough from the image border that every
  // neighbour lies inside take the unchecked path; the order of visits is
  // the same either way.
  void runInVisitingOrder() const {
    const std::int32_t innerFirst = std::min(marginLeft_, cols_);
    const std::int32_t innerEnd = std::max(innerFirst, cols_ - marginRight_);
    for (std::int32_t r = 0; r < rows_; ++r) {
      if (r < marginTop_ || r >= rows_ - marginBottom_) {
        for (std::int32_t c = 0; c < cols_; ++c) visitPixel<true>(r, c);
        continue;
      }
      std::int32_t c = 0;
      for (; c < innerFirst; ++c) visitPixel<true>(r, c);
      for (; c < innerEnd; ++c) visitPixel<false>(r, c);
      for (; c < cols_; ++c) visitPixel<true>(r, c);
    }
  }

 private:
  std::int32_t tileColumnOf(std::int32_t c) const { return tileCol_[rows_ * c]; }

  // Splits rows r0 .. r0 + count - 1 into runs whose rows all lie in one
  // tile row and pair, at row offset dr, with rows of one tile row: the
  // rows' pairs then go to the same tiles. Returns the number of runs; run k
  // covers rows r0 + start[k] .. r0 + start[k + 1] - 1.
  std::int32_t splitRowsIntoRuns(std::int32_t dr, std::int32_t r0, std::int32_t count, std::int32_t* start) const {
    std::int32_t runs = 0;
    for (std::int32_t x = 0; x < count; ++x) {
      const std::int32_t r = r0 + x;
      if (x == 0 || tileRow_[r] != tileRow_[r - 1] || tileRow_[r + dr] != tileRow_[r - 1 + dr]) start[runs++] = x;
    }
    start[runs] = count;
    return runs;
  }

  // Compares the per-row maxima of one tile column into the tiles of their
  // rows, run by run: within the tile column by the step between the two
  // pixels' tile rows, across to the next tile column only where the tile
  // row stays. A null array had no pair.
  void sortRowsIntoTiles(std::int32_t column, std::int32_t dr, std::int32_t r0, std::int32_t runs,
                         const std::int32_t* start, const double* within, const double* rightward,
                         const double* leftward) const {
    const std::int32_t columnBase = tileRows_ * (column - 1);
    double* const down = seam_ + tilePlane_ * kDown;
    double* const right = seam_ + tilePlane_ * kRight;
    double* const up = seam_ + tilePlane_ * kUp;
    double* const left = seam_ + tilePlane_ * kLeft;
    // In a pass in memory order no element and no maximum here is a NaN, and
    // between +0 and -0 the element is kept: the policy's running maximum is
    // then this plain comparison, which the compiler keeps inline.
    auto raise = [](double& element, double v) { element = largerNumber(element, v); };
    if (within == nullptr && rightward == nullptr && leftward == nullptr) return;
    // An absent array reads another one's values, which are then dropped.
    const double* present = within != nullptr ? within : rightward != nullptr ? rightward : leftward;
    const double* w = within != nullptr ? within : present;
    const double* rt = rightward != nullptr ? rightward : present;
    const double* lt = leftward != nullptr ? leftward : present;
    for (std::int32_t k = 0; k < runs; ++k) {
      const std::int32_t first = start[k], end = start[k + 1];
      const std::int32_t r = r0 + first;
      const std::int32_t ownTile = (tileRow_[r] - 1) + columnBase;
      const std::int32_t rowStep = tileRow_[r + dr] - tileRow_[r];
      if (rowStep == 0) {
        double mw = kMinusInfinity, mr = kMinusInfinity, ml = kMinusInfinity;
        for (std::int32_t x = first; x < end; x += 4) {
          const std::int32_t x1 = std::min(x + 1, end - 1), x2 = std::min(x + 2, end - 1), x3 = std::min(x + 3, end - 1);
          mw = largerNumber(largerNumber(mw, w[x]), largerNumber(largerNumber(w[x1], w[x2]), w[x3]));
          mr = largerNumber(largerNumber(mr, rt[x]), largerNumber(largerNumber(rt[x1], rt[x2]), rt[x3]));
          ml = largerNumber(largerNumber(ml, lt[x]), largerNumber(largerNumber(lt[x1], lt[x2]), lt[x3]));
        }
        if (within != nullptr) raise(interior_[ownTile], mw);
        if (rightward != nullptr) {
          raise(right[ownTile], mr);
          raise(left[ownTile + tileRows_], mr);
        }
        if (leftward != nullptr) {
          raise(left[ownTile], ml);
          raise(right[ownTile - tileRows_], ml);
        }
      } else if (within != nullptr && (rowStep == 1 || rowStep == -1)) {
        // One tile row down or up: the seam between the two rows of tiles.
        double m = kMinusInfinity;
        for (std::int32_t x = first; x < end; x += 4) {
          const std::int32_t x1 = std::min(x + 1, end - 1), x2 = std::min(x + 2, end - 1), x3 = std::min(x + 3, end - 1);
          m = largerNumber(largerNumber(m, within[x]), largerNumber(largerNumber(within[x1], within[x2]), within[x3]));
        }
        raise((rowStep == 1 ? down : up)[ownTile], m);
        raise((rowStep == 1 ? up : down)[ownTile + rowStep], m);
      }
    }
  }

  template <bool kCheckBounds>
  void visitPixel(std::int32_t r, std::int32_t c) const {
    const std::int32_t p = r + rows_ * c;
    const std::int32_t tileRow = tileRow_[p];
    const std::int32_t tileCol = tileCol_[p];
    const std::int32_t ownTile = (tileRow - 1) + tileRows_ * (tileCol - 1);
    for (std::int32_t a = 0; a < activeCount_; ++a) {
      const std::int32_t n = active_[a];
      if (kCheckBounds) {
        const std::int32_t r2 = r + rowDelta_[n];
        const std::int32_t c2 = c + colDelta_[n];
        if (r2 < 0 || r2 >= rows_ || c2 < 0 || c2 >= cols_) continue;
      }
      const std::int32_t q = p + pixelStep_[n];
      const std::int32_t rowStep = tileRow_[q] - tileRow;
      const std::int32_t colStep = tileCol_[q] - tileCol;
      // Tiles two or more rows or columns apart share no seam.
      if (static_cast<std::uint32_t>(rowStep + 1) > 2u || static_cast<std::uint32_t>(colStep + 1) > 2u) continue;
      const std::int32_t route = kRouteByTileStep[(rowStep + 1) + 3 * (colStep + 1)];
      if (route == kNoSeam) continue;
      const double v = plane_[n][p];
      if (route == kInterior) {
        interior_[ownTile] = NanPolicy::runningMax(interior_[ownTile], v);
        continue;
      }
      // Each seam is kept at both of its tiles, so both copies see every pair.
      double& own = seam_[ownTile + tilePlane_ * route];
      own = NanPolicy::runningMax(own, v);
      const std::int32_t otherTile = ownTile + rowStep + tileRows_ * colStep;
      double& other = seam_[otherTile + tilePlane_ * segcore::kOppositeDirection4[route]];
      other = NanPolicy::runningMax(other, v);
    }
  }

  std::int32_t rows_, cols_, tileRows_, tilePlane_;
  const std::int32_t* tileRow_;
  const std::int32_t* tileCol_;
  double* seam_;
  double* interior_;
  std::int32_t rowDelta_[kPairOffsetCount];
  std::int32_t colDelta_[kPairOffsetCount];
  std::int32_t pixelStep_[kPairOffsetCount];
  const double* plane_[kPairOffsetCount];
  std::int32_t active_[kPairOffsetCount];
  std::int32_t activeCount_ = 0;
  std::int32_t marginTop_ = 0, marginBottom_ = 0, marginLeft_ = 0, marginRight_ = 0;
};

template <class NanPolicy, bool kWatchOrder>
bool runInMemoryOrder(const SeamSweep<NanPolicy>& sweep, bool grid) {
  return grid ? sweep.template runGridInMemoryOrder<kWatchOrder>()
              : sweep.template runPixelsInMemoryOrder<kWatchOrder>();
}

void clear(const SeamStrengthOutputs& out) {
  std::fill(out.seamMax.begin(), out.seamMax.end(), 0.0);
  std::fill(out.interiorMax.begin(), out.interiorMax.end(), 0.0);
}

}  // namespace

SeamStrengthPlanes planesOfStack(segcore::ConstSpan<double> pairStrength, segcore::GridShape image) {
  SeamStrengthPlanes planes;
  if (pairStrength.data() == nullptr) return planes;
  for (std::int32_t n = 0; n < kPairOffsetCount; ++n) planes.plane[n] = pairStrength.data() + image.count() * n;
  return planes;
}

template <class NanPolicy>
void computeSeamStrength(const SeamStrengthInputs& in, const SeamStrengthOutputs& out) {
  computeSeamStrength<NanPolicy>(in, planesOfStack(in.pairStrength, in.image), out);
}

template <class NanPolicy>
void computeSeamStrength(const SeamStrengthInputs& in, const SeamStrengthPlanes& planes,
                         const SeamStrengthOutputs& out) {
  // The outputs may come from anywhere: every maximum starts at 0, so
  // negative strengths never show.
  clear(out);
  if (in.image.rows <= 0 || in.image.cols <= 0) return;
  const SeamSweep<NanPolicy> sweep(in, planes, out);
  const bool grid = sweep.tileMapIsGrid();
  const bool complete = maximumIgnoresOrder<NanPolicy>() ? runInMemoryOrder<NanPolicy, false>(sweep, grid)
                                                         : runInMemoryOrder<NanPolicy, true>(sweep, grid);
  if (complete) return;
  // A strength whose effect depends on the order of the visits (under this
  // policy a NaN replaces the running value): start again, in visiting order.
  clear(out);
  sweep.runInVisitingOrder();
}

template void computeSeamStrength<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&, const SeamStrengthOutputs&);
template void computeSeamStrength<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&, const SeamStrengthOutputs&);
template void computeSeamStrength<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&, const SeamStrengthPlanes&,
                                                            const SeamStrengthOutputs&);
template void computeSeamStrength<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&, const SeamStrengthPlanes&,
                                                             const SeamStrengthOutputs&);

}  // namespace segboundary
