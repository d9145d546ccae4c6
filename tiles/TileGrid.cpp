#include "TileGrid.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tiles {

namespace {

// Where one level's per-tile results go: tile (i, j), 0-based, writes element
// i*rowWeight + j*colWeight of each of the five feature planes, which lie
// planeStride elements apart. Level 1 numbers its tiles row-major; the finer
// levels store them by position.
struct FeatureLayout {
  std::int32_t rowWeight;
  std::int32_t colWeight;
  std::int32_t planeStride;

  std::int32_t slot(std::int32_t i, std::int32_t j) const { return i * rowWeight + j * colWeight; }
};

// A tile's bounds, 1-based and inclusive, as the sums read them.
struct TileRect {
  std::int32_t firstRow, lastRow, firstCol, lastCol;
};

TileRect tileAt(const ConstTileBounds& b, std::int32_t at) {
  return {b.firstRow[at], b.lastRow[at], b.firstCol[at], b.lastCol[at]};
}

// Number of rows (columns) of a span, 0 for an empty one.
std::int32_t spanLength(std::int32_t first, std::int32_t last) {
  const std::int64_t count = static_cast<std::int64_t>(last) - first + 1;
  return count > 0 ? static_cast<std::int32_t>(count) : 0;
}

bool hasPixels(const TileRect& r) { return r.firstRow <= r.lastRow && r.firstCol <= r.lastCol; }

// The three colour planes with the distance between image columns.
struct Planes {
  const double* channel[3];
  std::int32_t stride;  // H
};

struct ChannelSums {
  double c[3] = {0.0, 0.0, 0.0};
};

// A hint only: asks for the cache line holding *address before it is read.
inline void prefetch(const double* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Rows ahead of the row being summed whose lines the wide and medium sweeps
// ask for.
constexpr std::int32_t kWideLookahead = 8;
constexpr std::int32_t kMediumLookahead = 64;

// A row-wise sweep over column-major data needs a new cache line in every
// column on the same row, once every eight rows, and the memory system serves
// such bursts with little overlap. Asking on every row for the lines of one
// column in eight, `ahead` rows down, spreads the same requests evenly: each
// column is asked once every eight rows, so every line it will need is asked
// for once. Covers the columns first..first + count - 1 of one plane; the row
// asked for stays inside the image.
inline void prefetchEighthOfRow(const double* plane, std::int32_t stride, std::int32_t r, std::int32_t ahead,
                                std::int32_t first, std::int32_t count) {
  const double* column = plane + std::min(r + ahead, stride - 1);
  for (std::int32_t q = r & 7; q < count; q += 8) prefetch(column + static_cast<std::ptrdiff_t>(stride) * (first + q));
}

// Adds row r of the columns first..first + count - 1 to the sums, columns in order.
inline void addRow(const Planes& planes, std::int32_t r, std::int32_t first, std::int32_t count,
                   ChannelSums& sums) {
  const std::int32_t stride = planes.stride;
  const double* c0 = planes.channel[0] + (r + stride * first);
  const double* c1 = planes.channel[1] + (r + stride * first);
  const double* c2 = planes.channel[2] + (r + stride * first);
  double s0 = sums.c[0], s1 = sums.c[1], s2 = sums.c[2];
  for (std::int32_t q = 0; q < count; ++q) {
    s0 += *c0;
    s1 += *c1;
    s2 += *c2;
    c0 += stride;
    c1 += stride;
    c2 += stride;
  }
  sums.c[0] = s0;
  sums.c[1] = s1;
  sums.c[2] = s2;
}

// Channel sums of one tile: pixel rows outer, columns inner, from zero.
inline ChannelSums sumTile(const Planes& planes, const TileRect& tile) {
  ChannelSums sums;
  if (!hasPixels(tile)) return sums;
  const std::int32_t first = tile.firstCol - 1;
  const std::int32_t width = spanLength(tile.firstCol, tile.lastCol);
  for (std::int32_t r = tile.firstRow - 1; r < tile.lastRow; ++r) addRow(planes, r, first, width, sums);
  return sums;
}

// Channel sums of two tiles with pixels and the same pixel rows, side by
// side. Each tile still adds its own pixels rows outer and columns inner: on
// every row the columns both tiles have are added in step, then each tile's
// remaining columns, before either moves to the next row.
void sumTilePair(const Planes& planes, const TileRect& a, const TileRect& b, ChannelSums& sa,
                 ChannelSums& sb) {
  sa = ChannelSums{};
  sb = ChannelSums{};
  const std::int32_t firstA = a.firstCol - 1;
  const std::int32_t firstB = b.firstCol - 1;
  const std::int32_t widthA = spanLength(a.firstCol, a.lastCol);
  const std::int32_t widthB = spanLength(b.firstCol, b.lastCol);
  const std::int32_t common = std::min(widthA, widthB);
  const std::int32_t stride = planes.stride;
  for (std::int32_t r = a.firstRow - 1; r < a.lastRow; ++r) {
    for (const double* plane : planes.channel) {
      prefetchEighthOfRow(plane, stride, r, kWideLookahead, firstA, widthA);
      prefetchEighthOfRow(plane, stride, r, kWideLookahead, firstB, widthB);
    }
    const double* x0 = planes.channel[0] + (r + stride * firstA);
    const double* x1 = planes.channel[1] + (r + stride * firstA);
    const double* x2 = planes.channel[2] + (r + stride * firstA);
    const std::int32_t apart = stride * (firstB - firstA);
    double a0 = sa.c[0], a1 = sa.c[1], a2 = sa.c[2];
    double b0 = sb.c[0], b1 = sb.c[1], b2 = sb.c[2];
    for (std::int32_t q = 0; q < common; ++q) {
      a0 += x0[0];
      a1 += x1[0];
      a2 += x2[0];
      b0 += x0[apart];
      b1 += x1[apart];
      b2 += x2[apart];
      x0 += stride;
      x1 += stride;
      x2 += stride;
    }
    sa.c[0] = a0;
    sa.c[1] = a1;
    sa.c[2] = a2;
    sb.c[0] = b0;
    sb.c[1] = b1;
    sb.c[2] = b2;
    if (widthA > common) addRow(planes, r, firstA + common, widthA - common, sa);
    if (widthB > common) addRow(planes, r, firstB + common, widthB - common, sb);
  }
}

// Sum of one channel of one tile, rows outer and columns inner, from zero.
double sumTileChannel(const double* plane, std::int32_t stride, const TileRect& tile) {
  double sum = 0.0;
  if (!hasPixels(tile)) return sum;
  const std::int32_t width = spanLength(tile.firstCol, tile.lastCol);
  for (std::int32_t r = tile.firstRow - 1; r < tile.lastRow; ++r) {
    const double* x = plane + (r + stride * (tile.firstCol - 1));
    for (std::int32_t q = 0; q < width; ++q, x += stride) sum += *x;
  }
  return sum;
}

constexpr std::int32_t kStack = 4;

// Column streams the hardware keeps flowing by itself; a stack of tiles this
// narrow or narrower reads without hints.
constexpr std::int32_t kTrackedColumns = 12;

// Four tiles below one another that can be summed in step: all with pixels,
// all over the same columns.
bool stackable(const TileRect* tiles) {
  for (std::int32_t g = 0; g < kStack; ++g) {
    if (!hasPixels(tiles[g]) || tiles[g].firstCol != tiles[0].firstCol || tiles[g].lastCol != tiles[0].lastCol) {
      return false;
    }
  }
  return true;
}

// One channel of four stackable tiles. Row k of every tile is added in step
// while all four have one, then each tile adds its remaining rows: each sum
// still runs rows outer and columns inner.
void sumStackChannel(const double* plane, std::int32_t stride, const TileRect* tiles, double* sums) {
  std::int32_t height[kStack];
  std::int32_t common = tiles[0].lastRow - tiles[0].firstRow + 1;
  for (std::int32_t g = 0; g < kStack; ++g) {
    height[g] = tiles[g].lastRow - tiles[g].firstRow + 1;
    common = std::min(common, height[g]);
  }
  const std::int32_t width = tiles[0].lastCol - tiles[0].firstCol + 1;
  const double* top = plane + (tiles[0].firstRow - 1 + stride * (tiles[0].firstCol - 1));
  const std::int32_t below1 = tiles[1].firstRow - tiles[0].firstRow;
  const std::int32_t below2 = tiles[2].firstRow - tiles[0].firstRow;
  const std::int32_t below3 = tiles[3].firstRow - tiles[0].firstRow;
  // The four rows in step lie in the same columns, a tile height apart, so
  // their lines ahead are asked for together, column by column.
  const std::int32_t lastRow = stride - 1;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (std::int32_t k = 0; k < common; ++k) {
    if (width > kTrackedColumns) {
      std::ptrdiff_t ahead[kStack];
      for (std::int32_t g = 0; g < kStack; ++g) {
        ahead[g] = std::min(tiles[g].firstRow - 1 + k + kMediumLookahead, lastRow) - (tiles[0].firstRow - 1);
      }
      for (std::int32_t q = k & 7; q < width; q += 8) {
        const double* column = top + static_cast<std::ptrdiff_t>(stride) * q;
        for (std::int32_t g = 0; g < kStack; ++g) prefetch(column + ahead[g]);
      }
    }
    const double* x = top + k;
    for (std::int32_t q = 0; q < width; ++q, x += stride) {
      s0 += x[0];
      s1 += x[below1];
      s2 += x[below2];
      s3 += x[below3];
    }
  }
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
  const std::int32_t below[kStack] = {0, below1, below2, below3};
  for (std::int32_t g = 0; g < kStack; ++g) {
    double sum = sums[g];
    for (std::int32_t k = common; k < height[g]; ++k) {
      const double* x = top + below[g] + k;
      for (std::int32_t q = 0; q < width; ++q, x += stride) sum += *x;
    }
    sums[g] = sum;
  }
}

// Writes the two PixelTileMap layers of one tile: its tile row and column
// (0-based i, j) at every pixel it covers.
struct MapPainter {
  std::int32_t* tileRows;
  std::int32_t* tileCols;
  GridShape image;

  void paint(std::int32_t i, std::int32_t j, const TileRect& tile) const {
    if (!hasPixels(tile)) return;
    const std::int32_t height = tile.lastRow - tile.firstRow + 1;
    for (std::int32_t q = tile.firstCol - 1; q < tile.lastCol; ++q) {
      std::int32_t* rowLayer = tileRows + image.index(tile.firstRow - 1, q);
      std::int32_t* colLayer = tileCols + image.index(tile.firstRow - 1, q);
      for (std::int32_t k = 0; k < height; ++k) {
        rowLayer[k] = i + 1;
        colLayer[k] = j + 1;
      }
    }
  }
};

// The divisor of a tile's means: its area converted to double.
double areaOf(const TileRect& tile) {
  return static_cast<double>(tileArea(tile.firstRow, tile.lastRow, tile.firstCol, tile.lastCol));
}

inline void storeFeatures(Span<double> features, FeatureLayout layout, std::int32_t i, std::int32_t j,
                          const TileRect& tile, const ChannelSums& sums) {
  const double area = areaOf(tile);
  double* f = features.data() + layout.slot(i, j);
  f[0] = sums.c[0] / area;
  f[layout.planeStride] = sums.c[1] / area;
  f[2 * layout.planeStride] = sums.c[2] / area;
  f[3 * layout.planeStride] = spanCentre(tile.firstRow, tile.lastRow);
  f[4 * layout.planeStride] = spanCentre(tile.firstCol, tile.lastCol);
}

// Whether every tile of tile column j covers the columns of its first tile.
bool stripIsUniform(const ConstTileBounds& b, std::int32_t j) {
  const std::int32_t at = b.tiles.index(0, j);
  std::int32_t differ = 0;
  for (std::int32_t i = 0; i < b.tiles.rows; ++i) {
    differ |= (b.firstCol[at + i] ^ b.firstCol[at]) | (b.lastCol[at + i] ^ b.lastCol[at]);
  }
  return differ == 0;
}

// Asks for the cache lines of a narrow strip a fixed number of rows ahead of
// the rows being summed, in every column of the strip, and for the lines of
// the next strip meanwhile. Summed rows outer, a strip of column-major
// planes reads one stream per image column and channel; left to itself the
// memory system notices each stream late and serves such streams with
// little overlap, while lines asked for well ahead arrive in time, and a
// strip then reads about as fast as plain memory order.
//
// The next strip is asked for in one of two ways. Past the strip's last row,
// on into its first rows, in the order it is summed; or, for strips of
// kInOrderColumns or more columns, all of it in memory order (the strip's
// columns are adjacent, so each plane holds it as one block), spread evenly
// over the rows of the strip being summed: one strip ahead, in the order the
// memory serves best. For narrower strips the first way measured faster.
class StripPrefetch {
 public:
  // inOrder: whether strips wide enough may ask for the next one in memory
  // order.
  StripPrefetch(const Planes& planes, bool inOrder) : planes_(planes), inOrder_(inOrder) {}

  // The strip being summed covers pixel columns first..end - 1 (0-based) of
  // an image of `rows` rows, the next strip next..nextEnd - 1 (none when
  // nextEnd <= next); both lie inside the image. Lines are asked for
  // `distance` rows ahead. A strip announced as the next one continues
  // where its requests stopped.
  void target(std::int32_t first, std::int32_t end, std::int32_t next, std::int32_t nextEnd, std::int32_t rows,
              std::int32_t distance) {
    if (first != nextFirst_ || end != nextEnd_) {
      // Nothing of this strip asked for yet.
      cursor_ = 0;
    } else if (nextInOrder_) {
      // Asked for in memory order: the rest of the block, then nothing more.
      requestBlock(nextFirst_, blockCursor_, blockSize(nextFirst_, nextEnd_));
      cursor_ = rows;
    } else {
      cursor_ = cursorNext_;
    }
    first_ = first;
    end_ = end;
    nextFirst_ = next;
    nextEnd_ = nextEnd;
    rows_ = rows;
    distance_ = distance;
    cursorNext_ = 0;
    blockCursor_ = 0;
    nextInOrder_ = inOrder_ && end - first >= kInOrderColumns;
  }
  void clear() {
    first_ = end_ = 0;
    nextFirst_ = nextEnd_ = -1;
    cursor_ = cursorNext_ = 0;
    blockCursor_ = 0;
    nextInOrder_ = false;
  }

  // Rows up to rowsDone of the strip are summed: ask for what lies
  // `distance` rows further, and for as much of the next strip.
  void advance(std::int32_t rowsDone) {
    if (rows_ <= 0) return;
    const std::int32_t done = std::min(std::max(rowsDone, 0), rows_);
    const std::int32_t goal = done + distance_;
    if (cursor_ < rows_) cursor_ = request(first_, end_, cursor_, std::min(goal, rows_));
    if (nextEnd_ <= nextFirst_) return;
    if (nextInOrder_) {
      const std::ptrdiff_t size = blockSize(nextFirst_, nextEnd_);
      blockCursor_ = requestBlock(nextFirst_, blockCursor_, size * done / rows_);
    } else if (goal > rows_) {
      cursorNext_ = request(nextFirst_, nextEnd_, cursorNext_, std::min(goal - rows_, rows_));
    }
  }

  // Strips of at least this many columns have their successors asked for
  // in memory order.
  static constexpr std::int32_t kInOrderColumns = 7;

 private:
  // Values per plane of the columns first..end - 1.
  std::ptrdiff_t blockSize(std::int32_t first, std::int32_t end) const {
    return static_cast<std::ptrdiff_t>(planes_.stride) * (end - first);
  }

  // Values from..to - 1 of the block of columns from `first` on in every
  // plane, a line (eight values) at a time; returns the value reached.
  std::ptrdiff_t requestBlock(std::int32_t first, std::ptrdiff_t from, std::ptrdiff_t to) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(planes_.stride) * first;
    const double* c0 = planes_.channel[0] + at;
    const double* c1 = planes_.channel[1] + at;
    const double* c2 = planes_.channel[2] + at;
    std::ptrdiff_t k = from;
    for (; k < to; k += 8) {
      prefetch(c0 + k);
      prefetch(c1 + k);
      prefetch(c2 + k);
    }
    return k;
  }

  // Rows from..to - 1 of columns first..end - 1, eight rows (a line) at a
  // time; returns the row reached.
  std::int32_t request(std::int32_t first, std::int32_t end, std::int32_t from, std::int32_t to) {
    const std::ptrdiff_t stride = planes_.stride;
    std::int32_t r = from;
    for (; r < to; r += 8) {
      for (std::int32_t q = first; q < end; ++q) {
        const std::ptrdiff_t at = stride * q + r;
        prefetch(planes_.channel[0] + at);
        prefetch(planes_.channel[1] + at);
        prefetch(planes_.channel[2] + at);
      }
    }
    return r;
  }

  const Planes& planes_;
  bool inOrder_;
  std::int32_t first_ = 0, end_ = 0, nextFirst_ = -1, nextEnd_ = -1;
  std::int32_t rows_ = 0, distance_ = 0;
  std::int32_t cursor_ = 0, cursorNext_ = 0;
  std::ptrdiff_t blockCursor_ = 0;
  bool nextInOrder_ = false;
};

// The three channel sums of one tile of kWidth columns and `height` rows
// (at least one), from x[c], its first pixel in channel c: pixel rows outer,
// columns inner, from zero. With the width known at compile time the loop
// over a row's columns is laid out in full; fine tiles are only a few pixels
// wide. kWidth 0 takes the width at run time.
template <std::int32_t kWidth>
inline ChannelSums sumTileRows(const double* x0, const double* x1, const double* x2, std::ptrdiff_t stride,
                               std::int32_t height, std::int32_t width) {
  const std::int32_t columns = kWidth > 0 ? kWidth : width;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0;
  for (std::int32_t k = 0; k < height; ++k) {
    for (std::int32_t q = 0; q < columns; ++q) {
      s0 += x0[stride * q];
      s1 += x1[stride * q];
      s2 += x2[stride * q];
    }
    ++x0;
    ++x1;
    ++x2;
  }
  ChannelSums sums;
  sums.c[0] = s0;
  sums.c[1] = s1;
  sums.c[2] = s2;
  return sums;
}

// The means and centres of a strip whose tiles all cover the columns
// firstCol..lastCol, kWidth of them (0: any width). One tile at a time, top
// to bottom: each tile's three sums run side by side, and the tiles are
// independent, so the processor overlaps one tile's sums with the next
// one's; this keeps more additions in flight than summing several tiles in
// step, whose shared row pointers cost more than they save. The means are
// divided two tiles at a time. Fine levels have a great many small tiles,
// so the work per tile besides its sums is kept to its bounds, three
// divisions and five stores. `ahead` is advanced with the rows summed.
template <std::int32_t kWidth>
void sumUniformStrip(const Planes& planes, const ConstTileBounds& b, std::int32_t j, Span<double> features,
                     FeatureLayout layout, StripPrefetch& ahead) {
  const std::int32_t t = b.tiles.rows;
  const std::int32_t at = b.tiles.index(0, j);
  const std::int32_t* firstRow = b.firstRow.data() + at;
  const std::int32_t* lastRow = b.lastRow.data() + at;
  const std::int32_t firstCol = b.firstCol[at];
  const std::int32_t lastCol = b.lastCol[at];
  const std::int32_t width = lastCol - firstCol + 1;
  const double colCentre = spanCentre(firstCol, lastCol);
  const std::int32_t planeStride = layout.planeStride;
  const std::ptrdiff_t stride = planes.stride;
  // Offset of the strip's first column; only tiles with pixels, which lie
  // inside the image, form pointers from it.
  const std::ptrdiff_t columnAt = stride * (firstCol - 1);
  double* const f0 = features.data() + layout.slot(0, j);
  const std::ptrdiff_t slotStep = layout.rowWeight;
  auto sumOf = [&](std::int32_t i) {
    const std::int32_t height = spanLength(firstRow[i], lastRow[i]);
    if (height == 0) return ChannelSums{};
    const std::ptrdiff_t top = firstRow[i] - 1;
    const std::ptrdiff_t at = columnAt + top;
    return sumTileRows<kWidth>(planes.channel[0] + at, planes.channel[1] + at, planes.channel[2] + at, stride, height,
                               width);
  };
  auto store = [&](std::int32_t i, const ChannelSums& sums) {
    const double area = static_cast<double>(tileArea(firstRow[i], lastRow[i], firstCol, lastCol));
    double* f = f0 + slotStep * i;
    f[0] = sums.c[0] / area;
    f[planeStride] = sums.c[1] / area;
    f[2 * planeStride] = sums.c[2] / area;
    f[3 * planeStride] = spanCentre(firstRow[i], lastRow[i]);
    f[4 * planeStride] = colCentre;
  };
  std::int32_t i = 0;
  for (; i + 2 <= t; i += 2) {
    const ChannelSums upper = sumOf(i);
    const ChannelSums lower = sumOf(i + 1);
#if defined(__SSE2__)
    // The same divisions, two lanes at a time.
    const __m128d area = _mm_set_pd(static_cast<double>(tileArea(firstRow[i + 1], lastRow[i + 1], firstCol, lastCol)),
                                    static_cast<double>(tileArea(firstRow[i], lastRow[i], firstCol, lastCol)));
    double* f = f0 + slotStep * i;
    double* g = f + slotStep;
    for (std::int32_t c = 0; c < 3; ++c) {
      const __m128d mean = _mm_div_pd(_mm_set_pd(lower.c[c], upper.c[c]), area);
      _mm_storel_pd(f + c * planeStride, mean);
      _mm_storeh_pd(g + c * planeStride, mean);
    }
    f[3 * planeStride] = spanCentre(firstRow[i], lastRow[i]);
    f[4 * planeStride] = colCentre;
    g[3 * planeStride] = spanCentre(firstRow[i + 1], lastRow[i + 1]);
    g[4 * planeStride] = colCentre;
#else
    store(i, upper);
    store(i + 1, lower);
#endif
    ahead.advance(lastRow[i + 1]);
  }
  if (i < t) store(i, sumOf(i));
}

using UniformStripSum = void (*)(const Planes&, const ConstTileBounds&, std::int32_t, Span<double>, FeatureLayout,
                                 StripPrefetch&);

// sumUniformStrip laid out for the given width up to 12 (the narrow strips),
// and for any width beyond.
UniformStripSum uniformStripSumFor(std::int32_t width) {
  static constexpr UniformStripSum kByWidth[13] = {
      sumUniformStrip<0>, sumUniformStrip<1>, sumUniformStrip<2>,  sumUniformStrip<3>,  sumUniformStrip<4>,
      sumUniformStrip<5>, sumUniformStrip<6>, sumUniformStrip<7>,  sumUniformStrip<8>,  sumUniformStrip<9>,
      sumUniformStrip<10>, sumUniformStrip<11>, sumUniformStrip<12>};
  return width >= 1 && width <= 12 ? kByWidth[width] : sumUniformStrip<0>;
}

// How the sweep sums the tiles of a strip. The image is column-major, so a
// pixel row of a tile touches one cache line per image column and channel,
// and the memory system keeps only a dozen or so such column streams
// flowing. The sweep goes down strips of one tile column (two for wide
// tiles), from the top tile row to the bottom, and by tile width picks the
// way that keeps few streams open while several sums are in flight:
//   narrow  one tile at a time with its three channels, the loop laid out
//           for the tile width, where every tile of the strip covers the
//           same columns (then its lines and those of the strip after
//           it are asked for ahead, StripPrefetch), one tile at a time by
//           the general loop otherwise;
//   medium  one channel at a time down the whole strip, four tiles below
//           one another summed in step: w streams, four sums in flight,
//           the block of the next pass asked for meanwhile;
//   wide    two neighbouring tiles at a time, three channels together: six
//           sums in flight, where few streams are out of reach anyway.
// Every way gives each tile the same sums, added in the same order.
constexpr std::int32_t kNarrowColumns = 12;
constexpr std::int32_t kWideColumns = 20;
// About how many bytes of a narrow strip's three planes StripPrefetch asks
// for ahead of the rows being summed.
constexpr std::int32_t kPrefetchBytes = 64 * 1024;
// Colour planes of at least this many bytes take the read-aheads in memory
// order (StripPrefetch's next strips, the medium strips' next passes).
constexpr double kStreamedImageBytes = 16.0 * 1024 * 1024;

void storeCentres(Span<double> features, FeatureLayout layout, std::int32_t i, std::int32_t j,
                  const TileRect& tile) {
  double* f = features.data() + layout.slot(i, j);
  f[3 * layout.planeStride] = spanCentre(tile.firstRow, tile.lastRow);
  f[4 * layout.planeStride] = spanCentre(tile.firstCol, tile.lastCol);
}

// Asks for the values from..to - 1 of a block, a line (eight values) at a
// time; returns the value reached.
std::ptrdiff_t requestValues(const double* block, std::ptrdiff_t from, std::ptrdiff_t to) {
  std::ptrdiff_t k = from;
  for (; k < to; k += 8) prefetch(block + k);
  return k;
}

// A medium strip: tile column j, one channel at a time. Each channel's pass
// reads the strip's columns of one plane, a single block of memory; while it
// runs, the block of the next pass (the next channel, or after the last one
// channel 0 of the columns next..nextEnd - 1 of the next strip, none when
// nextEnd <= next) is asked for in memory order, spread evenly over the
// pass, on top of the hints within the rows. The strip's own next channels
// are asked for only with `readAhead` (which requires its columns to lie
// inside the image).
void measureStripByChannel(const ConstTileBounds& b, const Planes& planes, std::int32_t j, Span<double> features,
                           FeatureLayout layout, bool readAhead, std::int32_t next, std::int32_t nextEnd) {
  const std::int32_t t = b.tiles.rows;
  const std::ptrdiff_t stride = planes.stride;
  const std::int32_t first = b.firstCol[b.tiles.index(0, j)] - 1;
  const std::int32_t end = b.lastCol[b.tiles.index(0, j)];
  for (std::int32_t c = 0; c < 3; ++c) {
    const double* plane = planes.channel[c];
    double* means = features.data() + c * layout.planeStride;
    const double* block = nullptr;
    std::ptrdiff_t size = 0;
    if (readAhead && c < 2) {
      block = planes.channel[c + 1] + stride * first;
      size = stride * (end - first);
    } else if (c == 2 && nextEnd > next) {
      block = planes.channel[0] + stride * next;
      size = stride * (nextEnd - next);
    }
    std::ptrdiff_t asked = 0;
    std::int32_t i = 0;
    while (i < t) {
      if (block != nullptr) asked = requestValues(block, asked, size * i / t);
      TileRect stack[kStack];
      const std::int32_t count = std::min(kStack, t - i);
      for (std::int32_t g = 0; g < count; ++g) stack[g] = tileAt(b, b.tiles.index(i + g, j));
      if (count == kStack && stackable(stack)) {
        double sums[kStack];
        sumStackChannel(plane, planes.stride, stack, sums);
        for (std::int32_t g = 0; g < kStack; ++g) means[layout.slot(i + g, j)] = sums[g] / areaOf(stack[g]);
        i += kStack;
      } else {
        means[layout.slot(i, j)] = sumTileChannel(plane, planes.stride, stack[0]) / areaOf(stack[0]);
        ++i;
      }
    }
    if (block != nullptr) requestValues(block, asked, size);
  }
  for (std::int32_t i = 0; i < t; ++i) storeCentres(features, layout, i, j, tileAt(b, b.tiles.index(i, j)));
}

// A wide strip: tile columns j and j + 1, two tiles at a time where they
// share their rows.
void measureStripInPairs(const ConstTileBounds& b, const Planes& planes, std::int32_t j, Span<double> features,
                         FeatureLayout layout) {
  for (std::int32_t i = 0; i < b.tiles.rows; ++i) {
    const TileRect left = tileAt(b, b.tiles.index(i, j));
    const TileRect right = tileAt(b, b.tiles.index(i, j + 1));
    ChannelSums leftSums, rightSums;
    if (hasPixels(left) && hasPixels(right) && left.firstRow == right.firstRow && left.lastRow == right.lastRow) {
      sumTilePair(planes, left, right, leftSums, rightSums);
    } else {
      leftSums = sumTile(planes, left);
      rightSums = sumTile(planes, right);
    }
    storeFeatures(features, layout, i, j, left, leftSums);
    storeFeatures(features, layout, i, j + 1, right, rightSums);
  }
}

// A narrow strip (or a lone wide one): tile column j, one tile at a time.
void measureStripByTile(const ConstTileBounds& b, const Planes& planes, std::int32_t j, Span<double> features,
                        FeatureLayout layout) {
  for (std::int32_t i = 0; i < b.tiles.rows; ++i) {
    const TileRect tile = tileAt(b, b.tiles.index(i, j));
    storeFeatures(features, layout, i, j, tile, sumTile(planes, tile));
  }
}

// Mean colours and centres of the tiles in tile columns first..u - 1 of a
// level into `features`.
void measureTiles(const ConstTileBounds& b, const ColourImage& image, Span<double> features, FeatureLayout layout,
                  std::int32_t first, std::int32_t u) {
  const Planes planes{{image.plane(0), image.plane(1), image.plane(2)}, image.shape.rows};
  // Whether the planes are large enough to come from memory rather than
  // from the caches, where the read-aheads in memory order pay; on smaller
  // images they only add instructions.
  const bool fromMemory = 24.0 * image.shape.count() >= kStreamedImageBytes;
  auto widthOf = [&](std::int32_t j) {
    return spanLength(b.firstCol[b.tiles.index(0, j)], b.lastCol[b.tiles.index(0, j)]);
  };
  // A narrow strip asks for its lines, and at its end for the first rows of
  // the strip to its right, ahead of its sums.
  StripPrefetch ahead(planes, fromMemory);
  auto columnsInside = [&](std::int32_t j) {
    const std::int32_t firstCol = b.firstCol[b.tiles.index(0, j)];
    const std::int32_t lastCol = b.lastCol[b.tiles.index(0, j)];
    return firstCol <= lastCol && firstCol >= 1 && lastCol <= image.shape.cols;
  };
  // The pixel columns nextFirst..nextEnd - 1 (0-based) of the strip after
  // strip j, none (0..-1) when there is no such strip inside the image.
  std::int32_t nextFirst = 0, nextEnd = 0;
  auto findNext = [&](std::int32_t j) {
    const bool next = j + 1 < u && columnsInside(j + 1);
    nextFirst = next ? b.firstCol[b.tiles.index(0, j + 1)] - 1 : 0;
    nextEnd = next ? b.lastCol[b.tiles.index(0, j + 1)] : 0;
  };
  auto aimAhead = [&](std::int32_t j) {
    if (!columnsInside(j)) {
      ahead.clear();
      return;
    }
    const std::int32_t firstCol = b.firstCol[b.tiles.index(0, j)];
    const std::int32_t lastCol = b.lastCol[b.tiles.index(0, j)];
    findNext(j);
    const std::int32_t rowsAhead = kPrefetchBytes / (24 * (lastCol - firstCol + 1)) / 8 * 8;
    ahead.target(firstCol - 1, lastCol, nextFirst, nextEnd, image.shape.rows, std::max(16, rowsAhead));
  };
  std::int32_t j = first;
  while (j < u) {
    const std::int32_t width = widthOf(j);
    std::int32_t end = j + 1;
    if (width > kWideColumns && j + 1 < u && widthOf(j + 1) > kWideColumns) {
      measureStripInPairs(b, planes, j, features, layout);
      end = j + 2;
    } else if (width > 0 && width <= kNarrowColumns && stripIsUniform(b, j)) {
      aimAhead(j);
      uniformStripSumFor(width)(planes, b, j, features, layout, ahead);
    } else if (width > kNarrowColumns && width <= kWideColumns) {
      findNext(j);
      if (!fromMemory) nextFirst = nextEnd = 0;
      measureStripByChannel(b, planes, j, features, layout, fromMemory && columnsInside(j), nextFirst, nextEnd);
    } else {
      measureStripByTile(b, planes, j, features, layout);
    }
    j = end;
  }
}

bool spanInside(std::int32_t first, std::int32_t last, std::int32_t limit) {
  return first >= 1 && last <= limit;
}

// Whether every tile row shares one row span and every tile column one
// column span, with the spans that hold pixels inside the image and in
// increasing order without overlap. Such a level covers each pixel with at
// most one tile, so the order in which tiles paint the map does not matter.
// Every level the hierarchy builds is of this kind.
bool isOrderedGrid(const ConstTileBounds& b, GridShape image) {
  const std::int32_t t = b.tiles.rows;
  const std::int32_t u = b.tiles.cols;
  // Each tile column against the first one and its own first tile, without
  // a branch per tile: fine levels have a great many tiles.
  const std::int32_t* firstRow = b.firstRow.data();
  const std::int32_t* lastRow = b.lastRow.data();
  const std::int32_t* firstCol = b.firstCol.data();
  const std::int32_t* lastCol = b.lastCol.data();
  for (std::int32_t j = 0; j < u; ++j) {
    const std::int32_t at = b.tiles.index(0, j);
    const std::int32_t fc = firstCol[at], lc = lastCol[at];
    std::int32_t differ = 0;
    for (std::int32_t i = 0; i < t; ++i) {
      differ |= (firstRow[at + i] ^ firstRow[i]) | (lastRow[at + i] ^ lastRow[i]) | (firstCol[at + i] ^ fc) |
                (lastCol[at + i] ^ lc);
    }
    if (differ != 0) return false;
  }
  std::int32_t previousLast = 0;
  for (std::int32_t i = 0; i < t; ++i) {
    const std::int32_t first = b.firstRow[b.tiles.index(i, 0)];
    const std::int32_t last = b.lastRow[b.tiles.index(i, 0)];
    if (first > last) continue;
    if (first <= previousLast || !spanInside(first, last, image.rows)) return false;
    previousLast = last;
  }
  previousLast = 0;
  for (std::int32_t j = 0; j < u; ++j) {
    const std::int32_t first = b.firstCol[b.tiles.index(0, j)];
    const std::int32_t last = b.lastCol[b.tiles.index(0, j)];
    if (first > last) continue;
    if (first <= previousLast || !spanInside(first, last, image.cols)) return false;
    previousLast = last;
  }
  return true;
}

// The map of an ordered grid, one image column at a time, both layers from
// top to bottom in one pass. Layer 1 (tile rows) is the same in every covered
// column and layer 2 (tile columns) is j + 1 wherever layer 1 is not 0 in the
// columns of tile column j, so layer 1 is built once, in the first column
// that needs it, and every later column copies it and derives layer 2 from
// it, four values per 128-bit store. Columns of no tile keep their zeros.
// With `edgesOnly`, columns after the one that holds the pattern take only
// their first row.
class OrderedGridMapWriter {
 public:
  OrderedGridMapWriter(const ConstTileBounds& b, GridShape image, Span<std::int32_t> map, bool edgesOnly)
      : b_(b), rows_(image.rows), tileRows_(map.data()), tileCols_(map.data() + image.count()), edgesOnly_(edgesOnly) {}

