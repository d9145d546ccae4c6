// Entry of the region refinement kernel, built twice: refineSegmentMap_mex
// with the platform's NaN policy and refineSegmentMapAlt_mex with
// SEG_REPLACE_NAN.
//
//   [labels, features, sizes] = refineSegmentMap_mex(cellTileBounds, pixelTileMaps,
//       cellMapRows, cellMapColumns, levelTileRows, levelTileColumns, labelMap,
//       cellLevels, tileFeatures, tileAnchors, dissimilarity4, evidence4,
//       regionSizes, tileMasses, regionFeatures, level, levelTileFeatures,
//       regionCount, topologyLookup, ringLookup12, ringLookup20,
//       levelTileMasses, mapRows, mapColumns)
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
#include "refine/RefineKernel.hpp"

namespace {

using mexbridge::EntryContext;
using mexbridge::OutputSlots;

enum Input {
  kCellTileBounds = 1,
  kPixelTileMaps = 2,
  kCellMapRows = 3,
  kCellMapColumns = 4,
  kLevelTileRows = 5,
  kLevelTileColumns = 6,
  kLabelMap = 7,
  kCellLevels = 8,
  kTileFeatures = 9,
  kTileAnchors = 10,
  kDissimilarity = 11,
  kEvidence = 12,
  kRegionSizes = 13,
  kTileMasses = 14,
  kRegionFeatures = 15,
  kLevel = 16,
  kLevelTileFeatures = 17,
  kRegionCount = 18,
  kTopologyLookup = 19,
  kRingLookup12 = 20,
  kRingLookup20 = 21,
  kLevelTileMasses = 22,
  kMapRows = 23,
  kMapColumns = 24,
};

enum Output { kLabelsOut = 0, kFeaturesOut = 1, kSizesOut = 2 };

constexpr std::size_t kTopologyEntries = 256;
constexpr std::size_t kRing12Entries = std::size_t{1} << 12;
constexpr std::size_t kRing20Entries = std::size_t{1} << 20;
constexpr std::size_t kFeatureLayers = 5;

std::string label(int position, const char* name) {
  return "input " + std::to_string(position) + " (" + name + ")";
}

// Entry lv (1-based) of a per-level count input, truncated toward zero.
std::int32_t levelCount(const EntryContext& context, mexbridge::ConstSpan<double> counts, int position,
                        const char* name, std::int32_t lv) {
  const double value = counts[static_cast<std::size_t>(lv - 1)];
  const double truncated = std::trunc(value);
  if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) {
    context.fail("%s entry %d must be a count in the int32 range, got %g", label(position, name).c_str(), lv,
                 value);
  }
  return static_cast<std::int32_t>(truncated);
}

std::int32_t nonNegativeScalar(const EntryContext& context, int position, const char* name) {
  const std::int32_t value = context.truncatedScalar(position, name);
  if (value < 0) context.fail("%s must be 0 or more, got %d", label(position, name).c_str(), value);
  return value;
}

// The host's cell containers of per-level arrays: every one of the five
// elements must exist and be a non-empty numeric array. Class and size are
// checked for the levels that anchors actually reach (bindLevelTiles); the
// other elements are never read.
void checkLevelCells(const EntryContext& context, int position, const char* name) {
  for (std::int32_t lv = 1; lv <= refine::kLevelCount; ++lv) {
    const mxArray* element = context.cellElement(position, name, static_cast<std::size_t>(lv - 1));
    const mxClassID id = mxGetClassID(element);
    const bool numeric = id == mxLOGICAL_CLASS || (id >= mxDOUBLE_CLASS && id <= mxUINT64_CLASS);
    if (!numeric || mxGetNumberOfElements(element) == 0) {
      context.fail("%s element %d must be a non-empty numeric array, got %s%s", label(position, name).c_str(), lv,
                   mxGetNumberOfElements(element) == 0 && numeric ? "an empty " : "",
                   mexbridge::className(id));
    }
  }
}

class RefineBinding {
 public:
  explicit RefineBinding(EntryContext& context) : context_(context) {}

