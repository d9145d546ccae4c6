// A small refinement call built by hand: the 24 inputs with neutral
// defaults (every cell refined on its own at level 5, zero features,
// evidence and dissimilarity, unit masses, permissive look-up tables), grids
// written row by row as they read on paper.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "refine/RefineKernel.hpp"
#include "tests/support/ModuleHarness.hpp"

namespace refinetest {

// Row-major literal (as written in a test) to column-major storage.
template <class T>
std::vector<T> columnMajor(std::int32_t rows, std::int32_t cols, std::initializer_list<T> rowMajor) {
  std::vector<T> out(static_cast<std::size_t>(rows * cols));
  std::size_t n = 0;
  for (const T& value : rowMajor) {
    const std::int32_t i = static_cast<std::int32_t>(n) / cols;
    const std::int32_t j = static_cast<std::int32_t>(n) % cols;
    out[static_cast<std::size_t>(i + rows * j)] = value;
    ++n;
  }
  return out;
}

struct RefineCase {
  std::int32_t rows, cols, regions, level;
  std::int32_t hw;
  std::vector<std::int32_t> labels, cellLevels, anchors, bounds, cellMapRows, cellMapCols;
  std::vector<double> tileFeatures, dissimilarity, evidence, tileMasses, regionSizes, regionFeatures;
  std::vector<std::int32_t> topology, ring12, ring20;
  std::vector<double> levelRows, levelCols;
  std::vector<std::int32_t> pixelTileMaps[5];
  std::vector<double> levelTileFeatures[5];
  std::vector<double> levelTileMasses[5];
  double mapRows = 1, mapCols = 1;

  RefineCase(std::int32_t h, std::int32_t w, std::int32_t n, std::int32_t lv = 5)
      : rows(h), cols(w), regions(n), level(lv), hw(h * w) {
    const std::size_t cells = static_cast<std::size_t>(hw);
    labels.assign(cells, 1);
    cellLevels.assign(cells, lv);
    anchors.assign(cells, 0);
    bounds.assign(4 * cells, 0);
    for (std::int32_t i = 0; i < h; ++i) {
      for (std::int32_t j = 0; j < w; ++j) setTile(i, j, i + 1, i + 1, j + 1, j + 1);
    }
    cellMapRows.assign(cells, 1);
    cellMapCols.assign(cells, 1);
    tileFeatures.assign(5 * cells, 0.0);
    dissimilarity.assign(4 * cells, 0.0);
    evidence.assign(4 * cells, 0.0);
    tileMasses.assign(cells, 1.0);
    regionSizes.assign(static_cast<std::size_t>(n), 1.0);
    regionFeatures.assign(5 * static_cast<std::size_t>(n), 0.0);
    topology.assign(256, 1);
    ring12.assign(4096, 1);
    ring20.assign(std::size_t{1} << 20, 1);
    levelRows.assign(5, 1.0);
    levelCols.assign(5, 1.0);
    levelRows[static_cast<std::size_t>(lv - 1)] = h;
    levelCols[static_cast<std::size_t>(lv - 1)] = w;
    for (int l = 0; l < 5; ++l) {
      pixelTileMaps[l] = {0};
      levelTileFeatures[l] = {0.0};
      levelTileMasses[l] = {0.0};
    }
  }

  std::size_t at(std::int32_t i, std::int32_t j) const { return static_cast<std::size_t>(i + rows * j); }

  void setLabels(std::initializer_list<std::int32_t> rowMajor) { labels = columnMajor(rows, cols, rowMajor); }
  // Five values: three colour channels, row, column.
  void setCellFeatures(std::int32_t i, std::int32_t j, std::initializer_list<double> values) {
    std::size_t c = 0;
    for (double v : values) tileFeatures[c++ * static_cast<std::size_t>(hw) + at(i, j)] = v;
  }
  void setRegion(std::int32_t label, double mass, std::initializer_list<double> values) {
    regionSizes[static_cast<std::size_t>(label - 1)] = mass;
    std::size_t c = 0;
    for (double v : values) regionFeatures[static_cast<std::size_t>(label - 1) + regions * c++] = v;
  }
  void setEvidence(std::int32_t i, std::int32_t j, std::int32_t k, double v) {
    evidence[static_cast<std::size_t>(k) * hw + at(i, j)] = v;
  }
  void setDissimilarity(std::int32_t i, std::int32_t j, std::int32_t k, double v) {
    dissimilarity[4 * at(i, j) + static_cast<std::size_t>(k)] = v;
  }
  // Bounds (1-based, inclusive) of the coarser tile that cell (i, j) lies in.
  void setTile(std::int32_t i, std::int32_t j, std::int32_t r0, std::int32_t r1, std::int32_t c0, std::int32_t c1) {
    const std::size_t p = at(i, j);
    bounds[p] = r0;
    bounds[hw + p] = r1;
    bounds[2 * static_cast<std::size_t>(hw) + p] = c0;
    bounds[3 * static_cast<std::size_t>(hw) + p] = c1;
  }

  // Inputs in the module's order, 1 to 24.
  std::vector<harness::HostArray> hostInputs() const;
  // The same data as kernel views into this case.
  refine::RefineInputs kernelInputs() const;
};

struct Outcome {
  bool ok = false;
  std::string message;
  std::vector<std::int32_t> labels;  // column-major
  std::vector<double> features;      // N x 5 column-major
  std::vector<double> sizes;
  std::vector<std::int32_t> flags;   // kernel runs only
  std::vector<double> internalMax;   // kernel runs only: RegionInternalMax after the last sweep
  refine::RefineStats stats;         // kernel runs only

  double feature(std::int32_t label, std::int32_t c, std::int32_t regions) const {
    return features[static_cast<std::size_t>(label - 1 + regions * c)];
  }
};

// Through the built module file, as the host loads it.
Outcome runModule(const harness::Module& module, const RefineCase& c, int nlhs = 3);
// Through the kernel library, exposing the flags and the sweep counts.
// adjustFlags, when given, edits the initial flags before the sweeps.
// flagsFromLabels: the in-process call that passes no flags (flags stays empty).
Outcome runKernel(const RefineCase& c, bool replaceNan = false,
                  const std::function<void(std::vector<std::int32_t>&)>& adjustFlags = {},
                  bool flagsFromLabels = false);

}  // namespace refinetest