  void writeTileColumns(std::int32_t first, std::int32_t end) {
    for (std::int32_t j = first; j < end; ++j) {
      const std::int32_t firstCol = b_.firstCol[b_.tiles.index(0, j)];
      const std::int32_t lastCol = b_.lastCol[b_.tiles.index(0, j)];
      if (firstCol > lastCol) continue;
      for (std::int32_t q = firstCol - 1; q < lastCol; ++q) {
        std::int32_t* rowLayer = tileRows_ + static_cast<std::ptrdiff_t>(rows_) * q;
        std::int32_t* colLayer = tileCols_ + static_cast<std::ptrdiff_t>(rows_) * q;
        if (rowPattern_ == nullptr) {
          for (std::int32_t i = 0; i < b_.tiles.rows; ++i) {
            const std::int32_t firstRow = b_.firstRow[b_.tiles.index(i, 0)];
            const std::int32_t lastRow = b_.lastRow[b_.tiles.index(i, 0)];
            if (firstRow <= lastRow) std::fill(rowLayer + (firstRow - 1), rowLayer + lastRow, i + 1);
          }
          rowPattern_ = rowLayer;
          for (std::int32_t r = 0; r < rows_; ++r) colLayer[r] = rowLayer[r] != 0 ? j + 1 : 0;
        } else if (edgesOnly_) {
          rowLayer[0] = rowPattern_[0];
          colLayer[0] = rowPattern_[0] != 0 ? j + 1 : 0;
        } else {
          copyColumn(rowLayer, colLayer, j + 1);
        }
      }
    }
  }

