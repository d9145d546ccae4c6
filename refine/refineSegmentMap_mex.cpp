// Entry of the region refinement kernel, built twice: refineSegmentMap_mex
// with the platform's NaN policy and refineSegmentMapAlt_mex with
// SEG_REPLACE_NAN. Its call is described in refine/RefineCall.hpp.
//
// The entry checks everything the sweeps would otherwise read or write out of
// bounds, in at most one pass over the labels and one over the anchors; the
// kernel then trusts its inputs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/NanPolicy.hpp"
#include "host/MexEntry.hpp"
#include "refine/RefineCall.hpp"
#include "refine/RefineKernel.hpp"

namespace {

using mexbridge::EntryContext;
using mexbridge::OutputSlots;

using namespace refinecall;

// The host's cell containers of per-level arrays: every one of the five
// elements must exist and be a non-empty numeric array. Class and size are
// checked for the levels that anchors actually reach (bindLevelTiles); the
// other elements are never read.
void checkLevelCells(const EntryContext& context, int position) {
  for (std::size_t lv = 0; lv < static_cast<std::size_t>(refine::kLevelCount); ++lv) {
    context.requireNumericElement(position, lv);
  }
}

class RefineBinding {
 public:
  explicit RefineBinding(EntryContext& context) : context_(context) {}

  void bind() {
    bindSizes();
    bindArrays();
    checkLabels();
    checkLevelCells(context_, kPixelTileMaps);
    checkLevelCells(context_, kLevelTileFeatures);
    checkLevelCells(context_, kLevelTileMasses);
    if (in_.level != refine::kLevelCount) checkAnchors();
  }

  void createOutputs(OutputSlots& outputs) {
    const std::size_t h = static_cast<std::size_t>(in_.grid.rows);
    const std::size_t w = static_cast<std::size_t>(in_.grid.cols);
    const std::size_t n = static_cast<std::size_t>(in_.regionCount);
    out_.labels = outputs.createInt32s(kLabelsOut, {h, w});
    out_.features = outputs.createDoubleMatrix(kFeaturesOut, n, kFeatureLayers);
    out_.sizes = outputs.createDoubleMatrix(kSizesOut, 1, n);
    std::copy(labelMap_.begin(), labelMap_.begin() + h * w, out_.labels.begin());
    std::copy(regionFeatures_.begin(), regionFeatures_.begin() + kFeatureLayers * n, out_.features.begin());
    std::copy(regionSizes_.begin(), regionSizes_.begin() + n, out_.sizes.begin());
  }

  void run() const { refine::refineSegmentMap<segcore::PlatformNanPolicy>(in_, out_); }

 private:
  void bindSizes() {
    in_.level = context_.truncatedScalar(kLevel);
    if (in_.level < 1 || in_.level > refine::kLevelCount) {
      context_.fail("%s must lie in 1..5, got %d", context_.label(kLevel).c_str(), in_.level);
    }
    levelRows_ = context_.doubles(kLevelTileRows, refine::kLevelCount);
    levelCols_ = context_.doubles(kLevelTileColumns, refine::kLevelCount);
    in_.grid.rows = context_.levelCount(kLevelTileRows, levelRows_, in_.level);
    in_.grid.cols = context_.levelCount(kLevelTileColumns, levelCols_, in_.level);
    in_.regionCount = context_.count(kRegionCount);
    in_.mapRows = context_.count(kMapRows);
    in_.mapCols = context_.count(kMapColumns);

    // The largest indices the kernel forms: layer 4 of the 5-layer cell
    // features, column 4 of the region features, layer 1 of a tile map.
    const double cells = static_cast<double>(in_.grid.rows) * in_.grid.cols;
    context_.requireIndexable(kFeatureLayers * cells, "the 5 feature layers of the H x W grid");
    context_.requireIndexable(kFeatureLayers * static_cast<double>(in_.regionCount), "the N x 5 region features");
    context_.requireIndexable(2.0 * in_.mapRows * in_.mapCols, "the 2 layers of the PixelTileMap grid");
  }

