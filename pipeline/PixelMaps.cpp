#include "pipeline/PixelMaps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "pipeline/ExactExp.hpp"
#include "pipeline/ExactPower.hpp"
#include "pipeline/Parallel.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace segpipeline {

namespace {

double toLinear(double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; }

}  // namespace

ValueRange valueRange(const double* values, std::size_t count) {
  // A value minus itself is 0 unless the value is infinite or NaN, so the
  // sum of those differences tells whether all are finite. Several running
  // minima and maxima keep the loop free of one long chain.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double low = kInf, high = -kInf, zero = 0.0;
  std::size_t i = 0;
#if defined(__x86_64__)
  __m128d lows[2] = {_mm_set1_pd(kInf), _mm_set1_pd(kInf)};
  __m128d highs[2] = {_mm_set1_pd(-kInf), _mm_set1_pd(-kInf)};
  __m128d zeros[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
  for (; i + 4 <= count; i += 4) {
    for (int half = 0; half < 2; ++half) {
      const __m128d x = _mm_loadu_pd(values + i + 2 * half);
      lows[half] = _mm_min_pd(lows[half], x);
      highs[half] = _mm_max_pd(highs[half], x);
      zeros[half] = _mm_add_pd(zeros[half], _mm_sub_pd(x, x));
    }
  }
  double lane[2];
  for (int half = 0; half < 2; ++half) {
    _mm_storeu_pd(lane, lows[half]);
    low = std::min(low, std::min(lane[0], lane[1]));
    _mm_storeu_pd(lane, highs[half]);
    high = std::max(high, std::max(lane[0], lane[1]));
    _mm_storeu_pd(lane, zeros[half]);
    zero = zero + lane[0] + lane[1];
  }
#endif
  for (; i < count; ++i) {
    const double x = values[i];
    low = std::min(low, x);
    high = std::max(high, x);
    zero = zero + (x - x);
  }
  ValueRange range;
  range.finite = zero == 0.0;
  range.low = low;
  range.high = high;
  return range;
}

bool rangeNeedsChange(const ValueRange& range) { return range.high > 1.0 || range.low < 0.0; }

void takeRange(const double* values, std::size_t count, const ValueRange& range, double* out) {
  // Division rounds monotonically, so the scaled extremes are the extremes
  // of the scaled values.
  const bool scaled = range.high > 1.0;
  const double high = scaled ? range.high / 255.0 : range.high;
  const double low = scaled ? range.low / 255.0 : range.low;
  const bool clamped = high > 1.0 || low < 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    double x = scaled ? values[i] / 255.0 : values[i];
    if (clamped) {
      x = 0.0 > x ? 0.0 : x;
      x = 1.0 < x ? 1.0 : x;
    }
    out[i] = x;
  }
}

SrgbTable::SrgbTable() {
  for (std::int32_t k = 0; k < 256; ++k) {
    value[k] = k / 255.0;
    linear[k] = segpipeline::toLinear(value[k]);
  }
}