 private:
  // Layer 1 of one column from the pattern, layer 2 as `column` where the
  // pattern is not 0, in one pass.
  void copyColumn(std::int32_t* rowLayer, std::int32_t* colLayer, std::int32_t column) const {
    const std::int32_t* pattern = rowPattern_;
    std::int32_t r = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i value = _mm_set1_epi32(column);
    for (; r + 4 <= rows_; r += 4) {
      const __m128i tileRow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rowLayer + r), tileRow);
      const __m128i tileCol = _mm_andnot_si128(_mm_cmpeq_epi32(tileRow, zero), value);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(colLayer + r), tileCol);
    }
#endif
    for (; r < rows_; ++r) {
      rowLayer[r] = pattern[r];
      colLayer[r] = pattern[r] != 0 ? column : 0;
    }
  }

  const ConstTileBounds& b_;
  std::int32_t rows_;
  std::int32_t* tileRows_;
  std::int32_t* tileCols_;
  bool edgesOnly_;
  const std::int32_t* rowPattern_ = nullptr;
};

// The map of any level: each tile paints its own pixels, tile rows outer and
// tile columns inner, so where tiles overlap the last one names the pixel.
void paintMapInTileOrder(const ConstTileBounds& b, const MapPainter& painter) {
  for (std::int32_t i = 0; i < b.tiles.rows; ++i) {
    for (std::int32_t j = 0; j < b.tiles.cols; ++j) painter.paint(i, j, tileAt(b, b.tiles.index(i, j)));
  }
}

