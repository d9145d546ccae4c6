#include "pipeline/Segmenter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "boundary/SeamStrengthParallel.hpp"
#include "core/NanPolicy.hpp"
#include "core/CallMemory.hpp"
#include "pipeline/Lookups.hpp"
#include "pipeline/Parallel.hpp"
#include "pipeline/PixelMaps.hpp"
#include "pipeline/PixelWindows.hpp"
#include "pipeline/Regions.hpp"
#include "refine/RefineKernel.hpp"
#include "tiles/TileGrid.hpp"

namespace segpipeline {

namespace {

using segcore::CallArray;
using segcore::ConstSpan;
using segcore::Span;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kFeatureLayers = 5;

template <class T, class A>
Span<T> spanOf(std::vector<T, A>& v) {
  return {v.data(), v.size()};
}
template <class T, class A>
ConstSpan<T> constSpanOf(const std::vector<T, A>& v) {
  return {v.data(), v.size()};
}
template <class T>
Span<T> spanOf(const CallArray<T>& v) {
  return {v.data(), v.size()};
}
template <class T>
ConstSpan<T> constSpanOf(const CallArray<T>& v) {
  return {v.data(), v.size()};
}

class StageTimer {
 public:
  explicit StageTimer(double* totals) : totals_(totals), start_(Clock::now()) {}
  // Adds the time since the last mark to `stage`.
  void mark(std::int32_t stage) {
    const Clock::time_point now = Clock::now();
    totals_[stage] += std::chrono::duration<double, std::milli>(now - start_).count();
    start_ = now;
  }

 private:
  double* totals_;
  Clock::time_point start_;
};

// One level of the tile hierarchy as the refinement reads it.
struct TileLevel {
  GridShape tiles;
  CallVector<std::int32_t> firstRow, lastRow, firstCol, lastCol;  // t x u
  CallVector<std::int32_t> areas;                                 // t x u
  CallVector<double> features;                                    // t x u x 5
  CallVector<double> masses;                                      // t x u

  explicit TileLevel(GridShape shape)
      : tiles(shape),
        firstRow(static_cast<std::size_t>(shape.count())),
        lastRow(firstRow.size()),
        firstCol(firstRow.size()),
        lastCol(firstRow.size()),
        areas(firstRow.size()),
        features(kFeatureLayers * firstRow.size()),
        masses(firstRow.size()) {}

