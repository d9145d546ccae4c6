#include "advance/AdvanceKernel.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "advance/LinkMaxima.hpp"
#include "core/CostExp.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SEG_ADVANCE_SSE2 1
#endif

namespace segadvance {

namespace {

constexpr std::int32_t kFeatureColumns = 5;
constexpr std::int32_t kColourChannels = 3;
constexpr std::int32_t kRowChannel = 3;
constexpr std::int32_t kColChannel = 4;

double squared(double x) { return x * x; }

// A hint only: the value is read later in the same order as without it.
inline void prefetch(const double* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Asks for the cache lines of `bytes` bytes from `first` on. A hint only;
// written as an instruction the compiler must keep.
inline void prefetchLines(const void* first, std::size_t bytes) {
  constexpr std::uintptr_t kLine = 64;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(first) + bytes;
  for (std::uintptr_t line = reinterpret_cast<std::uintptr_t>(first) & ~(kLine - 1); line < end; line += kLine) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(line)));
#elif defined(__GNUC__)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
#endif
  }
}

// The four neighbours of one pixel, in direction order down, right, up, left:
// their raster offsets, their offsets in the colour planes and their labels
// (kOutsideLabel outside the image), read once per visit.
struct Neighbourhood {
  std::int32_t i = 0;
  std::int32_t j = 0;
  std::ptrdiff_t r = 0;   // raster index of the pixel
  std::int32_t p = 0;     // column-major index of the pixel
  std::ptrdiff_t out = 0;  // its element in output 1 (AdvanceOutputs::labelRows)
  std::ptrdiff_t colour = 0;  // its element in the colour planes (AdvanceState::colourRows)
  std::ptrdiff_t step[4];
  std::int32_t label[4];

  Neighbourhood(const AdvanceState& s, std::int32_t row, std::int32_t col)
      : i(row),
        j(col),
        r(s.raster.index(row, col)),
        p(s.in.grid.index(row, col)),
        out(row + s.labelRows * col),
        colour(row + s.colourRows * col),
        step{s.raster.stride, 1, -s.raster.stride, -1} {
    for (std::int32_t k = 0; k < 4; ++k) label[k] = s.labels[r + step[k]];
  }
};

// The four links of the element at raster index r, in direction order: its
// record, or without records (AdvanceState::links null) its own down and
// right links and those of the elements above and to the left, which are
// the same links seen from their other end. `scratch` holds them then.
inline const double* fourLinks(const AdvanceState& s, std::ptrdiff_t r, double (&scratch)[4]) {
  if (s.links != nullptr) return s.links + kLinkRecord * r;
  const double* pairs = s.downRight;
  scratch[0] = pairs[2 * r];
  scratch[1] = pairs[2 * r + 1];
  scratch[2] = pairs[2 * (r - s.raster.stride)];
  scratch[3] = pairs[2 * (r - 1) + 1];
  return scratch;
}

// Whether a neighbour of the element at raster index q, other than the one
// at `skip`, carries a label that is neither 0 nor `label`. The ring's label
// is negative and never counts.
inline bool hasForeignNeighbour(const AdvanceState& s, std::ptrdiff_t q, std::int32_t label,
                                std::ptrdiff_t skip = -1) {
  const std::ptrdiff_t stride = s.raster.stride;
  const std::ptrdiff_t around[4] = {q + stride, q + 1, q - stride, q - 1};
  bool foreign = false;
  for (const std::ptrdiff_t n : around) {
    const std::int32_t other = s.labels[n];
    foreign |= n != skip && other > 0 && other != label;
  }
  return foreign;
}

// Running mean of one feature column of a row of mass m after a pixel value
// joins or leaves it. A row whose mass reaches exactly 0 holds no pixel: its
// means are set to 0 rather than to the quotient by zero, so that a pixel
// joining it later makes them exactly that pixel's features.
double movedMean(double mean, double m, double value, bool joins) {
  const double mass = joins ? m + 1.0 : m - 1.0;
  if (mass == 0.0) return 0.0;
  return joins ? (m * mean + value) / mass : (m * mean - value) / mass;
}

void moveRegionMass(AdvanceState& s, std::int32_t row, const double* pixel, bool joins) {
  const std::int32_t n = s.in.regionRows;
  const double m = s.out.sizes[row];
  s.out.sizes[row] = joins ? m + 1.0 : m - 1.0;
  for (std::int32_t c = 0; c < kFeatureColumns; ++c) {
    double& mean = s.out.features[row + n * c];
    mean = movedMean(mean, m, pixel[c], joins);
  }
}

// The clock value of a new change. Before the clock would wrap, every stamp
// of the workspace is cleared: no pixel counts as checked any more, which
// only costs skips. The neighbourhood stamps restart at 1 and the sweep's
// start at 0, so that for the rest of the sweep every pixel counts as
// stamped since its start, which only costs the quiet links their saving.
Stamp tick(AdvanceState& s) {
  if (s.clock == std::numeric_limits<Stamp>::max()) {
    std::fill(s.allStamps.begin(), s.allStamps.end(), PixelStamps{1, 0});
    std::fill(s.rowBumps, s.rowBumps + s.raster.rows + 4, Stamp{1});
    std::fill(s.rowStamp.begin(), s.rowStamp.end(), Stamp{0});
    s.clock = 1;
    s.sweepStart = 0;
    s.epoch = 0;
  }
  ++s.clock;
  if (s.keptClock != nullptr) *s.keptClock = s.clock;
  return s.clock;
}

// Whether the pixel at raster index r has a 4-neighbour in the image of
// another label (AdvanceState::boundaryBits).
inline bool differsFromANeighbour(const AdvanceState& s, std::ptrdiff_t r) {
  const std::int32_t* labels = s.labels.data();
  const std::ptrdiff_t stride = s.raster.stride;
  const std::int32_t label = labels[r];
  const auto differs = [label](std::int32_t other) { return (other != label) & (other != kOutsideLabel); };
  return differs(labels[r + stride]) | differs(labels[r + 1]) | differs(labels[r - stride]) | differs(labels[r - 1]);
}

void setBoundaryBit(AdvanceState& s, std::ptrdiff_t r) {
  std::uint64_t& word = s.boundaryBits[r >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (r & 63);
  word = differsFromANeighbour(s, r) ? word | bit : word & ~bit;
}

// Every pixel's boundary bit from the labels; the ring's stay 0. Four pixels
// at a time where SSE2 is at hand, the same tests lane by lane (the labels
// past the ring are padding).
void markBoundaries(AdvanceState& s) {
  const std::int32_t* labels = s.labels.data();
  const std::ptrdiff_t stride = s.raster.stride;
  for (std::int32_t i = 0; i < s.raster.rows; ++i) {
    const std::ptrdiff_t first = s.raster.index(i, 0);
    std::int32_t j = 0;
#if defined(SEG_ADVANCE_SSE2)
    const __m128i outside = _mm_set1_epi32(kOutsideLabel);
    for (; j + 4 <= s.raster.cols; j += 4) {
      const std::int32_t* at = labels + first + j;
      const __m128i label = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const auto agrees = [&](const std::int32_t* neighbour) {
        const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(neighbour));
        return _mm_or_si128(_mm_cmpeq_epi32(other, label), _mm_cmpeq_epi32(other, outside));
      };
      const __m128i apart = _mm_and_si128(_mm_and_si128(agrees(at + stride), agrees(at + 1)),
                                          _mm_and_si128(agrees(at - stride), agrees(at - 1)));
      const std::uint64_t four = static_cast<std::uint64_t>(~_mm_movemask_ps(_mm_castsi128_ps(apart)) & 0xF);
      const std::ptrdiff_t r = first + j;
      // The four bits may straddle two words.
      s.boundaryBits[r >> 6] |= four << (r & 63);
      if ((r & 63) > 60) s.boundaryBits[(r >> 6) + 1] |= four >> (64 - (r & 63));
    }
#endif
    for (; j < s.raster.cols; ++j) {
      const std::ptrdiff_t r = first + j;
      if (differsFromANeighbour(s, r)) s.boundaryBits[r >> 6] |= std::uint64_t{1} << (r & 63);
    }
  }
}

// Values of the frozen plane: a pixel that keeps its label, and one whose
// 4-neighbours all keep theirs too.
constexpr std::uint8_t kFrozen = 1;
constexpr std::uint8_t kFrozenApart = 2;