void setTile(const TileBoundsMaps& b, std::int32_t at, std::int32_t firstRow, std::int32_t lastRow,
             std::int32_t firstCol, std::int32_t lastCol) {
  b.firstRow[at] = firstRow;
  b.lastRow[at] = lastRow;
  b.firstCol[at] = firstCol;
  b.lastCol[at] = lastCol;
}

}  // namespace

void levelOneBounds(double rowStep, double colStep, const LevelOneOutputs& out) {
  const GridShape tiles = out.bounds.tiles;
  const std::int32_t t = tiles.rows;
  const std::int32_t u = tiles.cols;
  if (t <= 0 || u <= 0) return;
  const GridShape children{2 * t, 2 * u};

  std::int32_t aboveLastRow = 0;
  for (std::int32_t i = 0; i < t; ++i) {
    const std::int32_t firstRow = aboveLastRow + 1;
    const std::int32_t lastRow = levelOneSpanEnd(i + 1, rowStep);
    std::int32_t leftLastCol = 0;
    for (std::int32_t j = 0; j < u; ++j) {
      const std::int32_t firstCol = leftLastCol + 1;
      const std::int32_t lastCol = levelOneSpanEnd(j + 1, colStep);
      setTile(out.bounds, tiles.index(i, j), firstRow, lastRow, firstCol, lastCol);

      const std::int32_t number = i * u + j + 1;
      out.areas[number - 1] = tileArea(firstRow, lastRow, firstCol, lastCol);
      out.parentMap[children.index(2 * i, 2 * j)] = number;
      out.parentMap[children.index(2 * i + 1, 2 * j)] = number;
      out.parentMap[children.index(2 * i, 2 * j + 1)] = number;
      out.parentMap[children.index(2 * i + 1, 2 * j + 1)] = number;
      leftLastCol = lastCol;
    }
    aboveLastRow = lastRow;
  }
}