  tiles::TileBoundsMaps bounds() { return {spanOf(firstRow), spanOf(lastRow), spanOf(firstCol), spanOf(lastCol), tiles}; }
  tiles::ConstTileBounds constBounds() const {
    return {constSpanOf(firstRow), constSpanOf(lastRow), constSpanOf(firstCol), constSpanOf(lastCol), tiles};
  }
};

// Which cells of a level move alone and which as coarse tiles (the
// toolbox's blockLayout): a cell is calm when every in-grid 8-neighbour
// shares its label; a 2 x 2 block that is one tile of the level above and
// all calm moves as a whole at level - 1, a calm 4 x 4 block at level - 2,
// anchored at its top-left cell.
void blockLayout(const CallVector<std::int32_t>& labels, GridShape grid, std::int32_t level, bool useTiles,
                 CallVector<std::int32_t>& cellLevels, CallVector<std::int32_t>& anchors,
                 CallVector<std::int32_t>& bounds, CallVector<std::uint8_t>& calm) {
  const std::int32_t H = grid.rows;
  const std::int32_t W = grid.cols;
  const std::int32_t n = grid.count();
  std::fill(cellLevels.begin(), cellLevels.begin() + n, level);
  std::fill(anchors.begin(), anchors.begin() + n, 0);
  // The refinement reads a cell's tile bounds at anchors only, so only the
  // anchors' are written (the toolbox fills every cell's).
  if (!useTiles || level >= 5) return;
  // A neighbour outside the grid is replaced by the nearest cell inside,
  // which the test compares anyway: no branch, and the columns vectorise.
  for (std::int32_t j = 0; j < W; ++j) {
    const std::int32_t* columns[3] = {labels.data() + H * std::max(j - 1, 0), labels.data() + H * j,
                                      labels.data() + H * std::min(j + 1, W - 1)};
    for (std::int32_t i = 0; i < H; ++i) {
      const std::int32_t up = std::max(i - 1, 0);
      const std::int32_t down = std::min(i + 1, H - 1);
      const std::int32_t label = columns[1][i];
      bool same = true;
      for (const std::int32_t* column : columns) {
        same &= (column[up] == label) & (column[i] == label) & (column[down] == label);
      }
      calm[static_cast<std::size_t>(i + H * j)] = same ? 1 : 0;
    }
  }
  for (const std::int32_t side : {2, 4}) {
    const std::int32_t coarse = level - (side == 2 ? 1 : 2);
    if (coarse < 1) continue;
    for (std::int32_t bj = 0; bj < W / side; ++bj) {
      for (std::int32_t bi = 0; bi < H / side; ++bi) {
        bool blockCalm = true;
        for (std::int32_t j = bj * side; j < (bj + 1) * side && blockCalm; ++j) {
          for (std::int32_t i = bi * side; i < (bi + 1) * side; ++i) {
            if (!calm[static_cast<std::size_t>(i + H * j)]) {
              blockCalm = false;
              break;
            }
          }
        }
        if (!blockCalm) continue;
        for (std::int32_t j = bj * side; j < (bj + 1) * side; ++j) {
          for (std::int32_t i = bi * side; i < (bi + 1) * side; ++i) {
            const std::size_t p = static_cast<std::size_t>(i + H * j);
            cellLevels[p] = coarse;
            anchors[p] = 0;
          }
        }
        const std::size_t anchor = static_cast<std::size_t>(bi * side + H * bj * side);
        anchors[anchor] = 1;
        bounds[anchor] = bi * side + 1;
        bounds[n + anchor] = bi * side + side;
        bounds[2 * static_cast<std::size_t>(n) + anchor] = bj * side + 1;
        bounds[3 * static_cast<std::size_t>(n) + anchor] = bj * side + side;
      }
    }
  }
}

}  // namespace

const char* stageName(std::int32_t stage) {
  static const char* const kNames[kStageCount] = {"colour", "evidence", "tiles", "seams",
                                                  "refine", "pixels",   "relabel", "means"};
  return stage >= 0 && stage < kStageCount ? kNames[stage] : "";
}

void checkSegmentInput(std::int32_t rows, std::int32_t cols, double K, const SegmentOptions& options) {
  if (rows < 2 || cols < 2) {
    throw SegmentError("the image is " + std::to_string(rows) + " x " + std::to_string(cols) +
                       " pixels; it needs at least 2 x 2");
  }
  // The seam kernel indexes 24 pair offsets per pixel in 32 bits.
  if (24.0 * rows * cols > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    throw SegmentError("the image is " + std::to_string(rows) + " x " + std::to_string(cols) +
                       " pixels; 24 x H x W must stay below 2^31");
  }
  if (!(std::isfinite(K) && K >= 1)) throw SegmentError("K must be a finite number of at least 1");
  if (!(options.compactness > 0)) throw SegmentError("compactness must be a positive number");
  if (options.levels < 1 || options.levels > 5) throw SegmentError("levels must be a whole number from 1 to 5");
  if (options.evidence != Evidence::None && options.evidence != Evidence::Seam &&
      options.evidence != Evidence::Colour) {
    throw SegmentError("evidence must be none, seam or colour");
  }
  if (options.pixelPasses < 0 || options.pixelPasses > kMaxPixelPasses) {
    throw SegmentError("pixelPasses must be a whole number from 0 to " + std::to_string(kMaxPixelPasses));
  }
  if (options.threads < 0) throw SegmentError("threads must be 0 or more");
}

Segmentation segmentImage(const RgbImage& image, double K, const SegmentOptions& options) {
  checkSegmentInput(image.rows, image.cols, K, options);
  if (!image.pixels && !image.bytes && !image.words) throw SegmentError("the image has no pixel data");
  using Policy = segcore::PlatformNanPolicy;
  Segmentation result;
  StageTimer timer(result.stageMilliseconds);
  const std::int32_t H = image.rows;
  const std::int32_t W = image.cols;
  const GridShape pixels{H, W};
  const std::int32_t plane = pixels.count();
  const std::size_t planeSize = static_cast<std::size_t>(plane);
  const DerivedParameters d = deriveParameters(H, W, K, options);

  // CIELAB, then the evidence taken from it, then the kernels' colour scale
  // applied in place.
  const std::int32_t threads = resolveThreads(options.threads);
  constexpr std::int64_t kMinPixels = 16384;
  // Written in full by the colour conversion (as are the buffers below left
  // uninitialised: each level writes every value its kernels read).
  const CallArray<double> colour(3 * planeSize);
  const SrgbTable srgb;
  ColourPlanes rgb;
  CallVector<double> takenValues;  // a double image's values when the toolbox's range rule changes them
  if (image.bytes) {
    rgb.bytes = image.bytes;
  } else if (image.words) {
    rgb.words = image.words;
  } else {
    rgb.doubles = image.pixels;
    const ValueRange range = valueRange(image.pixels, 3 * planeSize);
    if (!range.finite) throw SegmentError("the image holds values that are not finite");
    if (rangeNeedsChange(range)) {
      takenValues.resize(3 * planeSize);
      takeRange(image.pixels, 3 * planeSize, range, takenValues.data());
      rgb.doubles = takenValues.data();
    }
  }
  parallelFor(threads, plane, kMinPixels, [&](std::int64_t first, std::int64_t last) {
    rgbToLab(srgb, rgb, colour.data(), plane, first, last);
  });
  timer.mark(kStageColour);
  std::unique_ptr<LinkPlanes> evidence;
  if (options.evidence != Evidence::None) {
    evidence = std::make_unique<LinkPlanes>(pixels);
    // Scratch left uninitialised: the sweep writes every value before it
    // reads it and touches only a few columns per thread, so most of these
    // pages are never faulted in.
    CallBlock smooth(planeSize * sizeof(double));
    CallBlock partial(static_cast<std::size_t>(H) * (static_cast<std::size_t>(W) + 4) * sizeof(double));
    edgeEvidence(colour.data(), pixels, options.edgeScale, evidence->down(), evidence->right(),
                 reinterpret_cast<double*>(smooth.data()), reinterpret_cast<double*>(partial.data()), threads);
  }
  timer.mark(kStageEvidence);
  parallelFor(threads, 3 * plane, kMinPixels, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = first; k < last; ++k) colour[static_cast<std::size_t>(k)] *= d.colourScale;
  });
  timer.mark(kStageColour);

  // Level 1: one region per tile.
  const std::int32_t t = d.t;
  const std::int32_t u = d.u;
  const std::int32_t N = t * u;
  const tiles::ColourImage colourImage{colour.data(), pixels};
  TileLevel level1({t, u});
  CallVector<std::int32_t> areas(static_cast<std::size_t>(N));
  CallVector<double> regionFeatures(kFeatureLayers * static_cast<std::size_t>(N));
  CallVector<std::int32_t> cellLabels(4 * static_cast<std::size_t>(N));
  tiles::buildLevelOne(static_cast<double>(H) / t, static_cast<double>(W) / u, colourImage,
                       {level1.bounds(), spanOf(areas), spanOf(regionFeatures), spanOf(cellLabels)});
  CallVector<double> regionSizes(areas.begin(), areas.end());
  std::int32_t smallest = std::numeric_limits<std::int32_t>::max();
  for (std::int32_t k = 0; k < N; ++k) {
    smallest = std::min({smallest, level1.lastRow[k] - level1.firstRow[k] + 1, level1.lastCol[k] - level1.firstCol[k] + 1});
  }
  const std::int32_t levels = static_cast<std::int32_t>(
      std::fmin(std::fmin(options.levels, 5.0), std::floor(std::log2(static_cast<double>(smallest))) + 1));
  result.gridRows = t;
  result.gridCols = u;
  result.levels = levels;
  // Level 1 by tile position, as the later levels come.
  for (std::int32_t j = 0; j < u; ++j) {
    for (std::int32_t i = 0; i < t; ++i) {
      const std::int32_t number = i * u + j;
      const std::int32_t p = i + t * j;
      for (std::int32_t c = 0; c < kFeatureLayers; ++c) {
        level1.features[static_cast<std::size_t>(c * N + p)] = regionFeatures[static_cast<std::size_t>(number + N * c)];
      }
      level1.areas[static_cast<std::size_t>(p)] = areas[static_cast<std::size_t>(number)];
      level1.masses[static_cast<std::size_t>(p)] = static_cast<double>(areas[static_cast<std::size_t>(number)]);
    }
  }
  areas = {};
  timer.mark(kStageTiles);

  std::vector<std::int32_t> labels(planeSize);
  if (levels == 1) {
    // Every pixel takes the number of its level-1 tile.
    for (std::int32_t i = 0; i < t; ++i) {
      for (std::int32_t j = 0; j < u; ++j) {
        const TileLevel& l1 = level1;
        const std::int32_t p = i + t * j;
        for (std::int32_t c = l1.firstCol[p] - 1; c < l1.lastCol[p]; ++c) {
          for (std::int32_t r = l1.firstRow[p] - 1; r < l1.lastRow[p]; ++r) labels[r + H * c] = i * u + j + 1;
        }
      }
    }
  } else {
    std::vector<TileLevel> hierarchy;
    hierarchy.reserve(5);
    hierarchy.push_back(std::move(level1));
    const CallArray<std::int32_t> pixelTileMap(2 * planeSize);
    // The look-up tables are built per call (1 to 3 ms; the 20-bit ring
    // table is 4 MB) rather than kept between calls: nothing outlives a call.
    const std::vector<std::int32_t> topology = topologyLookup();
    const CallVector<std::int32_t> ring12 = ringLookup(2);
    const CallVector<std::int32_t> ring20 = ringLookup(4);
    // The cell grid of the deepest level bounds every per-cell buffer.
    const std::size_t mostCells = static_cast<std::size_t>(N) << (2 * (levels - 1));
    CallVector<std::int32_t> cellLevels(mostCells), anchors(mostCells), cellBounds(4 * mostCells);
    const CallArray<std::int32_t> cellMapRows(mostCells), cellMapCols(mostCells);
    const CallArray<std::int32_t> coarseMaps(2 * mostCells * 2);  // levels L-1 and L-2 over the cells
    CallVector<std::uint8_t> calm(mostCells);
    const CallArray<double> dissimilarity(4 * mostCells);
    CallVector<double> cellEvidence(4 * mostCells);
    CallVector<double> scaled(options.evidence == Evidence::Colour ? 3 * mostCells : 0);
    CallVector<double> internalMax(static_cast<std::size_t>(N));
    CallBlock raster;  // the refinement's raster copies, reused level after level
    segboundary::PairOffsetTable offsets;
    segboundary::SeamStrengthPlanes strengthPlanes;
    if (options.evidence == Evidence::Seam) {
      // The 24 pair offsets of the 7 x 7 window with row offsets of 0 or
      // less; only up (entry 18) and left (entry 24) carry evidence.
      for (std::int32_t n = 0; n < 21; ++n) {
        offsets.rows[n] = n / 7 - 3;
        offsets.cols[n] = n % 7 - 3;
      }
      for (std::int32_t n = 21; n < 24; ++n) {
        offsets.rows[n] = 0;
        offsets.cols[n] = n - 24;
      }
      strengthPlanes.plane[17] = evidence->up();
      strengthPlanes.plane[23] = evidence->left();
      // The splits build every level's map from level 1's bands of rows and
      // columns, in order: the seam kernel need not read the map to know it.
      strengthPlanes.mapIsGrid = true;
    }
    timer.mark(kStageSeams);

    for (std::int32_t level = 2; level <= levels; ++level) {
      const TileLevel& parent = hierarchy.back();
      TileLevel current({parent.tiles.rows * 2, parent.tiles.cols * 2});
      // Level 1's tiles cover the image, so every level's tiles do and the
      // split writes every pixel of the map: it needs no clearing between
      // levels. Above the deepest level only the seam kernel reads the map,
      // and of a grid map only its first row and column.
      tiles::SplitOutputs split{current.bounds(), spanOf(current.areas), spanOf(current.features), spanOf(pixelTileMap)};
      split.mapEdgesOnly = level < levels;
      tiles::splitLevel(parent.constBounds(), colourImage, split);
      for (std::size_t k = 0; k < current.areas.size(); ++k) current.masses[k] = current.areas[k];
      const GridShape cells = current.tiles;
      const std::int32_t hc = cells.rows;
      const std::int32_t wc = cells.cols;
      const std::size_t cellCount = static_cast<std::size_t>(cells.count());
      if (level > 2) {
        // Every cell of the level above becomes 2 x 2 cells.
        CallVector<std::int32_t>& from = cellLabels;
        CallVector<std::int32_t> upsampled(cellCount);
        for (std::int32_t j = 0; j < wc; ++j) {
          for (std::int32_t i = 0; i < hc; ++i) upsampled[i + hc * j] = from[i / 2 + (hc / 2) * (j / 2)];
        }
        cellLabels.swap(upsampled);
      }
      timer.mark(kStageTiles);

      const std::size_t hw = cellCount;
      switch (options.evidence) {
        case Evidence::Seam: {
          const segboundary::SeamStrengthInputs in{constSpanOf(pixelTileMap), pixels, cells, offsets, {}};
          CallVector<double> interior(hw);
          segboundary::computeSeamStrength<Policy>(in, strengthPlanes, {{cellEvidence.data(), 4 * hw}, spanOf(interior)},
                                                   threads);
          break;
        }
        case Evidence::Colour: {
          for (std::size_t k = 0; k < 3 * hw; ++k) scaled[k] = current.features[k] / d.colourScale;
          neighbourDissimilarity(scaled.data(), cells, dissimilarity.data());
          const double scale = options.edgeScale * options.edgeScale;
          for (std::size_t p = 0; p < hw; ++p) {
            for (std::size_t k = 0; k < 4; ++k) cellEvidence[k * hw + p] = 1.0 - std::exp(-dissimilarity[4 * p + k] / scale);
          }
          break;
        }
        case Evidence::None:
          std::fill(cellEvidence.begin(), cellEvidence.begin() + 4 * hw, 0.0);
          break;
      }
      timer.mark(kStageSeams);

      // At the finest level every cell is refined on its own and the kernel
      // reads none of the tile inputs; they are neither built nor passed.
      const bool finest = level == refine::kLevelCount;
      if (!finest) blockLayout(cellLabels, cells, level, options.tileMoves, cellLevels, anchors, cellBounds, calm);
      neighbourDissimilarity(current.features.data(), cells, dissimilarity.data());
      refine::RefineInputs in;
      in.level = level;
      in.grid = cells;
      in.regionCount = N;
      // The coarse tiles a tile move reads are those holding the cell's
      // first pixel, which are the cell's ancestors: maps over the cells
      // stand for the per-pixel tile maps of the coarser levels.
      in.mapRows = hc;
      in.mapCols = wc;
      if (!finest) {
        // The kernel reads the map positions, tile bounds and coarse maps of
        // anchored cells only: an anchor at (i, j) sits at map position
        // (i, j), and the coarse tile of its level holds it at (i >> back, j >> back).
        for (std::int32_t j = 0; j < wc; ++j) {
          for (std::int32_t i = 0; i < hc; ++i) {
            const std::size_t p = static_cast<std::size_t>(i + hc * j);
            if (anchors[p] != 1) continue;
            cellMapRows[p] = i + 1;
            cellMapCols[p] = j + 1;
            const std::int32_t back = level - cellLevels[p];
            std::int32_t* map = coarseMaps.data() + static_cast<std::size_t>(back - 1) * 2 * hw;
            map[p] = (i >> back) + 1;
            map[hw + p] = (j >> back) + 1;
          }
        }
        in.cellTileBounds = {cellBounds.data(), 4 * hw};
        in.cellMapRows = {cellMapRows.data(), hw};
        in.cellMapColumns = {cellMapCols.data(), hw};
        in.cellLevels = {cellLevels.data(), hw};
        in.tileAnchors = {anchors.data(), hw};
      }
      in.tileFeatures = constSpanOf(current.features);
      in.dissimilarity = {dissimilarity.data(), 4 * hw};
      in.evidence = {cellEvidence.data(), 4 * hw};
      in.tileMasses = constSpanOf(current.masses);
      in.topologyLookup = constSpanOf(topology);
      in.ringLookup12 = constSpanOf(ring12);
      in.ringLookup20 = constSpanOf(ring20);
      for (std::int32_t back = 1; !finest && back <= 2 && level - back >= 1; ++back) {
        const TileLevel& coarse = hierarchy[static_cast<std::size_t>(level - back - 1)];
        const std::int32_t* map = coarseMaps.data() + static_cast<std::size_t>(back - 1) * 2 * hw;
        refine::LevelTiles& lt = in.levels[level - back - 1];
        lt.tileRows = coarse.tiles.rows;
        lt.tileCols = coarse.tiles.cols;
        lt.pixelTileMap = {map, 2 * hw};
        lt.tileFeatures = constSpanOf(coarse.features);
        lt.tileMasses = constSpanOf(coarse.masses);
      }
      refine::RefineOutputs out{spanOf(cellLabels), spanOf(regionFeatures), spanOf(regionSizes)};
      // The raster copies of the deepest level are the largest; a level
      // needing more than the block holds gets a new one, sized for the
      // levels still to come (four times the cells per level).
      const std::size_t rasterBytes = refine::rasterWorkspaceBytes(in);
      if (raster.size() < rasterBytes) {
        raster = CallBlock();
        raster = CallBlock(rasterBytes << (2 * (levels - level)));
      }
      // The flags are those of the labels and are not read afterwards, so the
      // kernel finds them in its raster copy of the labels.
      refine::runRefineIterations<Policy>(in, out, {{}, spanOf(internalMax), {raster.data(), raster.size()}, true});
      hierarchy.push_back(std::move(current));
      timer.mark(kStageRefine);
    }
    // Each pixel takes the label of its cell at the deepest level.
    const std::int32_t hc = hierarchy.back().tiles.rows;
    for (std::size_t p = 0; p < planeSize; ++p) {
      labels[p] = cellLabels[static_cast<std::size_t>((pixelTileMap[p] - 1) + hc * (pixelTileMap[planeSize + p] - 1))];
    }
    timer.mark(kStageRefine);
  }

  // Pixel level, against the colours the tile levels ended with.
  if (options.pixelPasses > 0) {
    const CallVector<double> reference(regionFeatures.begin(), regionFeatures.begin() + 3 * N);
    PixelWindows windows(pixels, colour.data(), evidence.get(), d.windowSide, N, threads);
    for (std::int32_t pass = 0; pass < options.pixelPasses; ++pass) {
      // A pass that changes no label leaves the statistics as they were, so
      // every further pass would change nothing either.
      if (windows.pass(labels.data(), regionFeatures.data(), regionSizes.data(), reference.data()) == 0) break;
    }
  }
  timer.mark(kStagePixels);

  {
    RelabelWorkspace work(plane, W);
    result.regionCount = relabelRegions(labels.data(), pixels, d.minSize, work);
  }
  timer.mark(kStageRelabel);
  result.features.resize(kFeatureLayers * static_cast<std::size_t>(result.regionCount));
  regionMeans(labels.data(), pixels, rgb, result.regionCount, result.features.data());
  result.labels = std::move(labels);
  timer.mark(kStageMeans);
  return result;
}

}  // namespace segpipeline