bool sameBits(double a, double b) {
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// Whether the two values of one link, seen from either end, allow quiet
// links: the same bits, and neither NaN (the Windows rule lets a NaN replace
// the maximum) nor -0 (equal to +0, yet the maximum would keep either).
bool quietValue(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return (value == value) & (bits != 0x8000000000000000ull);
}

bool quietPair(double fromBelow, double fromAbove) { return sameBits(fromBelow, fromAbove) && quietValue(fromBelow); }

// Whether the planes `towards` and `back` are one array seen from both ends
// of a link: element e of `towards` is element e + step of `back` (the up
// plane is the down plane one row earlier, the left plane the right plane
// one column earlier). The two values of every link are then one value.
bool mirroredPlanes(const double* towards, const double* back, std::ptrdiff_t step) {
  return reinterpret_cast<std::uintptr_t>(towards) + static_cast<std::uintptr_t>(step) * sizeof(double) ==
         reinterpret_cast<std::uintptr_t>(back);
}

// A move at raster index r changes its label and the flags of its
// 4-neighbours. A visit reads labels up to two steps away (the pattern, and
// the neighbours of its neighbours in the boundary-length term) and the
// flags of its 4-neighbours: every pixel within two steps may see a change.
void bumpAroundMove(AdvanceState& s, std::ptrdiff_t r, Stamp now) {
  const std::ptrdiff_t w = s.raster.stride;
  PixelStamps* stamp = s.stamps;
  for (const std::ptrdiff_t offset : {-2 * w, -w - 1, -w, -w + 1, std::ptrdiff_t{-2}, std::ptrdiff_t{-1},
                                      std::ptrdiff_t{0}, std::ptrdiff_t{1}, std::ptrdiff_t{2}, w - 1, w, w + 1,
                                      2 * w}) {
    stamp[r + offset].neighbourhood = now;
  }
}

bool anyUnlabelled(const AdvanceState& s) {
  for (std::int32_t j = 0; j < s.in.grid.cols; ++j) {
    const std::int32_t* column = s.out.labels.data() + s.labelRows * j;
    for (std::int32_t i = 0; i < s.in.grid.rows; ++i) {
      if (column[i] == 0) return true;
    }
  }
  return false;
}

// The largest dissimilarities of one region row, kept in a register while
// consecutive pixels belong to it and stored back when the row changes or
// before anything else reads the table. The values meet the maximum in the
// same order as without the cache.
template <class NanPolicy>
class InternalMaxCache {
 public:
  // With `stamped`, a flush that changes the table bumps the row's stamp:
  // the live table, which visits read.
  explicit InternalMaxCache(Span<double> table, AdvanceState* stamped = nullptr) : table_(table), stamped_(stamped) {}
  ~InternalMaxCache() { flush(); }
  InternalMaxCache(const InternalMaxCache&) = delete;
  InternalMaxCache& operator=(const InternalMaxCache&) = delete;

  void select(std::int32_t row) {
    if (row == row_) return;
    flush();
    row_ = row;
    value_ = table_[row];
  }
  // Selects the row of `label` (>= 1); consecutive pixels mostly share a
  // label, and then the look-up is skipped.
  void selectLabel(const AdvanceState& s, std::int32_t label) {
    if (label == label_) return;
    label_ = label;
    select(s.regionRow(label));
  }
  // Raises the selected row's maximum by `value` when `linked`. The value
  // starts at 0 every iteration and changes only here: a chain.
  void raise(bool linked, double value) {
    const double raised = NanPolicy::chainedMax(value_, value);
    value_ = linked ? raised : value_;
  }
  // The down and right links, both joining the pixel to its label.
  void raiseBoth(const double* values) {
    value_ = NanPolicy::chainedMax(NanPolicy::chainedMax(value_, values[0]), values[1]);
  }
  void flush() {
    if (row_ < 0) return;
    if (stamped_ != nullptr && !sameBits(table_[row_], value_)) stamped_->rowStamp[row_] = tick(*stamped_);
    table_[row_] = value_;
  }

  // From raster index r on, while the pixels carry `label` and all four
  // neighbours do too, takes their four links; returns the first index past
  // the run. The pixel at r is such a pixel, and the row ends before `end`.
  std::ptrdiff_t raiseInsideRun(const AdvanceState& s, std::ptrdiff_t r, std::ptrdiff_t end, std::int32_t label) {
    const std::int32_t* labels = s.labels.data();
    const std::ptrdiff_t stride = s.raster.stride;
    // The next pixel carries the label: it is the right neighbour that the
    // test of the pixel before found carrying it (nothing here writes a
    // label), so only its other three neighbours are looked at.
    const auto inside = [&](std::ptrdiff_t q) {
      return q < end && labels[q + 1] == label && labels[q - stride] == label && labels[q + stride] == label;
    };
    double value = value_;
    // The next pixel's left neighbour carries the label; the records' test
    // is taken once for the run.
    if (const double* records = s.links) {
      do {
        value = LinkMaxima<NanPolicy>::ofFour(value, records + kLinkRecord * r);
        ++r;
      } while (inside(r));
    } else {
      double links[4];
      do {
        value = LinkMaxima<NanPolicy>::ofFour(value, fourLinks(s, r, links));
        ++r;
      } while (inside(r));
    }
    value_ = value;
    return r;
  }
  // The four links of the element at raster index r, all joining it to the
  // selected row's label.
  void raiseFour(const AdvanceState& s, std::ptrdiff_t r) {
    double links[4];
    value_ = LinkMaxima<NanPolicy>::ofFour(value_, fourLinks(s, r, links));
  }
  // raiseLinkedRun with quiet links, read from the compact pairs, the two
  // links meeting the running value as their larger one: without NaN and -0
  // that gives the chain's bits.
  std::ptrdiff_t raiseQuietLinkedRun(const AdvanceState& s, std::ptrdiff_t r, std::ptrdiff_t end,
                                     std::int32_t label) {
    const std::int32_t* labels = s.labels.data();
    const std::ptrdiff_t stride = s.raster.stride;
    const double* pairs = s.downRight;
    double value = value_;
    do {
      const double down = pairs[2 * r], right = pairs[2 * r + 1];
      value = NanPolicy::chainedMax(value, right > down ? right : down);
      ++r;
      // labels[r] is the right neighbour found carrying the label.
    } while (r < end && labels[r + 1] == label && labels[r + stride] == label);
    value_ = value;
    return r;
  }
  // From raster index r on, while the pixels carry `label` and so do their
  // neighbours below and to the right, takes those two links; returns the
  // first index past the run.
  std::ptrdiff_t raiseLinkedRun(const AdvanceState& s, std::ptrdiff_t r, std::ptrdiff_t end, std::int32_t label) {
    const std::int32_t* labels = s.labels.data();
    const std::ptrdiff_t stride = s.raster.stride;
    double value = value_;
    do {
      const double* d = s.downRight + 2 * r;  // the record's first two values
      value = NanPolicy::chainedMax(NanPolicy::chainedMax(value, d[0]), d[1]);
      ++r;
      // labels[r] is the right neighbour found carrying the label.
    } while (r < end && labels[r + 1] == label && labels[r + stride] == label);
    value_ = value;
    return r;
  }

 private:
  Span<double> table_;
  AdvanceState* stamped_;
  std::int32_t row_ = -1;
  std::int32_t label_ = 0;
  double value_ = 0.0;
};

// The pixels of raster indices [from, to), at most 64 of grid row i, that a
// sweep with quiet links must look at, as bits from `from` on: those with a
// 4-neighbour in the image of another label (the boundary bits), and those
// stamped since the sweep began. Every other pixel is no boundary pixel, and
// its links that join it to its label change no bit of its row's maximum:
// the sweep has nothing to do there. The stamps are compared only when a
// move or a rewritten flag within two rows stamped pixels since then; four
// at a time where SSE2 is at hand (the same test lane by lane), the stamps
// having their margin.
std::uint64_t pixelsToLook(const AdvanceState& s, std::int32_t i, std::ptrdiff_t from, std::ptrdiff_t to) {
  const std::int32_t n = static_cast<std::int32_t>(to - from);
  const std::uint64_t* words = s.boundaryBits + (from >> 6);
  const std::int32_t shift = static_cast<std::int32_t>(from & 63);
  std::uint64_t bits = words[0] >> shift;
  if (shift != 0) bits |= words[1] << (64 - shift);
  const Stamp since = s.sweepStart;
  const Stamp* bumps = s.rowBumps + i;  // grid rows i - 2 to i + 2
  if ((bumps[0] > since) | (bumps[1] > since) | (bumps[2] > since) | (bumps[3] > since) | (bumps[4] > since)) {
    const PixelStamps* stamp = s.stamps + from;
    std::int32_t k = 0;
#if defined(SEG_ADVANCE_SSE2)
    // Unsigned compares as signed ones, the top bits flipped.
    const __m128i flip = _mm_set1_epi32(std::numeric_limits<std::int32_t>::min());
    const __m128i sinceFlipped = _mm_xor_si128(_mm_set1_epi32(static_cast<std::int32_t>(since)), flip);
    for (; k < n; k += 4) {
      // The neighbourhood stamps of four pixels: the first of each pair.
      const __m128 firstTwo = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stamp + k)));
      const __m128 nextTwo = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stamp + k + 2)));
      const __m128i neighbourhood = _mm_castps_si128(_mm_shuffle_ps(firstTwo, nextTwo, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i stamped = _mm_cmpgt_epi32(_mm_xor_si128(neighbourhood, flip), sinceFlipped);
      bits |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(stamped))) << k;
    }
