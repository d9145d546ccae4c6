#include "SeamStrength.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Rows of one pass of the grid sweep. Its row maxima (eight arrays) and
// its tile-row segments live on the stack, about 92 KiB.
constexpr std::int32_t kChunkRows = 1280;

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
// zero maximum may take or not.
inline bool dependsOnOrder(double v) { return v != v || (v == 0.0 && std::copysign(1.0, v) < 0.0); }

// The larger of a running value and another; a NaN in more is passed over,
// so a maximum that starts at -infinity holds only numbers.
inline double largerNumber(double value, double more) { return more > value ? more : value; }

// Whether any of values[0 .. count - 1] depends on order.
inline bool anyDependsOnOrder(const double* values, std::int32_t count) {
  for (std::int32_t x = 0; x < count; ++x) {
    if (dependsOnOrder(values[x])) return true;
  }
  return false;
}

// A hint only: asks for the cache line holding *address before it is read.
inline void prefetchLine(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// How far ahead, in strengths (4 KiB), raiseEach asks for the lines of its
// streams. Each stream runs down the columns of one strip of a plane, a few
// tens of KiB, and the memory system on its own starts fetching such a
// stream late and keeps few of its lines in flight; lines asked for this far
// ahead arrive before the maxima reach them.
constexpr std::int32_t kReadAhead = 512;

#if defined(__SSE2__)
// The order watch: a running maximum of the bytes of every strength
// compared, a cheap superset of the values whose maximum depends on the
// order of comparisons. Its top bytes (sign and high exponent bits) reach
// 0x7f for a NaN (exponent all ones) or an infinity, and 0x80 or more for
// any value with its sign set (-0, and harmless negatives); among numbers
// only those of magnitude 2^1009 or more reach 0x7f.
inline __m128i bytesMax(__m128d a, __m128d b) {
  return _mm_max_epu8(_mm_castpd_si128(a), _mm_castpd_si128(b));
}

// Whether a watch's top bytes (7 and 15) reached 0x7f: adding 1 sets their
// high bit.
inline bool watchFlagged(__m128i flags) {
  const __m128i raised = _mm_add_epi8(flags, _mm_set1_epi8(1));
  return (_mm_movemask_epi8(_mm_or_si128(flags, raised)) & 0x8080) != 0;
}
#endif

// values[x] becomes the larger of itself, more[x] and, when evenMore is set,
// evenMore[x], for x < count. With kWatchOrder, tells whether any of the
// values compared depends on order. These loops are the hot path of the
// sweep, which streams every strength once; they are written two lanes at a
// time where the target has them. Two sources at once halve the traffic to
// `values`, and the memory system serves two streams from different planes
// better than one after the other. more and evenMore may be read up to
// reach - 1 (the rest of their strip), which bounds the lines asked for
// ahead.
template <bool kWatchOrder>
bool raiseEach(double* values, const double* more, const double* evenMore, std::int32_t count, std::int32_t reach) {
  std::int32_t x = 0;
  const std::int32_t hintEnd = reach - kReadAhead;
  bool suspect = false;
#if defined(__SSE2__)
  // Lanes start on a 16-byte boundary of the strengths: loads that straddle
  // cache lines slow the stream down far more than the one value peeled.
  if (count > 0 && (reinterpret_cast<std::uintptr_t>(more) & 15u) != 0) {
    values[0] = largerNumber(values[0], more[0]);
    if (evenMore != nullptr) values[0] = largerNumber(values[0], evenMore[0]);
    if (kWatchOrder && (dependsOnOrder(more[0]) || (evenMore != nullptr && dependsOnOrder(evenMore[0])))) return true;
    x = 1;
  }
  // maxpd(a, b) is a > b ? a : b, so maxpd(more, value) is largerNumber.
  __m128i flags = _mm_setzero_si128();
  if (evenMore != nullptr) {
    // Eight rows (a line of each stream) at a time, then two at a time.
    for (; x + 8 <= count; x += 8) {
      if (x < hintEnd) {
        prefetchLine(more + x + kReadAhead);
        prefetchLine(evenMore + x + kReadAhead);
      }
      const __m128d v0 = _mm_loadu_pd(more + x), v1 = _mm_loadu_pd(more + x + 2);
      const __m128d v2 = _mm_loadu_pd(more + x + 4), v3 = _mm_loadu_pd(more + x + 6);
      const __m128d w0 = _mm_loadu_pd(evenMore + x), w1 = _mm_loadu_pd(evenMore + x + 2);
      const __m128d w2 = _mm_loadu_pd(evenMore + x + 4), w3 = _mm_loadu_pd(evenMore + x + 6);
      _mm_storeu_pd(values + x, _mm_max_pd(w0, _mm_max_pd(v0, _mm_loadu_pd(values + x))));
      _mm_storeu_pd(values + x + 2, _mm_max_pd(w1, _mm_max_pd(v1, _mm_loadu_pd(values + x + 2))));
      _mm_storeu_pd(values + x + 4, _mm_max_pd(w2, _mm_max_pd(v2, _mm_loadu_pd(values + x + 4))));
      _mm_storeu_pd(values + x + 6, _mm_max_pd(w3, _mm_max_pd(v3, _mm_loadu_pd(values + x + 6))));
      if (kWatchOrder) {
        const __m128i low = _mm_max_epu8(bytesMax(v0, w0), bytesMax(v1, w1));
        const __m128i high = _mm_max_epu8(bytesMax(v2, w2), bytesMax(v3, w3));
        flags = _mm_max_epu8(flags, _mm_max_epu8(low, high));
      }
    }
    for (; x + 2 <= count; x += 2) {
      const __m128d v = _mm_loadu_pd(more + x);
      const __m128d w = _mm_loadu_pd(evenMore + x);
      _mm_storeu_pd(values + x, _mm_max_pd(w, _mm_max_pd(v, _mm_loadu_pd(values + x))));
      if (kWatchOrder) flags = _mm_max_epu8(flags, bytesMax(v, w));
    }
  } else {
    for (; x + 8 <= count; x += 8) {
      if (x < hintEnd) prefetchLine(more + x + kReadAhead);
      const __m128d v0 = _mm_loadu_pd(more + x), v1 = _mm_loadu_pd(more + x + 2);
      const __m128d v2 = _mm_loadu_pd(more + x + 4), v3 = _mm_loadu_pd(more + x + 6);
      _mm_storeu_pd(values + x, _mm_max_pd(v0, _mm_loadu_pd(values + x)));
      _mm_storeu_pd(values + x + 2, _mm_max_pd(v1, _mm_loadu_pd(values + x + 2)));
      _mm_storeu_pd(values + x + 4, _mm_max_pd(v2, _mm_loadu_pd(values + x + 4)));
      _mm_storeu_pd(values + x + 6, _mm_max_pd(v3, _mm_loadu_pd(values + x + 6)));
      if (kWatchOrder) {
        flags = _mm_max_epu8(flags, _mm_max_epu8(bytesMax(v0, v1), bytesMax(v2, v3)));
      }
    }
    for (; x + 2 <= count; x += 2) {
      const __m128d v = _mm_loadu_pd(more + x);
      _mm_storeu_pd(values + x, _mm_max_pd(v, _mm_loadu_pd(values + x)));
      if (kWatchOrder) flags = _mm_max_epu8(flags, _mm_castpd_si128(v));
    }
  }
  if (kWatchOrder) suspect = watchFlagged(flags);
#endif
  for (; x < count; ++x) {
    values[x] = largerNumber(values[x], more[x]);
    if (evenMore != nullptr) values[x] = largerNumber(values[x], evenMore[x]);
    if (kWatchOrder && (dependsOnOrder(more[x]) || (evenMore != nullptr && dependsOnOrder(evenMore[x])))) return true;
  }
  // Only a NaN or a -0 really depends on order: a suspect run is looked at
  // value by value.
  if (!kWatchOrder || !suspect) return false;
  return anyDependsOnOrder(more, count) || (evenMore != nullptr && anyDependsOnOrder(evenMore, count));
}

// Asks for the first lines of a run of strengths before it is read: a new
// stream of reads then starts without waiting for the memory system to
// notice it.
inline void prefetchStart(const double* values, std::int32_t count) {
#if defined(__GNUC__)
  constexpr std::int32_t kLines = 48;
  const std::int32_t lines = std::min(kLines, (count + 7) / 8);
  for (std::int32_t l = 0; l < lines; ++l) __builtin_prefetch(values + 8 * l);
#else
  (void)values;
  (void)count;
#endif
}

// Sorts one group's row maxima by the tile-row step of their pairs, for x <
// count, with step[x] = tileRow[x + dr] - tileRow[x]: the maxima within the
// tile column go to same[x] at step 0 and to cross[x] at step crossStep; the
// maxima across to the right and to the left go to right[x] and left[x] at
// step 0. A null array of maxima is absent, and its targets are not touched.
// The maxima hold numbers only.
inline void sortGroupRows(double* same, double* cross, double* right, double* left, const double* within,
                          const double* rightward, const double* leftward, const std::int32_t* tileRow,
                          std::int32_t dr, std::int32_t crossStep, std::int32_t count) {
  std::int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i crossing = _mm_set1_epi32(crossStep);
  const __m128d none = _mm_set1_pd(kMinusInfinity);
  // The larger of into's lanes and the maxima's lanes that mask selects.
  auto raise = [none](double* into, const double* maxima, __m128d mask) {
    const __m128d v = _mm_or_pd(_mm_and_pd(mask, _mm_loadu_pd(maxima)), _mm_andnot_pd(mask, none));
    _mm_storeu_pd(into, _mm_max_pd(v, _mm_loadu_pd(into)));
  };
  for (; x + 2 <= count; x += 2) {
    const __m128i own = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tileRow + x));
    const __m128i other = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tileRow + x + dr));
    const __m128i step = _mm_sub_epi32(other, own);
    // Each 32-bit answer widened to its 64-bit lane.
    const __m128i at0 = _mm_cmpeq_epi32(step, zero);
    const __m128i atCross = _mm_cmpeq_epi32(step, crossing);
    const __m128d stay = _mm_castsi128_pd(_mm_unpacklo_epi32(at0, at0));
    const __m128d move = _mm_castsi128_pd(_mm_unpacklo_epi32(atCross, atCross));
    if (within != nullptr) {
      raise(same + x, within + x, stay);
      raise(cross + x, within + x, move);
    }
    if (rightward != nullptr) raise(right + x, rightward + x, stay);
    if (leftward != nullptr) raise(left + x, leftward + x, stay);
  }
