#include "TileGrid.hpp"

#include <algorithm>
#include <cstring>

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

// A run is a stretch of neighbouring tiles of one tile row that share their
// pixel rows. Its tiles are summed side by side, one pixel row across the
// whole run at a time, so that their independent sums overlap in the
// pipeline while the run's columns stay few enough to remain in cache
// between one pixel row and the next.
constexpr std::int32_t kMaxRunTiles = 32;
constexpr std::int32_t kRunColumns = 64;

struct RunTile {
  std::int32_t firstCol;  // 0-based; 0 for a tile without columns
  std::int32_t width;     // 0 for a tile without columns
  double sum[3];
};

std::int32_t columnCount(std::int32_t firstCol, std::int32_t lastCol) {
  const std::int64_t count = static_cast<std::int64_t>(lastCol) - firstCol + 1;
  return count > 0 ? static_cast<std::int32_t>(count) : 0;
}

// Channel sums of every tile of a run over the pixel rows firstRow..lastRow
// (1-based). Each tile adds its pixels rows outer and columns inner, as a
// single tile summed alone would; only different tiles' additions interleave.
void sumRun(const ColourImage& image, std::int32_t firstRow, std::int32_t lastRow, RunTile* run,
            std::int32_t count) {
  for (std::int32_t g = 0; g < count; ++g) run[g].sum[0] = run[g].sum[1] = run[g].sum[2] = 0.0;
  if (firstRow > lastRow) return;
  const std::int32_t stride = image.shape.rows;
  const double* plane0 = image.plane(0);
  const double* plane1 = image.plane(1);
  const double* plane2 = image.plane(2);
  for (std::int32_t r = firstRow - 1; r < lastRow; ++r) {
    for (std::int32_t g = 0; g < count; ++g) {
      RunTile& tile = run[g];
      if (tile.width == 0) continue;
      const std::int32_t start = r + stride * tile.firstCol;
      const double* c0 = plane0 + start;
      const double* c1 = plane1 + start;
      const double* c2 = plane2 + start;
      double s0 = tile.sum[0];
      double s1 = tile.sum[1];
      double s2 = tile.sum[2];
      for (std::int32_t q = 0; q < tile.width; ++q) {
        s0 += c0[0];
        s1 += c1[0];
        s2 += c2[0];
        c0 += stride;
        c1 += stride;
        c2 += stride;
      }
      tile.sum[0] = s0;
      tile.sum[1] = s1;
      tile.sum[2] = s2;
    }
  }
}

// Mean colours and centres of every tile of a level into `features`.
void measureTiles(const ConstTileBounds& b, const ColourImage& image, Span<double> features,
                  FeatureLayout layout) {
  const std::int32_t t = b.tiles.rows;
  const std::int32_t u = b.tiles.cols;
  RunTile run[kMaxRunTiles];
  for (std::int32_t i = 0; i < t; ++i) {
    std::int32_t j = 0;
    while (j < u) {
      const std::int32_t lead = b.tiles.index(i, j);
      const std::int32_t firstRow = b.firstRow[lead];
      const std::int32_t lastRow = b.lastRow[lead];
      std::int32_t count = 0;
      std::int32_t columns = 0;
      do {
        const std::int32_t at = b.tiles.index(i, j + count);
        run[count].width = columnCount(b.firstCol[at], b.lastCol[at]);
        run[count].firstCol = run[count].width > 0 ? b.firstCol[at] - 1 : 0;
        columns += run[count].width;
        ++count;
      } while (j + count < u && count < kMaxRunTiles && columns < kRunColumns &&
               b.firstRow[b.tiles.index(i, j + count)] == firstRow &&
               b.lastRow[b.tiles.index(i, j + count)] == lastRow);

      sumRun(image, firstRow, lastRow, run, count);

      for (std::int32_t g = 0; g < count; ++g) {
        const std::int32_t at = b.tiles.index(i, j + g);
        const double area = static_cast<double>(tileArea(firstRow, lastRow, b.firstCol[at], b.lastCol[at]));
        double* f = features.data() + layout.slot(i, j + g);
        f[0] = run[g].sum[0] / area;
        f[layout.planeStride] = run[g].sum[1] / area;
        f[2 * layout.planeStride] = run[g].sum[2] / area;
        f[3 * layout.planeStride] = spanCentre(firstRow, lastRow);
        f[4 * layout.planeStride] = spanCentre(b.firstCol[at], b.lastCol[at]);
      }
      j += count;
    }
  }
}