#endif
    for (; k < n; ++k) bits |= static_cast<std::uint64_t>(stamp[k].neighbourhood > since) << k;
  }
  return n >= 64 ? bits : bits & ((std::uint64_t{1} << n) - 1);
}

// The NeighbourPattern code of the pixel at raster index r with label
// `label`: up-left 1, up 2, up-right 4, left 8, right 16, down-left 32,
// down 64, down-right 128 where the neighbour carries the label (the ring
// never does). Where SSE2 is at hand the rows above and below are compared
// three pixels at a time (with one more, past the ring's end the padding).
inline std::int32_t patternCode(const AdvanceState& s, std::ptrdiff_t r, std::int32_t label) {
  const std::int32_t* labels = s.labels.data();
  const std::ptrdiff_t stride = s.raster.stride;
  const std::int32_t beside = (labels[r - 1] == label) << 3 | (labels[r + 1] == label) << 4;
#if defined(SEG_ADVANCE_SSE2)
  const __m128i own = _mm_set1_epi32(label);
  const auto matches = [&](const std::int32_t* at) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(row, own))) & 7;
  };
  return matches(labels + r - stride - 1) | beside | matches(labels + r + stride - 1) << 5;
#else
  const auto match = [&](std::ptrdiff_t q, std::int32_t weight) { return labels[q] == label ? weight : 0; };
  return match(r - stride - 1, 1) | match(r - stride, 2) | match(r - stride + 1, 4) | beside |
         match(r + stride - 1, 32) | match(r + stride, 64) | match(r + stride + 1, 128);
#endif
}

// Position of the lowest set bit of a nonzero value.
inline std::int32_t lowestBit(std::uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_ctzll(bits);
#else
  std::int32_t k = 0;
  while ((bits & 1) == 0) {
    bits >>= 1;
    ++k;
  }
  return k;
#endif
}

// Distinct labels of the labelled neighbours in order of first occurrence,
// with the directions each occurs in: at most 4 labels of at most 4.
struct NeighbourCandidates {
  std::int32_t n = 0;
  std::int32_t labels[4];
  std::int32_t counts[4] = {};
  std::int32_t directions[4][4];

  explicit NeighbourCandidates(const Neighbourhood& around) {
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::int32_t label = around.label[k];
      if (label <= 0) continue;
      std::int32_t c = 0;
      while (c < n && labels[c] != label) ++c;
      if (c == n) {
        labels[n] = label;
        ++n;
      }
      directions[c][counts[c]++] = k;
    }
  }
};

// The boundary-length term b of every candidate of one visit. The
// candidate-independent parts are counted once: for a labelled pixel the
// neighbours of its own label that would become boundary pixels, for an
// unlabelled one its labelled neighbours.
class BoundaryLength {
 public:
  BoundaryLength(const AdvanceState& s, const Neighbourhood& around, std::int32_t label)
      : s_(s), around_(around), label_(label) {}

  // b for candidate `candidate`, which occurs in the `count` directions
  // `directions`.
  std::int32_t of(std::int32_t candidate, const std::int32_t* directions, std::int32_t count) {
    if (candidate == label_) return kBoundaryBase;
    if (common_ < 0) countCommon();
    // A fill: every labelled neighbour of another label becomes a boundary.
    if (label_ <= 0) return kBoundaryBase + common_ - count;
    // Neighbours of the candidate's label that would stop being boundary
    // pixels: flagged, and touching nothing else foreign but this pixel.
    std::int32_t removed = 0;
    for (std::int32_t m = 0; m < count; ++m) {
      const std::ptrdiff_t q = around_.r + around_.step[directions[m]];
      if (s_.boundaryFlags[q] == 1 && !hasForeignNeighbour(s_, q, candidate, around_.r)) ++removed;
    }
    return kBoundaryBase + common_ - removed;
  }

 private:
  // Counted at the first candidate other than staying that is priced in
  // full; most visits have none.
  void countCommon() {
    common_ = 0;
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::int32_t other = around_.label[k];
      if (label_ <= 0) {
        common_ += other > 0;
      } else {
        common_ += other == label_ && s_.boundaryFlags[around_.r + around_.step[k]] == 0;
      }
    }
  }

  const AdvanceState& s_;
  const Neighbourhood& around_;
  std::int32_t label_;
  std::int32_t common_ = -1;
};

// Whether bracket * costExp(exponent) * weight, evaluated left to right, is
// sure to be more than `bestCost`, or no less when `tieLoses`, by a lower
// bound that needs no exponential: exp(x) >= 1 + x for every x, and the
// bound below stays under 1 + x despite its two roundings. Rounding is
// monotone, so with a bracket and a weight of 0 or more the product with the
// bound is no larger than the product with costExp(exponent), which is
// exp(exponent) correctly rounded. Any NaN makes a comparison false, and the
// cost is then worked out. The brackets of the pricing are sums of squares
// and of terms that are never negative, so 0 or more or NaN, and need no
// test of their sign; `weightUsable` is the test weight >= 0, made once per
// candidate.
inline bool cannotBeCheaper(double bracket, double exponent, double weight, bool weightUsable, double bestCost,
                            bool tieLoses) {
  constexpr double kBelowOne = 1.0 - 0x1p-40;
  const double belowExp = (1.0 + exponent) * kBelowOne;
  const double below = bracket * belowExp * weight;
  return weightUsable && (tieLoses ? below >= bestCost : below > bestCost);
}

// An upper bound of bracket * costExp(exponent) * weight, or NaN when there
// is none at hand: for x <= 1, exp(x) <= 1 + x + x^2, and the bound below
// stays above 1 + x + x^2 despite its roundings. Rounding is monotone, so
// with a bracket and a weight of 0 or more the product with the bound is no
// smaller than the product with costExp(exponent). The bracket's sign needs
// no test (see cannotBeCheaper): a NaN bracket gives a NaN bound.
inline double costAtMost(double bracket, double exponent, double weight, bool weightUsable) {
  constexpr double kAboveOne = 1.0 + 0x1p-40;
  const double aboveExp = (1.0 + exponent + exponent * exponent) * kAboveOne;
  const bool bounded = exponent <= 1.0 && weightUsable;
  return bounded ? bracket * aboveExp * weight : std::numeric_limits<double>::quiet_NaN();
}