  void bindArrays() {
    const std::size_t hw = static_cast<std::size_t>(in_.grid.count());
    const std::size_t n = static_cast<std::size_t>(in_.regionCount);
    in_.cellTileBounds = context_.int32s(kCellTileBounds, 4 * hw);
    in_.cellMapRows = context_.int32s(kCellMapRows, hw);
    in_.cellMapColumns = context_.int32s(kCellMapColumns, hw);
    labelMap_ = context_.int32s(kLabelMap, hw);
    in_.cellLevels = context_.int32s(kCellLevels, hw);
    in_.tileFeatures = context_.doubles(kTileFeatures, kFeatureLayers * hw);
    in_.tileAnchors = context_.int32s(kTileAnchors, hw);
    in_.dissimilarity = context_.doubles(kDissimilarity, 4 * hw);
    in_.evidence = context_.doubles(kEvidence, 4 * hw);
    regionSizes_ = context_.doubles(kRegionSizes, n);
    in_.tileMasses = context_.doubles(kTileMasses, hw);
    regionFeatures_ = context_.doubles(kRegionFeatures, kFeatureLayers * n);
    in_.topologyLookup = context_.int32s(kTopologyLookup, kTopologyEntries);
    in_.ringLookup12 = context_.int32s(kRingLookup12, kRing12Entries);
    in_.ringLookup20 = context_.int32s(kRingLookup20, kRing20Entries);
  }

  // Labels index the region rows, so every one must name a region.
  void checkLabels() const {
    const std::int32_t hw = in_.grid.count();
    for (std::int32_t p = 0; p < hw; ++p) {
      const std::int32_t value = labelMap_[static_cast<std::size_t>(p)];
      if (value < 1 || value > in_.regionCount) {
        context_.fail("%s holds %d at cell (%d, %d); labels must lie in 1..N = %d",
                      context_.label(kLabelMap).c_str(), value, p % in_.grid.rows + 1, p / in_.grid.rows + 1,
                      in_.regionCount);
      }
    }
  }

  // Every anchor a sweep can reach names a tile the move can handle: a
  // square 2 x 2 or 4 x 4 block inside the grid (the only shapes with a ring
  // table and within the fixed scratch), of a level 1..5, whose map position
  // and coarse tile lie inside the map and the level's tiles. That its cells
  // all carry the anchor's label is the caller's guarantee; no memory
  // depends on it.
  void checkAnchors() {
    const std::int32_t hw = in_.grid.count();
    for (std::int32_t p = 0; p < hw; ++p) {
      const std::int32_t lv = in_.cellLevels[static_cast<std::size_t>(p)];
      if (lv == in_.level || in_.tileAnchors[static_cast<std::size_t>(p)] != 1) continue;
      const std::int32_t row = p % in_.grid.rows + 1;
      const std::int32_t col = p / in_.grid.rows + 1;
      if (lv < 1 || lv > refine::kLevelCount) {
        context_.fail("anchor cell (%d, %d) of %s: its CellLevels value %d lies outside 1..5",
                      row, col, context_.label(kTileAnchors).c_str(), lv);
      }
      checkAnchorTile(p, row, col);
      checkAnchorMapPosition(p, row, col, lv);
    }
  }

  void checkAnchorTile(std::int32_t p, std::int32_t row, std::int32_t col) const {
    const std::size_t hw = static_cast<std::size_t>(in_.grid.count());
    const std::size_t at = static_cast<std::size_t>(p);
    const std::int32_t r0 = in_.cellTileBounds[at];
    const std::int32_t r1 = in_.cellTileBounds[hw + at];
    const std::int32_t c0 = in_.cellTileBounds[2 * hw + at];
    const std::int32_t c1 = in_.cellTileBounds[3 * hw + at];
    if (!(1 <= r0 && r0 <= r1 && r1 <= in_.grid.rows && 1 <= c0 && c0 <= c1 && c1 <= in_.grid.cols)) {
      context_.fail("anchor cell (%d, %d): its tile rows %d..%d, columns %d..%d (%s) do not lie inside the %d x %d grid",
                    row, col, r0, r1, c0, c1, context_.label(kCellTileBounds).c_str(), in_.grid.rows,
                    in_.grid.cols);
    }
    const std::int32_t hgt = r1 - r0 + 1;
    const std::int32_t wid = c1 - c0 + 1;
    if (hgt != wid || (hgt != 2 && hgt != 4)) {
      context_.fail("anchor cell (%d, %d): its tile (%s) is %d x %d cells; a tile move needs a square 2 x 2 or "
                    "4 x 4 tile",
                    row, col, context_.label(kCellTileBounds).c_str(), hgt, wid);
    }
  }