bool spanInside(std::int32_t first, std::int32_t last, std::int32_t limit) {
  return first >= 1 && last <= limit;
}

// Whether every tile row shares one row span and every tile column one
// column span, with the spans that hold pixels inside the image and in
// increasing order without overlap. Such a level covers each pixel with at
// most one tile, and its map can be written column by column.
bool isOrderedGrid(const ConstTileBounds& b, GridShape image) {
  const std::int32_t t = b.tiles.rows;
  const std::int32_t u = b.tiles.cols;
  std::int32_t previousLast = 0;
  for (std::int32_t i = 0; i < t; ++i) {
    const std::int32_t first = b.firstRow[b.tiles.index(i, 0)];
    const std::int32_t last = b.lastRow[b.tiles.index(i, 0)];
    for (std::int32_t j = 1; j < u; ++j) {
      if (b.firstRow[b.tiles.index(i, j)] != first || b.lastRow[b.tiles.index(i, j)] != last) return false;
    }
    if (first > last) continue;
    if (first <= previousLast || !spanInside(first, last, image.rows)) return false;
    previousLast = last;
  }
  previousLast = 0;
  for (std::int32_t j = 0; j < u; ++j) {
    const std::int32_t first = b.firstCol[b.tiles.index(0, j)];
    const std::int32_t last = b.lastCol[b.tiles.index(0, j)];
    for (std::int32_t i = 1; i < t; ++i) {
      if (b.firstCol[b.tiles.index(i, j)] != first || b.lastCol[b.tiles.index(i, j)] != last) return false;
    }
    if (first > last) continue;
    if (first <= previousLast || !spanInside(first, last, image.cols)) return false;
    previousLast = last;
  }
  return true;
}

// The map of an ordered grid, one image column at a time: layer 1 (tile rows)
// is the same in every covered column, so it is built once and copied;
// layer 2 holds the column's tile column wherever layer 1 names a tile row.
void writeMapOfOrderedGrid(const ConstTileBounds& b, GridShape image, Span<std::int32_t> map) {
  const std::int32_t rows = image.rows;
  std::int32_t* tileRows = map.data();
  std::int32_t* tileCols = map.data() + image.count();
  const std::int32_t* pattern = nullptr;
  for (std::int32_t j = 0; j < b.tiles.cols; ++j) {
    const std::int32_t firstCol = b.firstCol[b.tiles.index(0, j)];
    const std::int32_t lastCol = b.lastCol[b.tiles.index(0, j)];
    if (firstCol > lastCol) continue;
    for (std::int32_t q = firstCol - 1; q < lastCol; ++q) {
      std::int32_t* rowLayer = tileRows + rows * q;
      std::int32_t* colLayer = tileCols + rows * q;
      if (pattern == nullptr) {
        for (std::int32_t i = 0; i < b.tiles.rows; ++i) {
          const std::int32_t first = b.firstRow[b.tiles.index(i, 0)];
          const std::int32_t last = b.lastRow[b.tiles.index(i, 0)];
          if (first <= last) std::fill(rowLayer + (first - 1), rowLayer + last, i + 1);
        }
        pattern = rowLayer;
      } else {
        std::memcpy(rowLayer, pattern, sizeof(std::int32_t) * static_cast<std::size_t>(rows));
      }
      const std::int32_t tileCol = j + 1;
      for (std::int32_t r = 0; r < rows; ++r) colLayer[r] = pattern[r] != 0 ? tileCol : 0;
    }
  }
}