template <class NanPolicy>
std::int32_t chooseAmong(const AdvanceState& s, const Neighbourhood& around, std::int32_t label) {
  // The evidence towards the four neighbours: from the record, or without
  // records from the evidence planes.
  double evidenceInPlanes[4];
  const double* evidenceOfPixel = evidenceInPlanes;
  if (s.links != nullptr) {
    evidenceOfPixel = s.links + kLinkRecord * around.r + kEvidenceInRecord;
  } else {
    const std::ptrdiff_t at = around.i + s.evidenceRows * around.j;
    for (std::int32_t k = 0; k < 4; ++k) evidenceInPlanes[k] = s.evidence[k][at];
  }
  const NeighbourCandidates cands(around);
  // No candidate, or staying alone: whatever its cost, the pixel keeps its
  // label.
  if (cands.n == 0 || (cands.n == 1 && cands.labels[0] == label)) return label;

  const std::int32_t n = s.in.regionRows;
  const std::int32_t p = around.p;
  const double* colours = s.colour;
  const std::ptrdiff_t plane = s.colourPlane;

  // The weight layers lie far apart in memory; ask for every weight the
  // pricing will read before the arithmetic starts, so that the cache misses
  // overlap rather than follow one another.
  // (With one weight for every region row there is one address to ask for,
  // and it is no miss.)
  if (s.weights.regionStride != 0) {
    for (std::int32_t c = 0; c < cands.n; ++c) {
      prefetch(&s.weights.data[s.regionRow(cands.labels[c]) * s.weights.regionStride + p * s.weights.pixelStride]);
    }
  }
  // With the links from the colours (no records), where each link lies in
  // the compact pairs, by direction; null otherwise.
  const std::ptrdiff_t r = around.r;
  const std::ptrdiff_t pairsOfLinks[4] = {2 * r, 2 * r + 1, 2 * (r - s.raster.stride), 2 * (r - 1) + 1};
  const std::ptrdiff_t* linksOfPixel = s.links == nullptr ? pairsOfLinks : nullptr;

  BoundaryLength boundary(s, around, label);
  double colourOfPixel[kColourChannels];
  for (std::int32_t ch = 0; ch < kColourChannels; ++ch) colourOfPixel[ch] = colours[ch * plane + around.colour];
  const double rowOfPixel = s.rowFeature(around.i, p);
  const double colOfPixel = s.colFeature(around.j, p);

  // The cheapest candidate, and of equally cheap ones the first in direction
  // order, wins if it costs less than 999999999: the least (cost, position)
  // pair, the starting pair (999999999, -1) standing for the pixel's label.
  // Staying usually costs least, so it is priced first: the bound of
  // cannotBeCheaper then spares most other candidates their exponential.
  std::int32_t stay = 0;
  while (stay < cands.n && cands.labels[stay] != label) ++stay;
  std::int32_t bestPosition = -1;
  double bestCost = kInitialCost;
  // Staying may stand in with an upper bound of its cost while every other
  // candidate is shown to cost more than that bound (or as much, met later):
  // its exponential is then never needed. The first candidate whose whole
  // bracket survives the bound makes staying's cost exact before it is
  // priced.
  bool stayBounded = false;
  double stayBracket = 0.0, stayExponent = 0.0, stayWeight = 0.0;
  // costExp is a function of its argument alone, so the last one worked out
  // in this visit serves a candidate whose least evidence has the same value
  // (a NaN matches nothing).
  double lastExponent = std::numeric_limits<double>::quiet_NaN(), lastExp = 0.0;
  const auto exponential = [&lastExponent, &lastExp](double exponent) {
    if (!(exponent == lastExponent)) {
      lastExponent = exponent;
      lastExp = segcore::costExp(exponent);
    }
    return lastExp;
  };
  // Step 0 takes staying (or candidate 0 when staying is none), the later
  // steps the other candidates in order.
  const std::int32_t first = stay < cands.n ? stay : 0;
  const double* const referenceColours = s.in.referenceColours.data();
  for (std::int32_t step = 0; step < cands.n; ++step) {
    const std::int32_t c = step == 0 ? first : step - static_cast<std::int32_t>(step <= first);
    const std::int32_t candidate = cands.labels[c];
    const std::int32_t row = s.regionRow(candidate);

    static_assert(kColourChannels == 3, "the colour term below adds three channels");
    const double* const reference = referenceColours + row;
    double colour = 0.0;
    colour += squared(colourOfPixel[0] - reference[0]);
    colour += squared(colourOfPixel[1] - reference[n]);
    colour += squared(colourOfPixel[2] - reference[2 * n]);
    const double spatial = squared(rowOfPixel - s.out.features[row + n * kRowChannel]) +
                           squared(colOfPixel - s.out.features[row + n * kColChannel]);
    // The bracket's first two terms; the boundary-length and excess terms
    // after them are never negative, so the bracket is no smaller.
    const double partial = kSpatialWeight * spatial + colour;
    // With the least boundary-length term the candidate can have: b = 4 for
    // staying, and 4 + g - s otherwise, where g is never negative and s
    // counts some of the candidate's directions (for a fill, b = 4 + the
    // labelled neighbours of other labels). So b >= 4 - its directions, the
    // sum is no larger than the bracket's first three terms (rounding is
    // monotone), and the excess after them is never negative or is NaN.
    const double leastBracket = partial + kBoundaryWeight * (kBoundaryBase - cands.counts[c]);

    double evidence = kInitialCost;
    for (std::int32_t m = 0; m < cands.counts[c]; ++m) {
      evidence = NanPolicy::chainedMin(evidence, evidenceOfPixel[cands.directions[c][m]]);
    }
    const double exponent = kEvidenceGain * evidence;
    const double weight = s.weights.at(row, p);
    const bool weightUsable = weight >= 0.0;
    // A tie with the best so far loses when the best comes first.
    const bool tieLoses = c > bestPosition;
    // Hopeless already: the contrast and the boundary-length term are not
    // gathered.
    if (cannotBeCheaper(leastBracket, exponent, weight, weightUsable, bestCost, tieLoses)) continue;

    const std::int32_t b = boundary.of(candidate, cands.directions[c], cands.counts[c]);
    double contrast = kInitialCost;
    if (linksOfPixel != nullptr) {
      // The squared colour distance towards a neighbour is the link the
      // state worked out from the colours with these very operations: the
      // pixel's own down and right links, and the down link of the pixel
      // above and the right link of the pixel to the left, whose
      // differences are this one's negated (the squares have the same bits;
      // only a NaN's payload may differ, and a NaN never wins).
      for (std::int32_t m = 0; m < cands.counts[c]; ++m) {
        contrast = NanPolicy::chainedMin(contrast, s.downRight[linksOfPixel[cands.directions[c][m]]]);
      }
    } else {
      for (std::int32_t m = 0; m < cands.counts[c]; ++m) {
        const std::ptrdiff_t q = around.colour + s.colourStep[cands.directions[c][m]];
        double difference = 0.0;
        for (std::int32_t ch = 0; ch < kColourChannels; ++ch) {
          difference += squared(colourOfPixel[ch] - colours[ch * plane + q]);
        }
        contrast = NanPolicy::chainedMin(contrast, difference);
      }
    }
    const double excess = NanPolicy::clampExcess(contrast - s.regionInternalMax[row]);
    const double bracket = partial + kBoundaryWeight * b + kExcessWeight * excess;
    if (cannotBeCheaper(bracket, exponent, weight, weightUsable, bestCost, tieLoses)) continue;
    if (stayBounded) {
      // Not ruled out by staying's upper bound even with its whole bracket:
      // staying's cost is needed exactly now.
      bestCost = stayBracket * exponential(stayExponent) * stayWeight;
      stayBounded = false;
      if (cannotBeCheaper(bracket, exponent, weight, weightUsable, bestCost, tieLoses)) continue;
    }
    if (c == stay && cands.n > 1) {
      // Priced first, so the best is still the starting pair.
      const double bound = costAtMost(bracket, exponent, weight, weightUsable);
      if (bound < kInitialCost) {
        stayBounded = true;
        stayBracket = bracket;
        stayExponent = exponent;
        stayWeight = weight;
        bestPosition = c;
        bestCost = bound;
        continue;
      }
    }
    const double cost = bracket * exponential(exponent) * weight;
    const bool cheaper = cost < bestCost || (cost == bestCost && !tieLoses);
    bestPosition = cheaper ? c : bestPosition;
    bestCost = cheaper ? cost : bestCost;
  }
  return bestPosition < 0 ? label : cands.labels[bestPosition];
}

bool commitAt(AdvanceState& s, const Neighbourhood& around, std::int32_t label, std::int32_t best) {
  const std::ptrdiff_t r = around.r;
  const std::int32_t p = around.p;

  s.labels[r] = best;
  s.out.labels[around.out] = best;
  bool foreign = false;
  for (std::int32_t k = 0; k < 4; ++k) foreign |= around.label[k] > 0 && around.label[k] != best;
  const std::uint8_t flag = foreign ? 1 : 0;
  if (best == label) {
    if (s.boundaryFlags[r] != flag) {
      // The 4-neighbours read this flag.
      const Stamp now = tick(s);
      for (std::int32_t k = 0; k < 4; ++k) s.stamps[r + around.step[k]].neighbourhood = now;
      s.rowBumps[around.i + 2] = now;
    }
    s.boundaryFlags[r] = flag;
    return false;
  }
  s.boundaryFlags[r] = flag;
  const Stamp now = tick(s);
  bumpAroundMove(s, r, now);
  s.rowBumps[around.i + 2] = now;
  setBoundaryBit(s, r);
  for (std::int32_t k = 0; k < 4; ++k) {
    if (around.label[k] >= 0) setBoundaryBit(s, r + around.step[k]);
  }

  for (std::int32_t k = 0; k < 4; ++k) {
    const std::int32_t other = around.label[k];
    if (other < 0) continue;  // outside the image
    const std::ptrdiff_t q = r + around.step[k];
    if (label <= 0) {
      if (other != best && other != 0) s.boundaryFlags[q] = 1;
    } else {
      if (other == label) s.boundaryFlags[q] = 1;
      // Judged against the pixel's new label, whatever q's own label is.
      if (!hasForeignNeighbour(s, q, best)) s.boundaryFlags[q] = 0;
    }
  }

  // The pixel's features, one value per feature column, gathered once.
  double pixel[kFeatureColumns];
  for (std::int32_t c = 0; c < kColourChannels; ++c) pixel[c] = s.colour[c * s.colourPlane + around.colour];
  pixel[kRowChannel] = s.rowFeature(around.i, p);
  pixel[kColChannel] = s.colFeature(around.j, p);
  // A fill takes nothing from any region; the old row is updated first.
  if (label > 0) {
    moveRegionMass(s, s.regionRow(label), pixel, false);
    s.rowStamp[s.regionRow(label)] = now;
    s.touchedRows[s.regionRow(label)] = 1;
  }
  moveRegionMass(s, s.regionRow(best), pixel, true);
  s.rowStamp[s.regionRow(best)] = now;
  s.touchedRows[s.regionRow(best)] = 1;
  return true;
}

