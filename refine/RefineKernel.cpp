#include "refine/RefineKernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/CostExp.hpp"
#include "core/NanPolicy.hpp"
#include "core/Neighbours.hpp"

namespace refine {

namespace {

#if defined(__GNUC__)
#define SEG_NOINLINE __attribute__((noinline))
#else
#define SEG_NOINLINE
#endif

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
//   labels          int32
//   flags           uint16: 0 and 1 as given, 2 for any other value given
//                   (such a flag is never written back unless a move sets it)
//   kinds           uint16: what the sweep does there (below level 5 only)
//   linkBounds      two floats no smaller than the largest dissimilarity of
//                   the cell's four links and of its down and right links
//                   (NaN when a NaN is among them); a link maximum that
//                   already exceeds the bound cannot change, so the links
//                   themselves need not be read
//   dissimilarity   4 doubles, direction k at 4r + k
//   cell record     one cache line at 8r: three colours, row, column, mass,
//                   and in its seventh slot the bits of the directions whose
//                   factor is known (bit k for direction k): a choice reads
//                   this line anyway, so the marks cost no line of their own
//   link record     4 doubles at 4r: the evidence of the four directions,
//                   each replaced by its factor costExp(3 * evidence) the
//                   first time a choice needs it (marked in the cell record)
// Per region (label L at record L; record 0 unused): the five mean features,
// the mass, the internal maximum and, on grids without anchored tiles, the
// next sweep's internal maximum as the sweep gathers it. Per anchored tile, in the order the
// sweep meets them: its bounds, its coarse features and mass. The outputs
// and the flags are written back at the end.
//
// Change stamps. A tile visit that does not move is a pure function of what
// it reads: the labels of the tile, of its ring and of the cells next to
// the ring along the edges, the flags of the cells across its edges, the
// features and internal maxima of those cells' regions, and constant data.
// Every change of one of those takes a new value of a running clock: a
// label change stamps every cell within two steps of it (its 3 x 3 block
// and the cells two steps away along the axes: the cells whose own
// neighbourhood reads it; a flag only changes at or next to a cell whose
// label changes, so these stamps cover the flags too), and a change of a
// region's features or internal maximum stamps the region. A tile whose
// cells and candidate regions carry no stamp newer than its last visit
// without a move would find the same candidates, price them with the same
// bits and stay again, so it stays without pricing them. The cell stamps
// have a border two cells wide.
//
// For the next sweep's internal maxima each region keeps its maximum at the
// start of the sweep, whether a move took away a link that may hold it, and
// the rows and columns of its cells; the moves of a sweep list the links
// they create (RasterSweeper::runFollowingLinks).

constexpr Index kCellRecord = 8;
constexpr Index kCellMass = 5;
constexpr Index kCellKnownFactors = 6;
constexpr Index kLinkRecord = 4;
constexpr Index kRegionRecord = 8;
constexpr Index kRegionMass = 5;
constexpr Index kRegionInternalMax = 6;
// The next sweep's internal maximum, gathered row by row behind a sweep on
// grids without anchored tiles (RasterSweeper::sweep).
constexpr Index kRegionNextInternalMax = 7;

constexpr std::uint16_t kSkip = 0;
constexpr std::uint16_t kRefineCell = 1;
constexpr std::uint16_t kMoveTile = 2;

constexpr std::uint16_t kOtherFlag = 2;

// A value of the change clock.
using Stamp = std::uint32_t;

// An anchored tile as its move needs it; bounds 1-based and inclusive.
struct TileRecord {
  std::int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
  std::int32_t cellCount = 0;
  std::ptrdiff_t topLeft = 0;  // raster index of the tile's first cell
  double features[kFeatureCount] = {};
  double mass = 0.0;
  // The clock of the tile's last visit, and the regions that visit priced;
  // when it moved, its own cells carry newer stamps.
  Stamp evaluated = 0;
  std::ptrdiff_t anchorStamp = 0;  // the anchor cell's stamp; the anchor need not lie in its tile
  std::int32_t candidateCount = 0;
  std::int32_t candidates[kMaxBorderPairs] = {};
};

// The clock of the last label change within two steps of a cell.
struct CellStamps {
  Stamp changed = 0;
};

// What a grid without anchored tiles keeps of a region's same-label links
// to find the next sweep's internal maximum without a pass over the grid
// (RasterSweeper::nextInternalMax): the maximum at the start of the sweep,
// whether a move took away a link that may hold it, and rows and columns
// that hold every cell of the region (they only grow).
struct RegionLinks {
  double start = 0.0;
  std::int32_t lost = 0;
  std::int32_t rowMin = 0, rowMax = -1, colMin = 0, colMax = -1;
};

bool sameBits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

constexpr std::size_t kAlignment = 64;

std::size_t alignUp(std::size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

// Byte offsets of the raster copies inside one buffer.
struct RasterLayout {
  Index stride = 0;  // S
  Index cells = 0;   // (H + 2) * S
  Index stampStride = 0;  // W + 4
  std::size_t labels = 0, flags = 0, kinds = 0, linkBounds = 0, dissimilarity = 0, cellRecords = 0, linkRecords = 0,
              regions = 0, tiles = 0, cellStamps = 0, regionStamps = 0, regionLinks = 0, newLinks = 0, total = 0;
  std::size_t newLinkCapacity = 0;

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
    flags = take(n * sizeof(std::uint16_t));
    kinds = take(n * sizeof(std::uint16_t));
    linkBounds = take(2 * n * sizeof(float));
    dissimilarity = take(4 * n * sizeof(double));
    cellRecords = take(static_cast<std::size_t>(kCellRecord) * n * sizeof(double));
    linkRecords = take(static_cast<std::size_t>(kLinkRecord) * n * sizeof(double));
    regions = take(static_cast<std::size_t>(kRegionRecord) * (static_cast<std::size_t>(regionCount) + 1) *
                   sizeof(double));
    tiles = take(tileCount * sizeof(TileRecord));
    // Only tile visits are skipped; a grid without anchored tiles keeps no stamps.
    if (tileCount > 0) {
      stampStride = static_cast<Index>(grid.cols) + 4;
      cellStamps = take(static_cast<std::size_t>((static_cast<Index>(grid.rows) + 4) * stampStride) * sizeof(CellStamps));
      regionStamps = take((static_cast<std::size_t>(regionCount) + 1) * sizeof(Stamp));
    }
    // The links the moves of a sweep create; a sweep that creates more falls
    // back to a pass over the grid.
    newLinkCapacity = n / 2 + 64;
    regionLinks = take((static_cast<std::size_t>(regionCount) + 1) * sizeof(RegionLinks));
    newLinks = take(newLinkCapacity * sizeof(Index));
    total = at + kAlignment;  // room to align the start of the buffer
  }
};

// A float no smaller than v, or NaN when v is NaN.
float upperBound(double v) {
  if (v >= 0.0 && v <= static_cast<double>(std::numeric_limits<float>::max())) {
    // The usual case, without the branch on the rounding (which goes either
    // way at random): one step up when the nearest float lies below.
    float f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits += static_cast<double>(f) < v ? 1u : 0u;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  if (v != v) return std::numeric_limits<float>::quiet_NaN();
  if (v > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
  if (v < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::max();
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) {
    // The next float up: one step of the magnitude's bits away from zero
    // for a positive value, towards zero for a negative one (-0 steps to
    // the smallest positive float).
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    if ((bits >> 31) == 0) {
      ++bits;
    } else if (bits == 0x80000000u) {
      bits = 1;
    } else {
      --bits;
    }
    std::memcpy(&f, &bits, sizeof f);
  }
  return f;
}

// The bits of -0.0.
constexpr std::uint64_t kNegativeZeroBits = std::uint64_t{1} << 63;

// The maximum of a cell's first two links and of all four, each taking the
// links in order (a tie keeps the earlier value), NaN when one of them is
// NaN; true when one is NaN.
bool linkMaxima(const double* links, double& pair, double& largest) {
  const double down = links[0];
  const double right = links[1];
  pair = right > down ? right : down;
  const bool pairNan = (down != down) | (right != right);
  largest = links[2] > pair ? links[2] : pair;
  largest = links[3] > largest ? links[3] : largest;
  const bool nan = pairNan | (links[2] != links[2]) | (links[3] != links[3]);
  if (pairNan) pair = std::numeric_limits<double>::quiet_NaN();
  if (nan) largest = std::numeric_limits<double>::quiet_NaN();
  return nan;
}

#if defined(__x86_64__)
// upperBound of four values when each is NaN or in 0..largest float (its
// usual case, the same operations lane by lane); false otherwise.
__attribute__((target("avx2"))) bool upperBoundsOfFour(__m256d v, __m128i& bits) {
  const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GE_OQ),
                                        _mm256_cmp_pd(v, _mm256_set1_pd(std::numeric_limits<float>::max()), _CMP_LE_OQ));
  if (_mm256_movemask_pd(_mm256_or_pd(inRange, _mm256_cmp_pd(v, v, _CMP_UNORD_Q))) != 0xF) return false;
  const __m128 f = _mm256_cvtpd_ps(v);
  const __m256i below = _mm256_castpd_si256(_mm256_cmp_pd(_mm256_cvtps_pd(f), v, _CMP_LT_OQ));
  const __m128i below32 =
      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(below, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  bits = _mm_sub_epi32(_mm_castps_si128(f), below32);  // one step up where the float lies below
  return true;
}

// linkMaxima and upperBound of four cells whose 16 links lie one cell after
// the other: bounds[2c] of all four links of cell c, bounds[2c + 1] of its
// first two. False (bounds unset) when a bound falls outside the usual case.
__attribute__((target("avx2"))) bool linkBoundsOfFour(const double* links, float* bounds, bool& nan) {
  const __m256d a = _mm256_loadu_pd(links);
  const __m256d b = _mm256_loadu_pd(links + 4);
  const __m256d c = _mm256_loadu_pd(links + 8);
  const __m256d d = _mm256_loadu_pd(links + 12);
  const __m256d t0 = _mm256_unpacklo_pd(a, b);
  const __m256d t1 = _mm256_unpackhi_pd(a, b);
  const __m256d t2 = _mm256_unpacklo_pd(c, d);
  const __m256d t3 = _mm256_unpackhi_pd(c, d);
  const __m256d down = _mm256_permute2f128_pd(t0, t2, 0x20);  // link 0 of the four cells
  const __m256d right = _mm256_permute2f128_pd(t1, t3, 0x20);
  const __m256d up = _mm256_permute2f128_pd(t0, t2, 0x31);
  const __m256d left = _mm256_permute2f128_pd(t1, t3, 0x31);
  __m256d pair = _mm256_blendv_pd(down, right, _mm256_cmp_pd(right, down, _CMP_GT_OQ));
  __m256d largest = _mm256_blendv_pd(pair, up, _mm256_cmp_pd(up, pair, _CMP_GT_OQ));
  largest = _mm256_blendv_pd(largest, left, _mm256_cmp_pd(left, largest, _CMP_GT_OQ));
  const __m256d pairNan = _mm256_cmp_pd(down, right, _CMP_UNORD_Q);
  const __m256d anyNan = _mm256_or_pd(pairNan, _mm256_cmp_pd(up, left, _CMP_UNORD_Q));
  const __m256d quietNan = _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN());
  pair = _mm256_blendv_pd(pair, quietNan, pairNan);
  largest = _mm256_blendv_pd(largest, quietNan, anyNan);
  __m128i all, first;
  if (!upperBoundsOfFour(largest, all) || !upperBoundsOfFour(pair, first)) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bounds), _mm_unpacklo_epi32(all, first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bounds + 4), _mm_unpackhi_epi32(all, first));
  nan = _mm256_movemask_pd(anyNan) != 0;
  return true;
}
#endif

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
// raster index out[e] to the tile cell at in[e]; dir[e] is the direction
// from the outside cell towards the tile.
struct BorderPairList {
  std::int32_t n = 0;
  Index out[kMaxBorderPairs] = {};
  Index in[kMaxBorderPairs] = {};
  std::int32_t dir[kMaxBorderPairs] = {};
};