// The map of any level: each tile with pixels paints its own, tile rows
// outer and tile columns inner, so where tiles overlap the last one wins.
void paintMapTileByTile(const ConstTileBounds& b, GridShape image, Span<std::int32_t> map) {
  std::int32_t* tileRows = map.data();
  std::int32_t* tileCols = map.data() + image.count();
  for (std::int32_t i = 0; i < b.tiles.rows; ++i) {
    for (std::int32_t j = 0; j < b.tiles.cols; ++j) {
      const std::int32_t at = b.tiles.index(i, j);
      const std::int32_t firstRow = b.firstRow[at];
      const std::int32_t lastRow = b.lastRow[at];
      if (firstRow > lastRow || b.firstCol[at] > b.lastCol[at]) continue;
      for (std::int32_t q = b.firstCol[at] - 1; q < b.lastCol[at]; ++q) {
        std::fill(tileRows + image.index(firstRow - 1, q), tileRows + image.index(lastRow, q), i + 1);
        std::fill(tileCols + image.index(firstRow - 1, q), tileCols + image.index(lastRow, q), j + 1);
      }
    }
  }
}

void writePixelTileMap(const ConstTileBounds& b, GridShape image, Span<std::int32_t> map) {
  if (isOrderedGrid(b, image)) {
    writeMapOfOrderedGrid(b, image, map);
  } else {
    paintMapTileByTile(b, image, map);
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

void buildLevelOne(double rowStep, double colStep, const ColourImage& image, const LevelOneOutputs& out) {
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

  measureTiles(asConst(out.bounds), image, out.features, FeatureLayout{u, 1, t * u});
}

void splitLevel(const ConstTileBounds& parents, const ColourImage& image, const SplitOutputs& out) {
  const GridShape tiles = out.bounds.tiles;
  for (std::int32_t a = 0; a < parents.tiles.rows; ++a) {
    for (std::int32_t b = 0; b < parents.tiles.cols; ++b) {
      const std::int32_t at = parents.tiles.index(a, b);
      const std::int32_t fr = parents.firstRow[at];
      const std::int32_t lr = parents.lastRow[at];
      const std::int32_t fc = parents.firstCol[at];
      const std::int32_t lc = parents.lastCol[at];
      const std::int32_t midRow = splitPoint(fr, lr);
      const std::int32_t midCol = splitPoint(fc, lc);
      const std::int32_t upperLeft = tiles.index(2 * a, 2 * b);
      const std::int32_t lowerLeft = tiles.index(2 * a + 1, 2 * b);
      const std::int32_t upperRight = tiles.index(2 * a, 2 * b + 1);
      const std::int32_t lowerRight = tiles.index(2 * a + 1, 2 * b + 1);
      setTile(out.bounds, upperLeft, fr, midRow - 1, fc, midCol - 1);
      setTile(out.bounds, lowerLeft, midRow, lr, fc, midCol - 1);
      setTile(out.bounds, upperRight, fr, midRow - 1, midCol, lc);
      setTile(out.bounds, lowerRight, midRow, lr, midCol, lc);
      out.areas[upperLeft] = tileArea(fr, midRow - 1, fc, midCol - 1);
      out.areas[lowerLeft] = tileArea(midRow, lr, fc, midCol - 1);
      out.areas[upperRight] = tileArea(fr, midRow - 1, midCol, lc);
      out.areas[lowerRight] = tileArea(midRow, lr, midCol, lc);
    }
  }
  if (tiles.count() == 0) return;

  const ConstTileBounds children = asConst(out.bounds);
  measureTiles(children, image, out.features, FeatureLayout{1, tiles.rows, tiles.count()});
  writePixelTileMap(children, image.shape, out.pixelTileMap);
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