// Copies column-major host data into raster order, `width` consecutive
// values per element, in blocks of columns so that both sides stay in cache.
// Element (i, j) of the host data at i + hostRows * j.
template <class T>
void toRaster(const T* host, GridShape grid, std::ptrdiff_t hostRows, const RasterGrid& raster, std::int32_t width,
              T* out) {
  constexpr std::int32_t kBlock = 16;
  for (std::int32_t j0 = 0; j0 < grid.cols; j0 += kBlock) {
    const std::int32_t j1 = std::min(grid.cols, j0 + kBlock);
    for (std::int32_t i = 0; i < grid.rows; ++i) {
      for (std::int32_t j = j0; j < j1; ++j) {
        const T* from = host + (i + hostRows * j) * width;
        T* to = out + raster.index(i, j) * width;
        for (std::int32_t w = 0; w < width; ++w) to[w] = from[w];
      }
    }
  }
}

}  // namespace

RasterGrid::RasterGrid(GridShape grid)
    : rows(std::max(grid.rows, 0)), cols(std::max(grid.cols, 0)), stride(std::ptrdiff_t{cols} + 2) {}

std::size_t RasterGrid::count() const {
  if (rows == 0 || cols == 0) return 0;  // no pixels; the other extent alone may be 2^31 - 1
  return static_cast<std::size_t>(rows + 2) * static_cast<std::size_t>(stride);
}

AdvanceWorkspace::AdvanceWorkspace(GridShape grid, std::int32_t regionRows) { prepare(grid, regionRows); }

void AdvanceWorkspace::prepare(GridShape grid, std::int32_t regionRows) {
  const RasterGrid raster(grid);
  const std::size_t elements = raster.count();
  labels.assign(elements == 0 ? 0 : elements + kLabelPadding, kOutsideLabel);
  flags.assign(elements, 0);
  // One spare record, so that the records can start on a 64-byte boundary.
  linkValues = elements == 0 ? 0 : kLinkRecord * (elements + 1) + 2 * elements;
  if (!links || linkValues > linkCapacity) {
    links.reset(new double[linkValues]);
    linkCapacity = linkValues;
  }
  const std::size_t rows = static_cast<std::size_t>(std::max(regionRows, 0));
  regionInternalMax.assign(rows, 0.0);
  nextInternalMax.assign(rows, 0.0);
  const std::size_t stamps = elements == 0 ? 0 : elements + 2 * static_cast<std::size_t>(stampMargin(raster.stride));
  // Kept from earlier calls (AdvanceState::epoch); grown with zeros.
  if (pixelStamps.size() < stamps) pixelStamps.resize(stamps, PixelStamps{});
  rowStamps.assign(rows, 0);
  touchedRows.assign(rows, 0);
  frozen.assign(elements, 0);
  boundaryBits.assign(elements == 0 ? 0 : elements / 64 + 2, 0);
  rowBumps.assign(elements == 0 ? 0 : static_cast<std::size_t>(raster.rows) + 4, 0);
}

std::size_t AdvanceWorkspace::bytes() const {
  return labels.size() * sizeof(std::int32_t) + flags.size() +
         (linkValues + regionInternalMax.size() + nextInternalMax.size()) * sizeof(double) +
         pixelStamps.size() * sizeof(PixelStamps) + rowStamps.size() * sizeof(Stamp) + touchedRows.size() +
         frozen.size() + boundaryBits.size() * sizeof(std::uint64_t) + rowBumps.size() * sizeof(Stamp);
}

