// The tile hierarchy computed the slow, obvious way: one tile at a time, one
// channel at a time, every pixel visited rows outer and columns inner, the
// pixel map written during each channel pass, exactly as the kernels'
// contract states it. The modules must agree with it bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace tilesref {

// An H x W x layers image, column-major.
struct Image {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  // setup and split read layers 0 to 2 without looking at this count, so an image passed to them
  // needs at least three.
  std::int32_t layers = 3;
  std::vector<double> values;

  double at(std::int32_t r, std::int32_t q, std::int32_t c) const {  // 1-based r, q; 0-based c
    // Nothing checks the range. With 4 rows and 6 columns, (2, 3, 1) reads element 1 + 2 * 4 + 1 *
    // 24 = 33.
    return values[static_cast<std::size_t>((r - 1) + (q - 1) * rows + c * rows * cols)];
  }
};

// Every array one level returns. `links` is the parent map at level 1 and
// the PixelTileMap at the finer levels.
struct LevelArrays {
  std::int32_t tileRows = 0;
  std::int32_t tileCols = 0;
  // The four bound arrays are column-major over the tiles at every level. setup orders areas and
  // features row by row instead, while split keeps them column-major.
  std::vector<std::int32_t> firstRow, lastRow, firstCol, lastCol, areas, links;
  std::vector<double> features;
};

// The cast drops the fraction toward zero, so 2.5 gives 3 and 2.4 gives 2; this holds for
// non-negative x only.
inline std::int32_t roundHalfUp(double x) { return static_cast<std::int32_t>(x + 0.5); }

inline LevelArrays setup(std::int32_t t, std::int32_t u, const Image& image, double rowStep, double colStep) {
  const std::int32_t n = t * u;
  LevelArrays out;
  out.tileRows = t;
  out.tileCols = u;
  for (auto* map : {&out.firstRow, &out.lastRow, &out.firstCol, &out.lastCol}) map->assign(n, 0);
  out.areas.assign(n, 0);
  out.features.assign(static_cast<std::size_t>(5 * n), 0.0);
  out.links.assign(static_cast<std::size_t>(4 * n), 0);
  for (std::int32_t i = 1; i <= t; ++i) {
    // A rowStep of 2.5 ends the tile rows at 3, 5 and 8. The last end must not pass image.rows,
    // because the pixel reads below are unchecked.
    const std::int32_t lastRow = roundHalfUp(static_cast<double>(i) * rowStep);
    for (std::int32_t j = 1; j <= u; ++j) {
      const std::int32_t at = (i - 1) + (j - 1) * t;
      // Each tile starts right after its upper and left neighbours, which leaves no gap or
      // overlap. Both loops must ascend so that those neighbours' ends are already stored.
      out.firstRow[at] = i == 1 ? 1 : out.lastRow[at - 1] + 1;
      out.firstCol[at] = j == 1 ? 1 : out.lastCol[at - t] + 1;
      out.lastRow[at] = lastRow;
      out.lastCol[at] = roundHalfUp(static_cast<double>(j) * colStep);
      // Tiles are numbered along rows from 1: with u = 3, tile (2, 1) is number 4. This number,
      // not the column-major `at`, places areas and features.
      const std::int32_t number = (i - 1) * u + j;
      const std::int32_t area = (out.lastRow[at] - out.firstRow[at] + 1) * (out.lastCol[at] - out.firstCol[at] + 1);
      out.areas[number - 1] = area;
      for (std::int32_t c = 0; c < 3; ++c) {
        double& feature = out.features[(number - 1) + c * n];
        feature = 0.0;
        // Floating-point addition is not associative, so swapping these loops could change the
        // last bits of the sum.
        for (std::int32_t r = out.firstRow[at]; r <= out.lastRow[at]; ++r) {
          for (std::int32_t q = out.firstCol[at]; q <= out.lastCol[at]; ++q) feature += image.at(r, q, c);
        }
        feature /= static_cast<double>(area);
      }
      out.features[(number - 1) + 3 * n] = static_cast<double>(out.firstRow[at] + out.lastRow[at]) * 0.5;
      out.features[(number - 1) + 4 * n] = static_cast<double>(out.firstCol[at] + out.lastCol[at]) * 0.5;
      // The parent map is 2t x 2u, one entry per child. Tile (2, 1) writes its number to rows 3
      // and 4 of columns 1 and 2.
      for (std::int32_t r : {2 * i - 1, 2 * i}) {
        for (std::int32_t c : {2 * j - 1, 2 * j}) out.links[(r - 1) + (c - 1) * 2 * t] = number;
      }
    }
  }
  return out;
}