namespace {

struct Lab {
  double l, a, b;
};

// CIE XYZ (D65 white, X and Z divided by the white's) of linear sRGB values,
// each sum in the toolbox's order.
double xOf(double r, double g, double b) { return (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047; }
double yOf(double r, double g, double b) { return 0.2126729 * r + 0.7151522 * g + 0.0721750 * b; }
double zOf(double r, double g, double b) { return (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883; }

// The XYZ of n pixels from their linear values, plane by plane.
inline __attribute__((always_inline)) void linearToXyz(double* const (&linear)[3], double* const (&xyz)[3],
                                                       std::int64_t n) {
  for (std::int64_t k = 0; k < n; ++k) {
    const double lr = linear[0][k];
    const double lg = linear[1][k];
    const double lb = linear[2][k];
    xyz[0][k] = xOf(lr, lg, lb);
    xyz[1][k] = yOf(lr, lg, lb);
    xyz[2][k] = zOf(lr, lg, lb);
  }
}

Lab labOfCurves(double fx, double fy, double fz) { return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)}; }

// The conversion of pixels [first, last), compiled once per instruction set
// below (the loops over a block are the same operations in the same order
// whatever the width the compiler gives them).
inline __attribute__((always_inline)) void convertColours(const SrgbTable& table, const ColourPlanes& rgb, double* lab,
                                                          std::int64_t count, std::int64_t first, std::int64_t last) {
  const auto store = [&](std::int64_t p, const Lab& v) {
    lab[p] = v.l;
    lab[count + p] = v.a;
    lab[2 * count + p] = v.b;
  };
  // Colours are converted a block at a time: both curves over arrays
  // (pipeline/ExactPower.hpp), the same bits as computing them one by one.
  constexpr std::int64_t kBlock = 256;
  std::vector<double> scratch(15 * kBlock);
  const auto blockOf = [&](std::int64_t k) { return scratch.data() + k * kBlock; };
  double* in[3] = {blockOf(0), blockOf(1), blockOf(2)};
  double* out[3] = {blockOf(3), blockOf(4), blockOf(5)};
  // The linear values of a run of pixels, their XYZ and their curves.
  double* linear[3] = {blockOf(6), blockOf(7), blockOf(8)};
  double* xyz[3] = {blockOf(9), blockOf(10), blockOf(11)};
  double* curves[3] = {blockOf(12), blockOf(13), blockOf(14)};

  // The pixels [p, p + n), whose linear values are in `linear`, converted
  // together and stored in place.
  const auto convertRun = [&](std::int64_t p, std::int64_t n) __attribute__((always_inline)) {
    linearToXyz(linear, xyz, n);
    for (std::int32_t c = 0; c < 3; ++c) labCurve(xyz[c], curves[c], n);
    double* l = lab + p;
    double* a = lab + count + p;
    double* b = lab + 2 * count + p;
    for (std::int64_t k = 0; k < n; ++k) {
      const Lab v = labOfCurves(curves[0][k], curves[1][k], curves[2][k]);
      l[k] = v.l;
      a[k] = v.a;
      b[k] = v.b;
    }
  };

  // Images from files repeat their colours, mostly close together: the
  // CIELAB of the last colours seen, by their 48-bit code (three 16-bit
  // values), spares the cube roots. The cache stays small enough for the
  // core's own cache; key and value share a slot, one cache line per look-up.
  // A colour missing is entered with its key marked pending and converted
  // with the block of missing colours; pixels of a pending colour take it
  // once the block is done. A pending slot is never taken by another colour
  // before then: that colour has the block converted first.
  struct Slot {
    std::uint64_t key;
    Lab lab;
  };
  constexpr std::uint32_t kCacheBits = 14;
  constexpr std::uint64_t kEmpty = ~std::uint64_t{0} >> 1;
  constexpr std::uint64_t kPending = std::uint64_t{1} << 63;
  std::vector<Slot> cache(std::size_t{1} << kCacheBits, Slot{kEmpty, {0.0, 0.0, 0.0}});
  std::vector<std::int64_t> missPixel(kBlock);
  std::vector<std::uint32_t> missSlot(kBlock);
  std::vector<std::int64_t> laterPixel(kBlock);
  std::vector<std::uint32_t> laterSlot(kBlock);
  std::int64_t misses = 0;
  std::int64_t later = 0;
  const auto convertMisses = [&]() {
    for (std::int32_t c = 0; c < 3; ++c) labCurve(in[c], out[c], misses);
    for (std::int64_t k = 0; k < misses; ++k) {
      Slot& slot = cache[missSlot[static_cast<std::size_t>(k)]];
      slot.key &= ~kPending;
      slot.lab = labOfCurves(out[0][k], out[1][k], out[2][k]);
      store(missPixel[static_cast<std::size_t>(k)], slot.lab);
    }
    for (std::int64_t k = 0; k < later; ++k) {
      store(laterPixel[static_cast<std::size_t>(k)], cache[laterSlot[static_cast<std::size_t>(k)]].lab);
    }
    misses = 0;
    later = 0;
  };
  // Returns whether the colour was found (converted or on its way).
  const auto cached = [&](std::int64_t p, std::uint64_t key, double r, double g, double b) {
    const std::uint32_t index = static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits));
    Slot& slot = cache[index];
    if (slot.key == key) {
      store(p, slot.lab);
      return true;
    }
    if (slot.key == (key | kPending)) {
      laterPixel[static_cast<std::size_t>(later)] = p;
      laterSlot[static_cast<std::size_t>(later)] = index;
      if (++later == kBlock) convertMisses();
      return true;
    }
    if (slot.key & kPending) convertMisses();
    slot.key = key | kPending;
    missPixel[static_cast<std::size_t>(misses)] = p;
    missSlot[static_cast<std::size_t>(misses)] = index;
    in[0][misses] = xOf(r, g, b);
    in[1][misses] = yOf(r, g, b);
    in[2][misses] = zOf(r, g, b);
    if (++misses == kBlock) convertMisses();
    return false;
  };
  // The cache pays only while colours repeat: a block of pixels in which
  // fewer than one look-up in four finds its colour sends the next blocks
  // straight through the curves, without looking them up, after which the
  // cache is tried again: 16 blocks, twice as many each time the cache fails
  // again, up to 128, and 16 again once it pays.
  std::int64_t skip = 0;
  std::int64_t skipNext = 16;
  const auto cachePays = [&](std::int64_t found, std::int64_t looked) {
    if (4 * found >= looked) {
      skipNext = 16;
      return true;
    }
    skip = skipNext;
    skipNext = std::min<std::int64_t>(2 * skipNext, 128);
    return false;
  };
  const auto key48 = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return std::uint64_t{r} | (std::uint64_t{g} << 16) | (std::uint64_t{b} << 32);
  };
  if (rgb.bytes) {
    const std::uint8_t* r = rgb.bytes;
    const std::uint8_t* g = r + count;
    const std::uint8_t* b = g + count;
    for (std::int64_t p = first; p < last; p += kBlock) {
      const std::int64_t n = std::min(kBlock, last - p);
      if (skip > 0) {
        --skip;
        for (std::int64_t k = 0; k < n; ++k) {
          linear[0][k] = table.linear[r[p + k]];
          linear[1][k] = table.linear[g[p + k]];
          linear[2][k] = table.linear[b[p + k]];
        }
        convertRun(p, n);
        continue;
      }
      std::int64_t found = 0;
      for (std::int64_t q = p; q < p + n; ++q) {
        found += cached(q, key48(r[q], g[q], b[q]), table.linear[r[q]], table.linear[g[q]], table.linear[b[q]]);
      }
      cachePays(found, n);
    }
    convertMisses();
    return;
  }
  // 16-bit values, and doubles that are exactly k / 65535 (which includes
  // every k / 255, being 257k / 65535), take the sRGB curve from a table
  // filled as its entries are first needed; NaN marks an entry not filled.
  std::vector<double> linear16(65536, std::numeric_limits<double>::quiet_NaN());
  const auto linearOf = [&](std::uint32_t k) {
    double& v = linear16[k];
    if (std::isnan(v)) v = toLinear(k / 65535.0);
    return v;
  };
  if (rgb.words) {
    const std::uint16_t* r = rgb.words;
    const std::uint16_t* g = r + count;
    const std::uint16_t* b = g + count;
    for (std::int64_t p = first; p < last; p += kBlock) {
      const std::int64_t n = std::min(kBlock, last - p);
      if (skip > 0) {
        --skip;
        for (std::int64_t k = 0; k < n; ++k) {
          linear[0][k] = linearOf(r[p + k]);
          linear[1][k] = linearOf(g[p + k]);
          linear[2][k] = linearOf(b[p + k]);
        }
        convertRun(p, n);
        continue;
      }
      std::int64_t found = 0;
      for (std::int64_t q = p; q < p + n; ++q) {
        found += cached(q, key48(r[q], g[q], b[q]), linearOf(r[q]), linearOf(g[q]), linearOf(b[q]));
      }
      cachePays(found, n);
    }
    convertMisses();
    return;
  }
  const double* planes[3] = {rgb.doubles, rgb.doubles + count, rgb.doubles + 2 * count};
  // The codes of a block's values (pipeline/ExactPower.hpp), -1 for values
  // that are none.
  std::vector<std::int32_t> codes(3 * kBlock);
  std::vector<std::int32_t> listedAt(kBlock);
  std::vector<std::int64_t> pixel(kBlock);
  for (std::int64_t p = first; p < last; p += kBlock) {
    const std::int64_t n = std::min(kBlock, last - p);
    std::int64_t coded[3];
    for (std::int32_t c = 0; c < 3; ++c) coded[c] = sixteenBitCodes(planes[c] + p, codes.data() + c * kBlock, n);
    if (skip > 0 || coded[0] == 0 || coded[1] == 0 || coded[2] == 0) {
      // Straight through the curves, channel by channel: codes from the
      // table, the other values through the sRGB curve.
      if (skip > 0) --skip;
      for (std::int32_t c = 0; c < 3; ++c) {
        const double* v = planes[c] + p;
        if (coded[c] == 0) {
          srgbToLinear(v, linear[c], n);
          continue;
        }
        const std::int32_t* code = codes.data() + c * kBlock;
        std::int64_t listed = 0;
        for (std::int64_t k = 0; k < n; ++k) {
          if (code[k] >= 0) {
            linear[c][k] = linearOf(static_cast<std::uint32_t>(code[k]));
          } else {
            listedAt[static_cast<std::size_t>(listed)] = static_cast<std::int32_t>(k);
            xyz[0][listed++] = v[k];
          }
        }
        // (`in` and `out` may hold misses still pending.)
        srgbToLinear(xyz[0], curves[0], listed);
        for (std::int64_t k = 0; k < listed; ++k) linear[c][listedAt[static_cast<std::size_t>(k)]] = curves[0][k];
      }
      convertRun(p, n);
      continue;
    }
    // Pixels whose three values are codes go through the cache (after the
    // misses, which use `in` and `out`); the others are listed and go
    // through both curves.
    std::int64_t listed = 0;
    std::int64_t found = 0;
    std::int64_t looked = 0;
    for (std::int64_t k = 0; k < n; ++k) {
      const std::int64_t q = p + k;
      const std::int32_t kr = codes[static_cast<std::size_t>(k)];
      const std::int32_t kg = codes[static_cast<std::size_t>(kBlock + k)];
      const std::int32_t kb = codes[static_cast<std::size_t>(2 * kBlock + k)];
      if (kr >= 0 && kg >= 0 && kb >= 0) {
        const std::uint32_t ur = static_cast<std::uint32_t>(kr);
        const std::uint32_t ug = static_cast<std::uint32_t>(kg);
        const std::uint32_t ub = static_cast<std::uint32_t>(kb);
        found += cached(q, key48(ur, ug, ub), linearOf(ur), linearOf(ug), linearOf(ub));
        ++looked;
        continue;
      }
      pixel[static_cast<std::size_t>(listed)] = q;
      for (std::int32_t c = 0; c < 3; ++c) xyz[c][listed] = planes[c][q];
      ++listed;
    }
    if (looked > 0) cachePays(found, looked);
    for (std::int32_t c = 0; c < 3; ++c) srgbToLinear(xyz[c], linear[c], listed);
    linearToXyz(linear, xyz, listed);
    for (std::int32_t c = 0; c < 3; ++c) labCurve(xyz[c], curves[c], listed);
    for (std::int64_t k = 0; k < listed; ++k) {
      store(pixel[static_cast<std::size_t>(k)], labOfCurves(curves[0][k], curves[1][k], curves[2][k]));
    }
  }
  convertMisses();
}