AdvanceState::AdvanceState(const AdvanceInputs& inputs, const AdvanceOutputs& outputs, AdvanceWorkspace& workspace)
    : in(inputs),
      out(outputs),
      raster(inputs.grid),
      labels{workspace.labels.data(), workspace.labels.size()},
      boundaryFlags{workspace.flags.data(), workspace.flags.size()},
      frozen(workspace.frozen.data()),
      regionInternalMax{workspace.regionInternalMax.data(), workspace.regionInternalMax.size()},
      nextInternalMax{workspace.nextInternalMax.data(), workspace.nextInternalMax.size()},
      iterationLimit(absoluteIterationLimit(inputs.grid)),
      rowStamp{workspace.rowStamps.data(), workspace.rowStamps.size()},
      touchedRows{workspace.touchedRows.data(), workspace.touchedRows.size()} {
  static const double kUnitWeight = 1.0;
  const std::int32_t hw = inputs.grid.count();
  switch (inputs.weightLayout) {
    case PixelWeightLayout::PerRegion:
      weights = {inputs.pixelWeights.data(), hw, 1};
      break;
    case PixelWeightLayout::PerPixel:
      weights = {inputs.pixelWeights.data(), 0, 1};
      break;
    case PixelWeightLayout::Unit:
      weights = {&kUnitWeight, 0, 0};
      break;
  }
  // The in-process planes may be windows of larger planes; the module's
  // arrays are exactly H x W.
  const bool evidencePlanes = inputs.evidence4[0].data() != nullptr;
  const bool dissimilarityPlanes = inputs.dissimilarityPlanes[0].data() != nullptr;
  const std::int32_t planeRows = inputs.planeRows > 0 ? inputs.planeRows : inputs.grid.rows;
  for (std::int32_t k = 0; k < 4; ++k) {
    evidence[k] = evidencePlanes
                      ? inputs.evidence4[k].data()
                      : inputs.offsetEvidence.data() + static_cast<std::ptrdiff_t>(kOffsetSlots4[k] - 1) * hw;
  }
  evidenceRows = evidencePlanes ? planeRows : inputs.grid.rows;
  labelRows = outputs.labelRows > 0 ? outputs.labelRows : inputs.grid.rows;
  colour = inputs.pixelFeatures.data();
  colourRows = inputs.colourRows > 0 ? inputs.colourRows : inputs.grid.rows;
  colourPlane = inputs.colourPlane > 0 ? inputs.colourPlane : hw;
  colourStep[0] = 1;
  colourStep[1] = colourRows;
  colourStep[2] = -1;
  colourStep[3] = -colourRows;
  if (!inputs.positionsFromOrigin) {
    rowLayer = inputs.pixelFeatures.data() + static_cast<std::ptrdiff_t>(kRowChannel) * hw;
    colLayer = inputs.pixelFeatures.data() + static_cast<std::ptrdiff_t>(kColChannel) * hw;
  }
  if (raster.count() == 0) return;
  stamps = workspace.pixelStamps.data() + stampMargin(raster.stride);
  allStamps = {workspace.pixelStamps.data(), workspace.pixelStamps.size()};
  keptClock = &workspace.clock;
  // The clock goes on from the workspace's, with room for at least one tick
  // before it would wrap.
  if (workspace.clock >= std::numeric_limits<Stamp>::max() - 1) {
    std::fill(workspace.pixelStamps.begin(), workspace.pixelStamps.end(), PixelStamps{});
    workspace.clock = 0;
  }
  epoch = workspace.clock;
  clock = epoch + 1;
  workspace.clock = clock;
  toRaster(outputs.labels.data(), inputs.grid, labelRows, raster, 1, labels.data());
  boundaryBits = workspace.boundaryBits.data();
  rowBumps = workspace.rowBumps.data();
  markBoundaries(*this);
  if (inputs.movable.active) {
    // The labelled pixels outside the window; inside it every value is 0.
    const MovableWindow window = inputs.movable;
    std::uint8_t* keep = workspace.frozen.data();
    const std::int32_t* labelled = labels.data();
    // A frozen pixel whose neighbours in the image are all frozen too: none
    // of them ever changes its label, so no move rewrites its flag and the
    // initial flag is what each of its visits would write. Only the pixels
    // outside the window are looked at; a neighbour may change its label
    // when it lies inside the window or is unlabelled.
    const std::ptrdiff_t stride = raster.stride;
    const auto rowInside = [&](std::int32_t i) { return i >= window.firstRow && i <= window.lastRow; };
    const auto colInside = [&](std::int32_t j) { return j >= window.firstCol && j <= window.lastCol; };
    const auto keepOf = [&](std::int32_t i, std::int32_t j) -> std::uint8_t {
      const std::ptrdiff_t r = raster.index(i, j);
      if (labelled[r] == 0) return 0;
      const auto changes = [&](std::ptrdiff_t q, bool inside) {
        return labelled[q] != kOutsideLabel && (inside || labelled[q] == 0);
      };
      const bool movableNeighbour =
          changes(r + stride, rowInside(i + 1) && colInside(j)) || changes(r + 1, rowInside(i) && colInside(j + 1)) ||
          changes(r - stride, rowInside(i - 1) && colInside(j)) || changes(r - 1, rowInside(i) && colInside(j - 1));
      return movableNeighbour ? kFrozen : kFrozenApart;
    };
    for (std::int32_t i = 0; i < raster.rows; ++i) {
      std::uint8_t* row = keep + raster.index(i, 0);
      if (!rowInside(i) || window.firstCol > window.lastCol) {
        for (std::int32_t j = 0; j < raster.cols; ++j) row[j] = keepOf(i, j);
        continue;
      }
      // The window's columns within the grid: [from, to).
      const std::int32_t from = std::min(std::max(window.firstCol, 0), raster.cols);
      const std::int32_t to = std::min(std::max(window.lastCol + 1, from), raster.cols);
      for (std::int32_t j = 0; j < from; ++j) row[j] = keepOf(i, j);
      std::fill(row + from, row + to, std::uint8_t{0});
      for (std::int32_t j = to; j < raster.cols; ++j) row[j] = keepOf(i, j);
    }
  }
  double* records = workspace.links.get();
  records += (kLinkRecord - reinterpret_cast<std::uintptr_t>(records) / sizeof(double) % kLinkRecord) % kLinkRecord;
  links = records;
  double* pairs = workspace.links.get() + kLinkRecord * (raster.count() + 1);
  downRight = pairs;
  const GridShape grid = inputs.grid;
  const std::ptrdiff_t up = -kLinkRecord * raster.stride;
  constexpr std::ptrdiff_t kLeft = -kLinkRecord;
  bool quiet = true;
  // Planes that hold each link once (the pipeline's) have the same bits at
  // both ends of every link by construction: only NaN and -0 are left to
  // test.
  const bool mirrored = dissimilarityPlanes &&
                        mirroredPlanes(inputs.dissimilarityPlanes[2].data(), inputs.dissimilarityPlanes[0].data(), 1) &&
                        mirroredPlanes(inputs.dissimilarityPlanes[3].data(), inputs.dissimilarityPlanes[1].data(), planeRows);
  // One pixel's record from its four dissimilarities and evidence values,
  // and the quiet-link test of its links to the pixels above and to the
  // left, whose records are already built (links to outside the image join
  // no two labels).
  const auto build = [&](std::int32_t i, std::int32_t j, const double (&dissimilarity)[4], std::int32_t inEvidence) {
    const std::ptrdiff_t r = raster.index(i, j);
    double* record = records + kLinkRecord * r;
    for (std::int32_t k = 0; k < 4; ++k) record[k] = dissimilarity[k];
    for (std::int32_t k = 0; k < 4; ++k) record[kEvidenceInRecord + k] = evidence[k][inEvidence];
    if (mirrored) {
      quiet &= (i == 0) | quietValue(record[2]);
      quiet &= (j == 0) | quietValue(record[3]);
    } else {
      if (i > 0) quiet &= quietPair(record[2], record[up]);
      if (j > 0) quiet &= quietPair(record[3], record[kLeft + 1]);
    }
    pairs[2 * r] = record[0];
    pairs[2 * r + 1] = record[1];
  };
  const auto dissimilaritiesAt = [&](std::int32_t i, std::int32_t j, double (&out)[4]) {
    if (dissimilarityPlanes) {
      for (std::int32_t k = 0; k < 4; ++k) out[k] = inputs.dissimilarityPlanes[k][i + planeRows * j];
    } else {
      const std::size_t p = static_cast<std::size_t>(grid.index(i, j));
      for (std::int32_t k = 0; k < 4; ++k) out[k] = inputs.dissimilarity4[4 * p + static_cast<std::size_t>(k)];
    }
  };
  double dissimilarity[4];
  if (inputs.colourLinks && evidencePlanes) {
    // No records: the links are worked out from the colours into the compact
    // pairs only, and a visit reads its evidence from the planes. Column by
    // column, the links down and to the right (each value alone, in the
    // order colourLinks gives: the same operations lane by lane where two
    // pixels are worked at once); 0 towards outside the grid, and 0 in the
    // pairs of the ring above and to the left, which give the links up and
    // left of the first row and column. The links are sums of squares from
    // +0, never -0, so only NaN can stop them being quiet.
    links = nullptr;
    const std::int32_t h = grid.rows;
    for (std::int32_t j = -1; j <= grid.cols; ++j) pairs[2 * raster.index(-1, j)] = 0.0;
    for (std::int32_t i = 0; i < h; ++i) pairs[2 * raster.index(i, -1) + 1] = 0.0;
    bool numbers = true;
    const std::ptrdiff_t across = colourRows;  // the colour planes' step to the right
    const std::ptrdiff_t channel = colourPlane;
    for (std::int32_t j = 0; j < grid.cols; ++j) {
      const double* c0 = colour + across * j;
      const double* c1 = c0 + channel;
      const double* c2 = c1 + channel;
      const bool toRight = j + 1 < grid.cols;
      double* pair = pairs + 2 * raster.index(0, j);
      std::int32_t i = 0;
#if defined(SEG_ADVANCE_SSE2)
      // Two pixels i, i + 1 at a time while both have a pixel below.
      const auto distance = [](const double* a0, const double* a1, const double* a2, std::ptrdiff_t step) {
        const __m128d d0 = _mm_sub_pd(_mm_loadu_pd(a0), _mm_loadu_pd(a0 + step));
        const __m128d d1 = _mm_sub_pd(_mm_loadu_pd(a1), _mm_loadu_pd(a1 + step));
        const __m128d d2 = _mm_sub_pd(_mm_loadu_pd(a2), _mm_loadu_pd(a2 + step));
        const __m128d first = _mm_add_pd(_mm_setzero_pd(), _mm_mul_pd(d0, d0));
        return _mm_add_pd(_mm_add_pd(first, _mm_mul_pd(d1, d1)), _mm_mul_pd(d2, d2));
      };
      __m128d unordered = _mm_setzero_pd();
      for (; i + 2 < h; i += 2, pair += 4 * raster.stride) {
        const __m128d downs = distance(c0 + i, c1 + i, c2 + i, 1);
        const __m128d rightsHere = toRight ? distance(c0 + i, c1 + i, c2 + i, across) : _mm_setzero_pd();
        unordered = _mm_or_pd(unordered, _mm_or_pd(_mm_cmpunord_pd(downs, downs), _mm_cmpunord_pd(rightsHere, rightsHere)));
        _mm_storeu_pd(pair, _mm_unpacklo_pd(downs, rightsHere));
        _mm_storeu_pd(pair + 2 * raster.stride, _mm_unpackhi_pd(downs, rightsHere));
      }
      numbers &= _mm_movemask_pd(unordered) == 0;
#endif
      const auto distance1 = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
        const double d0 = c0[a] - c0[b], d1 = c1[a] - c1[b], d2 = c2[a] - c2[b];
        return ((0.0 + d0 * d0) + d1 * d1) + d2 * d2;
      };
      for (; i < h; ++i, pair += 2 * raster.stride) {
        const double linkDown = i + 1 < h ? distance1(i, i + 1) : 0.0;
        const double linkRight = toRight ? distance1(i, i + across) : 0.0;
        numbers &= (linkDown == linkDown) & (linkRight == linkRight);
        pair[0] = linkDown;
        pair[1] = linkRight;
      }
    }
    quiet = numbers;
  } else if (dissimilarityPlanes && evidencePlanes) {
    // Planes, perhaps windows of larger ones: read down each column, so that
    // every plane is read in order.
    for (std::int32_t j = 0; j < grid.cols; ++j) {
      for (std::int32_t i = 0; i < grid.rows; ++i) {
        dissimilaritiesAt(i, j, dissimilarity);
        build(i, j, dissimilarity, i + planeRows * j);
      }
    }
  } else {
    // The module's interleaved dissimilarities: in blocks of columns, so
    // that both sides of the copy stay in cache.
    constexpr std::int32_t kBlock = 16;
    for (std::int32_t j0 = 0; j0 < grid.cols; j0 += kBlock) {
      const std::int32_t j1 = std::min(grid.cols, j0 + kBlock);
      for (std::int32_t i = 0; i < grid.rows; ++i) {
        for (std::int32_t j = j0; j < j1; ++j) {
          dissimilaritiesAt(i, j, dissimilarity);
          build(i, j, dissimilarity, i + evidenceRows * j);
        }
      }
    }
  }
  linksAreQuiet = quiet;
}

std::int32_t absoluteIterationLimit(GridShape grid) {
  const std::int64_t limit = std::int64_t{kIterationCap} + std::max(grid.rows, 0) + std::max(grid.cols, 0);
  return static_cast<std::int32_t>(std::min<std::int64_t>(limit, std::numeric_limits<std::int32_t>::max()));
}