// Distinct labels in order of first occurrence with their members
// (directions of a cell, border pairs of a tile). A cell's lists are padded
// to four with their last member: a running minimum that takes the last
// value once more stays as it is under either NaN rule, so the minima over
// a cell's links run four steps without a branch on the count.
template <int Capacity>
struct Candidates {
  std::int32_t n = 0;
  std::int32_t labels[Capacity];
  std::int32_t counts[Capacity];
  std::int32_t members[Capacity][Capacity];

  void add(std::int32_t label, std::int32_t member) {
    for (std::int32_t c = 0; c < n; ++c) {
      if (labels[c] == label) {
        if (Capacity == 4) {
          // The list stays padded with its last member (below).
          for (std::int32_t m = 0; m < 4; ++m) members[c][m] = m >= counts[c] ? member : members[c][m];
          ++counts[c];
        } else {
          members[c][counts[c]++] = member;
        }
        return;
      }
    }
    labels[n] = label;
    counts[n] = 1;
    if (Capacity == 4) {
      for (std::int32_t m = 0; m < 4; ++m) members[n][m] = member;
    } else {
      members[n][0] = member;
    }
    ++n;
  }
};

// How a single-cell visit ended: the cell lies inside its region (no
// boundary), or on a boundary and stayed, or moved.
enum class CellVisit { kInside, kStayed, kMoved };

// What a choice needs of its subject, a cell or a tile.
struct MoveSubject {
  std::int32_t label = 0;
  const double* features = nullptr;  // five values
  std::int32_t boundaryBase = 0;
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
        hw_(static_cast<std::size_t>(in.grid.count())),
        s_(layout.stride),
        cells_(layout.cells),
        n_(in.regionCount),
        everyCell_(in.level == kLevelCount),
        labels_(reinterpret_cast<std::int32_t*>(base + layout.labels)),
        flags_(reinterpret_cast<std::uint16_t*>(base + layout.flags)),
        kinds_(reinterpret_cast<std::uint16_t*>(base + layout.kinds)),
        linkBounds_(reinterpret_cast<float*>(base + layout.linkBounds)),
        dissimilarity_(reinterpret_cast<double*>(base + layout.dissimilarity)),
        cellRecords_(reinterpret_cast<double*>(base + layout.cellRecords)),
        linkRecords_(reinterpret_cast<double*>(base + layout.linkRecords)),
        regions_(reinterpret_cast<double*>(base + layout.regions)),
        tiles_(reinterpret_cast<TileRecord*>(base + layout.tiles)),
        ss_(layout.stampStride),
        cellStamps_(reinterpret_cast<CellStamps*>(base + layout.cellStamps)),
        regionStamps_(reinterpret_cast<Stamp*>(base + layout.regionStamps)),
        regionLinks_(reinterpret_cast<RegionLinks*>(base + layout.regionLinks)),
        newLinks_(reinterpret_cast<Index*>(base + layout.newLinks)),
        newLinkCapacity_(layout.newLinkCapacity),
        initialFactor_(segcore::costExp(kEvidenceGain * kInitialCost)) {
    steps_[0] = s_;
    steps_[1] = 1;
    steps_[2] = -s_;
    steps_[3] = -1;
    // The walk around the ring of a 2 x 2 and of a 4 x 4 tile, as offsets
    // from the tile's top-left cell: ring cell (x, y) lies at (x - 1) rows
    // and (y - 1) columns from it.
    ringWalk(3, ringWalk12_);
    ringWalk(5, ringWalk20_);
    // The 3 x 3 block and the cells two steps away along the axes.
    std::int32_t reader = 0;
    for (std::int32_t di = -1; di <= 1; ++di) {
      for (std::int32_t dj = -1; dj <= 1; ++dj) labelReaders_[reader++] = di * ss_ + dj;
    }
    labelReaders_[reader++] = 2 * ss_;
    labelReaders_[reader++] = -2 * ss_;
    labelReaders_[reader++] = 2;
    labelReaders_[reader++] = -2;
  }