void levelOneMeans(const ColourImage& image, const LevelOneOutputs& out, std::int32_t first, std::int32_t end) {
  const GridShape tiles = out.bounds.tiles;
  if (tiles.rows <= 0 || tiles.cols <= 0) return;
  measureTiles(asConst(out.bounds), image, out.features, FeatureLayout{tiles.cols, 1, tiles.count()}, first, end);
}

void buildLevelOne(double rowStep, double colStep, const ColourImage& image, const LevelOneOutputs& out) {
  levelOneBounds(rowStep, colStep, out);
  levelOneMeans(image, out, 0, out.bounds.tiles.cols);
}

void splitBounds(const ConstTileBounds& parents, const SplitOutputs& out) {
  // Every child is written once, so the children may be written in storage
  // order, down each child column: every output map is then written in one
  // pass, front to back, reading each parent column twice.
  const GridShape tiles = out.bounds.tiles;
  const std::int32_t pt = parents.tiles.rows;
  for (std::int32_t jc = 0; jc < tiles.cols; ++jc) {
    const std::int32_t b = jc / 2;
    const bool right = (jc & 1) != 0;
    const std::int32_t from = parents.tiles.index(0, b);
    const std::int32_t* firstRow = parents.firstRow.data() + from;
    const std::int32_t* lastRow = parents.lastRow.data() + from;
    const std::int32_t* firstCol = parents.firstCol.data() + from;
    const std::int32_t* lastCol = parents.lastCol.data() + from;
    const std::int32_t to = tiles.index(0, jc);
    std::int32_t* childFirstRow = out.bounds.firstRow.data() + to;
    std::int32_t* childLastRow = out.bounds.lastRow.data() + to;
    std::int32_t* childFirstCol = out.bounds.firstCol.data() + to;
    std::int32_t* childLastCol = out.bounds.lastCol.data() + to;
    std::int32_t* childArea = out.areas.data() + to;
    for (std::int32_t a = 0; a < pt; ++a) {
      const std::int32_t fr = firstRow[a];
      const std::int32_t lr = lastRow[a];
      const std::int32_t midRow = splitPoint(fr, lr);
      const std::int32_t midCol = splitPoint(firstCol[a], lastCol[a]);
      // Left children keep fc..midCol - 1, right ones midCol..lc.
      const std::int32_t fc = right ? midCol : firstCol[a];
      const std::int32_t lc = right ? lastCol[a] : midCol - 1;
      childFirstRow[2 * a] = fr;
      childLastRow[2 * a] = midRow - 1;
      childFirstRow[2 * a + 1] = midRow;
      childLastRow[2 * a + 1] = lr;
      childFirstCol[2 * a] = fc;
      childLastCol[2 * a] = lc;
      childFirstCol[2 * a + 1] = fc;
      childLastCol[2 * a + 1] = lc;
      childArea[2 * a] = tileArea(fr, midRow - 1, fc, lc);
      childArea[2 * a + 1] = tileArea(midRow, lr, fc, lc);
    }
  }
}