void convertColoursPlain(const SrgbTable& table, const ColourPlanes& rgb, double* lab, std::int64_t count,
                         std::int64_t first, std::int64_t last) {
  convertColours(table, rgb, lab, count, first, last);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void convertColoursAvx2(const SrgbTable& table, const ColourPlanes& rgb, double* lab,
                                                        std::int64_t count, std::int64_t first, std::int64_t last) {
  convertColours(table, rgb, lab, count, first, last);
}

__attribute__((target("avx512f"))) void convertColoursAvx512(const SrgbTable& table, const ColourPlanes& rgb,
                                                             double* lab, std::int64_t count, std::int64_t first,
                                                             std::int64_t last) {
  convertColours(table, rgb, lab, count, first, last);
}
#endif

}  // namespace

void rgbToLab(const SrgbTable& table, const ColourPlanes& rgb, double* lab, std::int64_t count, std::int64_t first,
              std::int64_t last) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return convertColoursAvx512(table, rgb, lab, count, first, last);
  if (__builtin_cpu_supports("avx2")) return convertColoursAvx2(table, rgb, lab, count, first, last);
#endif
  convertColoursPlain(table, rgb, lab, count, first, last);
}

namespace {

constexpr double kBlurWeights[5] = {1.0 / 16, 4.0 / 16, 6.0 / 16, 4.0 / 16, 1.0 / 16};

// A column c of H values blurred down the column (borders replicated):
// every sum adds its five terms to 0 in filter order; rows away from the
// border are written out so that the compiler can do several at once.
// The helpers of the sweep are inlined into each instruction set's copy.
#define SEG_EVIDENCE_INLINE inline __attribute__((always_inline))

// `next`, the column to be blurred after this one, is asked for from memory
// meanwhile, a little at a time.
SEG_EVIDENCE_INLINE void blurDown(const double* c, std::int32_t H, double* out, const double* next) {
  const double w0 = kBlurWeights[0], w1 = kBlurWeights[1], w2 = kBlurWeights[2], w3 = kBlurWeights[3],
               w4 = kBlurWeights[4];
  const auto clamped = [&](std::int32_t i) {
    double v = 0.0;
    for (std::int32_t k = 0; k < 5; ++k) v = v + kBlurWeights[k] * c[std::clamp(i + k - 2, 0, H - 1)];
    return v;
  };
  for (std::int32_t i = 0; i < std::min(2, H); ++i) out[i] = clamped(i);
  constexpr std::int32_t kRows = 64;  // rows per stretch: eight cache lines
  for (std::int32_t start = 2; start < H - 2; start += kRows) {
    if (next) {
      for (std::int32_t k = 0; k < kRows; k += 8) __builtin_prefetch(next + std::min(start + k, H - 1));
    }
    const std::int32_t end = std::min(start + kRows, H - 2);
    for (std::int32_t i = start; i < end; ++i) {
      double v = 0.0;
      v = v + w0 * c[i - 2];
      v = v + w1 * c[i - 1];
      v = v + w2 * c[i];
      v = v + w3 * c[i + 1];
      v = v + w4 * c[i + 2];
      out[i] = v;
    }
  }
  for (std::int32_t i = std::max(2, H - 2); i < H; ++i) out[i] = clamped(i);
}

// Five columns blurred down, blurred along the row, in filter order.
SEG_EVIDENCE_INLINE void blurAlong(const double* const* p, std::int32_t H, double* out) {
  const double w0 = kBlurWeights[0], w1 = kBlurWeights[1], w2 = kBlurWeights[2], w3 = kBlurWeights[3],
               w4 = kBlurWeights[4];
  const double* p0 = p[0];
  const double* p1 = p[1];
  const double* p2 = p[2];
  const double* p3 = p[3];
  const double* p4 = p[4];
  for (std::int32_t i = 0; i < H; ++i) {
    double v = 0.0;
    v = v + w0 * p0[i];
    v = v + w1 * p1[i];
    v = v + w2 * p2[i];
    v = v + w3 * p3[i];
    v = v + w4 * p4[i];
    out[i] = v;
  }
}

// Columns of working memory one range of columns needs: five blurred down
// and two smoothed per channel.
constexpr std::int64_t kEvidenceColumns = 3 * 5 + 3 * 2;

// What one sweep over a range of columns reads and writes (see edgeEvidence).
struct EvidenceSweep {
  const double* lab;
  std::int32_t H, W;
  std::int64_t plane;
  double scale;
  double* down;
  double* right;
  double* smooth;
  double* partial;
  double* narrow;
};

// The sweep over columns [first, last), compiled once per instruction set
// below: the loops over a column are the same operations in the same order
// whatever the width the compiler gives them.
SEG_EVIDENCE_INLINE void sweepColumns(const EvidenceSweep& s, std::int64_t first, std::int64_t last) {
  const double* lab = s.lab;
  const std::int32_t H = s.H;
  const std::int32_t W = s.W;
  const std::int64_t plane = s.plane;
  const double scale = s.scale;
  double* down = s.down;
  double* right = s.right;
  const std::int64_t column = H;
  double* blurred = s.narrow ? s.narrow : s.partial + column * first;
  double* smoothed = s.narrow ? s.narrow + 15 * column : s.smooth + column * first;
  // Padded column jj of channel ch sits in slot jj mod 5.
  const auto blurredColumn = [&](std::int32_t ch, std::int64_t jj) __attribute__((always_inline)) { return blurred + column * (5 * ch + jj % 5); };
  const auto blurPadded = [&](std::int64_t jj) __attribute__((always_inline)) {
    const std::int64_t source = std::clamp<std::int64_t>(jj - 2, 0, W - 1);
    const bool more = source + 1 < W;
    for (std::int32_t ch = 0; ch < 3; ++ch) {
      const double* c = lab + ch * plane + column * source;
      blurDown(c, H, blurredColumn(ch, jj), more ? c + column : nullptr);
    }
  };
  // Smoothed column j of channel ch in slot j mod 2.
  const auto smoothedColumn = [&](std::int32_t ch, std::int64_t j) __attribute__((always_inline)) { return smoothed + column * (2 * ch + j % 2); };
  const auto smoothColumn = [&](std::int64_t j) __attribute__((always_inline)) {
    for (std::int32_t ch = 0; ch < 3; ++ch) {
      const double* p[5];
      for (std::int32_t k = 0; k < 5; ++k) p[k] = blurredColumn(ch, j + k);
      blurAlong(p, H, smoothedColumn(ch, j));
    }
  };
  for (std::int64_t jj = first; jj < first + 5; ++jj) blurPadded(jj);
  smoothColumn(first);
  for (std::int64_t j = first; j < last; ++j) {
    if (j + 1 < W) {
      blurPadded(j + 5);  // in the slot of column j, no longer needed
      smoothColumn(j + 1);
    }
    // Channel sums in channel order, each from 0. The last row has no
    // down link and the last column no right link.
    const double* s0 = smoothedColumn(0, j);
    const double* s1 = smoothedColumn(1, j);
    const double* s2 = smoothedColumn(2, j);
    double* d = down + column * j;
    for (std::int32_t i = 0; i + 1 < H; ++i) {
      const double e0 = s0[i] - s0[i + 1];
      const double e1 = s1[i] - s1[i + 1];
      const double e2 = s2[i] - s2[i + 1];
      double v = 0.0;
      v = v + e0 * e0;
      v = v + e1 * e1;
      v = v + e2 * e2;
      d[i] = v;
    }
    d[H - 1] = 0.0;
    // 1 - exp(-d / scale) with exp's bits, several links at a time
    // (pipeline/ExactExp.hpp).
    evidenceOfDistances(d, H - 1, scale);
    double* r = right + column * j;
    if (j + 1 >= W) {
      std::fill(r, r + H, 0.0);
      continue;
    }
    const double* n0 = smoothedColumn(0, j + 1);
    const double* n1 = smoothedColumn(1, j + 1);
    const double* n2 = smoothedColumn(2, j + 1);
    for (std::int32_t i = 0; i < H; ++i) {
      const double e0 = s0[i] - n0[i];
      const double e1 = s1[i] - n1[i];
      const double e2 = s2[i] - n2[i];
      double v = 0.0;
      v = v + e0 * e0;
      v = v + e1 * e1;
      v = v + e2 * e2;
      r[i] = v;
    }
    evidenceOfDistances(r, H, scale);
  }
}

void sweepColumnsPlain(const EvidenceSweep& s, std::int64_t first, std::int64_t last) { sweepColumns(s, first, last); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) void sweepColumnsAvx2(const EvidenceSweep& s, std::int64_t first, std::int64_t last) {
  sweepColumns(s, first, last);
}

__attribute__((target("avx512f"))) void sweepColumnsAvx512(const EvidenceSweep& s, std::int64_t first,
                                                             std::int64_t last) {
  sweepColumns(s, first, last);
}
#endif

}  // namespace