  void bind() {
    bindSizes();
    bindArrays();
    checkLabels();
    checkLevelCells(context_, kPixelTileMaps, "PixelTileMaps");
    checkLevelCells(context_, kLevelTileFeatures, "LevelTileFeatures");
    checkLevelCells(context_, kLevelTileMasses, "LevelTileMasses");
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
    in_.level = context_.truncatedScalar(kLevel, "level");
    if (in_.level < 1 || in_.level > refine::kLevelCount) {
      context_.fail("%s must lie in 1..5, got %d", label(kLevel, "level").c_str(), in_.level);
    }
    levelRows_ = context_.doubles(kLevelTileRows, "LevelTileRows", refine::kLevelCount);
    levelCols_ = context_.doubles(kLevelTileColumns, "LevelTileColumns", refine::kLevelCount);
    in_.grid.rows = levelCount(context_, levelRows_, kLevelTileRows, "LevelTileRows", in_.level);
    in_.grid.cols = levelCount(context_, levelCols_, kLevelTileColumns, "LevelTileColumns", in_.level);
    if (in_.grid.rows < 0) {
      context_.fail("%s entry %d (H) must be 0 or more, got %d", label(kLevelTileRows, "LevelTileRows").c_str(),
                    in_.level, in_.grid.rows);
    }
    if (in_.grid.cols < 0) {
      context_.fail("%s entry %d (W) must be 0 or more, got %d",
                    label(kLevelTileColumns, "LevelTileColumns").c_str(), in_.level, in_.grid.cols);
    }
    in_.regionCount = nonNegativeScalar(context_, kRegionCount, "N");
    in_.mapRows = nonNegativeScalar(context_, kMapRows, "map rows");
    in_.mapCols = nonNegativeScalar(context_, kMapColumns, "map columns");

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
    in_.cellTileBounds = context_.int32s(kCellTileBounds, "CellTileBounds", 4 * hw);
    in_.cellMapRows = context_.int32s(kCellMapRows, "CellMapRows", hw);
    in_.cellMapColumns = context_.int32s(kCellMapColumns, "CellMapColumns", hw);
    labelMap_ = context_.int32s(kLabelMap, "LabelMap", hw);
    in_.cellLevels = context_.int32s(kCellLevels, "CellLevels", hw);
    in_.tileFeatures = context_.doubles(kTileFeatures, "TileFeatures", kFeatureLayers * hw);
    in_.tileAnchors = context_.int32s(kTileAnchors, "TileAnchors", hw);
    in_.dissimilarity = context_.doubles(kDissimilarity, "NeighbourDissimilarity4", 4 * hw);
    in_.evidence = context_.doubles(kEvidence, "NeighbourEvidence4", 4 * hw);
    regionSizes_ = context_.doubles(kRegionSizes, "RegionSizes", n);
    in_.tileMasses = context_.doubles(kTileMasses, "TileMasses", hw);
    regionFeatures_ = context_.doubles(kRegionFeatures, "RegionFeatures", kFeatureLayers * n);
    in_.topologyLookup = context_.int32s(kTopologyLookup, "TopologyLookup", kTopologyEntries);
    in_.ringLookup12 = context_.int32s(kRingLookup12, "RingLookup12", kRing12Entries);
    in_.ringLookup20 = context_.int32s(kRingLookup20, "RingLookup20", kRing20Entries);
  }