bool mapFollowsMeans(const SplitOutputs& out, GridShape image) {
  return out.bounds.tiles.count() > 0 && isOrderedGrid(asConst(out.bounds), image);
}

void splitMeans(const ColourImage& image, const SplitOutputs& out, bool withMap, std::int32_t first,
                std::int32_t end) {
  const GridShape tiles = out.bounds.tiles;
  if (tiles.count() == 0) return;
  const ConstTileBounds children = asConst(out.bounds);
  const FeatureLayout layout{1, tiles.rows, tiles.count()};
  measureTiles(children, image, out.features, layout, first, end);
  // The map after all the sums, in one pass: as one stream of stores it
  // measured faster than written in bursts between the strips.
  if (withMap) {
    OrderedGridMapWriter(children, image.shape, out.pixelTileMap, out.mapEdgesOnly).writeTileColumns(first, end);
  }
}

void paintSplitMap(const SplitOutputs& out, GridShape image) {
  if (out.bounds.tiles.count() == 0) return;
  const MapPainter painter{out.pixelTileMap.data(), out.pixelTileMap.data() + image.count(), image};
  paintMapInTileOrder(asConst(out.bounds), painter);
}

void splitLevel(const ConstTileBounds& parents, const ColourImage& image, const SplitOutputs& out) {
  splitBounds(parents, out);
  // Where tiles may overlap, they paint the map in tile order, so that the
  // last one names the pixel; an ordered grid is written column by column
  // after the means.
  const bool withMap = mapFollowsMeans(out, image.shape);
  splitMeans(image, out, withMap, 0, out.bounds.tiles.cols);
  if (!withMap) paintSplitMap(out, image.shape);
}