void edgeEvidence(const double* lab, GridShape grid, double edgeScale, double* down, double* right, double* smooth,
                  double* partial, std::int32_t threads) {
  const std::int32_t H = grid.rows;
  const std::int32_t W = grid.cols;
  const std::int64_t plane = grid.count();
  const double scale = edgeScale * edgeScale;
  if (H == 0 || W == 0) return;
  // One sweep over the columns does everything, so that every column is
  // read once and written once: column jj of the image padded by two
  // columns each side (H x (W + 4)) is blurred down as it is first needed,
  // five of them give a smoothed column, two smoothed columns give the
  // links of the first, and the evidence follows while they are in the
  // cache. A range of columns keeps its working columns in its own columns
  // of `partial` (the blurred) and `smooth` (the smoothed); ranges are at
  // least 16 columns wide when there are several, and an image too narrow
  // for its one range takes working memory of its own.
  constexpr std::int64_t kMinColumns = 16;
  CallVector<double> narrow;
  if (W + 4 < 15 || W < 6) narrow.assign(static_cast<std::size_t>(kEvidenceColumns * H), 0.0);
  const EvidenceSweep sweep{lab, H, W, plane, scale, down, right, smooth, partial, narrow.empty() ? nullptr : narrow.data()};
  parallelFor(threads, W, kMinColumns, [&](std::int64_t first, std::int64_t last) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return sweepColumnsAvx512(sweep, first, last);
    if (__builtin_cpu_supports("avx2")) return sweepColumnsAvx2(sweep, first, last);
#endif
    sweepColumnsPlain(sweep, first, last);
  });
}

