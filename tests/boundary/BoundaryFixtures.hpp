// Offset tables and the calls of the two boundary modules, shared by their
// tests and the fuzz seed corpus.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/HostArrays.hpp"
#include "tests/support/Lcg.hpp"

namespace boundarytest {

// The table that lists window slots 1 to 24 in order: row offsets -3, -2, -1
// with column offsets -3..3 each, then (0, -3), (0, -2), (0, -1).
struct OffsetTable {
  std::vector<double> rows, cols;
};

inline OffsetTable standardOffsets() {
  OffsetTable table;
  for (int dr = -3; dr <= 0; ++dr) {
    for (int dc = -3; dc <= (dr < 0 ? 3 : -1); ++dc) {
      table.rows.push_back(dr);
      table.cols.push_back(dc);
    }
  }
  return table;
}

inline std::vector<double> standardRowOffsets() { return standardOffsets().rows; }
inline std::vector<double> standardColOffsets() { return standardOffsets().cols; }

inline std::vector<std::int32_t> toInt32(const std::vector<double>& values) {
  return std::vector<std::int32_t>(values.begin(), values.end());
}

// An offset table in which only the listed 1-based entries take part; every
// other entry points far outside any patch or image and is skipped.
struct SparseOffsets {
  std::vector<double> rows = std::vector<double>(24, -50);
  std::vector<double> cols = std::vector<double>(24, -50);
  SparseOffsets& set(int entry, double dr, double dc) {
    rows[entry - 1] = dr;
    cols[entry - 1] = dc;
    return *this;
  }
};

using harness::Lcg;

// One call of tilePairTally_mex; patches are given element by element (row
// a, column b) and packed into 49-byte blocks with column stride s.
struct TallyCall {
  double side = 2;
  int rows = 4;
  int cols = 5;
  std::vector<std::vector<std::uint8_t>> patches;  // each s*s labels, column-major
  std::vector<double> originRows;
  std::vector<double> originCols;
  std::vector<double> rowOffsets = standardRowOffsets();
  std::vector<double> colOffsets = standardColOffsets();
  bool logicalPatches = false;

  std::vector<std::uint8_t> blocks() const {
    std::vector<std::uint8_t> bytes(49 * patches.size(), 0);
    for (std::size_t k = 0; k < patches.size(); ++k)
      for (std::size_t e = 0; e < patches[k].size(); ++e) bytes[49 * k + e] = patches[k][e];
    return bytes;
  }

  // The nine inputs, with K = patchCount.
  std::vector<harness::HostArray> hostInputs(double patchCount) const {
    std::vector<harness::HostArray> in;
    in.push_back(harness::scalar(side));
    const harness::Dims stack = {7, 7, patches.size()};
    in.push_back(logicalPatches ? harness::logicals(stack, blocks()) : harness::uint8s(stack, blocks()));
    in.push_back(harness::doubles({1, rowOffsets.size()}, rowOffsets));
    in.push_back(harness::doubles({1, colOffsets.size()}, colOffsets));
    in.push_back(harness::doubles({1, originRows.size()}, originRows));
    in.push_back(harness::doubles({1, originCols.size()}, originCols));
    in.push_back(harness::scalar(rows));
    in.push_back(harness::scalar(cols));
    in.push_back(harness::scalar(patchCount));
    return in;
  }
  std::vector<harness::HostArray> hostInputs() const { return hostInputs(static_cast<double>(patches.size())); }
};

// One level for tileSeamStrength_mex: tile row i starts at pixel row
// rowStarts[i - 1], tile column j at pixel column colStarts[j - 1] (1-based);
// PairStrength starts at zero and every offset entry points outside.
struct SeamCall {
  int rows, cols;
  std::vector<int> rowStarts, colStarts;
  std::vector<std::int32_t> rowOffsets = std::vector<std::int32_t>(24, -50);
  std::vector<std::int32_t> colOffsets = std::vector<std::int32_t>(24, -50);
  std::vector<double> strength;
  std::vector<std::int32_t> tileMap;
  int tileRows, tileCols;

  SeamCall(int h, int w, std::vector<int> rs, std::vector<int> cs)
      : rows(h), cols(w), rowStarts(std::move(rs)), colStarts(std::move(cs)),
        strength(static_cast<std::size_t>(24) * h * w, 0.0), tileMap(static_cast<std::size_t>(2) * h * w, 0),
        tileRows(static_cast<int>(rowStarts.size())), tileCols(static_cast<int>(colStarts.size())) {
    for (int c = 1; c <= w; ++c)
      for (int r = 1; r <= h; ++r) {
        int i = 0, j = 0;
        while (i < tileRows && rowStarts[i] <= r) ++i;
        while (j < tileCols && colStarts[j] <= c) ++j;
        tileMap[(r - 1) + h * (c - 1)] = i;
        tileMap[(r - 1) + h * (c - 1) + h * w] = j;
      }
  }
  // Uses only the listed 1-based offset entry; the others point outside.
  SeamCall& offset(int entry, int dr, int dc) {
    rowOffsets[entry - 1] = dr;
    colOffsets[entry - 1] = dc;
    return *this;
  }
  // Every entry of the standard table.
  SeamCall& standardTable() {
    const OffsetTable table = standardOffsets();
    rowOffsets.assign(table.rows.begin(), table.rows.end());
    colOffsets.assign(table.cols.begin(), table.cols.end());
    return *this;
  }
  double& at(int r, int c, int entry) { return strength[(r - 1) + rows * (c - 1) + rows * cols * (entry - 1)]; }

  // The eight inputs.
  std::vector<harness::HostArray> hostInputs() const {
    std::vector<harness::HostArray> in;
    in.push_back(harness::int32s({std::size_t(rows), std::size_t(cols), 2}, tileMap));
    in.push_back(harness::scalar(tileRows));
    in.push_back(harness::scalar(tileCols));
    in.push_back(harness::scalar(rows));
    in.push_back(harness::scalar(cols));
    in.push_back(harness::int32s({24, 1}, rowOffsets));
    in.push_back(harness::int32s({24, 1}, colOffsets));
    in.push_back(harness::doubles({std::size_t(rows), std::size_t(cols), 24}, strength));
    return in;
  }
};

}  // namespace boundarytest
