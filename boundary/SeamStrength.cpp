#include "SeamStrength.hpp"

#include <algorithm>

#include "core/Neighbours.hpp"

namespace segboundary {

namespace {

constexpr std::int32_t kInterior = 4;
constexpr std::int32_t kNoSeam = -1;

// What a pair does, indexed by its tile step (row step + 1) + 3 * (column
// step + 1) from the first pixel's tile to the second's: the seam direction
// of NeighbourOffsets4 (0 down, 1 right, 2 up, 3 left) seen from the first
// tile, the interior, or nothing for diagonally touching tiles.
constexpr std::int32_t kRouteByTileStep[9] = {
    kNoSeam, 3,         kNoSeam,  // column step -1: row steps -1, 0, 1
    2,       kInterior, 0,        // column step 0
    kNoSeam, 1,         kNoSeam,  // column step +1
};

template <class NanPolicy>
class SeamSweep {
 public:
  SeamSweep(const SeamStrengthInputs& in, const SeamStrengthOutputs& out)
      : rows_(in.image.rows),
        cols_(in.image.cols),
        tileRows_(in.tiles.rows),
        tilePlane_(in.tiles.count()),
        tileRow_(in.pixelTileMap.data()),
        tileCol_(in.pixelTileMap.data() + in.image.count()),
        strength_(in.pairStrength.data()),
        seam_(out.seamMax.data()),
        interior_(out.interiorMax.data()) {
    const std::int32_t plane = in.image.count();
    for (std::int32_t n = 0; n < kPairOffsetCount; ++n) {
      rowDelta_[n] = in.offsets.rows[n];
      colDelta_[n] = in.offsets.cols[n];
      pixelStep_[n] = rowDelta_[n] + rows_ * colDelta_[n];
      strengthPlane_[n] = plane * n;
      marginTop_ = std::max(marginTop_, -rowDelta_[n]);
      marginBottom_ = std::max(marginBottom_, rowDelta_[n]);
      marginLeft_ = std::max(marginLeft_, -colDelta_[n]);
      marginRight_ = std::max(marginRight_, colDelta_[n]);
    }
  }

  // Rows outer, columns inner. Pixels far enough from the image border that
  // every neighbour lies inside take the unchecked path; the order of visits
  // is the same either way, which the not-a-number policy can observe.
  void run() const {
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
  template <bool kCheckBounds>
  void visitPixel(std::int32_t r, std::int32_t c) const {
    const std::int32_t p = r + rows_ * c;
    const std::int32_t tileRow = tileRow_[p];
    const std::int32_t tileCol = tileCol_[p];
    const std::int32_t ownTile = (tileRow - 1) + tileRows_ * (tileCol - 1);
    for (std::int32_t n = 0; n < kPairOffsetCount; ++n) {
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
      const double v = strength_[p + strengthPlane_[n]];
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
  const double* strength_;
  double* seam_;
  double* interior_;
  std::int32_t rowDelta_[kPairOffsetCount];
  std::int32_t colDelta_[kPairOffsetCount];
  std::int32_t pixelStep_[kPairOffsetCount];
  std::int32_t strengthPlane_[kPairOffsetCount];
  std::int32_t marginTop_ = 0, marginBottom_ = 0, marginLeft_ = 0, marginRight_ = 0;
};

}  // namespace

template <class NanPolicy>
void computeSeamStrength(const SeamStrengthInputs& in, const SeamStrengthOutputs& out) {
  // The outputs may come from anywhere: start every maximum at 0, so
  // negative strengths never show.
  std::fill(out.seamMax.begin(), out.seamMax.end(), 0.0);
  std::fill(out.interiorMax.begin(), out.interiorMax.end(), 0.0);
  if (in.image.rows <= 0 || in.image.cols <= 0) return;
  SeamSweep<NanPolicy>(in, out).run();
}

template void computeSeamStrength<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&, const SeamStrengthOutputs&);
template void computeSeamStrength<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&, const SeamStrengthOutputs&);

}  // namespace segboundary