void initBoundaryFlags(AdvanceState& s) {
  if (s.raster.count() == 0) return;
  const std::ptrdiff_t stride = s.raster.stride;
  for (std::int32_t i = 0; i < s.raster.rows; ++i) {
    // One row at a time, without branches: the ring's label is negative and
    // never counts as foreign.
    const std::int32_t* __restrict row = s.labels.data() + s.raster.index(i, 0);
    const std::int32_t* __restrict below = row + stride;
    const std::int32_t* __restrict above = row - stride;
    std::uint8_t* __restrict flag = s.boundaryFlags.data() + s.raster.index(i, 0);
    std::int32_t j = 0;
#if defined(SEG_ADVANCE_SSE2)
    // Four pixels at a time, the same tests lane by lane.
    const __m128i zero = _mm_setzero_si128();
    for (; j + 4 <= s.raster.cols; j += 4) {
      const __m128i label = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
      const auto foreign = [&](const std::int32_t* at) {
        const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_andnot_si128(_mm_cmpeq_epi32(other, label), _mm_cmpgt_epi32(other, zero));
      };
      const __m128i any = _mm_or_si128(_mm_or_si128(foreign(below + j), foreign(row + j + 1)),
                                       _mm_or_si128(foreign(above + j), foreign(row + j - 1)));
      __m128i set = _mm_and_si128(any, _mm_cmpgt_epi32(label, zero));  // all ones or zero per lane
      set = _mm_packs_epi32(set, set);
      set = _mm_and_si128(_mm_packs_epi16(set, set), _mm_set1_epi8(1));
      const std::int32_t four = _mm_cvtsi128_si32(set);
      std::memcpy(flag + j, &four, sizeof four);
    }
#endif
    for (; j < s.raster.cols; ++j) {
      const std::int32_t label = row[j];
      const auto foreign = [label](std::int32_t other) { return (other > 0) & (other != label); };
      const bool any = foreign(below[j]) | foreign(row[j + 1]) | foreign(above[j]) | foreign(row[j - 1]);
      flag[j] = static_cast<std::uint8_t>((label > 0) & any);
    }
  }
}

namespace {

// The down and right links of the element at raster index r that join it to
// its own label, so that every link is seen once; d holds the two values.
template <class NanPolicy>
inline void accumulateLinks(const AdvanceState& s, InternalMaxCache<NanPolicy>& internalMax, std::ptrdiff_t r,
                            const double* d) {
  const std::int32_t label = s.labels[r];
  if (label <= 0) return;
  internalMax.selectLabel(s, label);
  const bool down = s.labels[r + s.raster.stride] == label;
  const bool right = s.labels[r + 1] == label;
  if (down & right) {
    internalMax.raiseBoth(d);  // most pixels
  } else {
    internalMax.raise(down, d[0]);
    internalMax.raise(right, d[1]);
  }
}

template <class NanPolicy>
void accumulateRow(const AdvanceState& s, InternalMaxCache<NanPolicy>& internalMax, std::int32_t i) {
  const std::ptrdiff_t first = s.raster.index(i, 0);
  const std::ptrdiff_t end = first + s.raster.cols;
  const std::int32_t* labels = s.labels.data();
  for (std::ptrdiff_t r = first; r < end;) {
    const std::int32_t label = labels[r];
    if (label > 0 && labels[r + 1] == label && labels[r + s.raster.stride] == label) {
      internalMax.selectLabel(s, label);
      r = internalMax.raiseLinkedRun(s, r, end, label);  // most pixels
    } else {
      accumulateLinks(s, internalMax, r, s.downRight + 2 * r);
      ++r;
    }
  }
}

// accumulateRow with quiet links, the runs taking the larger of their two
// links; with kTouchedOnly, for the rows that a move of the sweep touched
// only, the runs of other rows' labels being passed over. Each row meets its
// links in the order accumulateRow gives them.
template <class NanPolicy, bool kTouchedOnly>
void accumulateQuietRow(const AdvanceState& s, InternalMaxCache<NanPolicy>& internalMax, std::int32_t i) {
  const bool ahead = kTouchedOnly && s.raster.count() > (std::size_t{1} << 16);
  const std::ptrdiff_t first = s.raster.index(i, 0);
  const std::ptrdiff_t end = first + s.raster.cols;
  const std::int32_t* labels = s.labels.data();
  for (std::ptrdiff_t r = first; r < end;) {
    const std::int32_t label = labels[r];
    if (label <= 0) {
      ++r;
    } else if (kTouchedOnly && s.touchedRows[s.regionRow(label)] == 0) {
      do ++r;
      while (r < end && labels[r] == label);
    } else if (labels[r + 1] == label && labels[r + s.raster.stride] == label) {
      internalMax.selectLabel(s, label);
      const std::ptrdiff_t start = r;
      r = internalMax.raiseQuietLinkedRun(s, r, end, label);
      // Only some runs are read, too few for the hardware to stream them:
      // on grids beyond the core's caches, ask for the links below the run,
      // where its region most likely goes on.
      if (ahead) prefetchLines(s.downRight + 2 * (start + s.raster.stride), static_cast<std::size_t>(r - start) * 2 * sizeof(double));
    } else {
      accumulateLinks(s, internalMax, r, s.downRight + 2 * r);
      ++r;
    }
  }
}

}  // namespace

template <class NanPolicy>
void accumulateInternalMax(AdvanceState& s) {
  if (s.raster.count() == 0) return;
  InternalMaxCache<NanPolicy> internalMax(s.regionInternalMax);
  const bool quiet = s.linksAreQuiet && s.skipQuietLinks;
  for (std::int32_t i = 0; i < s.raster.rows; ++i) {
    if (quiet) {
      accumulateQuietRow<NanPolicy, false>(s, internalMax, i);
    } else {
      accumulateRow(s, internalMax, i);
    }
  }
}

template <class NanPolicy>
std::int32_t chooseLabel(AdvanceState& s, std::int32_t i, std::int32_t j, std::int32_t label) {
  if (s.in.movable.active && s.frozen[s.raster.index(i, j)] != 0) return label;
  return chooseAmong<NanPolicy>(s, Neighbourhood(s, i, j), label);
}

bool commitLabel(AdvanceState& s, std::int32_t i, std::int32_t j, std::int32_t label, std::int32_t best) {
  return commitAt(s, Neighbourhood(s, i, j), label, best);
}