namespace {

// colourDistance of p and q, the three planes given.
inline double linkDistance(const double* c0, const double* c1, const double* c2, std::ptrdiff_t p, std::ptrdiff_t q) {
  const double d0 = c0[p] - c0[q];
  const double d1 = c1[p] - c1[q];
  const double d2 = c2[p] - c2[q];
  return ((0.0 + d0 * d0) + d1 * d1) + d2 * d2;
}

// Rows from..H - 1 of column j, `up` the down link of row from - 1 (0 for
// row 0). Each of colourDistance's sums, in turn down the column: the down
// link of an element is the up link of the next, and the right links of a
// column are the left links of the column after it (the same operands in
// the same order, so the same bits).
inline void dissimilarityRows(const double* colour, GridShape grid, double* out, std::int32_t j, std::int32_t from,
                              double up) {
  const std::int32_t H = grid.rows;
  const std::int32_t W = grid.cols;
  const std::ptrdiff_t plane = grid.count();
  const double* c0 = colour + static_cast<std::ptrdiff_t>(H) * j;
  const double* c1 = c0 + plane;
  const double* c2 = c1 + plane;
  double* d = out + 4 * (static_cast<std::ptrdiff_t>(H) * j + from);
  const double* left = j > 0 ? d - 4 * static_cast<std::ptrdiff_t>(H) : nullptr;
  const bool hasRight = j + 1 < W;
  for (std::int32_t i = from; i < H; ++i, d += 4) {
    const double down = i + 1 < H ? linkDistance(c0, c1, c2, i, i + 1) : 0.0;
    d[0] = down;
    d[1] = hasRight ? linkDistance(c0, c1, c2, i, i + H) : 0.0;
    d[2] = up;
    d[3] = left ? left[4 * (i - from) + 1] : 0.0;
    up = down;
  }
}

#if defined(__x86_64__)
// colourDistance of four pairs at once, lane by lane the same operations.
__attribute__((target("avx2"))) inline __m256d linkDistances(const __m256d (&a)[3], const __m256d (&b)[3]) {
  __m256d sum = _mm256_setzero_pd();
  for (int ch = 0; ch < 3; ++ch) {
    const __m256d e = _mm256_sub_pd(a[ch], b[ch]);
    sum = _mm256_add_pd(sum, _mm256_mul_pd(e, e));
  }
  return sum;
}

// Four elements of a column at a time while all four have one below: their
// down, right and left links (the left ones recomputed from the colours,
// the same operands in the same order as the right links of the column
// before), the up links from the down links one row earlier, and the four
// records written after a 4 x 4 transpose.
__attribute__((target("avx2"))) void neighbourDissimilarityAvx2(const double* colour, GridShape grid, double* out) {
  const std::int32_t H = grid.rows;
  const std::int32_t W = grid.cols;
  const std::ptrdiff_t plane = grid.count();
  for (std::int32_t j = 0; j < W; ++j) {
    const double* c[3] = {colour + static_cast<std::ptrdiff_t>(H) * j, nullptr, nullptr};
    c[1] = c[0] + plane;
    c[2] = c[1] + plane;
    const bool hasRight = j + 1 < W;
    const bool hasLeft = j > 0;
    double* d = out + 4 * static_cast<std::ptrdiff_t>(H) * j;
    double up = 0.0;
    std::int32_t i = 0;
    for (; i + 4 < H; i += 4) {
      __m256d at[3], below[3], other[3];
      for (int ch = 0; ch < 3; ++ch) {
        at[ch] = _mm256_loadu_pd(c[ch] + i);
        below[ch] = _mm256_loadu_pd(c[ch] + i + 1);
      }
      const __m256d down = linkDistances(at, below);
      __m256d right = _mm256_setzero_pd();
      if (hasRight) {
        for (int ch = 0; ch < 3; ++ch) other[ch] = _mm256_loadu_pd(c[ch] + i + H);
        right = linkDistances(at, other);
      }
      __m256d left = _mm256_setzero_pd();
      if (hasLeft) {
        for (int ch = 0; ch < 3; ++ch) other[ch] = _mm256_loadu_pd(c[ch] + i - H);
        left = linkDistances(other, at);
      }
      const __m256d ups = _mm256_blend_pd(_mm256_permute4x64_pd(down, 0x90), _mm256_set1_pd(up), 1);
      up = _mm256_cvtsd_f64(_mm256_permute4x64_pd(down, 3));
      const __m256d t0 = _mm256_unpacklo_pd(down, right);
      const __m256d t1 = _mm256_unpackhi_pd(down, right);
      const __m256d t2 = _mm256_unpacklo_pd(ups, left);
      const __m256d t3 = _mm256_unpackhi_pd(ups, left);
      double* r = d + 4 * static_cast<std::ptrdiff_t>(i);
      _mm256_storeu_pd(r, _mm256_permute2f128_pd(t0, t2, 0x20));
      _mm256_storeu_pd(r + 4, _mm256_permute2f128_pd(t1, t3, 0x20));
      _mm256_storeu_pd(r + 8, _mm256_permute2f128_pd(t0, t2, 0x31));
      _mm256_storeu_pd(r + 12, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    dissimilarityRows(colour, grid, out, j, i, up);
  }
}
#endif

}  // namespace

void neighbourDissimilarity(const double* colour, GridShape grid, double* out) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return neighbourDissimilarityAvx2(colour, grid, out);
#endif
  for (std::int32_t j = 0; j < grid.cols; ++j) dissimilarityRows(colour, grid, out, j, 0, 0.0);
}

}  // namespace segpipeline