// Only the parent's tile counts and bounds are read, so the differing order of its areas and
// features does not matter here.
inline LevelArrays split(const LevelArrays& parent, const Image& image) {
  const std::int32_t pt = parent.tileRows;
  const std::int32_t pu = parent.tileCols;
  const std::int32_t t = 2 * pt;
  const std::int32_t u = 2 * pu;
  LevelArrays out;
  out.tileRows = t;
  out.tileCols = u;
  for (auto* map : {&out.firstRow, &out.lastRow, &out.firstCol, &out.lastCol}) map->assign(t * u, 0);
  out.areas.assign(t * u, 0);
  out.features.assign(static_cast<std::size_t>(5 * t * u), 0.0);
  out.links.assign(static_cast<std::size_t>(2 * image.rows * image.cols), 0);

  for (std::int32_t a = 1; a <= pt; ++a) {
    for (std::int32_t b = 1; b <= pu; ++b) {
      const std::int32_t p = (a - 1) + (b - 1) * pt;
      const std::int32_t fr = parent.firstRow[p], fc = parent.firstCol[p];
      const std::int32_t lr = parent.lastRow[p], lc = parent.lastCol[p];
      // The middle row goes to the lower child: rows 1 to 5 split into 1-2 and 3-5. A single row 5
      // gives an empty upper child, 5 to 4, with area 0.
      const std::int32_t midR = roundHalfUp(static_cast<double>(fr + lr) * 0.5);
      const std::int32_t midC = roundHalfUp(static_cast<double>(fc + lc) * 0.5);
      struct Child {
        std::int32_t i, j, firstRow, lastRow, firstCol, lastCol;
      };
      const Child children[4] = {{2 * a - 1, 2 * b - 1, fr, midR - 1, fc, midC - 1},
                                 {2 * a, 2 * b - 1, midR, lr, fc, midC - 1},
                                 {2 * a - 1, 2 * b, fr, midR - 1, midC, lc},
                                 {2 * a, 2 * b, midR, lr, midC, lc}};
      for (const Child& c : children) {
        const std::int32_t at = (c.i - 1) + (c.j - 1) * t;
        out.firstRow[at] = c.firstRow;
        out.lastRow[at] = c.lastRow;
        out.firstCol[at] = c.firstCol;
        out.lastCol[at] = c.lastCol;
        out.areas[at] = (c.lastRow - c.firstRow + 1) * (c.lastCol - c.firstCol + 1);
      }
    }
  }

  const std::int32_t plane = image.rows * image.cols;
  for (std::int32_t i = 1; i <= t; ++i) {
    for (std::int32_t j = 1; j <= u; ++j) {
      const std::int32_t at = (i - 1) + (j - 1) * t;
      for (std::int32_t c = 0; c < 3; ++c) {
        double& feature = out.features[at + c * t * u];
        feature = 0.0;
        for (std::int32_t r = out.firstRow[at]; r <= out.lastRow[at]; ++r) {
          for (std::int32_t q = out.firstCol[at]; q <= out.lastCol[at]; ++q) {
            feature += image.at(r, q, c);
            // The first plane holds the pixel's tile row and the second its tile column. Pixels
            // outside every tile keep 0.
            out.links[(r - 1) + (q - 1) * image.rows] = i;
            out.links[(r - 1) + (q - 1) * image.rows + plane] = j;
          }
        }
        // An empty tile has sum 0 and area 0, so its mean becomes NaN.
        feature /= static_cast<double>(out.areas[at]);
      }
      out.features[at + 3 * t * u] = static_cast<double>(out.firstRow[at] + out.lastRow[at]) * 0.5;
      out.features[at + 4 * t * u] = static_cast<double>(out.firstCol[at] + out.lastCol[at]) * 0.5;
    }
  }
  return out;
}

}  // namespace tilesref