template <class NanPolicy>
std::int32_t sweepLabelMap(AdvanceState& s, AdvanceRun& run) {
  if (s.raster.count() == 0) return 0;
  const std::ptrdiff_t stride = s.raster.stride;
  const std::int32_t* labels = s.labels.data();
  std::int32_t changes = 0;
  // Counted here and added to `run` at the end: the sweep's byte stores
  // could alias them in memory.
  std::int64_t visits = 0, skipped = 0;
  const bool quiet = s.linksAreQuiet && s.skipQuietLinks;
  s.sweepStart = s.clock;
  // Grids too large for the core's own caches.
  const bool ahead = s.raster.count() > (std::size_t{1} << 16);
  InternalMaxCache<NanPolicy> internalMax(s.regionInternalMax, &s);
  InternalMaxCache<NanPolicy> nextMax(s.nextInternalMax);
  for (std::int32_t i = 0; i < s.raster.rows; ++i) {
    const std::ptrdiff_t first = s.raster.index(i, 0);
    const std::ptrdiff_t end = first + s.raster.cols;
    const bool edgeRow = i == 0 || i == s.raster.rows - 1;
    // With quiet links the sweep reads the working copies only where it
    // looks, too sparsely for the hardware to stream them: on grids beyond
    // the core's caches, ask for the labels two rows on and the stamps of
    // the next row, which the rows after this one read.
    if (ahead && quiet && i + 2 < s.raster.rows) {
      const std::size_t elements = static_cast<std::size_t>(s.raster.cols);
      prefetchLines(labels + s.raster.index(i + 2, 0), elements * sizeof(std::int32_t));
      prefetchLines(s.stamps + s.raster.index(i + 1, 0), elements * sizeof(PixelStamps));
    }
    // With quiet links only the pixels pixelsToLook finds are looked at, up
    // to 64 of the row at a time. What it tests changes only with the clock
    // (every move and every rewritten flag ticks it): after a pixel that
    // ticked it, the rest of the group is looked for again.
    std::ptrdiff_t group = first, groupEnd = first;
    std::uint64_t look = 0;
    Stamp lookClock = s.clock;
    const auto nextPixel = [&](std::ptrdiff_t r) -> std::ptrdiff_t {
      if (!quiet) return r + 1;
      if (s.clock != lookClock && r + 1 < groupEnd) {
        look = pixelsToLook(s, i, r + 1, groupEnd) << (r + 1 - group);
        lookClock = s.clock;
      }
      while (look == 0) {
        if (groupEnd == end) return end;
        group = groupEnd;
        groupEnd = std::min(end, group + 64);
        look = pixelsToLook(s, i, group, groupEnd);
        lookClock = s.clock;
      }
      const std::int32_t bit = lowestBit(look);
      look &= look - 1;
      return group + bit;
    };
    for (std::ptrdiff_t r = nextPixel(first - 1); r < end; r = nextPixel(r)) {
      const std::int32_t label = labels[r];
      const std::int32_t down = labels[r + stride], right = labels[r + 1], up = labels[r - stride],
                         left = labels[r - 1];

      // All four directions raise the live maximum, even after a difference
      // has made the pixel a boundary pixel. An unlabelled neighbour counts as
      // a different label; the ring outside the image counts as nothing.
      const bool inside = (down == label) & (right == label) & (up == label) & (left == label);
      if (inside) {
        // Most pixels: no boundary, four links; without quiet links, so for
        // the pixels after it until the run ends.
        if (label > 0 && quiet) {
          // Met only when stamped since the sweep began.
          if (s.stamps[r].neighbourhood > s.sweepStart) {
            internalMax.selectLabel(s, label);
            internalMax.raiseFour(s, r);
          }
        } else if (label > 0) {
          internalMax.selectLabel(s, label);
          r = internalMax.raiseInsideRun(s, r, end, label) - 1;
        }
        continue;
      }
      if (label > 0 && (!quiet || s.stamps[r].neighbourhood > s.sweepStart)) {
        internalMax.selectLabel(s, label);
        double links[4];
        const double* d = fourLinks(s, r, links);
        internalMax.raise(down == label, d[0]);
        internalMax.raise(right == label, d[1]);
        internalMax.raise(up == label, d[2]);
        internalMax.raise(left == label, d[3]);
      }
      // Away from the grid's edge every neighbour is a pixel, so the one that
      // differs makes this a boundary pixel; at the edge the ring may be the
      // only one that differs.
      const bool atEdge = edgeRow || r == first || r == end - 1;
      if (atEdge && !((down != label && down != kOutsideLabel) | (right != label && right != kOutsideLabel) |
                      (up != label && up != kOutsideLabel) | (left != label && left != kOutsideLabel))) {
        continue;
      }
      ++visits;

      // A frozen pixel among frozen ones: its visit would keep its label and
      // write the flag it has.
      if (s.in.movable.active && s.frozen[r] == kFrozenApart) {
        ++skipped;
        continue;
      }

      // Nothing this visit reads changed since the pixel's last visit, which
      // kept its label: this one would keep it too and write the same flag.
      internalMax.flush();
      const Stamp checked = s.stamps[r].checked;
      if (checked > s.epoch && s.stamps[r].neighbourhood <= checked && s.skipUnchangedVisits) {
        bool rowsUnchanged = true;
        for (const std::int32_t other : {down, right, up, left}) {
          rowsUnchanged &= other <= 0 || s.rowStamp[s.regionRow(other)] <= checked;
        }
        if (rowsUnchanged) {
          ++skipped;
          continue;
        }
      }

      // The pixel below is likely a boundary pixel too, visited one row
      // later: ask for its record, and for the pixel features of the pixel
      // below, which share their lines with this pixel's but at one row in
      // eight. A hint only.
      if (ahead) {
        prefetch(s.links != nullptr ? s.links + kLinkRecord * (r + stride) : s.downRight + 2 * (r + stride));
        const std::int32_t j = static_cast<std::int32_t>(r - first);
        const std::ptrdiff_t below = i + 1 + s.colourRows * j;
        for (std::int32_t c = 0; c < kColourChannels; ++c) prefetch(s.colour + c * s.colourPlane + below);
        if (s.rowLayer != nullptr) {
          const std::int32_t p = s.in.grid.index(i, j) + 1;
          prefetch(s.rowLayer + p);
          prefetch(s.colLayer + p);
        }
      }

      // An unlabelled pixel always passes; a labelled one only where the
      // table holds exactly 1.
      if (label != 0) {
        if (s.in.topology[patternCode(s, r, label)] != 1) continue;
      }
      const Neighbourhood around(s, i, static_cast<std::int32_t>(r - first));
      // A frozen pixel would find every candidate, staying too, at Inf or
      // NaN: it keeps its label.
      const bool frozen = s.in.movable.active && s.frozen[r] == kFrozen;
      const std::int32_t best = frozen ? label : chooseAmong<NanPolicy>(s, around, label);
      if (commitAt(s, around, label, best)) {
        ++changes;
      } else {
        s.stamps[r].checked = s.clock;
      }
    }
    // The row above and the row below it are final now.
    if (i > 0 && !quiet) accumulateRow(s, nextMax, i - 1);
  }
  if (quiet) {
    // Only the rows touched by a move may end with another maximum; the
    // others keep theirs, which the live table holds unchanged.
    // Without a move no row is touched, and the scan would pass over every
    // run.
    internalMax.flush();
    if (changes > 0) {
      for (std::int32_t i = 0; i < s.raster.rows; ++i) accumulateQuietRow<NanPolicy, true>(s, nextMax, i);
    }
    nextMax.flush();
    for (std::size_t row = 0; row < s.touchedRows.size; ++row) {
      if (s.touchedRows[row] == 0) s.nextInternalMax[row] = s.regionInternalMax[row];
    }
  } else {
    accumulateRow(s, nextMax, s.raster.rows - 1);
  }
  std::fill(s.touchedRows.begin(), s.touchedRows.end(), std::uint8_t{0});
  run.moves += changes;
  run.boundaryVisits += visits;
  run.skippedVisits += skipped;
  return changes;
}

template <class NanPolicy>
AdvanceRun runAdvanceIterations(AdvanceState& s) {
  AdvanceRun run;
  std::int32_t cap = kIterationCap;
  for (;;) {
    ++run.iterations;
    if (s.in.grid.rows <= 0 || s.in.grid.cols <= 0) break;  // no pixel to sweep
    if (run.iterations == 1) {
      std::fill(s.regionInternalMax.begin(), s.regionInternalMax.end(), 0.0);
      accumulateInternalMax<NanPolicy>(s);
    } else {
      // Built by the sweep before. The rows whose maximum differs from the
      // one the last visits read count as changed.
      bool changed = false;
      for (std::size_t row = 0; row < s.rowStamp.size; ++row) {
        if (!sameBits(s.regionInternalMax[row], s.nextInternalMax[row])) {
          if (!changed) tick(s);
          changed = true;
          s.rowStamp[row] = s.clock;
        }
      }
      std::swap(s.regionInternalMax, s.nextInternalMax);
    }
    std::fill(s.nextInternalMax.begin(), s.nextInternalMax.end(), 0.0);
    if (sweepLabelMap<NanPolicy>(s, run) == 0) break;
    if (run.iterations == cap) {
      if (!anyUnlabelled(s)) break;
      ++cap;
    }
    if (run.iterations >= s.iterationLimit) {
      run.stoppedAtLimit = true;
      break;
    }
  }
  // The next call on the workspace starts above every stamp written here,
  // also when the clock was set from outside (tests start it near its wrap).
  if (s.keptClock != nullptr) *s.keptClock = s.clock;
  return run;
}

template <class NanPolicy>
AdvanceRun advanceSegmentMap(const AdvanceInputs& inputs, const AdvanceOutputs& outputs, AdvanceWorkspace& workspace) {
  workspace.prepare(inputs.grid, inputs.regionRows);
  AdvanceState state(inputs, outputs, workspace);
  initBoundaryFlags(state);
  return runAdvanceIterations<NanPolicy>(state);
}

template <class NanPolicy>
AdvanceRun advanceSegmentMap(const AdvanceInputs& inputs, const AdvanceOutputs& outputs) {
  AdvanceWorkspace workspace;
  return advanceSegmentMap<NanPolicy>(inputs, outputs, workspace);
}

#define SEG_INSTANTIATE_ADVANCE(Policy)                                                                    \
  template void accumulateInternalMax<Policy>(AdvanceState&);                                              \
  template std::int32_t chooseLabel<Policy>(AdvanceState&, std::int32_t, std::int32_t, std::int32_t);      \
  template std::int32_t sweepLabelMap<Policy>(AdvanceState&, AdvanceRun&);                                 \
  template AdvanceRun runAdvanceIterations<Policy>(AdvanceState&);                                         \
  template AdvanceRun advanceSegmentMap<Policy>(const AdvanceInputs&, const AdvanceOutputs&);                 \
  template AdvanceRun advanceSegmentMap<Policy>(const AdvanceInputs&, const AdvanceOutputs&, AdvanceWorkspace&);

SEG_INSTANTIATE_ADVANCE(segcore::IgnoreNanPolicy)
SEG_INSTANTIATE_ADVANCE(segcore::ReplaceNanPolicy)

#undef SEG_INSTANTIATE_ADVANCE

}  // namespace segadvance