namespace {

// The spans of an ordered grid's tile rows (or columns) as a band index per
// pixel row (column), -1 outside every band.
void bandsOfPixels(const std::int32_t* first, const std::int32_t* last, std::int32_t bands, std::int32_t step,
                   std::int32_t* bandOf, std::int32_t pixels) {
  std::fill(bandOf, bandOf + pixels, -1);
  for (std::int32_t k = 0; k < bands; ++k) {
    const std::int32_t f = first[static_cast<std::ptrdiff_t>(step) * k];
    const std::int32_t l = last[static_cast<std::ptrdiff_t>(step) * k];
    for (std::int32_t x = f - 1; x < l; ++x) bandOf[x] = k;
  }
}

// The sums of kLevels nested ordered grids in one pass. The pass goes down
// one strip of pixel columns at a time, a strip being a band of columns of
// the coarsest level; within a pixel row the strip's columns are cut into
// runs at every band boundary of the finest level, which include those of
// the coarser ones. A run adds its pixels to one running sum per level and
// channel, held in registers across the runs of a band and kept between
// rows in a few sums per strip; at the last row of a band of tile rows the
// strip's sums of that level become means, from zero again.
struct FusedLevel {
  const std::int32_t* rowBand;  // per pixel row, -1 outside the tile rows
  const std::int32_t* colBand;  // per pixel column
  std::int32_t tileRows;
  double* means[3];             // the level's first three feature planes
  const std::int32_t* areas;
  // Per strip: the tile columns of the level's bands in the strip, and
  // their running sums, four doubles each (the fourth unused, so that they
  // load and store as one 256-bit vector).
  std::int32_t* stripColumns;
  std::int32_t stripBands;
  double* stripSums;
};

constexpr std::ptrdiff_t kSumStride = 4;

// One run of a strip: its columns, which levels' bands it starts and ends
// (bit k for level k), and per level the offset of its band's sums.
struct FusedRun {
  std::int32_t first, end;
  std::uint32_t starts, ends;
  std::ptrdiff_t column[4];
};

// After the last row of a band of tile rows: the strip's sums of that level
// into the first three feature planes (divided by the areas at the end), and
// cleared.
inline void finishRowBand(const FusedLevel& level, std::int32_t tileRow) {
  for (std::int32_t b = 0; b < level.stripBands; ++b) {
    const std::ptrdiff_t p = tileRow + static_cast<std::ptrdiff_t>(level.tileRows) * level.stripColumns[b];
    double* sums = level.stripSums + kSumStride * b;
    for (std::int32_t ch = 0; ch < 3; ++ch) {
      level.means[ch][p] = sums[ch];
      sums[ch] = 0.0;
    }
  }
}

// Every sum of a plane divided by its tile's area converted to double; the
// divisions, a fixed cost per tile, as many lanes at a time as there are.
inline void divideByAreas(double* sums, const std::int32_t* areas, std::int32_t count) {
  for (std::int32_t p = 0; p < count; ++p) sums[p] = sums[p] / static_cast<double>(areas[p]);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void divideByAreasAvx2(double* sums, const std::int32_t* areas, std::int32_t count) {
  divideByAreas(sums, areas, count);
}
#endif

template <std::int32_t kLevels>
void sumNestedStrip(const ColourImage& image, const FusedLevel* levels, const FusedRun* runs, std::int32_t count) {
  const std::int32_t H = image.shape.rows;
  const double* p0 = image.plane(0);
  const double* p1 = image.plane(1);
  const double* p2 = image.plane(2);
  for (std::int32_t row = 0; row < H; ++row) {
    if (levels[0].rowBand[row] < 0) continue;
    double s[kLevels][3] = {};
    for (std::int32_t n = 0; n < count; ++n) {
      const FusedRun& run = runs[n];
      for (std::int32_t k = 0; k < kLevels; ++k) {
        if (run.starts & (1u << k)) {
          const double* at = levels[k].stripSums + run.column[k];
          s[k][0] = at[0];
          s[k][1] = at[1];
          s[k][2] = at[2];
        }
      }
      const std::ptrdiff_t at = row + static_cast<std::ptrdiff_t>(H) * run.first;
      const double* x0 = p0 + at;
      const double* x1 = p1 + at;
      const double* x2 = p2 + at;
      for (std::int32_t c = run.first; c < run.end; ++c) {
        const double v0 = *x0, v1 = *x1, v2 = *x2;
        for (std::int32_t k = 0; k < kLevels; ++k) {
          s[k][0] += v0;
          s[k][1] += v1;
          s[k][2] += v2;
        }
        x0 += H;
        x1 += H;
        x2 += H;
      }
      for (std::int32_t k = 0; k < kLevels; ++k) {
        if (run.ends & (1u << k)) {
          double* at = levels[k].stripSums + run.column[k];
          at[0] = s[k][0];
          at[1] = s[k][1];
          at[2] = s[k][2];
        }
      }
    }
    for (std::int32_t k = 0; k < kLevels; ++k) {
      const std::int32_t band = levels[k].rowBand[row];
      if (row + 1 == H || levels[k].rowBand[row + 1] != band) finishRowBand(levels[k], band);
    }
  }
}

#if defined(__x86_64__)
// sumNestedStrip with the three channels of a pixel as one vector: one
// addition per level and pixel, each lane the same IEEE addition of the same
// operands as in the scalar form.
template <std::int32_t kLevels>
__attribute__((target("avx2"))) void sumNestedStripAvx2(const ColourImage& image, const FusedLevel* levels,
                                                         const FusedRun* runs, std::int32_t count) {
  const std::int32_t H = image.shape.rows;
  const double* p0 = image.plane(0);
  const double* p1 = image.plane(1);
  const double* p2 = image.plane(2);
  for (std::int32_t row = 0; row < H; ++row) {
    if (levels[0].rowBand[row] < 0) continue;
    __m256d s[kLevels];
    for (std::int32_t k = 0; k < kLevels; ++k) s[k] = _mm256_setzero_pd();
    for (std::int32_t n = 0; n < count; ++n) {
      const FusedRun& run = runs[n];
      for (std::int32_t k = 0; k < kLevels; ++k) {
        if (run.starts & (1u << k)) s[k] = _mm256_loadu_pd(levels[k].stripSums + run.column[k]);
      }
      const std::ptrdiff_t at = row + static_cast<std::ptrdiff_t>(H) * run.first;
      const double* x0 = p0 + at;
      const double* x1 = p1 + at;
      const double* x2 = p2 + at;
      for (std::int32_t c = run.first; c < run.end; ++c) {
        const __m256d v = _mm256_set_pd(0.0, *x2, *x1, *x0);
        for (std::int32_t k = 0; k < kLevels; ++k) s[k] = _mm256_add_pd(s[k], v);
        x0 += H;
        x1 += H;
        x2 += H;
      }
      for (std::int32_t k = 0; k < kLevels; ++k) {
        if (run.ends & (1u << k)) _mm256_storeu_pd(levels[k].stripSums + run.column[k], s[k]);
      }
    }
    for (std::int32_t k = 0; k < kLevels; ++k) {
      const std::int32_t band = levels[k].rowBand[row];
      if (row + 1 == H || levels[k].rowBand[row + 1] != band) finishRowBand(levels[k], band);
    }
  }
}
#endif

template <std::int32_t kLevels>
void sumStrip(const ColourImage& image, const FusedLevel* levels, const FusedRun* runs, std::int32_t count) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return sumNestedStripAvx2<kLevels>(image, levels, runs, count);
#endif
  sumNestedStrip<kLevels>(image, levels, runs, count);
}

}  // namespace

void writeSplitMap(const SplitOutputs& out, GridShape image) {
  if (out.bounds.tiles.count() == 0) return;
  if (mapFollowsMeans(out, image)) {
    OrderedGridMapWriter(asConst(out.bounds), image, out.pixelTileMap, out.mapEdgesOnly)
        .writeTileColumns(0, out.bounds.tiles.cols);
  } else {
    paintSplitMap(out, image);
  }
}