  void load() {
    const std::size_t all = static_cast<std::size_t>(cells_);
    std::memset(labels_, 0, all * sizeof(std::int32_t));
    std::fill(flags_, flags_ + all, std::uint16_t{0});
    std::fill(kinds_, kinds_ + all, kSkip);
    const std::int32_t* labels = out_.labels.data();
    const std::int32_t* flags = work_.boundaryFlags.data();
    const double* dissimilarity = in_.dissimilarity.data();
    const double* evidence = in_.evidence.data();
    const double* features = in_.tileFeatures.data();
    const double* masses = in_.tileMasses.data();
    // Column by column, so the host's arrays are read in their own order;
    // one destination at a time, so each pass reads and writes few streams
    // (one pass over all of them took about a tenth longer). The cell records,
    // which the first sweep reads most, come last and so are most likely
    // still in cache when it starts.
    const bool givenFlags = !work_.flagsFromLabels;
    for (std::int32_t j = 0; j < grid_.cols; ++j) {
      for (std::int32_t i = 0; i < grid_.rows; ++i) {
        const std::size_t p = static_cast<std::size_t>(grid_.index(i, j));
        const Index r = at(i, j);
        labels_[r] = labels[p];
        if (givenFlags) {
          const std::int32_t flag = flags[p];
          flags_[r] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(flag) <= 1u ? flag : kOtherFlag);
        }
        if (!everyCell_) {
          if (in_.cellLevels[p] == in_.level) {
            kinds_[r] = kRefineCell;
          } else if (in_.tileAnchors[p] == 1) {
            kinds_[r] = kMoveTile;
          }
        }
      }
    }
    if (!givenFlags) flagsFromLabels();
    // Whether the links' order shows in the maxima matters under the Windows
    // rule only (followLinks_ below); the Linux build skips that check.
    constexpr bool checkOrder = !std::is_same<NanPolicy, segcore::IgnoreNanPolicy>::value;
    std::uint64_t negativeZeros = 0;  // one bit per -0 seen
    bool noNan = true;
    const auto cellLinks = [&](std::int32_t i, std::int32_t j, const float* bounds) {
      const std::size_t p = static_cast<std::size_t>(grid_.index(i, j));
      const Index r = at(i, j);
      const double* links = dissimilarity + 4 * p;
      for (std::size_t k = 0; k < 4; ++k) dissimilarity_[4 * r + static_cast<Index>(k)] = links[k];
      if (bounds != nullptr) {
        linkBounds_[2 * r] = bounds[0];
        linkBounds_[2 * r + 1] = bounds[1];
      } else {
        double pair, largest;
        const bool nan = linkMaxima(links, pair, largest);
        linkBounds_[2 * r] = upperBound(largest);
        linkBounds_[2 * r + 1] = upperBound(pair);
        noNan &= !nan;
      }
      if (checkOrder) {
        for (std::size_t k = 0; k < 4; ++k) {
          std::uint64_t bits;
          std::memcpy(&bits, links + k, sizeof bits);
          negativeZeros |= static_cast<std::uint64_t>(bits == kNegativeZeroBits);
        }
      }
    };
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool fourAtOnce = __builtin_cpu_supports("avx2");
#else
    const bool fourAtOnce = false;
#endif
    for (std::int32_t j = 0; j < grid_.cols; ++j) {
      std::int32_t i = 0;
#if defined(__x86_64__)
      // Four cells of the column at a time, their bounds in vector lanes.
      for (; fourAtOnce && i + 4 <= grid_.rows; i += 4) {
        float bounds[8];
        bool nan = false;
        const double* links = dissimilarity + 4 * static_cast<std::size_t>(grid_.index(i, j));
        if (linkBoundsOfFour(links, bounds, nan)) {
          noNan &= !nan;
          for (std::int32_t c = 0; c < 4; ++c) cellLinks(i + c, j, bounds + 2 * c);
        } else {
          for (std::int32_t c = 0; c < 4; ++c) cellLinks(i + c, j, nullptr);
        }
      }
#else
      (void)fourAtOnce;
#endif
      for (; i < grid_.rows; ++i) cellLinks(i, j, nullptr);
    }
    dissimilarityOrderFree_ = checkOrder && noNan && negativeZeros == 0;
    for (std::int32_t j = 0; j < grid_.cols; ++j) {
      for (std::int32_t i = 0; i < grid_.rows; ++i) {
        const std::size_t p = static_cast<std::size_t>(grid_.index(i, j));
        double* link = linkRecords_ + kLinkRecord * at(i, j);
        for (std::size_t k = 0; k < 4; ++k) link[k] = evidence[k * hw_ + p];
      }
    }
    for (std::int32_t j = 0; j < grid_.cols; ++j) {
      for (std::int32_t i = 0; i < grid_.rows; ++i) {
        const std::size_t p = static_cast<std::size_t>(grid_.index(i, j));
        double* record = cellRecords_ + kCellRecord * at(i, j);
        for (std::size_t c = 0; c < kFeatureCount; ++c) record[c] = features[c * hw_ + p];
        record[kCellMass] = masses[p];
        record[kCellKnownFactors] = 0.0;  // no factor known: all bits 0
        record[7] = 0.0;
      }
    }
    // The tiles in the order the sweep meets them.
    if (!everyCell_) {
      std::int32_t tileCount = 0;
      for (std::int32_t i = 0; i < grid_.rows; ++i) {
        for (std::int32_t j = 0; j < grid_.cols; ++j) {
          if (kinds_[at(i, j)] == kMoveTile) {
            TileRecord& tile = tiles_[tileCount++];
            tile = tileRecordAt(static_cast<std::size_t>(grid_.index(i, j)));
            tile.anchorStamp = stampAt(i, j);
          }
        }
      }
      tracking_ = tileCount > 0;
      skipping_ = tracking_;
    }
    if (tracking_) {
      // Every cell starts changed after its tile's (never) last visit.
      const std::size_t stampCells = static_cast<std::size_t>((grid_.rows + 4) * ss_);
      std::fill(cellStamps_, cellStamps_ + stampCells, CellStamps{clock_});
      std::fill(regionStamps_, regionStamps_ + n_ + 1, Stamp{0});
    }
    // A maximum over a set of links does not depend on the order the links
    // are taken in: under the Linux policy a NaN is always ignored, and
    // otherwise when no link is NaN or -0 (the only values whose order
    // shows in the bits).
    followLinks_ = std::is_same<NanPolicy, segcore::IgnoreNanPolicy>::value || dissimilarityOrderFree_;
    for (std::int32_t label = 1; label <= n_; ++label) {
      double* record = region(label);
      for (std::int32_t c = 0; c < kFeatureCount; ++c) record[c] = out_.features[regionIndex(label, c)];
      record[kRegionMass] = out_.sizes[static_cast<std::size_t>(label - 1)];
      record[kRegionInternalMax] = 0.0;
      record[kRegionNextInternalMax] = 0.0;
    }
  }

  // The flags initRefineFlags gives, from the raster labels: a neighbour
  // outside the grid counts as the cell itself, so for the moment the border
  // takes the labels of the cells next to it (its corners are no cell's
  // 4-neighbour), and then its 0 again.
  void flagsFromLabels() {
    const Index rows = grid_.rows;
    const Index cols = grid_.cols;
    const Index last = (rows + 1) * s_;
    for (Index j = 1; j <= cols; ++j) {
      labels_[j] = labels_[s_ + j];
      labels_[last + j] = labels_[last - s_ + j];
    }
    for (Index i = 1; i <= rows; ++i) {
      labels_[i * s_] = labels_[i * s_ + 1];
      labels_[i * s_ + cols + 1] = labels_[i * s_ + cols];
    }
    for (Index i = 1; i <= rows; ++i) {
      const std::int32_t* row = labels_ + i * s_;
      std::uint16_t* flag = flags_ + i * s_;
      for (Index j = 1; j <= cols; ++j) {
        const std::int32_t label = row[j];
        flag[j] = static_cast<std::uint16_t>((row[j + s_] != label) | (row[j + 1] != label) | (row[j - s_] != label) |
                                             (row[j - 1] != label));
      }
    }
    for (Index j = 1; j <= cols; ++j) {
      labels_[j] = 0;
      labels_[last + j] = 0;
    }
    for (Index i = 1; i <= rows; ++i) {
      labels_[i * s_] = 0;
      labels_[i * s_ + cols + 1] = 0;
    }
  }

  void store() const {
    std::int32_t* labels = out_.labels.data();
    std::int32_t* flags = work_.boundaryFlags.data();
    if (work_.flagsFromLabels) {
      for (std::int32_t j = 0; j < grid_.cols; ++j) {
        for (std::int32_t i = 0; i < grid_.rows; ++i) labels[static_cast<std::size_t>(grid_.index(i, j))] = labels_[at(i, j)];
      }
    } else {
      for (std::int32_t j = 0; j < grid_.cols; ++j) {
        for (std::int32_t i = 0; i < grid_.rows; ++i) {
          const std::size_t p = static_cast<std::size_t>(grid_.index(i, j));
          const Index r = at(i, j);
          labels[p] = labels_[r];
          if (flags_[r] != kOtherFlag) flags[p] = flags_[r];
        }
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
    // Otherwise (the Windows rule, with a NaN or a -0 among the
    // dissimilarities) every sweep's maxima are gathered anew.
    if (followLinks_) return runFollowingLinks();
    double* previous = work_.regionInternalMax.data();  // scratch until store()
    for (std::int32_t remaining = kMaxSweeps; remaining > 0; --remaining) {
      if (stats.sweeps > 0 && !tracking_) {
        // The last sweep gathered these maxima behind its visits.
        for (std::int32_t label = 1; label <= n_; ++label) {
          double* record = region(label);
          record[kRegionInternalMax] = record[kRegionNextInternalMax];
          record[kRegionNextInternalMax] = 0.0;
        }
      } else {
        for (std::int32_t label = 1; label <= n_; ++label) {
          previous[label - 1] = region(label)[kRegionInternalMax];
          region(label)[kRegionInternalMax] = 0.0;
        }
        // A sweep takes at most three clock values per visit (an internal
        // maximum, a label, a region pair) and one per region here; a clock
        // that could wrap ends the skipping for good.
        const std::uint64_t sweepClocks = 3 * static_cast<std::uint64_t>(hw_) + static_cast<std::uint64_t>(n_) + 16;
        if (static_cast<std::uint64_t>(clock_) + sweepClocks >= std::numeric_limits<Stamp>::max()) skipping_ = false;
        rebuildInternalMax();
        // Visits saw the maxima as the last sweep left them; a region whose
        // rebuilt maximum differs is a change.
        for (std::int32_t label = 1; tracking_ && label <= n_; ++label) {
          if (!sameBits(previous[label - 1], region(label)[kRegionInternalMax])) regionStamps_[label] = ++clock_;
        }
      }
      // Without anchored tiles a visit relabels only its own cell, so once
      // the sweep has left row i + 1 the same-label links of row i are final
      // for the next sweep: its maxima are gathered there, row by row and in
      // the order of a separate pass, while those rows are still in cache.
      rebuildBehind_ = !tracking_ && remaining > 1;
      ++stats.sweeps;
      if (sweep(stats) == 0) break;
    }
    return stats;
  }

  // The sweeps when the maxima do not depend on the order of the links
  // (followLinks_). A region's maximum at the start of a sweep
  // is the largest of its same-label links; a sweep's moves take links away
  // and create others. When every link a move took away was below the
  // maximum, the next sweep's maximum is the larger of this one and of the
  // created links that still join two cells of the region at the end: only
  // the other regions are gathered again, from the rows and columns that
  // hold them.
  RefineStats runFollowingLinks() {
    RefineStats stats;
    double* previous = work_.regionInternalMax.data();  // scratch until store()
    initRegionBounds();
    for (std::int32_t label = 1; label <= n_; ++label) region(label)[kRegionInternalMax] = 0.0;
    rebuildInternalMax();
    for (std::int32_t label = 1; tracking_ && label <= n_; ++label) {
      if (!sameBits(0.0, region(label)[kRegionInternalMax])) regionStamps_[label] = ++clock_;
    }
    // A sweep of many moves (the first, or one after a sweep whose regions
    // had to be gathered again in a pass) gathers the next maxima behind it
    // instead, while the rows are in cache; not where tiles move (run).
    bool behind = !tracking_;
    for (std::int32_t remaining = kMaxSweeps; remaining > 0; --remaining) {
      rebuildBehind_ = behind && remaining > 1;
      for (std::int32_t label = 1; label <= n_; ++label) {
        RegionLinks& links = regionLinks_[label];
        links.start = region(label)[kRegionInternalMax];
        links.lost = 0;
        region(label)[kRegionNextInternalMax] = 0.0;
      }
      newLinkCount_ = 0;
      // As in run: a clock that could wrap within the sweep ends the skipping.
      const std::uint64_t sweepClocks = 3 * static_cast<std::uint64_t>(hw_) + static_cast<std::uint64_t>(n_) + 16;
      if (static_cast<std::uint64_t>(clock_) + sweepClocks >= std::numeric_limits<Stamp>::max()) skipping_ = false;
      ++stats.sweeps;
      if (sweep(stats) == 0 || remaining == 1) break;
      for (std::int32_t label = 1; tracking_ && label <= n_; ++label) previous[label - 1] = region(label)[kRegionInternalMax];
      if (rebuildBehind_) {
        for (std::int32_t label = 1; label <= n_; ++label) {
          region(label)[kRegionInternalMax] = region(label)[kRegionNextInternalMax];
        }
        behind = false;
      } else {
        behind = !nextInternalMax() && !tracking_;
      }
      // Visits saw the maxima as this sweep left them; a region whose next
      // maximum differs is a change.
      for (std::int32_t label = 1; tracking_ && label <= n_; ++label) {
        if (!sameBits(previous[label - 1], region(label)[kRegionInternalMax])) regionStamps_[label] = ++clock_;
      }
    }
    return stats;
  }

  Index at(std::int32_t i, std::int32_t j) const { return (i + 1) * s_ + (j + 1); }
  // Raster step of direction k: down, right, up, left. A table, since the
  // direction is often data and a chain of compares on it mispredicts.
  Index step(std::int32_t k) const { return steps_[k]; }
  std::size_t regionIndex(std::int32_t label, std::int32_t c) const {
    return static_cast<std::size_t>(label - 1) + static_cast<std::size_t>(n_) * static_cast<std::size_t>(c);
  }
  double* region(std::int32_t label) const { return regions_ + kRegionRecord * label; }
  Index stampAt(std::int32_t i, std::int32_t j) const { return (i + 2) * ss_ + (j + 2); }

  // Stamps the cells whose visits read the label of cell (i, j).
  void labelChanged(std::int32_t i, std::int32_t j) {
    if (!tracking_) return;
    CellStamps* centre = cellStamps_ + stampAt(i, j);
    const Stamp now = ++clock_;
    for (const Index offset : labelReaders_) centre[offset].changed = now;
  }

  // Stamps the cells whose visits read a label of the tile's cells: the
  // tile grown by two cells on every side.
  void tileLabelsChanged(const TileRecord& tile) {
    if (!tracking_) return;
    const Stamp now = ++clock_;
    for (std::int32_t i = tile.r0 - 3; i <= tile.r1 + 1; ++i) {
      CellStamps* row = cellStamps_ + stampAt(i, tile.c0 - 3);
      for (std::int32_t j = tile.c0 - 3; j <= tile.c1 + 1; ++j) (row++)->changed = now;
    }
  }

  // Stores a region's new internal maximum; a change of its bits is a change
  // the region's neighbours read.
  void setInternalMax(std::int32_t label, double& internalMax, double value) {
    if (!tracking_) {
      internalMax = value;
    } else if (!sameBits(value, internalMax)) {
      internalMax = value;
      regionStamps_[label] = ++clock_;
    }
  }

  TileRecord tileRecordAt(std::size_t p) const {
    TileRecord tile;
    tile.r0 = in_.cellTileBounds[p];
    tile.r1 = in_.cellTileBounds[hw_ + p];
    tile.c0 = in_.cellTileBounds[2 * hw_ + p];
    tile.c1 = in_.cellTileBounds[3 * hw_ + p];
    tile.cellCount = (tile.r1 - tile.r0 + 1) * (tile.c1 - tile.c0 + 1);
    tile.topLeft = at(tile.r0 - 1, tile.c0 - 1);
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
  // once; a border label never matches, so no bounds test is needed. Which
  // cells can raise a maximum follows the ragged region borders, so the
  // tests are combined without branches and only the rare cell whose links
  // may exceed its region's maximum takes one.
  void rebuildInternalMax() {
    for (std::int32_t i = 0; i < grid_.rows; ++i) rebuildRow(i, kRegionInternalMax);
  }

  // Row i's share of the rebuild, into slot `slot` of the region records.
  void rebuildRow(std::int32_t i, Index slot) { rebuildCells(i, 0, grid_.cols, slot); }

  // Columns jBegin to jEnd - 1 of row i.
  void rebuildCells(std::int32_t i, std::int32_t jBegin, std::int32_t jEnd, Index slot) {
    Index r = at(i, jBegin);
    for (std::int32_t j = jBegin; j < jEnd; ++j, ++r) {
      const std::int32_t label = labels_[r];
      const bool down = labels_[r + s_] == label;
      const bool right = labels_[r + 1] == label;
      double& current = region(label)[slot];
      const bool bounded = static_cast<double>(linkBounds_[2 * r + 1]) < current;
      // A same-label link whose maximum is not already above its bound.
      if (static_cast<int>(down | right) > static_cast<int>(bounded)) {
        double value = current;
        if (down) value = NanPolicy::chainedMax(value, dissimilarity_[4 * r]);
        if (right) value = NanPolicy::chainedMax(value, dissimilarity_[4 * r + 1]);
        current = value;
      }
    }
  }


  // ---- the next sweep's maxima from the moves (followLinks_) ----

  // The value of the link of raster cell r in direction k, as the rebuild
  // reads it: stored at the upper or left of its two cells.
  double linkValue(Index r, std::int32_t k) const {
    const Index upperLeft = k < 2 ? r : r + step(k);
    return dissimilarity_[4 * upperLeft + (k & 1)];
  }

  // Every region's rows and columns, a run of one label along a row at a
  // time (a region's record taken once per run, not once per cell).
  void initRegionBounds() {
    for (std::int32_t label = 1; label <= n_; ++label) {
      RegionLinks& links = regionLinks_[label];
      links.rowMin = grid_.rows;
      links.rowMax = -1;
      links.colMin = grid_.cols;
      links.colMax = -1;
    }
    for (std::int32_t i = 0; i < grid_.rows; ++i) {
      const std::int32_t* row = labels_ + at(i, 0);
      for (std::int32_t j = 0; j < grid_.cols;) {
        const std::int32_t label = row[j];
        const std::int32_t first = j;
        while (++j < grid_.cols && row[j] == label) {
        }
        RegionLinks& links = regionLinks_[label];
        links.rowMin = std::min(links.rowMin, i);
        links.rowMax = std::max(links.rowMax, i);
        links.colMin = std::min(links.colMin, first);
        links.colMax = std::max(links.colMax, j - 1);
      }
    }
  }


  // A move of raster cell r = (i, j) from region `from` to region `to`
  // takes away its links to cells of `from` and creates links to cells of
  // `to` (the border's label 0 is neither). A link taken away may have held
  // the region's maximum when it was not below it (a maximum of 0 is the
  // starting value, which no link need hold; a NaN link holds none). The
  // created links are listed as 2q + d, the down (d = 0) or right (d = 1)
  // link of the upper or left cell q.
  void followMove(std::int32_t i, std::int32_t j, Index r, std::int32_t from, std::int32_t to) {
    RegionLinks& lost = regionLinks_[from];
    for (std::int32_t k = 0; k < 4; ++k) {
      const Index q = r + step(k);
      const std::int32_t other = labels_[q];
      if (other == from) lost.lost |= static_cast<std::int32_t>(lost.start > 0.0 && linkValue(r, k) >= lost.start);
      if (other == to) {
        if (newLinkCount_ < newLinkCapacity_) newLinks_[newLinkCount_] = 2 * (k < 2 ? r : q) + (k & 1);
        ++newLinkCount_;
      }
    }
    RegionLinks& gained = regionLinks_[to];
    gained.rowMin = std::min(gained.rowMin, i);
    gained.rowMax = std::max(gained.rowMax, i);
    gained.colMin = std::min(gained.colMin, j);
    gained.colMax = std::max(gained.colMax, j);
  }

  // The maxima the next sweep starts with, as a pass over the grid would
  // find them: a region that lost no link that may hold its maximum keeps
  // it, raised by the created links that still join two of its cells; the
  // others are gathered again within their rows and columns (gathering a
  // cell of another region there changes nothing, its maximum already
  // taking in all its links). False when that would read more cells than a
  // pass over the grid, or the sweep created more links than were kept:
  // then one pass gathers every region.
  bool nextInternalMax() {
    std::size_t gathered = 0;
    for (std::int32_t label = 1; label <= n_; ++label) {
      const RegionLinks& links = regionLinks_[label];
      if (links.lost != 0) {
        gathered += static_cast<std::size_t>(links.rowMax - links.rowMin + 1) *
                    static_cast<std::size_t>(links.colMax - links.colMin + 1);
      }
    }
    const bool follow = newLinkCount_ <= newLinkCapacity_ && gathered <= hw_ / 4;
    for (std::int32_t label = 1; label <= n_; ++label) {
      const RegionLinks& links = regionLinks_[label];
      region(label)[kRegionInternalMax] = follow && links.lost == 0 ? links.start : 0.0;
    }
    if (!follow) {
      rebuildInternalMax();
      return false;
    }
    for (std::size_t e = 0; e < newLinkCount_; ++e) {
      const Index id = newLinks_[e];
      const Index r = id >> 1;
      const std::int32_t k = static_cast<std::int32_t>(id & 1);
      const std::int32_t label = labels_[r];
      if (labels_[r + step(k)] != label || regionLinks_[label].lost != 0) continue;
      double& internalMax = region(label)[kRegionInternalMax];
      internalMax = NanPolicy::chainedMax(internalMax, dissimilarity_[4 * r + k]);
    }
    for (std::int32_t label = 1; label <= n_; ++label) {
      const RegionLinks& links = regionLinks_[label];
      if (links.lost == 0) continue;
      for (std::int32_t i = links.rowMin; i <= links.rowMax; ++i) {
        rebuildCells(i, links.colMin, links.colMax + 1, kRegionInternalMax);
      }
    }
    return true;
  }

  // What one visit did, counted by the sweep.
  struct SweepCounts {
    std::int64_t cellVisits = 0, boundaryCellVisits = 0, cellMoves = 0, tileVisits = 0, tileMoves = 0;
  };

  std::int32_t sweep(RefineStats& stats) {
    SweepCounts counts;
    TileRecord* nextTile = tiles_;
    const std::int32_t rows = grid_.rows;
    const std::int32_t cols = grid_.cols;
    for (std::int32_t i = 0; i < rows; ++i) {
      // Cells with all four neighbours in the grid take the visit without
      // bounds tests: every cell of the inner rows but the first and last.
      if (i == 0 || i == rows - 1) {
        visitRow<false>(i, 0, cols, nextTile, counts);
      } else {
        visitRow<false>(i, 0, 1, nextTile, counts);
        visitRow<true>(i, 1, cols - 1, nextTile, counts);
        if (cols > 1) visitRow<false>(i, cols - 1, cols, nextTile, counts);
      }
      if (rebuildBehind_ && i > 0) rebuildRow(i - 1, kRegionNextInternalMax);
    }
    if (rebuildBehind_) rebuildRow(rows - 1, kRegionNextInternalMax);
    stats.cellVisits += counts.cellVisits;
    stats.boundaryCellVisits += counts.boundaryCellVisits;
    stats.cellMoves += counts.cellMoves;
    stats.tileVisits += counts.tileVisits;
    stats.tileMoves += counts.tileMoves;
    return static_cast<std::int32_t>(counts.cellMoves + counts.tileMoves);
  }

  // Columns jBegin to jEnd - 1 of row i, in order.
  template <bool Interior>
  void visitRow(std::int32_t i, std::int32_t jBegin, std::int32_t jEnd, TileRecord*& nextTile,
                SweepCounts& counts) {
    if (Interior && everyCell_) {
      visitCells(i, jBegin, jEnd, counts);
      return;
    }
    Index r = at(i, jBegin);
    for (std::int32_t j = jBegin; j < jEnd; ++j, ++r) {
      const std::uint16_t kind = everyCell_ ? kRefineCell : kinds_[r];
      if (kind == kRefineCell) {
        ++counts.cellVisits;
        const CellVisit visit = refineCell<Interior>(i, j, r);
        counts.boundaryCellVisits += visit != CellVisit::kInside ? 1 : 0;
        counts.cellMoves += visit == CellVisit::kMoved ? 1 : 0;
      } else if (kind == kMoveTile) {
        ++counts.tileVisits;
        if (moveTile(*nextTile++, r)) ++counts.tileMoves;
      }
    }
  }

  // Columns jBegin to jEnd - 1 of an inner row when every cell is refined
  // on its own: the visits of cells inside their regions, in a loop that
  // holds what they read in registers.
  void visitCells(std::int32_t i, std::int32_t jBegin, std::int32_t jEnd, SweepCounts& counts) {
    const std::int32_t* const labels = labels_;
    const float* const linkBounds = linkBounds_;
    double* const regions = regions_;
    const Index s = s_;
    std::int64_t boundaryVisits = 0, moves = 0;
    Index r = at(i, jBegin);
    for (std::int32_t j = jBegin; j < jEnd; ++j, ++r) {
#if defined(__GNUC__)
      // A cell two visits ahead that is flagged will most likely be priced:
      // its own records and those of the cells above and below it are asked
      // for now, so that they have arrived when its visit starts (the rows
      // around the sweep do not fit the first-level cache, and hints for
      // every cell cost more than they save). It lies at most on the border
      // column of the row.
      {
        // Without a branch on the flag, which follows the region borders: an
        // unflagged cell asks for its own lines instead, already at hand.
        const Index ahead = flags_[r + 2] != 0 ? r + 2 : r;
        __builtin_prefetch(cellRecords_ + kCellRecord * ahead);
        __builtin_prefetch(linkRecords_ + kLinkRecord * ahead);
        __builtin_prefetch(cellRecords_ + kCellRecord * (ahead + s));
        __builtin_prefetch(cellRecords_ + kCellRecord * (ahead - s));
        // The link records of the row below, which its boundary visits read a
        // row later, and into which a factor of a down link is copied now.
        __builtin_prefetch(linkRecords_ + kLinkRecord * (ahead + s));
        // A boundary visit reads the flags of the row below and the labels
        // two rows below (the neighbours of the cell below); the rows the
        // loop itself reads are at hand, these are not.
        __builtin_prefetch(labels + r + 2 * s + 16);
        __builtin_prefetch(flags_ + r + s + 32);
      }
#endif
      const std::int32_t label = labels[r];
      if (((labels[r + s] ^ label) | (labels[r + 1] ^ label) | (labels[r - s] ^ label) | (labels[r - 1] ^ label)) == 0) {
        double& internalMax = regions[kRegionRecord * label + kRegionInternalMax];
        if (!(static_cast<double>(linkBounds[2 * r]) < internalMax)) raiseInsideMax(r, label, internalMax);
        continue;
      }
      const CellVisit visit = refineBoundaryCell<true>(i, j, r, label);
      ++boundaryVisits;
      moves += visit == CellVisit::kMoved ? 1 : 0;
    }
    counts.cellVisits += jEnd > jBegin ? jEnd - jBegin : 0;  // a single column has no inner cells
    counts.boundaryCellVisits += boundaryVisits;
    counts.cellMoves += moves;
  }

  // A cell inside its region whose links may raise the region's maximum.
  SEG_NOINLINE void raiseInsideMax(Index r, std::int32_t label, double& internalMax) {
    const double* dissimilarity = dissimilarity_ + 4 * r;
    double value = internalMax;
    for (std::int32_t k = 0; k < 4; ++k) value = NanPolicy::chainedMax(value, dissimilarity[k]);
    setInternalMax(label, internalMax, value);
  }

  // A boundary continues into the next row more often than not, and the
  // cell below will then read its own records and those of the cell below
  // it. Those lines are far apart in the raster and are read once a sweep,
  // so without a hint each is a miss.
  void prefetchBelow(Index r) const {
#if defined(__GNUC__)
    __builtin_prefetch(linkRecords_ + kLinkRecord * (r + s_));
    __builtin_prefetch(cellRecords_ + kCellRecord * (r + s_));
    __builtin_prefetch(cellRecords_ + kCellRecord * (r + 2 * s_));
    __builtin_prefetch(dissimilarity_ + 4 * (r + s_));
#else
    (void)r;
#endif
  }

  // ---- single-cell moves ----

  // Interior: all four neighbours of the cell lie in the grid.
  template <bool Interior>
  CellVisit refineCell(std::int32_t i, std::int32_t j, Index r) {
    const std::int32_t label = labels_[r];
    if (Interior && ((labels_[r + s_] ^ label) | (labels_[r + 1] ^ label) | (labels_[r - s_] ^ label) |
                     (labels_[r - 1] ^ label)) == 0) {
      // Inside its region: only the internal maximum can change.
      double& internalMax = region(label)[kRegionInternalMax];
      if (!(static_cast<double>(linkBounds_[2 * r]) < internalMax)) {
        const double* dissimilarity = dissimilarity_ + 4 * r;
        double value = internalMax;
        for (std::int32_t k = 0; k < 4; ++k) value = NanPolicy::chainedMax(value, dissimilarity[k]);
        setInternalMax(label, internalMax, value);
      }
      return CellVisit::kInside;
    }
    return refineBoundaryCell<Interior>(i, j, r, label);
  }

  // The rest of a visit, for a cell that has a neighbour of another label
  // or lies on the grid border. Kept out of line: the sweep's loop over the
  // cells inside their regions then keeps its pointers in registers.
  template <bool Interior>
  SEG_NOINLINE CellVisit refineBoundaryCell(std::int32_t i, std::int32_t j, Index r, std::int32_t label) {
    const unsigned inGrid = Interior ? 15u : inGridMask(grid_, i, j);
    std::int32_t neighbour[4];
    for (std::int32_t k = 0; k < 4; ++k) neighbour[k] = labels_[r + step(k)];

    // Every visit feeds its same-label links into the internal maximum, also
    // when the cell turns out not to lie on a boundary; a maximum above all
    // four links stays as it is.
    unsigned same = 0;  // in-grid directions that carry the label
    for (std::int32_t k = 0; k < 4; ++k) same |= static_cast<unsigned>(neighbour[k] == label) << k;
    same &= inGrid;
    const bool boundary = same != inGrid;
    double& internalMax = region(label)[kRegionInternalMax];
    const bool bounded = static_cast<double>(linkBounds_[2 * r]) < internalMax;
    if (static_cast<int>(same != 0) > static_cast<int>(bounded)) {
      double value = internalMax;
      const double* dissimilarity = dissimilarity_ + 4 * r;
      for (std::int32_t k = 0; k < 4; ++k) {
        if ((same >> k & 1u) != 0) value = NanPolicy::chainedMax(value, dissimilarity[k]);
      }
      setInternalMax(label, internalMax, value);
    }
    if (!boundary) return CellVisit::kInside;

    prefetchBelow(r);

    if (in_.topologyLookup[static_cast<std::size_t>(patternCode(r, label, same))] != 1) return CellVisit::kStayed;

    Candidates<4> candidates;
    for (std::int32_t k = 0; k < 4; ++k) {
      if ((inGrid >> k & 1u) != 0) candidates.add(neighbour[k], k);
    }
    if (candidates.n == 0) return CellVisit::kStayed;

    const double* features = cellRecords_ + kCellRecord * r;
    const double* factors = cellFactors(r, inGrid);
    const MoveSubject subject{label, features, kBoundaryBase};
    std::int32_t grows = -1;  // not yet counted
    const std::int32_t best = chooseCandidate(
        subject, candidates,
        [&](std::int32_t c) {
          double factor = initialFactor_;
          for (std::int32_t m = 0; m < 4; ++m) factor = NanPolicy::chainedMin(factor, factors[candidates.members[c][m]]);
          return factor;
        },
        [&](std::int32_t c) {
          double contrast = kInitialCost;
          for (std::int32_t m = 0; m < candidates.counts[c]; ++m) {
            contrast = NanPolicy::chainedMin(contrast, colourDifference(features, r + step(candidates.members[c][m])));
          }
          return contrast;
        },
        [&](std::int32_t c) {
          if (candidates.labels[c] == label) return kBoundaryBase;
          if (grows < 0) grows = cellGrows(r, inGrid, neighbour, label);
          return kBoundaryBase + grows - cellShrinks(r, candidates, c);
        });
    return commitCellMove(i, j, r, inGrid, label, best) ? CellVisit::kMoved : CellVisit::kStayed;
  }

  // Which of the 8 cells around r carry label (up-left 1, up 2, up-right 4,
  // left 8, right 16, down-left 32, down 64, down-right 128); the border
  // carries no label.
  // `same` holds the in-grid 4-neighbours that carry it (bit k for
  // direction k), so only the diagonals are read here.
  std::int32_t patternCode(Index r, std::int32_t label, unsigned same) const {
    // Bits up 2, left 8, right 16 and down 64 for each set of directions.
    static constexpr std::uint8_t kAxes[16] = {0,  64, 16, 80, 2,  66, 18, 82,
                                               8,  72, 24, 88, 10, 74, 26, 90};
    const std::int32_t* up = labels_ + r - s_;
    const std::int32_t* down = labels_ + r + s_;
    return kAxes[same] | (up[-1] == label ? 1 : 0) | (up[1] == label ? 4 : 0) | (down[-1] == label ? 32 : 0) |
           (down[1] == label ? 128 : 0);
  }

  // b of a cell r with label `label` moving to candidate M is the base plus
  // g, its old-region neighbours that would become boundary cells, less s,
  // M's neighbours that would stop being boundary cells. g is the same for
  // every M; s looks only at M's own directions.
  std::int32_t cellGrows(Index r, unsigned inGrid, const std::int32_t* neighbour, std::int32_t label) const {
    std::int32_t grows = 0;
    for (std::int32_t k = 0; k < 4; ++k) {
      grows += static_cast<std::int32_t>((inGrid >> k & 1u) != 0) & static_cast<std::int32_t>(neighbour[k] == label) &
               static_cast<std::int32_t>(flags_[r + step(k)] == 0);
    }
    return grows;
  }

  std::int32_t cellShrinks(Index r, const Candidates<4>& candidates, std::int32_t c) const {
    const std::int32_t candidate = candidates.labels[c];
    std::int32_t shrinks = 0;
    for (std::int32_t m = 0; m < candidates.counts[c]; ++m) {
      const std::int32_t k = candidates.members[c][m];
      const Index q = r + step(k);
      if (flags_[q] == 1 && allNeighboursCarryExcept(q, candidate, r)) {
        ++shrinks;
      }
    }
    return shrinks;
  }

  bool commitCellMove(std::int32_t i, std::int32_t j, Index r, unsigned inGrid, std::int32_t label,
                      std::int32_t best) {
    labels_[r] = best;
    if (best == label) return false;

    // The moved cell keeps its own flag: it still borders its old region or
    // will be re-examined when a neighbour moves.
    for (std::int32_t k = 0; k < 4; ++k) {
      if ((inGrid >> k & 1u) == 0) continue;
      const Index q = r + step(k);
      if (labels_[q] == label) flags_[q] = 1;
      if (allNeighboursCarryExcept(q, best, -1)) flags_[q] = 0;
    }

    labelChanged(i, j);
    if (followLinks_) followMove(i, j, r, label, best);
    const double* record = cellRecords_ + kCellRecord * r;
    transferMass(label, best, record[kCellMass], record);
    return true;
  }

  // ---- whole-tile moves ----

  bool moveTile(TileRecord& tile, Index anchor) {
    if (skipping_ && unchangedSinceLastVisit(tile)) return false;
    tile.evaluated = clock_;
    tile.candidateCount = 0;
    const std::int32_t label = labels_[anchor];
    if (!touchesOtherRegion(tile, label)) return false;
    collectBorderPairs(tile);
#if defined(__GNUC__)
    // The cells across the edges are far apart in the raster: their records
    // are asked for while the ring is tested.
    for (std::int32_t e = 0; e < pairs_.n; ++e) {
      __builtin_prefetch(cellRecords_ + kCellRecord * pairs_.out[e]);
      __builtin_prefetch(linkRecords_ + kLinkRecord * pairs_.out[e]);
    }
#endif
    if (!ringAllows(tile, label)) return false;

    Candidates<kMaxBorderPairs> candidates;
    for (std::int32_t e = 0; e < pairs_.n; ++e) candidates.add(labels_[pairs_.out[e]], e);
    tile.candidateCount = candidates.n;
    std::copy(candidates.labels, candidates.labels + candidates.n, tile.candidates);

    const MoveSubject subject{label, tile.features, kBoundaryBase * tile.cellCount};
    std::int32_t grows = -1;  // not yet counted
    const std::int32_t best = chooseCandidate(
        subject, candidates,
        [&](std::int32_t c) {
          double factor = initialFactor_;
          for (std::int32_t m = 0; m < candidates.counts[c]; ++m) {
            const std::int32_t e = candidates.members[c][m];
            factor = NanPolicy::chainedMin(factor, evidenceFactor(pairs_.out[e], pairs_.dir[e]));
          }
          return factor;
        },
        [&](std::int32_t c) {
          double contrast = kInitialCost;
          for (std::int32_t m = 0; m < candidates.counts[c]; ++m) {
            contrast = NanPolicy::chainedMin(contrast,
                                             colourDifference(tile.features, pairs_.out[candidates.members[c][m]]));
          }
          return contrast;
        },
        [&](std::int32_t c) {
          if (candidates.labels[c] == label) return subject.boundaryBase;
          if (grows < 0) grows = tileGrows(label);
          return subject.boundaryBase + grows - tileShrinks(candidates, c);
        });
    return commitTileMove(tile, label, best);
  }

  // No label within two steps of the anchor or of the tile's cells and no
  // region its last visit priced changed since that visit.
  bool unchangedSinceLastVisit(const TileRecord& tile) const {
    const Stamp evaluated = tile.evaluated;
    if (cellStamps_[tile.anchorStamp].changed > evaluated) return false;
    const CellStamps* row = cellStamps_ + stampAt(tile.r0 - 1, tile.c0 - 1);
    for (std::int32_t r = tile.r0; r <= tile.r1; ++r, row += ss_) {
      for (std::int32_t c = 0; c <= tile.c1 - tile.c0; ++c) {
        if (row[c].changed > evaluated) return false;
      }
    }
    for (std::int32_t c = 0; c < tile.candidateCount; ++c) {
      if (regionStamps_[tile.candidates[c]] > evaluated) return false;
    }
    return true;
  }

  // Whether a cell across one of the tile's edges carries another label;
  // edges on the grid border have no cells across them.
  bool touchesOtherRegion(const TileRecord& tile, std::int32_t label) const {
    const Index topLeft = tile.topLeft;
    const std::int32_t hgt = tile.r1 - tile.r0 + 1;
    const std::int32_t wid = tile.c1 - tile.c0 + 1;
    bool touches = false;
    if (tile.r0 != 1) {
      for (std::int32_t c = 0; c < wid; ++c) touches |= labels_[topLeft - s_ + c] != label;
    }
    if (tile.r1 != grid_.rows) {
      for (std::int32_t c = 0; c < wid; ++c) touches |= labels_[topLeft + hgt * s_ + c] != label;
    }
    if (tile.c0 != 1) {
      for (std::int32_t r = 0; r < hgt; ++r) touches |= labels_[topLeft + r * s_ - 1] != label;
    }
    if (tile.c1 != grid_.cols) {
      for (std::int32_t r = 0; r < hgt; ++r) touches |= labels_[topLeft + r * s_ + wid] != label;
    }
    return touches;
  }

  // Lists the pairs top, bottom, left, right, each edge in increasing column
  // or row; that order ranks the candidates.
  void collectBorderPairs(const TileRecord& tile) {
    pairs_.n = 0;
    auto append = [&](std::int32_t outRow, std::int32_t outCol, std::int32_t dir) {
      const std::int32_t e = pairs_.n++;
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
  }

  // The caller's ring table decides from the cells around the tile whether
  // taking the tile out keeps its region whole. Ring cells outside the grid
  // fall on the border and count as another label.
  bool ringAllows(const TileRecord& tile, std::int32_t label) const {
    const Index topLeft = tile.topLeft;
    auto code = [&](const Index* walk, std::int32_t bits) {
      unsigned result = 0;
      for (std::int32_t bit = 0; bit < bits; ++bit) {
        result |= static_cast<unsigned>(labels_[topLeft + walk[bit]] == label) << bit;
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

  // b of a tile is the base plus g, the outside cells of its region that
  // would become boundary cells, less s, the candidate's outside cells that
  // would stop being boundary cells. The outside cells along the walked
  // edges are exactly the pairs' outside cells; g is the same for every
  // candidate, and s looks only at the candidate's own pairs.
  std::int32_t tileGrows(std::int32_t label) const {
    std::int32_t grows = 0;
    for (std::int32_t e = 0; e < pairs_.n; ++e) {
      const Index o = pairs_.out[e];
      if (labels_[o] == label && flags_[o] == 0) ++grows;
    }
    return grows;
  }

  std::int32_t tileShrinks(const Candidates<kMaxBorderPairs>& candidates, std::int32_t c) const {
    const std::int32_t candidate = candidates.labels[c];
    std::int32_t shrinks = 0;
    for (std::int32_t m = 0; m < candidates.counts[c]; ++m) {
      const std::int32_t e = candidates.members[c][m];
      const Index o = pairs_.out[e];
      if (flags_[o] == 1 && allNeighboursCarryExcept(o, candidate, pairs_.in[e])) {
        ++shrinks;
      }
    }
    return shrinks;
  }

  bool commitTileMove(const TileRecord& tile, std::int32_t label, std::int32_t best) {
    bool relabelled = false;
    for (std::int32_t r = tile.r0; r <= tile.r1; ++r) {
      for (std::int32_t c = tile.c0; c <= tile.c1; ++c) {
        const Index q = at(r - 1, c - 1);
        const std::int32_t old = labels_[q];
        relabelled |= old != best;
        labels_[q] = best;
        // One cell at a time, as if each moved on its own.
        if (followLinks_ && old != best) followMove(r - 1, c - 1, q, old, best);
      }
    }
    // Staying rewrites the anchor's label, which the tile's cells already
    // carry when the caller keeps its promise; any that did not changed.
    if (relabelled) tileLabelsChanged(tile);
    if (best == label) return false;

    // Each flag depends only on the labels, which no longer change here, so
    // the pairs can be taken in list order; tile cells on no walked edge keep
    // their flags.
    for (std::int32_t e = 0; e < pairs_.n; ++e) {
      const Index o = pairs_.out[e];
      if (labels_[o] == label) {
        flags_[o] = 1;
      } else if (labels_[o] == best && allNeighboursCarryExcept(o, best, -1)) {
        flags_[o] = 0;
      }
      const bool inside = allNeighboursCarryExcept(pairs_.in[e], best, -1);
      flags_[pairs_.in[e]] = inside ? 0 : 1;
    }

    transferMass(label, best, tile.mass, tile.features);
    return true;
  }

  // ---- shared by both kinds of move ----

  // exp(3 e) for the evidence e of the link of the cell at raster index r
  // in direction k, computed once per call. The running minimum over a
  // candidate's links can be taken over these factors in place of the
  // evidence: exp is monotone and keeps NaN, so the minimum factor is the
  // factor of the minimum evidence under either NaN policy.
  // The factors of all in-grid links of cell r: every in-grid direction is a
  // link of one of the cell's candidates, and the choice takes the factor
  // of every candidate, so they are computed together with one test.
  const double* cellFactors(Index r, unsigned inGrid) {
    if ((knownFactors(r) & inGrid) != inGrid) {
      for (std::int32_t k = 0; k < 4; ++k) {
        if ((inGrid >> k & 1u) != 0) evidenceFactor(r, k);
      }
    }
    return linkRecords_ + kLinkRecord * r;
  }

  // The directions of cell r whose factor is known, bit k for direction k.
  std::uint32_t knownFactors(Index r) const {
    std::uint32_t bits;
    std::memcpy(&bits, cellRecords_ + kCellRecord * r + kCellKnownFactors, sizeof bits);
    return bits;
  }

  void markFactorKnown(Index r, std::int32_t k) {
    const std::uint32_t bits = knownFactors(r) | 1u << k;
    std::memcpy(cellRecords_ + kCellRecord * r + kCellKnownFactors, &bits, sizeof bits);
  }

  //
  // A link seen from its other cell usually carries the same evidence (the
  // seam strengths are stored at both tiles of a seam), and then takes the
  // same factor: the cell across the link gets it too when its own factor
  // is still unknown and its evidence has the same bits. The link's other
  // cell lies in the grid, since only in-grid links are priced.
  double evidenceFactor(Index r, std::int32_t k) {
    double& factor = linkRecords_[kLinkRecord * r + k];
    if ((knownFactors(r) >> k & 1u) == 0) {
      const double evidence = factor;
      factor = segcore::costExp(kEvidenceGain * evidence);
      markFactorKnown(r, k);
      const Index q = r + step(k);
      const std::int32_t back = (k + 2) & 3;
      double& across = linkRecords_[kLinkRecord * q + back];
      if ((knownFactors(q) >> back & 1u) == 0 && sameBits(across, evidence)) {
        across = factor;
        markFactorKnown(q, back);
      }
    }
    return factor;
  }

  // The cheapest candidate; ties go to the one listed first, and staying has
  // no advantage over a candidate listed before the subject's own label.
  //
  // cost(M) = exp(3 e) * (((0.1 spatial + colour) + 2 b) + 10 excess). b and
  // the excess are never negative (b is at least the base less one per
  // link; a NaN excess makes the cost NaN, which never wins), and rounding
  // is monotone, so a candidate whose factor times the first two terms
  // already reaches the best cost cannot be strictly cheaper: its contrast
  // and b are not gathered.
  template <class CandidateList, class FactorOf, class ContrastOf, class BoundaryOf>
  std::int32_t chooseCandidate(const MoveSubject& subject, const CandidateList& candidates, FactorOf factorOf,
                               ContrastOf contrastOf, BoundaryOf boundaryOf) {
    std::int32_t best = subject.label;
    double bestCost = kInitialCost;
    const double* f = subject.features;
    for (std::int32_t c = 0; c < candidates.n; ++c) {
      const std::int32_t candidate = candidates.labels[c];
      const double factor = factorOf(c);
      const double* g = region(candidate);
      const double d0 = f[0] - g[0];
      const double d1 = f[1] - g[1];
      const double d2 = f[2] - g[2];
      const double colour = (d0 * d0 + d1 * d1) + d2 * d2;
      const double d3 = f[3] - g[3];
      const double d4 = f[4] - g[4];
      const double spatial = d3 * d3 + d4 * d4;
      const double near = kSpatialWeight * spatial + colour;
      if (factor * near >= bestCost) continue;
      const double excess = NanPolicy::clampExcess(contrastOf(c) - g[kRegionInternalMax]);
      const double boundary = static_cast<double>(boundaryOf(c));
      const double cost = factor * ((near + kBoundaryWeight * boundary) + kExcessWeight * excess);
      if (cost < bestCost) {
        best = candidate;
        bestCost = cost;
      }
    }
    return best;
  }

  // Colour distance of subject features f to cell q's own colour.
  double colourDifference(const double* f, Index q) const {
    const double* x = cellRecords_ + kCellRecord * q;
    const double d0 = f[0] - x[0];
    const double d1 = f[1] - x[1];
    const double d2 = f[2] - x[2];
    return (d0 * d0 + d1 * d1) + d2 * d2;
  }

  // Moves mass w with features x from region `from` to region `to`: both
  // running means are re-weighted by the stored new masses, the old region
  // first. An emptied region keeps mass 0 and the quotient of the division.
  void transferMass(std::int32_t from, std::int32_t to, double w, const double* x) {
    if (tracking_) {
      regionStamps_[from] = ++clock_;
      regionStamps_[to] = clock_;
    }
    double* a = region(from);
    const double m = a[kRegionMass];
    a[kRegionMass] = m - w;
    for (std::int32_t c = 0; c < kFeatureCount; ++c) a[c] = (m * a[c] - x[c] * w) / a[kRegionMass];
    double* b = region(to);
    const double m2 = b[kRegionMass];
    b[kRegionMass] = m2 + w;
    for (std::int32_t c = 0; c < kFeatureCount; ++c) b[c] = (m2 * b[c] + x[c] * w) / b[kRegionMass];
  }

  // True when every in-grid 4-neighbour of the cell at raster index q,
  // other than the cell at raster index `skipped`, carries label (a label of
  // a region, 1 or more). A neighbour outside the grid is a border cell of
  // the raster, whose label 0 no cell carries, so it passes without a bounds
  // test. All four are tested without branches (which of them holds follows
  // the region borders and would mispredict).
  bool allNeighboursCarryExcept(Index q, std::int32_t label, Index skipped) const {
    unsigned differs = 0;
    for (std::int32_t k = 0; k < 4; ++k) {
      const Index n = q + step(k);
      const std::int32_t other = labels_[n];
      differs |= static_cast<unsigned>(other != label) & static_cast<unsigned>(other != 0) &
                 static_cast<unsigned>(n != skipped);
    }
    return differs == 0;
  }

  const RefineInputs& in_;
  const RefineOutputs& out_;
  const RefineWorkspace& work_;
  const GridShape grid_;
  const std::size_t hw_;
  const Index s_;
  const Index cells_;
  const std::int32_t n_;
  const bool everyCell_;  // level 5: every cell is refined on its own
  std::int32_t* const labels_;
  std::uint16_t* const flags_;
  std::uint16_t* const kinds_;
  float* const linkBounds_;
  double* const dissimilarity_;
  double* const cellRecords_;
  double* const linkRecords_;
  double* const regions_;
  TileRecord* const tiles_;
  const Index ss_;  // stride of the cell stamps
  CellStamps* const cellStamps_;
  Stamp* const regionStamps_;  // label L at L; 0 (the border) never changes
  RegionLinks* const regionLinks_;  // label L at L
  Index* const newLinks_;           // links created by the moves of the sweep
  const std::size_t newLinkCapacity_;
  std::size_t newLinkCount_ = 0;
  bool dissimilarityOrderFree_ = false;  // Windows rule: no NaN and no -0 among the dissimilarities
  bool followLinks_ = false;  // the next sweep's maxima follow the moves (nextInternalMax)
  Stamp clock_ = 1;
  bool tracking_ = false;  // anchored tiles: stamps kept
  bool skipping_ = false;  // tile visits skipped; ends when the clock could run out within a sweep
  bool rebuildBehind_ = false;  // this sweep gathers the next one's internal maxima (no anchored tiles)
  Index labelReaders_[13] = {};  // offsets of the stamps that a label change touches
  Index steps_[4] = {};  // raster steps down, right, up, left
  const double initialFactor_;  // the factor of the starting minimum 999999999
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
  // No cells: either count alone may be 2^31 - 1, so neither is walked.
  if (!hasCells(grid)) return;
  // A flag depends on the labels alone, so the cells are taken in storage
  // order, a column at a time. Which neighbours differ follows the region
  // borders, so the four tests are combined without branches; a neighbour
  // outside the grid is replaced by the cell itself, which never differs.
  const std::size_t rows = static_cast<std::size_t>(grid.rows);
  for (std::int32_t j = 0; j < grid.cols; ++j) {
    const std::int32_t* column = labels.data() + rows * static_cast<std::size_t>(j);
    const std::int32_t* left = j > 0 ? column - rows : column;
    const std::int32_t* right = j + 1 < grid.cols ? column + rows : column;
    std::int32_t* out = flags.data() + rows * static_cast<std::size_t>(j);
    auto flag = [&](std::size_t i, std::size_t up, std::size_t down) {
      const std::int32_t label = column[i];
      out[i] = static_cast<std::int32_t>((column[down] != label) | (right[i] != label) | (column[up] != label) |
                                         (left[i] != label));
    };
    if (rows == 1) {
      flag(0, 0, 0);
      continue;
    }
    flag(0, 0, 1);
    // The inner rows in a loop of their own, which the compiler can vectorise.
    for (std::size_t i = 1; i + 1 < rows; ++i) {
      const std::int32_t label = column[i];
      out[i] = static_cast<std::int32_t>((column[i + 1] != label) | (right[i] != label) | (column[i - 1] != label) |
                                         (left[i] != label));
    }
    flag(rows - 1, rows - 2, rows - 1);
  }
}

template <class NanPolicy>
RefineStats runRefineIterations(const RefineInputs& in, const RefineOutputs& out, const RefineWorkspace& work) {
  if (!hasCells(in.grid)) return sweepEmptyGrid(in, work);
  const RasterLayout layout(in.grid, in.regionCount, tileVisitCount(in));
  // The copies are filled before the sweeps read them; no need to zero them.
  std::unique_ptr<std::uint8_t[]> owned;
  std::uint8_t* buffer = work.raster.data();
  if (work.raster.size < layout.total) {
    owned.reset(new std::uint8_t[layout.total]);
    buffer = owned.get();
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
  const std::size_t rasterBytes = rasterWorkspaceBytes(in);
  const std::unique_ptr<std::uint8_t[]> raster(rasterBytes > 0 ? new std::uint8_t[rasterBytes] : nullptr);
  const RefineWorkspace work{
      {flags.data(), flags.size()}, {internalMax.data(), internalMax.size()}, {raster.get(), rasterBytes}};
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