#endif
  for (; x < count; ++x) {
    const std::int32_t step = tileRow[x + dr] - tileRow[x];
    if (within != nullptr && step == 0) same[x] = largerNumber(same[x], within[x]);
    if (within != nullptr && step == crossStep) cross[x] = largerNumber(cross[x], within[x]);
    if (rightward != nullptr && step == 0) right[x] = largerNumber(right[x], rightward[x]);
    if (leftward != nullptr && step == 0) left[x] = largerNumber(left[x], leftward[x]);
  }
}

// What the up-and-left sweep watches for under a policy whose maximum
// depends on the order of comparisons: the largest top byte of the
// strengths read, as raiseEach keeps it, and whether a value looked at one
// by one depends on order.
struct OrderWatch {
#if defined(__SSE2__)
  __m128i flags = _mm_setzero_si128();
#endif
  bool seen = false;

  // True when some strength read may be a NaN or a -0: the values are then
  // looked at one by one.
  bool suspect() const {
#if defined(__SSE2__)
    return seen || watchFlagged(flags);
#else
    return seen;
#endif
  }
};

// into[x] becomes the larger number of itself and more[x] and, when into2
// is set, into2[x] of itself and more2[x], for x < count; a NaN in more or
// more2 is passed over. With kFresh (kFresh2) the running value of into
// (into2) is taken as -infinity, whatever it held. With kWatchOrder the
// strengths read go into `watch`. more and more2 may be read up to reach - 1,
// which bounds the lines asked for ahead.
template <bool kWatchOrder, bool kFresh, bool kFresh2>
void raiseColumns(double* into, const double* more, double* into2, const double* more2, std::int32_t count,
                  std::int32_t reach, OrderWatch& watch) {
  std::int32_t x = 0;
  auto scalarAt = [&](std::int32_t at) {
    into[at] = largerNumber(kFresh ? kMinusInfinity : into[at], more[at]);
    if (into2 != nullptr) into2[at] = largerNumber(kFresh2 ? kMinusInfinity : into2[at], more2[at]);
    if (kWatchOrder) watch.seen = watch.seen || dependsOnOrder(more[at]) || (into2 != nullptr && dependsOnOrder(more2[at]));
  };
#if defined(__SSE2__)
  const std::int32_t hintEnd = reach - kReadAhead;
  if (count > 0 && (reinterpret_cast<std::uintptr_t>(more) & 15u) != 0) scalarAt(x++);
  const __m128d none = _mm_set1_pd(kMinusInfinity);
  // maxpd(more, value) is largerNumber(value, more).
  auto raise = [none](double* at, __m128d v, bool fresh) {
    _mm_storeu_pd(at, _mm_max_pd(v, fresh ? none : _mm_loadu_pd(at)));
  };
  __m128i flags = watch.flags;
  if (into2 != nullptr) {
    for (; x + 8 <= count; x += 8) {
      if (x < hintEnd) {
        prefetchLine(more + x + kReadAhead);
        prefetchLine(more2 + x + kReadAhead);
      }
      const __m128d v0 = _mm_loadu_pd(more + x), v1 = _mm_loadu_pd(more + x + 2);
      const __m128d v2 = _mm_loadu_pd(more + x + 4), v3 = _mm_loadu_pd(more + x + 6);
      const __m128d w0 = _mm_loadu_pd(more2 + x), w1 = _mm_loadu_pd(more2 + x + 2);
      const __m128d w2 = _mm_loadu_pd(more2 + x + 4), w3 = _mm_loadu_pd(more2 + x + 6);
      raise(into + x, v0, kFresh);
      raise(into + x + 2, v1, kFresh);
      raise(into + x + 4, v2, kFresh);
      raise(into + x + 6, v3, kFresh);
      raise(into2 + x, w0, kFresh2);
      raise(into2 + x + 2, w1, kFresh2);
      raise(into2 + x + 4, w2, kFresh2);
      raise(into2 + x + 6, w3, kFresh2);
      if (kWatchOrder) {
        const __m128i low = _mm_max_epu8(bytesMax(v0, w0), bytesMax(v1, w1));
        const __m128i high = _mm_max_epu8(bytesMax(v2, w2), bytesMax(v3, w3));
        flags = _mm_max_epu8(flags, _mm_max_epu8(low, high));
      }
    }
    for (; x + 2 <= count; x += 2) {
      const __m128d v = _mm_loadu_pd(more + x), w = _mm_loadu_pd(more2 + x);
      raise(into + x, v, kFresh);
      raise(into2 + x, w, kFresh2);
      if (kWatchOrder) flags = _mm_max_epu8(flags, bytesMax(v, w));
    }
  } else {
    for (; x + 8 <= count; x += 8) {
      if (x < hintEnd) prefetchLine(more + x + kReadAhead);
      const __m128d v0 = _mm_loadu_pd(more + x), v1 = _mm_loadu_pd(more + x + 2);
      const __m128d v2 = _mm_loadu_pd(more + x + 4), v3 = _mm_loadu_pd(more + x + 6);
      raise(into + x, v0, kFresh);
      raise(into + x + 2, v1, kFresh);
      raise(into + x + 4, v2, kFresh);
      raise(into + x + 6, v3, kFresh);
      if (kWatchOrder) flags = _mm_max_epu8(flags, _mm_max_epu8(bytesMax(v0, v1), bytesMax(v2, v3)));
    }
    for (; x + 2 <= count; x += 2) {
      const __m128d v = _mm_loadu_pd(more + x);
      raise(into + x, v, kFresh);
      if (kWatchOrder) flags = _mm_max_epu8(flags, _mm_castpd_si128(v));
    }
  }
  watch.flags = flags;
#else
  (void)reach;
#endif
  for (; x < count; ++x) scalarAt(x);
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

// The pixel columns a grid sweep covers, which begin and end at tile-column
// boundaries. With edges set, the seams found with the tile column just
// before the range (right seams of firstTileColumn - 1) are raised into
// before[i - 1] for tile row i, and those with the one just after it (left
// seams of lastTileColumn + 1) into after[i - 1], instead of the outputs:
// the range then writes its own tile columns only.
struct ColumnRange {
  std::int32_t firstPixelColumn = 0, endPixelColumn = 0;
  std::int32_t firstTileColumn = 0, lastTileColumn = 0;
  double* before = nullptr;
  double* after = nullptr;
};

// The planes of the entry pairs of a grid sweep, in reading order.
struct PairSequence {
  const double* first[kPairOffsetCount];
  const double* second[kPairOffsetCount];
  std::int32_t count = 0;
};

// The pixel columns and rows of the strip being read and of the one read
// after it (none when nextEndColumn <= nextFirstColumn).
struct StripReads {
  std::int32_t firstColumn = 0, endColumn = 0, firstRow = 0, rowCount = 0;
  std::int32_t nextFirstColumn = 0, nextEndColumn = 0, nextFirstRow = 0, nextRowCount = 0;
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
        tileCols_(in.tiles.cols),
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
      if (rowDelta_[n] == -1 && colDelta_[n] == 0 && upPlane_ == nullptr) {
        upPlane_ = plane_[n];
      } else if (rowDelta_[n] == 0 && colDelta_[n] == -1 && leftPlane_ == nullptr) {
        leftPlane_ = plane_[n];
      } else {
        upLeftOnly_ = false;
      }
    }
    upLeftOnly_ = upLeftOnly_ && activeCount_ > 0;
  }

  // Whether the visited entries are the pixel above (-1, 0) and the pixel
  // to the left (0, -1) alone, each at most once, as in the toolbox's seam
  // evidence; runUpLeftGrid takes those.
  bool upLeftOnly() const { return upLeftOnly_; }

  // True when a pixel's tile row depends on its row only, and does not
  // decrease down the image, and its tile column on its column only, as in
  // every map the tile split builds. (runGridInMemoryOrder counts on the
  // order: a pair that reaches up can then only stay in its tile row or
  // step to the one above.)
  bool tileMapIsGrid() const { return tileColumnsAreGrid(0, cols_); }

  // The same test for the pixel columns first .. end - 1 alone.
  bool tileColumnsAreGrid(std::int32_t first, std::int32_t end) const {
    for (std::int32_t r = 1; r < rows_; ++r) {
      if (tileRow_[r] < tileRow_[r - 1]) return false;
    }
    for (std::int32_t c = first; c < end; ++c) {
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

  // Grid maps, in strips of the pixel columns of one tile column and chunks
  // of rows. Within a strip the entries are taken in groups of one row
  // offset; each group's strengths are first reduced across the strip's
  // columns, row by row, into three arrays by the tile column of the second
  // pixel (the same, one right, one left): every PairStrength column is read
  // once, start to end. The group's rows are then sorted by the tile-row step
  // of their pairs into five arrays that all groups share: within the tile
  // column at steps 0, -1 and +1, and across to the right and to the left at
  // step 0. Only at the end of the strip are those rows reduced over the
  // tile rows into interiors and seams.
  template <bool kWatchOrder>
  bool runGridInMemoryOrder(const ColumnRange& range) const {
    std::int32_t group[kPairOffsetCount];
    std::int32_t groupStart[kPairOffsetCount + 1];
    const std::int32_t groups = groupByRowOffset(group, groupStart);
    const std::int32_t chunks = (rows_ + kChunkRows - 1) / kChunkRows;
    // Even, so that every chunk starts at an even row, as its arrays do.
    const std::int32_t chunkRows = ((rows_ + chunks - 1) / chunks + 1) / 2 * 2;
    StripRows strip;
    // The entry pairs in the order the groups read them, the same in every
    // strip, for the read-ahead.
    PairSequence sequence;
    for (std::int32_t k = 0; k < groups; ++k) {
      for (std::int32_t g = groupStart[k]; g < groupStart[k + 1]; g += 2) {
        sequence.first[sequence.count] = plane_[group[g]];
        sequence.second[sequence.count] = g + 1 < groupStart[k + 1] ? plane_[group[g + 1]] : nullptr;
        ++sequence.count;
      }
    }
    auto stripEnd = [&](std::int32_t c) {
      const std::int32_t column = tileColumnOf(c);
      std::int32_t end = c + 1;
      while (end < range.endPixelColumn && tileColumnOf(end) == column) ++end;
      return end;
    };
    for (std::int32_t r0 = 0; r0 < rows_; r0 += chunkRows) {
      const std::int32_t count = std::min(chunkRows, rows_ - r0);
      strip.segments = splitIntoTileRows(r0, count, strip.segmentStart);
      std::int32_t c = range.firstPixelColumn;
      while (c < range.endPixelColumn) {
        const std::int32_t column = tileColumnOf(c);
        const std::int32_t columnEnd = stripEnd(c);
        // The strip read after this one: the next in the chunk, or the first
        // of the next chunk.
        StripReads reads;
        reads.firstColumn = c;
        reads.endColumn = columnEnd;
        reads.firstRow = r0;
        reads.rowCount = count;
        if (columnEnd < range.endPixelColumn) {
          reads.nextFirstColumn = columnEnd;
          reads.nextEndColumn = stripEnd(columnEnd);
          reads.nextFirstRow = r0;
          reads.nextRowCount = count;
        } else if (r0 + chunkRows < rows_ && range.firstPixelColumn < range.endPixelColumn) {
          reads.nextFirstColumn = range.firstPixelColumn;
          reads.nextEndColumn = stripEnd(range.firstPixelColumn);
          reads.nextFirstRow = r0 + chunkRows;
          reads.nextRowCount = std::min(chunkRows, rows_ - reads.nextFirstRow);
        }
        std::int32_t pair = 0;
        strip.clear();
        for (std::int32_t k = 0; k < groups; ++k) {
          if (!reduceGroup<kWatchOrder>(group + groupStart[k], groupStart[k + 1] - groupStart[k], c, columnEnd, column,
                                        r0, count, strip, sequence, reads, pair)) {
            return false;
          }
        }
        sortStripIntoTiles(column, r0, strip, range);
        c = columnEnd;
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

  // True when the rows fit in one chunk of runUpLeftGrid and, down the
  // first pixel column, the tile rows run 1, 2, .. t and, along the first
  // pixel row, the tile columns 1, 2, .. u, each over one or more pixels:
  // in a grid map of that kind every tile has pixels, and every seam and
  // interior of the outputs is met by exactly one strip and segment.
  bool tilesInOrder() const {
    if (rows_ > kChunkRows) return false;
    auto runsInOrder = [](const std::int32_t* tiles, std::int32_t count, std::int32_t stride, std::int32_t last) {
      std::int32_t bad = tiles[0] ^ 1;
      for (std::int32_t x = 1; x < count; ++x) {
        const std::int32_t step = tiles[static_cast<std::ptrdiff_t>(stride) * x] -
                                  tiles[static_cast<std::ptrdiff_t>(stride) * (x - 1)];
        bad |= step & ~1;  // neither 0 nor 1
      }
      return bad == 0 && tiles[static_cast<std::ptrdiff_t>(stride) * (count - 1)] == last;
    };
    return runsInOrder(tileRow_, rows_, 1, tileRows_) && runsInOrder(tileCol_, cols_, rows_, tileCols_);
  }

  // How runUpLeftGrid ended.
  enum class UpLeftEnd { kNotGrid, kOrderMatters, kComplete };

  // The sweep for upLeftOnly() entries on a grid map, in strips of the
  // pixel columns of one tile column and chunks of rows. Every pixel column
  // is read once, top to bottom, from both planes: the up strengths of the
  // strip's columns are reduced row by row into one array, the left
  // strengths of all but its first column into another, and those of its
  // first column, which pair across the seam with the tile column to the
  // left, into a third. The rows are then sorted into tiles: within tile
  // row i (rows r0 .. r1), the up strengths of rows r0 + 1 .. r1 and the
  // left strengths raise the interior, and the up strengths of row r0 the
  // seam with the tile row above.
  //
  // With kCheckGrid each column read is compared with the grid the map's
  // first column and first row describe, and the sweep gives up (kNotGrid)
  // on the first that differs. With kWatchOrder it gives up (kOrderMatters)
  // on meeting a strength whose effect depends on the order of the visits.
  // Either way the outputs are left partly filled.
  //
  // With `direct` (only when tilesInOrder() holds and the range covers the
  // image) every output element is met exactly once, so it is written
  // instead of raised: the outputs need no clearing beforehand and are not
  // read. Otherwise the outputs must have been cleared.
  template <bool kWatchOrder, bool kCheckGrid>
  UpLeftEnd runUpLeftGrid(const ColumnRange& range, bool direct) const {
    const std::int32_t chunks = (rows_ + kChunkRows - 1) / kChunkRows;
    // Even, so that every chunk starts at an even row, as its arrays do.
    const std::int32_t chunkRows = ((rows_ + chunks - 1) / chunks + 1) / 2 * 2;
    UpLeftRows rows;
    ColumnTiles tiles(*this);
    for (std::int32_t r0 = 0; r0 < rows_; r0 += chunkRows) {
      const std::int32_t count = std::min(chunkRows, rows_ - r0);
      rows.segments = splitIntoTileRows(r0, count, rows.segmentStart);
      if (direct) markInnerRows(rows, count);
      std::int32_t c = range.firstPixelColumn;
      while (c < range.endPixelColumn) {
        const std::int32_t column = tiles.of(c);
        std::int32_t columnEnd = c + 1;
        while (columnEnd < range.endPixelColumn && tiles.of(columnEnd) == column) ++columnEnd;
        // The strip's first column pairs with the tile column to its left,
        // when that is the next one over; the others pair within the strip.
        const std::int32_t leftStep = c > 0 ? tiles.of(c - 1) - column : 0;
        const bool leftSeam = leftPlane_ != nullptr && (leftStep == -1 || leftStep == 1);
        const bool leftInside = leftPlane_ != nullptr && columnEnd - c > 1;
        OrderWatch watch;
        for (std::int32_t cc = c; cc < columnEnd; ++cc) {
          if (kCheckGrid && !columnMatchesGrid(cc, column, r0, count)) return UpLeftEnd::kNotGrid;
          const std::int32_t at = rows_ * cc + r0;
          const std::int32_t reach = rows_ * (cols_ - cc) - r0;
          const double* up = upPlane_ != nullptr ? upPlane_ + at : nullptr;
          const double* left = leftPlane_ != nullptr ? leftPlane_ + at : nullptr;
          if (cc == c) {
            // The first column starts the arrays.
            if (up != nullptr && leftSeam) {
              raiseColumns<kWatchOrder, true, true>(rows.up, up, rows.seam, left, count, reach, watch);
            } else if (up != nullptr) {
              raiseColumns<kWatchOrder, true, false>(rows.up, up, nullptr, nullptr, count, reach, watch);
            } else if (leftSeam) {
              raiseColumns<kWatchOrder, true, false>(rows.seam, left, nullptr, nullptr, count, reach, watch);
            }
          } else if (up != nullptr && left != nullptr) {
            if (cc == c + 1) {
              raiseColumns<kWatchOrder, false, true>(rows.up, up, rows.inside, left, count, reach, watch);
            } else {
              raiseColumns<kWatchOrder, false, false>(rows.up, up, rows.inside, left, count, reach, watch);
            }
          } else if (up != nullptr) {
            raiseColumns<kWatchOrder, false, false>(rows.up, up, nullptr, nullptr, count, reach, watch);
          } else if (cc == c + 1) {
            raiseColumns<kWatchOrder, true, false>(rows.inside, left, nullptr, nullptr, count, reach, watch);
          } else {
            raiseColumns<kWatchOrder, false, false>(rows.inside, left, nullptr, nullptr, count, reach, watch);
          }
        }
        // Only a NaN or a -0 really depends on order: a suspect strip is
        // looked at value by value, as far as it was read.
        if (kWatchOrder && watch.suspect()) {
          for (std::int32_t cc = c; cc < columnEnd; ++cc) {
            const std::int32_t at = rows_ * cc + r0;
            if (upPlane_ != nullptr && anyDependsOnOrder(upPlane_ + at, count)) return UpLeftEnd::kOrderMatters;
            if ((cc == c ? leftSeam : leftInside) && anyDependsOnOrder(leftPlane_ + at, count)) {
              return UpLeftEnd::kOrderMatters;
            }
          }
        }
        if (direct) {
          writeUpLeftStrip(column, rows, upPlane_ != nullptr, leftInside, leftSeam);
        } else {
          sortUpLeftStrip(column, r0, rows, upPlane_ != nullptr, leftInside, leftSeam ? leftStep : 0, range);
        }
        c = columnEnd;
      }
    }
    return UpLeftEnd::kComplete;
  }

 private:
  std::int32_t tileColumnOf(std::int32_t c) const { return tileCol_[rows_ * c]; }

  // The row maxima of one strip and chunk of rows, by the first pixel's row
  // (x = row - r0). Arrays by what the pair reaches: kSame, kUpward,
  // kDownward within the tile column at tile-row steps 0, -1, +1;
  // kRightward, kLeftward across to the next tile column at step 0. An array
  // not `used` holds nothing yet.
  enum SharedArray { kSame = 0, kUpward, kDownward, kRightward, kLeftward, kSharedArrays };
  struct StripRows {
    // Aligned as the image columns are, so that both are read in aligned lanes.
    alignas(16) double shared[kSharedArrays][kChunkRows];
    bool used[kSharedArrays];
    // The group's maxima before sorting: kinds within, rightward, leftward.
    alignas(16) double group[3][kChunkRows];
    // Segment k covers rows r0 + segmentStart[k] .. r0 + segmentStart[k + 1] - 1,
    // all in one tile row.
    std::int32_t segmentStart[kChunkRows + 1];
    std::int32_t segments = 0;

    void clear() { std::fill(used, used + kSharedArrays, false); }
    double* take(std::int32_t a, std::int32_t count) {
      if (!used[a]) std::fill(shared[a], shared[a] + count, kMinusInfinity);
      used[a] = true;
      return shared[a];
    }
  };

  // The tile columns of the pixel columns (from their first rows), read a
  // batch of columns at a time: one value a column, each on a line of its
  // own, which read one by one between the strips would each wait for
  // memory.
  class ColumnTiles {
   public:
    explicit ColumnTiles(const SeamSweep& sweep) : sweep_(sweep) {}
    std::int32_t of(std::int32_t c) {
      if (c < first_ || c >= first_ + count_) fill(c);
      return tiles_[c - first_];
    }

   private:
    static constexpr std::int32_t kBatch = 256;
    void fill(std::int32_t c) {
      // From one column before c, which the strip's left seam looks at.
      first_ = std::max(0, c - 1);
      count_ = std::min(kBatch, sweep_.cols_ - first_);
      for (std::int32_t x = 0; x < count_; ++x) tiles_[x] = sweep_.tileColumnOf(first_ + x);
    }
    const SeamSweep& sweep_;
    // The batch holds columns first_ .. first_ + count_ - 1.
    std::int32_t first_ = 0, count_ = 0;
    std::int32_t tiles_[kBatch] = {};
  };

  // The row maxima of one strip of runUpLeftGrid and chunk of rows, by
  // row (x = row - r0): the up strengths of all its columns, the left
  // strengths of all but the first, and the left strengths of the first.
  struct UpLeftRows {
    alignas(16) double up[kChunkRows];
    alignas(16) double inside[kChunkRows];
    alignas(16) double seam[kChunkRows];
    // For the direct form: all bits set on the rows whose up pair stays in
    // the tile row (all but each segment's first), and the interior maxima
    // by row, up and left together.
    alignas(16) std::uint64_t innerRow[kChunkRows];
    alignas(16) double inner[kChunkRows];
    // Segment k covers rows r0 + segmentStart[k] .. r0 + segmentStart[k + 1] - 1,
    // all in one tile row.
    std::int32_t segmentStart[kChunkRows + 1];
    std::int32_t segments = 0;
    // For the direct form: when above 0, the steps every segment's loop
    // takes (see writeUpLeftSegments).
    std::int32_t span = 0;
  };

  // Whether pixel column cc, rows r0 .. r0 + count - 1, lies in tile column
  // `column` and has the tile rows of the first column.
  bool columnMatchesGrid(std::int32_t cc, std::int32_t column, std::int32_t r0, std::int32_t count) const {
    const std::int32_t* rowsOfColumn = tileRow_ + rows_ * cc + r0;
    const std::int32_t* colsOfColumn = tileCol_ + rows_ * cc + r0;
    const std::int32_t* reference = tileRow_ + r0;
    std::int32_t differ = 0;
    std::int32_t x = 0;
#if defined(__SSE2__)
    // The map is read alongside the strengths, and like them asked for
    // ahead (as many bytes as the strengths): on its own the memory system
    // keeps too few of its lines in flight.
    constexpr std::int32_t kMapReadAhead = 2 * kReadAhead;
    const std::int32_t hintEnd = rows_ * (cols_ - cc) - r0 - kMapReadAhead;
    const __m128i columns = _mm_set1_epi32(column);
    __m128i any = _mm_setzero_si128();
    auto at = [](const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; x + 16 <= count; x += 16) {
      if (x < hintEnd) {
        prefetchLine(rowsOfColumn + x + kMapReadAhead);
        prefetchLine(colsOfColumn + x + kMapReadAhead);
      }
      for (std::int32_t y = x; y < x + 16; y += 4) {
        any = _mm_or_si128(any, _mm_xor_si128(at(rowsOfColumn + y), at(reference + y)));
        any = _mm_or_si128(any, _mm_xor_si128(at(colsOfColumn + y), columns));
      }
    }
    differ = _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) ^ 0xffff;
#endif
    for (; x < count; ++x) differ |= (rowsOfColumn[x] ^ reference[x]) | (colsOfColumn[x] ^ column);
    return differ == 0;
  }

  // The direct form of sortUpLeftStrip, for tilesInOrder() maps and one
  // chunk: segment k is tile row k + 1, the strip's first column pairs with
  // tile column column - 1 when there is one (leftSeam), and every element
  // of tile column `column`, with the down seams of its tile row t and the
  // right seams of tile column u, is written once: the largest strength
  // from +0, as raising a cleared element gives.
  void writeUpLeftStrip(std::int32_t column, UpLeftRows& rows, bool hasUp, bool hasInside, bool leftSeam) const {
    const std::int32_t count = rows.segmentStart[rows.segments];
    if (hasUp || hasInside) combineInnerRows(rows, count, hasUp, hasInside);
    const bool hasInner = hasUp || hasInside;
    if (hasInner && leftSeam) {
      writeUpLeftSegments<true, true>(column, rows, hasUp);
    } else if (hasInner) {
      writeUpLeftSegments<true, false>(column, rows, hasUp);
    } else if (leftSeam) {
      writeUpLeftSegments<false, true>(column, rows, hasUp);
    } else {
      writeUpLeftSegments<false, false>(column, rows, hasUp);
    }
  }

  // rows.innerRow for a chunk of `count` rows starting at row 0.
  // Also sets rows.span.
  static void markInnerRows(UpLeftRows& rows, std::int32_t count) {
    std::fill(rows.innerRow, rows.innerRow + count, ~std::uint64_t{0});
    std::int32_t longest = 0;
    for (std::int32_t k = 0; k < rows.segments; ++k) {
      rows.innerRow[rows.segmentStart[k]] = 0;
      longest = std::max(longest, rows.segmentStart[k + 1] - rows.segmentStart[k]);
    }
    // Steps of the longest segment for all, while that costs at most a
    // third more than the rows themselves.
    rows.span = static_cast<std::int64_t>(longest) * rows.segments * 3 <= static_cast<std::int64_t>(count) * 4 ? longest : 0;
  }

  // rows.inner[x]: the larger of the up maximum of row x, when its pair
  // stays in the tile row, and the left maximum of the strip's inner
  // columns, for the arrays present; -infinity when neither is.
  static void combineInnerRows(UpLeftRows& rows, std::int32_t count, bool hasUp, bool hasInside) {
    std::int32_t x = 0;
#if defined(__SSE2__)
    const __m128d none = _mm_set1_pd(kMinusInfinity);
    for (; x + 2 <= count; x += 2) {
      __m128d v = hasInside ? _mm_load_pd(rows.inside + x) : none;
      if (hasUp) {
        const __m128d mask = _mm_castsi128_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(rows.innerRow + x)));
        const __m128d up = _mm_or_pd(_mm_and_pd(mask, _mm_load_pd(rows.up + x)), _mm_andnot_pd(mask, none));
        v = _mm_max_pd(up, v);
      }
      _mm_store_pd(rows.inner + x, v);
    }
#endif
    for (; x < count; ++x) {
      double v = hasInside ? rows.inside[x] : kMinusInfinity;
      if (hasUp && rows.innerRow[x] != 0) v = largerNumber(v, rows.up[x]);
      rows.inner[x] = v;
    }
  }

  template <bool kInner, bool kAcross>
  void writeUpLeftSegments(std::int32_t column, const UpLeftRows& rows, bool hasUp) const {
    const std::int32_t columnBase = tileRows_ * (column - 1);
    double* const down = seam_ + tilePlane_ * kDown;
    double* const right = seam_ + tilePlane_ * kRight;
    double* const up = seam_ + tilePlane_ * kUp;
    double* const left = seam_ + tilePlane_ * kLeft;
    const bool lastColumn = columnBase + tileRows_ == tilePlane_;
    auto fromZero = [](double v) { return largerNumber(0.0, v); };
    for (std::int32_t k = 0; k < rows.segments; ++k) {
      const std::int32_t first = rows.segmentStart[k], end = rows.segmentStart[k + 1];
      const std::int32_t ownTile = k + columnBase;
      double inner = kMinusInfinity, across = kMinusInfinity;
      if (rows.span > 0) {
        // The same number of steps for every segment, so that the loop's
        // end is foreseen; steps past the segment's end repeat its last
        // row, which leaves a maximum as it is.
        const std::int32_t last = end - 1;
        for (std::int32_t step = 0; step < rows.span; ++step) {
          const std::int32_t x = std::min(first + step, last);
          if (kInner) inner = largerNumber(inner, rows.inner[x]);
          if (kAcross) across = largerNumber(across, rows.seam[x]);
        }
      } else {
        for (std::int32_t x = first; x < end; ++x) {
          if (kInner) inner = largerNumber(inner, rows.inner[x]);
          if (kAcross) across = largerNumber(across, rows.seam[x]);
        }
      }
      interior_[ownTile] = fromZero(inner);
      const double upSeam = hasUp && k > 0 ? fromZero(rows.up[first]) : 0.0;
      up[ownTile] = upSeam;
      if (k > 0) down[ownTile - 1] = upSeam;
      if (k + 1 == rows.segments) down[ownTile] = 0.0;
      const double leftSeamMax = fromZero(across);
      left[ownTile] = leftSeamMax;
      if (columnBase > 0) right[ownTile - tileRows_] = leftSeamMax;
      if (lastColumn) right[ownTile] = 0.0;
    }
  }

  // Sorts the rows of one strip of runUpLeftGrid into the interiors and
  // seams of tile column `column`. The row maxima hold numbers only (or
  // -infinity), the elements no NaN, and between +0 and -0 the element is
  // kept: the policy's running maximum is here the plain comparison. With
  // hasUp the up maxima are set, with hasInside the left maxima of the
  // strip's inner columns; a leftStep of -1 or 1 says the first column's
  // left maxima pair with tile column column + leftStep.
  void sortUpLeftStrip(std::int32_t column, std::int32_t r0, const UpLeftRows& rows, bool hasUp, bool hasInside,
                       std::int32_t leftStep, const ColumnRange& range) const {
    auto raise = [](double& element, double v) { element = largerNumber(element, v); };
    const std::int32_t columnBase = tileRows_ * (column - 1);
    double* const down = seam_ + tilePlane_ * kDown;
    double* const right = seam_ + tilePlane_ * kRight;
    double* const up = seam_ + tilePlane_ * kUp;
    double* const left = seam_ + tilePlane_ * kLeft;
    // Seams with a tile column outside the range go to its edges.
    double* const after = column == range.lastTileColumn ? range.after : nullptr;
    double* const before = column == range.firstTileColumn ? range.before : nullptr;
    for (std::int32_t k = 0; k < rows.segments; ++k) {
      const std::int32_t first = rows.segmentStart[k], end = rows.segmentStart[k + 1];
      const std::int32_t i = tileRow_[r0 + first];
      const std::int32_t ownTile = (i - 1) + columnBase;
      double inner = kMinusInfinity;
      if (hasUp) {
        for (std::int32_t x = first + 1; x < end; ++x) inner = largerNumber(inner, rows.up[x]);
        // The segment's first row pairs with the row above: in the same
        // tile row when the chunk cut the segment, else across a seam when
        // that row lies in the next tile row over. Row 0 has no pair.
        const std::int32_t r = r0 + first;
        const std::int32_t rowStep = r > 0 ? tileRow_[r - 1] - i : 2;
        if (rowStep == 0) {
          inner = largerNumber(inner, rows.up[first]);
        } else if (rowStep == -1) {
          raise(up[ownTile], rows.up[first]);
          raise(down[ownTile - 1], rows.up[first]);
        } else if (rowStep == 1) {
          raise(down[ownTile], rows.up[first]);
          raise(up[ownTile + 1], rows.up[first]);
        }
      }
      if (hasInside) {
        for (std::int32_t x = first; x < end; ++x) inner = largerNumber(inner, rows.inside[x]);
      }
      raise(interior_[ownTile], inner);
      if (leftStep != 0) {
        double across = kMinusInfinity;
        for (std::int32_t x = first; x < end; ++x) across = largerNumber(across, rows.seam[x]);
        if (leftStep == -1) {
          raise(left[ownTile], across);
          raise(before != nullptr ? before[i - 1] : right[ownTile - tileRows_], across);
        } else {
          raise(right[ownTile], across);
          raise(after != nullptr ? after[i - 1] : left[ownTile + tileRows_], across);
        }
      }
    }
  }

  // The visited entries by row offset: group k is group[start[k] ..
  // start[k + 1] - 1], entries in increasing order. Returns the group count.
  std::int32_t groupByRowOffset(std::int32_t* group, std::int32_t* start) const {
    bool grouped[kPairOffsetCount] = {};
    std::int32_t groups = 0, size = 0;
    for (std::int32_t a = 0; a < activeCount_; ++a) {
      if (grouped[a]) continue;
      start[groups++] = size;
      const std::int32_t dr = rowDelta_[active_[a]];
      for (std::int32_t b = a; b < activeCount_; ++b) {
        if (rowDelta_[active_[b]] != dr) continue;
        grouped[b] = true;
        group[size++] = active_[b];
      }
    }
    start[groups] = size;
    return groups;
  }

  // Splits rows r0 .. r0 + count - 1 into segments of one tile row each.
  std::int32_t splitIntoTileRows(std::int32_t r0, std::int32_t count, std::int32_t* start) const {
    std::int32_t segments = 0;
    for (std::int32_t x = 0; x < count; ++x) {
      if (x == 0 || tileRow_[r0 + x] != tileRow_[r0 + x - 1]) start[segments++] = x;
    }
    start[segments] = count;
    return segments;
  }

  // One group of entries (one row offset dr) over the pixel columns c ..
  // columnEnd - 1 of tile column `column` and the chunk's rows: reduced
  // across the columns, then sorted into the strip's shared arrays. False
  // when kWatchOrder meets a strength that depends on order.
  template <bool kWatchOrder>
  bool reduceGroup(const std::int32_t* entries, std::int32_t size, std::int32_t c, std::int32_t columnEnd,
                   std::int32_t column, std::int32_t r0, std::int32_t count, StripRows& strip,
                   const PairSequence& sequence, const StripReads& reads, std::int32_t& pair) const {
    const std::int32_t dr = rowDelta_[entries[0]];
    // Rows of the chunk whose neighbour row lies in the image.
    const std::int32_t first = std::max(r0, -dr);
    const std::int32_t end = std::min(r0 + count, rows_ - dr);
    if (first >= end) {
      pair += (size + 1) / 2;
      return true;
    }
    const std::int32_t offset = first - r0, length = end - first;
    // With no row offset every pair stays in its tile row: the columns go
    // straight into the shared arrays.
    double* maxima[3];
    bool any[3] = {false, false, false};
    auto kindOf = [&](std::int32_t n, std::int32_t cc) -> std::int32_t {
      const std::int32_t c2 = cc + colDelta_[n];
      if (c2 < 0 || c2 >= cols_) return -1;
      const std::int32_t colStep = tileColumnOf(c2) - column;
      return colStep == 0 ? 0 : colStep == 1 ? 1 : colStep == -1 ? 2 : -1;  // else two or more tile columns apart
    };
    auto target = [&](std::int32_t kind) {
      if (!any[kind]) {
        any[kind] = true;
        if (dr == 0) {
          maxima[kind] = strip.take(kind == 0 ? kSame : kind == 1 ? kRightward : kLeftward, count) + offset;
        } else {
          maxima[kind] = strip.group[kind] + offset;
          std::fill(maxima[kind], maxima[kind] + length, kMinusInfinity);
        }
      }
      return maxima[kind];
    };
    // Entries two at a time, each pair column by column.
    for (std::int32_t g = 0; g < size; g += 2) {
      const std::int32_t n = entries[g];
      const std::int32_t m = g + 1 < size ? entries[g + 1] : -1;
      const double* const ownColumn = plane_[n] + first;
      const double* const otherColumn = m >= 0 ? plane_[m] + first : nullptr;
      // The first lines of the pair read next, in this strip or the next
      // one, are asked for now: its streams then start without waiting.
      const std::int32_t next = ++pair;
      const bool here = next < sequence.count;
      const std::int32_t nextColumn = here ? reads.firstColumn : reads.nextFirstColumn;
      const std::int32_t nextRows = here ? reads.rowCount : reads.nextRowCount;
      if (here || reads.nextEndColumn > reads.nextFirstColumn) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(rows_) * nextColumn + (here ? reads.firstRow : reads.nextFirstRow);
        prefetchStart(sequence.first[here ? next : 0] + at, nextRows);
        if (sequence.second[here ? next : 0] != nullptr) prefetchStart(sequence.second[here ? next : 0] + at, nextRows);
      }
      for (std::int32_t cc = c; cc < columnEnd; ++cc) {
        const std::int32_t kn = kindOf(n, cc);
        const std::int32_t km = m >= 0 ? kindOf(m, cc) : -1;
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(rows_) * cc;
        // Strengths readable past this column's start: the rest of the strip.
        const std::int32_t reach = rows_ * (columnEnd - cc) - first;
        if (kn >= 0 && kn == km) {
          if (raiseEach<kWatchOrder>(target(kn), ownColumn + at, otherColumn + at, length, reach)) return false;
          continue;
        }
        if (kn >= 0 && raiseEach<kWatchOrder>(target(kn), ownColumn + at, nullptr, length, reach)) return false;
        if (km >= 0 && raiseEach<kWatchOrder>(target(km), otherColumn + at, nullptr, length, reach)) return false;
      }
    }
    if (dr == 0) return true;
    // A row offset of one sign reaches the tile row above or the one below
    // only.
    const std::int32_t crossStep = dr < 0 ? -1 : 1;
    double* same = any[0] ? strip.take(kSame, count) + offset : nullptr;
    double* cross = any[0] ? strip.take(dr < 0 ? kUpward : kDownward, count) + offset : nullptr;
    double* right = any[1] ? strip.take(kRightward, count) + offset : nullptr;
    double* left = any[2] ? strip.take(kLeftward, count) + offset : nullptr;
    sortGroupRows(same, cross, right, left, any[0] ? maxima[0] : nullptr, any[1] ? maxima[1] : nullptr,
                  any[2] ? maxima[2] : nullptr, tileRow_ + first, dr, crossStep, length);
    return true;
  }

  // Reduces the strip's shared arrays over each tile row into the interiors
  // and seams of tile column `column`; each seam is raised at both of its
  // tiles. The arrays hold numbers only, the elements no NaN, and between +0
  // and -0 the element is kept: the policy's running maximum is here the
  // plain comparison.
  void sortStripIntoTiles(std::int32_t column, std::int32_t r0, const StripRows& strip, const ColumnRange& range) const {
    using Sort = void (SeamSweep::*)(std::int32_t, std::int32_t, const StripRows&, const ColumnRange&) const;
    // One fused loop per set of arrays in use, chosen once per strip.
    static constexpr Sort kByUse[32] = {
        &SeamSweep::sortSegments<0>,  &SeamSweep::sortSegments<1>,  &SeamSweep::sortSegments<2>,
        &SeamSweep::sortSegments<3>,  &SeamSweep::sortSegments<4>,  &SeamSweep::sortSegments<5>,
        &SeamSweep::sortSegments<6>,  &SeamSweep::sortSegments<7>,  &SeamSweep::sortSegments<8>,
        &SeamSweep::sortSegments<9>,  &SeamSweep::sortSegments<10>, &SeamSweep::sortSegments<11>,
        &SeamSweep::sortSegments<12>, &SeamSweep::sortSegments<13>, &SeamSweep::sortSegments<14>,
        &SeamSweep::sortSegments<15>, &SeamSweep::sortSegments<16>, &SeamSweep::sortSegments<17>,
        &SeamSweep::sortSegments<18>, &SeamSweep::sortSegments<19>, &SeamSweep::sortSegments<20>,
        &SeamSweep::sortSegments<21>, &SeamSweep::sortSegments<22>, &SeamSweep::sortSegments<23>,
        &SeamSweep::sortSegments<24>, &SeamSweep::sortSegments<25>, &SeamSweep::sortSegments<26>,
        &SeamSweep::sortSegments<27>, &SeamSweep::sortSegments<28>, &SeamSweep::sortSegments<29>,
        &SeamSweep::sortSegments<30>, &SeamSweep::sortSegments<31>};
    std::uint32_t use = 0;
    for (std::int32_t a = 0; a < kSharedArrays; ++a) use |= strip.used[a] ? 1u << a : 0u;
    (this->*kByUse[use & 31u])(column, r0, strip, range);
  }

  // The work of sortStripIntoTiles for the shared arrays whose bits are set
  // in kUse (bit a for array a): each tile row's rows are reduced in one
  // loop over all of them.
  template <std::int32_t kUse>
  void sortSegments(std::int32_t column, std::int32_t r0, const StripRows& strip, const ColumnRange& range) const {
    constexpr bool kHasSame = (kUse & (1 << kSame)) != 0;
    constexpr bool kHasUp = (kUse & (1 << kUpward)) != 0;
    constexpr bool kHasDown = (kUse & (1 << kDownward)) != 0;
    constexpr bool kHasRight = (kUse & (1 << kRightward)) != 0;
    constexpr bool kHasLeft = (kUse & (1 << kLeftward)) != 0;
    // Seams with a tile column outside the range go to its edges.
    double* const after = column == range.lastTileColumn ? range.after : nullptr;
    double* const before = column == range.firstTileColumn ? range.before : nullptr;
    auto raise = [](double& element, double v) { element = largerNumber(element, v); };
    const std::int32_t columnBase = tileRows_ * (column - 1);
    double* const down = seam_ + tilePlane_ * kDown;
    double* const right = seam_ + tilePlane_ * kRight;
    double* const up = seam_ + tilePlane_ * kUp;
    double* const left = seam_ + tilePlane_ * kLeft;
    const double* const same = strip.shared[kSame];
    const double* const upward = strip.shared[kUpward];
    const double* const downward = strip.shared[kDownward];
    const double* const rightward = strip.shared[kRightward];
    const double* const leftward = strip.shared[kLeftward];
    for (std::int32_t k = 0; k < strip.segments; ++k) {
      const std::int32_t first = strip.segmentStart[k], end = strip.segmentStart[k + 1];
      double mSame = kMinusInfinity, mUp = kMinusInfinity, mDown = kMinusInfinity;
      double mRight = kMinusInfinity, mLeft = kMinusInfinity;
      for (std::int32_t x = first; x < end; ++x) {
        if (kHasSame) mSame = largerNumber(mSame, same[x]);
        if (kHasUp) mUp = largerNumber(mUp, upward[x]);
        if (kHasDown) mDown = largerNumber(mDown, downward[x]);
        if (kHasRight) mRight = largerNumber(mRight, rightward[x]);
        if (kHasLeft) mLeft = largerNumber(mLeft, leftward[x]);
      }
      const std::int32_t i = tileRow_[r0 + first];
      const std::int32_t ownTile = (i - 1) + columnBase;
      if (kHasSame) raise(interior_[ownTile], mSame);
      // A step that leaves the grid never occurred: its maximum stays
      // -infinity, and the element it would name is not touched.
      if (kHasUp && i > 1) {
        raise(up[ownTile], mUp);
        raise(down[ownTile - 1], mUp);
      }
      if (kHasDown && i < tileRows_) {
        raise(down[ownTile], mDown);
        raise(up[ownTile + 1], mDown);
      }
      if (kHasRight && ownTile + tileRows_ < tilePlane_) {
        raise(right[ownTile], mRight);
        raise(after != nullptr ? after[i - 1] : left[ownTile + tileRows_], mRight);
      }
      if (kHasLeft && ownTile >= tileRows_) {
        raise(left[ownTile], mLeft);
        raise(before != nullptr ? before[i - 1] : right[ownTile - tileRows_], mLeft);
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

  std::int32_t rows_, cols_, tileRows_, tileCols_, tilePlane_;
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
  const double* upPlane_ = nullptr;
  const double* leftPlane_ = nullptr;
  bool upLeftOnly_ = true;
};

template <class NanPolicy, bool kWatchOrder>
bool runInMemoryOrder(const SeamSweep<NanPolicy>& sweep, bool grid, std::int32_t cols) {
  ColumnRange all;
  all.endPixelColumn = cols;
  return grid ? sweep.template runGridInMemoryOrder<kWatchOrder>(all)
              : sweep.template runPixelsInMemoryOrder<kWatchOrder>();
}

// runUpLeftGrid with the watch and the grid test the policy and the caller
// ask for.
template <class NanPolicy>
typename SeamSweep<NanPolicy>::UpLeftEnd runUpLeft(const SeamSweep<NanPolicy>& sweep, const ColumnRange& range,
                                                   bool checkGrid, bool direct) {
  if (maximumIgnoresOrder<NanPolicy>()) {
    return checkGrid ? sweep.template runUpLeftGrid<false, true>(range, direct)
                     : sweep.template runUpLeftGrid<false, false>(range, direct);
  }
  return checkGrid ? sweep.template runUpLeftGrid<true, true>(range, direct)
                   : sweep.template runUpLeftGrid<true, false>(range, direct);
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
  if (in.image.rows <= 0 || in.image.cols <= 0) {
    clear(out);
    return;
  }
  const SeamSweep<NanPolicy> sweep(in, planes, out);
  const std::int32_t cols = in.image.cols;
  bool grid = planes.mapIsGrid;
  if (sweep.upLeftOnly()) {
    // The sweep tests the map as it reads it; on a map whose tiles all run
    // in order it writes every output element itself.
    ColumnRange all;
    all.endPixelColumn = cols;
    const bool direct = sweep.tilesInOrder();
    if (!direct) clear(out);
    using End = typename SeamSweep<NanPolicy>::UpLeftEnd;
    const End end = runUpLeft(sweep, all, !planes.mapIsGrid, direct);
    if (end == End::kComplete) return;
    clear(out);
    if (end == End::kOrderMatters) {
      sweep.runInVisitingOrder();
      return;
    }
  } else {
    clear(out);
    if (!grid) grid = sweep.tileMapIsGrid();
  }
  const bool complete = maximumIgnoresOrder<NanPolicy>() ? runInMemoryOrder<NanPolicy, false>(sweep, grid, cols)
                                                         : runInMemoryOrder<NanPolicy, true>(sweep, grid, cols);
  if (complete) return;
  // A strength whose effect depends on the order of the visits (under this
  // policy a NaN replaces the running value): start again, in visiting order.
  clear(out);
  sweep.runInVisitingOrder();
}

template <class NanPolicy>
void computeSeamStrengthInParts(const SeamStrengthInputs& in, const SeamStrengthPlanes& planes,
                                const SeamStrengthOutputs& out, std::int32_t parts, const PartRunner& runParts) {
  clear(out);
  if (in.image.rows <= 0 || in.image.cols <= 0) return;
  const SeamSweep<NanPolicy> sweep(in, planes, out);
  // The first pixel column of every tile column, which must increase from
  // left to right for the ranges to own their tile columns. Whether the map
  // is a grid each range tests for its own columns.
  std::vector<std::int32_t> starts;
  bool increasing = true;
  for (std::int32_t c = 0; increasing && c < in.image.cols; ++c) {
    const std::int32_t column = in.pixelTileMap[static_cast<std::size_t>(in.image.rows) * c + in.image.count()];
    const std::int32_t previous =
        c == 0 ? 0 : in.pixelTileMap[static_cast<std::size_t>(in.image.rows) * (c - 1) + in.image.count()];
    if (c > 0 && column == previous) continue;
    increasing = column > previous;
    starts.push_back(c);
  }
  // Only row 0 was read: a map in no grid is caught by the ranges.
  const std::int32_t strips = static_cast<std::int32_t>(starts.size());
  parts = std::min(parts, strips);
  if (!increasing || parts <= 1) {
    computeSeamStrength<NanPolicy>(in, planes, out);
    return;
  }
  const std::int32_t t = in.tiles.rows;
  std::vector<double> edges(static_cast<std::size_t>(2) * parts * t, kMinusInfinity);
  std::vector<ColumnRange> ranges(static_cast<std::size_t>(parts));
  for (std::int32_t k = 0; k < parts; ++k) {
    const std::int32_t first = static_cast<std::int32_t>(static_cast<std::int64_t>(strips) * k / parts);
    const std::int32_t end = static_cast<std::int32_t>(static_cast<std::int64_t>(strips) * (k + 1) / parts);
    ColumnRange& range = ranges[static_cast<std::size_t>(k)];
    range.firstPixelColumn = starts[static_cast<std::size_t>(first)];
    range.endPixelColumn = end < strips ? starts[static_cast<std::size_t>(end)] : in.image.cols;
    auto columnAt = [&](std::int32_t c) {
      return in.pixelTileMap[static_cast<std::size_t>(in.image.rows) * c + in.image.count()];
    };
    range.firstTileColumn = columnAt(range.firstPixelColumn);
    range.lastTileColumn = columnAt(range.endPixelColumn - 1);
    range.before = edges.data() + static_cast<std::size_t>(2 * k) * t;
    range.after = range.before + t;
  }
  // Per range: 0 not a grid, 1 stopped at a strength that depends on
  // order, 2 complete.
  std::vector<char> state(static_cast<std::size_t>(parts), 0);
  const bool watch = !maximumIgnoresOrder<NanPolicy>();
  runParts(parts, [&](std::int32_t k) {
    const ColumnRange& range = ranges[static_cast<std::size_t>(k)];
    if (sweep.upLeftOnly()) {
      using End = typename SeamSweep<NanPolicy>::UpLeftEnd;
      const End end = runUpLeft(sweep, range, !planes.mapIsGrid, false);
      state[static_cast<std::size_t>(k)] = end == End::kNotGrid ? 0 : end == End::kOrderMatters ? 1 : 2;
      return;
    }
    if (!planes.mapIsGrid && !sweep.tileColumnsAreGrid(range.firstPixelColumn, range.endPixelColumn)) return;
    const bool complete = watch ? sweep.template runGridInMemoryOrder<true>(range)
                                : sweep.template runGridInMemoryOrder<false>(range);
    state[static_cast<std::size_t>(k)] = complete ? 2 : 1;
  });
  if (std::find(state.begin(), state.end(), 0) != state.end()) {
    // Not a grid: the single sweep, which takes every map.
    computeSeamStrength<NanPolicy>(in, planes, out);
    return;
  }
  if (std::find(state.begin(), state.end(), 1) != state.end()) {
    clear(out);
    sweep.runInVisitingOrder();
    return;
  }
  // The edges hold numbers only; their maxima go where the single range
  // would have put them.
  const std::int32_t tilePlane = in.tiles.count();
  for (const ColumnRange& range : ranges) {
    for (std::int32_t i = 0; i < t; ++i) {
      if (range.firstTileColumn > 1) {
        double& element = out.seamMax[static_cast<std::size_t>(i + t * (range.firstTileColumn - 2) + tilePlane * kRight)];
        element = largerNumber(element, range.before[i]);
      }
      if (range.lastTileColumn < in.tiles.cols) {
        double& element = out.seamMax[static_cast<std::size_t>(i + t * range.lastTileColumn + tilePlane * kLeft)];
        element = largerNumber(element, range.after[i]);
      }
    }
  }
}

template void computeSeamStrengthInParts<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&, const SeamStrengthPlanes&,
                                                                   const SeamStrengthOutputs&, std::int32_t,
                                                                   const PartRunner&);
template void computeSeamStrengthInParts<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&,
                                                                    const SeamStrengthPlanes&,
                                                                    const SeamStrengthOutputs&, std::int32_t,
                                                                    const PartRunner&);

template void computeSeamStrength<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&, const SeamStrengthOutputs&);
template void computeSeamStrength<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&, const SeamStrengthOutputs&);
template void computeSeamStrength<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&, const SeamStrengthPlanes&,
                                                            const SeamStrengthOutputs&);
template void computeSeamStrength<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&, const SeamStrengthPlanes&,
                                                             const SeamStrengthOutputs&);

}  // namespace segboundary