void splitLevels(const ConstTileBounds& parents, const ColourImage& image, const SplitOutputs* out,
                 std::int32_t count, LevelSums sums) {
  // Every level's bounds first, then whether the sums can share one pass.
  // On images whose planes stay in the caches the levels one by one are as
  // quick, the one pass's bookkeeping per band costing what it saves.
  const bool large = 24.0 * image.shape.count() >= kStreamedImageBytes;
  bool fused = count >= 2 && count <= 4 && sums != LevelSums::kLevelByLevel && (large || sums == LevelSums::kOnePass);
  for (std::int32_t k = 0; k < count; ++k) {
    splitBounds(k == 0 ? parents : asConst(out[k - 1].bounds), out[k]);
    fused = fused && mapFollowsMeans(out[k], image.shape);
  }
  const std::int32_t H = image.shape.rows;
  const std::int32_t W = image.shape.cols;
  std::vector<std::int32_t> bands;
  if (fused) {
    bands.resize(static_cast<std::size_t>(count) * (static_cast<std::size_t>(H) + W));
    for (std::int32_t k = 0; k < count && fused; ++k) {
      const TileBoundsMaps& b = out[k].bounds;
      std::int32_t* rowBand = bands.data() + static_cast<std::size_t>(k) * (H + W);
      std::int32_t* colBand = rowBand + H;
      bandsOfPixels(b.firstRow.data(), b.lastRow.data(), b.tiles.rows, 1, rowBand, H);
      bandsOfPixels(b.firstCol.data(), b.lastCol.data(), b.tiles.cols, b.tiles.rows, colBand, W);
      if (k == 0) continue;
      // The same pixels covered as the coarser level, and no band of this
      // level reaching across a band boundary of the coarser one.
      const std::int32_t* coarseRow = rowBand - (H + W);
      const std::int32_t* coarseCol = coarseRow + H;
      for (std::int32_t x = 0; x < H; ++x) {
        fused = fused && (rowBand[x] < 0) == (coarseRow[x] < 0);
        if (x > 0 && rowBand[x] >= 0 && rowBand[x] == rowBand[x - 1]) fused = fused && coarseRow[x] == coarseRow[x - 1];
      }
      for (std::int32_t x = 0; x < W; ++x) {
        fused = fused && (colBand[x] < 0) == (coarseCol[x] < 0);
        if (x > 0 && colBand[x] >= 0 && colBand[x] == colBand[x - 1]) fused = fused && coarseCol[x] == coarseCol[x - 1];
      }
    }
  }
  if (!fused) {
    for (std::int32_t k = 0; k < count; ++k) {
      const bool withMap = out[k].pixelTileMap.size > 0 && mapFollowsMeans(out[k], image.shape);
      splitMeans(image, out[k], withMap, 0, out[k].bounds.tiles.cols);
      if (out[k].pixelTileMap.size > 0 && !withMap) paintSplitMap(out[k], image.shape);
    }
    return;
  }
  FusedLevel levels[4] = {};
  // Per level room for the bands of the widest strip.
  std::vector<std::int32_t> stripColumns(static_cast<std::size_t>(count) * W);
  std::vector<double> stripSums(static_cast<std::size_t>(count) * W * kSumStride, 0.0);
  for (std::int32_t k = 0; k < count; ++k) {
    const GridShape tiles = out[k].bounds.tiles;
    const std::size_t plane = static_cast<std::size_t>(tiles.count());
    double* f = out[k].features.data();
    levels[k].rowBand = bands.data() + static_cast<std::size_t>(k) * (H + W);
    levels[k].colBand = levels[k].rowBand + H;
    levels[k].tileRows = tiles.rows;
    levels[k].means[0] = f;
    levels[k].means[1] = f + plane;
    levels[k].means[2] = f + 2 * plane;
    levels[k].areas = out[k].areas.data();
    levels[k].stripColumns = stripColumns.data() + static_cast<std::size_t>(k) * W;
    levels[k].stripSums = stripSums.data() + static_cast<std::size_t>(k) * W * kSumStride;
    // Tiles of no pixels keep sums of 0; the others' sums are written as
    // their last rows are summed.
    std::fill(f, f + 3 * plane, 0.0);
  }
  // Strip by strip (the coarsest level's column bands), the runs of the
  // finest level's bands. (Several strips in one run list, so that their
  // independent chains of additions overlap, measured slower: the pattern
  // of band starts and ends per row grows too long to predict.)
  const std::int32_t* finestCol = levels[count - 1].colBand;
  const std::int32_t* coarsestCol = levels[0].colBand;
  std::vector<FusedRun> runs(static_cast<std::size_t>(W));
  std::int32_t c = 0;
  while (c < W) {
    if (coarsestCol[c] < 0) {
      ++c;
      continue;
    }
    const std::int32_t strip = coarsestCol[c];
    std::int32_t n = 0;
    for (std::int32_t k = 0; k < count; ++k) levels[k].stripBands = 0;
    while (c < W && coarsestCol[c] == strip) {
      FusedRun& run = runs[static_cast<std::size_t>(n++)];
      run.first = c;
      const std::int32_t band = finestCol[c];
      while (c < W && coarsestCol[c] == strip && finestCol[c] == band) ++c;
      run.end = c;
      run.starts = 0;
      run.ends = 0;
      for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t* col = levels[k].colBand;
        const std::int32_t own = col[run.first];
        if (run.first == 0 || col[run.first - 1] != own) {
          run.starts |= 1u << k;
          levels[k].stripColumns[levels[k].stripBands++] = own;
        }
        if (run.end == W || col[run.end] != own) run.ends |= 1u << k;
        run.column[k] = kSumStride * (levels[k].stripBands - 1);
      }
    }
    switch (count) {
      case 2: sumStrip<2>(image, levels, runs.data(), n); break;
      case 3: sumStrip<3>(image, levels, runs.data(), n); break;
      default: sumStrip<4>(image, levels, runs.data(), n); break;
    }
  }
  // The means, the centres from the bounds, and the maps.
  for (std::int32_t k = 0; k < count; ++k) {
    const TileBoundsMaps& b = out[k].bounds;
    const std::int32_t plane = b.tiles.count();
    for (std::int32_t ch = 0; ch < 3; ++ch) {
#if defined(__x86_64__)
      if (__builtin_cpu_supports("avx2")) {
        divideByAreasAvx2(levels[k].means[ch], out[k].areas.data(), plane);
        continue;
      }
#endif
      divideByAreas(levels[k].means[ch], out[k].areas.data(), plane);
    }
    double* rowCentre = out[k].features.data() + 3 * static_cast<std::ptrdiff_t>(plane);
    double* colCentre = out[k].features.data() + 4 * static_cast<std::ptrdiff_t>(plane);
    for (std::int32_t p = 0; p < plane; ++p) {
      rowCentre[p] = spanCentre(b.firstRow[p], b.lastRow[p]);
      colCentre[p] = spanCentre(b.firstCol[p], b.lastCol[p]);
    }
    if (out[k].pixelTileMap.size > 0) {
      OrderedGridMapWriter(asConst(b), image.shape, out[k].pixelTileMap, out[k].mapEdgesOnly)
          .writeTileColumns(0, b.tiles.cols);
    }
  }
}

std::int32_t firstParentOutsideImage(const ConstTileBounds& parents, GridShape image) {
  const std::int32_t count = parents.tiles.count();
  for (std::int32_t at = 0; at < count; ++at) {
    const std::int32_t fr = parents.firstRow[at];
    const std::int32_t lr = parents.lastRow[at];
    const std::int32_t fc = parents.firstCol[at];
    const std::int32_t lc = parents.lastCol[at];
    if (fr > lr || fc > lc) continue;  // no pixels, nothing read or written
    if (!spanInside(fr, lr, image.rows) || !spanInside(fc, lc, image.cols)) return at;
  }
  return -1;
}

}  // namespace tiles