  void checkAnchorMapPosition(std::int32_t p, std::int32_t row, std::int32_t col, std::int32_t lv) {
    const std::size_t at = static_cast<std::size_t>(p);
    const std::int32_t mapRow = in_.cellMapRows[at];
    const std::int32_t mapCol = in_.cellMapColumns[at];
    if (mapRow < 1 || mapRow > in_.mapRows || mapCol < 1 || mapCol > in_.mapCols) {
      context_.fail("anchor cell (%d, %d): its map position (%d, %d) (inputs %d and %d) lies outside the %d x %d map",
                    row, col, mapRow, mapCol, kCellMapRows, kCellMapColumns, in_.mapRows, in_.mapCols);
    }
    const refine::LevelTiles& tiles = bindLevelTiles(lv);
    const std::size_t g = static_cast<std::size_t>(in_.mapRows) * static_cast<std::size_t>(in_.mapCols);
    const std::size_t t = static_cast<std::size_t>(mapCol - 1) * static_cast<std::size_t>(in_.mapRows) +
                          static_cast<std::size_t>(mapRow - 1);
    const std::int32_t a = tiles.pixelTileMap[t];
    const std::int32_t b = tiles.pixelTileMap[g + t];
    if (a < 1 || a > tiles.tileRows || b < 1 || b > tiles.tileCols) {
      context_.fail("anchor cell (%d, %d): %s element %d gives tile (%d, %d) at map position (%d, %d), outside "
                    "level %d's %d x %d tiles",
                    row, col, context_.label(kPixelTileMaps).c_str(), lv, a, b, mapRow, mapCol, lv, tiles.tileRows, tiles.tileCols);
    }
  }

  // The arrays of level lv, checked once, the first time an anchor needs them.
  const refine::LevelTiles& bindLevelTiles(std::int32_t lv) {
    refine::LevelTiles& tiles = in_.levels[lv - 1];
    if (levelBound_[lv - 1]) return tiles;
    tiles.tileRows = context_.levelCount(kLevelTileRows, levelRows_, lv);
    tiles.tileCols = context_.levelCount(kLevelTileColumns, levelCols_, lv);
    const double count = static_cast<double>(tiles.tileRows) * tiles.tileCols;
    context_.requireIndexable(kFeatureLayers * count, "the 5 feature layers of a level's tiles");
    const std::size_t ab = static_cast<std::size_t>(count);
    const std::size_t g = static_cast<std::size_t>(in_.mapRows) * static_cast<std::size_t>(in_.mapCols);
    const std::string element = " element " + std::to_string(lv);
    const auto at = static_cast<std::size_t>(lv - 1);
    tiles.pixelTileMap = context_.int32sOf(context_.cellElement(kPixelTileMaps, at),
                                           context_.label(kPixelTileMaps) + element, 2 * g);
    tiles.tileFeatures = context_.doublesOf(context_.cellElement(kLevelTileFeatures, at),
                                            context_.label(kLevelTileFeatures) + element, kFeatureLayers * ab);
    tiles.tileMasses = context_.doublesOf(context_.cellElement(kLevelTileMasses, at),
                                          context_.label(kLevelTileMasses) + element, ab);
    levelBound_[lv - 1] = true;
    return tiles;
  }

  EntryContext& context_;
  refine::RefineInputs in_;
  refine::RefineOutputs out_;
  mexbridge::ConstSpan<double> levelRows_;
  mexbridge::ConstSpan<double> levelCols_;
  mexbridge::ConstSpan<std::int32_t> labelMap_;
  mexbridge::ConstSpan<double> regionSizes_;
  mexbridge::ConstSpan<double> regionFeatures_;
  bool levelBound_[refine::kLevelCount] = {};
};

void bindAndRun(EntryContext& context, OutputSlots& outputs) {
  RefineBinding binding(context);
  binding.bind();
  binding.createOutputs(outputs);
  binding.run();
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexbridge::runEntry(mexbridge::kModuleName, kCall, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