  // Labels index the region rows, so every one must name a region.
  void checkLabels() const {
    const std::int32_t hw = in_.grid.count();
    for (std::int32_t p = 0; p < hw; ++p) {
      const std::int32_t value = labelMap_[static_cast<std::size_t>(p)];
      if (value < 1 || value > in_.regionCount) {
        context_.fail("%s holds %d at cell (%d, %d); labels must lie in 1..N = %d",
                      label(kLabelMap, "LabelMap").c_str(), value, p % in_.grid.rows + 1, p / in_.grid.rows + 1,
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
        context_.fail("anchor cell (%d, %d) of input 10 (TileAnchors): its CellLevels value %d lies outside 1..5",
                      row, col, lv);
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
      context_.fail("anchor cell (%d, %d): its tile rows %d..%d, columns %d..%d (input 1, CellTileBounds) "
                    "do not lie inside the %d x %d grid",
                    row, col, r0, r1, c0, c1, in_.grid.rows, in_.grid.cols);
    }
    const std::int32_t hgt = r1 - r0 + 1;
    const std::int32_t wid = c1 - c0 + 1;
    if (hgt != wid || (hgt != 2 && hgt != 4)) {
      context_.fail("anchor cell (%d, %d): its tile (input 1, CellTileBounds) is %d x %d cells; "
                    "a tile move needs a square 2 x 2 or 4 x 4 tile",
                    row, col, hgt, wid);
    }
  }

  void checkAnchorMapPosition(std::int32_t p, std::int32_t row, std::int32_t col, std::int32_t lv) {
    const std::size_t at = static_cast<std::size_t>(p);
    const std::int32_t mapRow = in_.cellMapRows[at];
    const std::int32_t mapCol = in_.cellMapColumns[at];
    if (mapRow < 1 || mapRow > in_.mapRows || mapCol < 1 || mapCol > in_.mapCols) {
      context_.fail("anchor cell (%d, %d): its map position (%d, %d) (inputs 3 and 4) lies outside the "
                    "%d x %d map",
                    row, col, mapRow, mapCol, in_.mapRows, in_.mapCols);
    }
    const refine::LevelTiles& tiles = bindLevelTiles(lv);
    const std::size_t g = static_cast<std::size_t>(in_.mapRows) * static_cast<std::size_t>(in_.mapCols);
    const std::size_t t = static_cast<std::size_t>(mapCol - 1) * static_cast<std::size_t>(in_.mapRows) +
                          static_cast<std::size_t>(mapRow - 1);
    const std::int32_t a = tiles.pixelTileMap[t];
    const std::int32_t b = tiles.pixelTileMap[g + t];
    if (a < 1 || a > tiles.tileRows || b < 1 || b > tiles.tileCols) {
      context_.fail("anchor cell (%d, %d): input 2 (PixelTileMaps) element %d gives tile (%d, %d) at map "
                    "position (%d, %d), outside level %d's %d x %d tiles",
                    row, col, lv, a, b, mapRow, mapCol, lv, tiles.tileRows, tiles.tileCols);
    }
  }

  // The arrays of level lv, checked once, the first time an anchor needs them.
  const refine::LevelTiles& bindLevelTiles(std::int32_t lv) {
    refine::LevelTiles& tiles = in_.levels[lv - 1];
    if (levelBound_[lv - 1]) return tiles;
    const std::int32_t a = levelCount(context_, levelRows_, kLevelTileRows, "LevelTileRows", lv);
    const std::int32_t b = levelCount(context_, levelCols_, kLevelTileColumns, "LevelTileColumns", lv);
    tiles.tileRows = std::max(a, 0);
    tiles.tileCols = std::max(b, 0);
    const double count = static_cast<double>(tiles.tileRows) * tiles.tileCols;
    context_.requireIndexable(kFeatureLayers * count, "the 5 feature layers of a level's tiles");
    const std::size_t ab = static_cast<std::size_t>(count);
    const std::size_t g = static_cast<std::size_t>(in_.mapRows) * static_cast<std::size_t>(in_.mapCols);
    const std::string element = " element " + std::to_string(lv);
    tiles.pixelTileMap = context_.int32sOf(context_.cellElement(kPixelTileMaps, "PixelTileMaps", lv - 1),
                                           label(kPixelTileMaps, "PixelTileMaps") + element, 2 * g);
    tiles.tileFeatures =
        context_.doublesOf(context_.cellElement(kLevelTileFeatures, "LevelTileFeatures", lv - 1),
                           label(kLevelTileFeatures, "LevelTileFeatures") + element, kFeatureLayers * ab);
    tiles.tileMasses = context_.doublesOf(context_.cellElement(kLevelTileMasses, "LevelTileMasses", lv - 1),
                                          label(kLevelTileMasses, "LevelTileMasses") + element, ab);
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
  mexbridge::runEntry(mexbridge::kModuleName, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
