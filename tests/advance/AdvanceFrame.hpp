// A small frame for the next-frame kernel: the 13 inputs as plain vectors,
// with neutral defaults, so that each test sets only what it is about.
//
// Defaults: every pixel feature, region feature, reference colour,
// dissimilarity and evidence is 0 and every weight 1, so each candidate
// costs exactly 2 * b; every region row has mass 10; label l maps to row l;
// the topology table is all 0, so labelled pixels never move and only
// unlabelled pixels are refined.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "advance/AdvanceKernel.hpp"
#include "tests/support/ModuleHarness.hpp"

namespace advancetest {

struct FrameResult {
  bool ok = false;
  std::string errorId;
  std::string message;
  std::vector<std::vector<std::int32_t>> labelRows;  // row-major, for readable comparisons
  std::vector<double> features;                      // N x 5, column-major
  std::vector<double> sizes;
  harness::Dims labelDims, featureDims, sizeDims;
};

struct Frame {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::int32_t regionRows = 0;
  std::int32_t evidenceSlots = 48;
  std::vector<std::int32_t> labels;
  std::vector<double> sizes;
  std::vector<double> features;
  std::vector<double> reference;
  std::vector<double> dissimilarity;
  std::vector<double> weights;
  std::vector<std::int32_t> topology = std::vector<std::int32_t>(256, 0);
  std::vector<double> pixelFeatures;
  std::vector<std::int32_t> labelToRegion;
  std::vector<double> evidence;

  // Labels given row by row as they read on the page; stored column-major.
  static Frame fromRows(std::initializer_list<std::initializer_list<std::int32_t>> labelRows,
                        std::int32_t regionRows) {
    Frame f;
    f.rows = static_cast<std::int32_t>(labelRows.size());
    f.cols = f.rows > 0 ? static_cast<std::int32_t>(labelRows.begin()->size()) : 0;
    f.regionRows = regionRows;
    f.labels.assign(static_cast<std::size_t>(f.rows * f.cols), 0);
    std::int32_t i = 0;
    for (const auto& row : labelRows) {
      std::int32_t j = 0;
      for (std::int32_t label : row) f.labels[f.at(i, j++)] = label;
      ++i;
    }
    f.resize();
    return f;
  }

  static Frame empty(std::int32_t rows, std::int32_t cols, std::int32_t regionRows) {
    Frame f;
    f.rows = rows;
    f.cols = cols;
    f.regionRows = regionRows;
    f.labels.assign(static_cast<std::size_t>(rows * cols), 0);
    f.resize();
    return f;
  }

  // Neutral values for every array sized from rows, cols and regionRows.
  void resize() {
    const std::size_t hw = static_cast<std::size_t>(rows * cols);
    const std::size_t n = static_cast<std::size_t>(regionRows);
    sizes.assign(n, 10.0);
    features.assign(5 * n, 0.0);
    reference.assign(3 * n, 0.0);
    dissimilarity.assign(4 * hw, 0.0);
    weights.assign(hw * n, 1.0);
    pixelFeatures.assign(5 * hw, 0.0);
    labelToRegion.clear();
    for (std::int32_t r = 1; r <= regionRows; ++r) labelToRegion.push_back(r);
    evidence.assign(hw * static_cast<std::size_t>(evidenceSlots), 0.0);
  }

  std::size_t at(std::int32_t i, std::int32_t j) const { return static_cast<std::size_t>(i + rows * j); }
  std::size_t hw() const { return static_cast<std::size_t>(rows * cols); }

  // Row of region row r (1-based) in an N-row table, column c (0-based).
  std::size_t regionAt(std::int32_t r, std::int32_t c) const {
    return static_cast<std::size_t>(r - 1 + regionRows * c);
  }

  void setReferenceColour(std::int32_t r, double c0, double c1, double c2) {
    reference[regionAt(r, 0)] = c0;
    reference[regionAt(r, 1)] = c1;
    reference[regionAt(r, 2)] = c2;
  }
  void setRegionFeatures(std::int32_t r, std::initializer_list<double> values) {
    std::int32_t c = 0;
    for (double v : values) features[regionAt(r, c++)] = v;
  }
  void setPixelFeatures(std::int32_t i, std::int32_t j, std::initializer_list<double> values) {
    std::size_t c = 0;
    for (double v : values) pixelFeatures[c++ * hw() + at(i, j)] = v;
  }
  double& weight(std::int32_t r, std::int32_t i, std::int32_t j) {
    return weights[static_cast<std::size_t>(r - 1) * hw() + at(i, j)];
  }
  // Every region row's weight at every pixel but (i, j).
  void setWeightsExcept(std::int32_t i, std::int32_t j, double value) {
    for (std::int32_t r = 1; r <= regionRows; ++r) {
      for (std::int32_t jj = 0; jj < cols; ++jj) {
        for (std::int32_t ii = 0; ii < rows; ++ii) {
          if (ii != i || jj != j) weight(r, ii, jj) = value;
        }
      }
    }
  }
  // 1-based evidence slot.
  double& evidenceAt(std::int32_t slot, std::int32_t i, std::int32_t j) {
    return evidence[static_cast<std::size_t>(slot - 1) * hw() + at(i, j)];
  }
  double& dissimilarityAt(std::int32_t k, std::int32_t i, std::int32_t j) { return dissimilarity[4 * at(i, j) + k]; }

  std::int32_t labelAt(const FrameResult& r, std::int32_t i, std::int32_t j) const {
    return r.labelRows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  }

  // The 13 host arrays, in input order.
  std::vector<harness::HostArray> inputs() const {
    const std::size_t h = static_cast<std::size_t>(rows);
    const std::size_t w = static_cast<std::size_t>(cols);
    const std::size_t n = static_cast<std::size_t>(regionRows);
    std::vector<harness::HostArray> in;
    in.push_back(harness::int32s({h, w}, labels));
    in.push_back(harness::doubles({n, 1}, sizes));
    in.push_back(harness::doubles({n, 5}, features));
    in.push_back(harness::doubles({n, 3}, reference));
    in.push_back(harness::doubles({4, h, w}, dissimilarity));
    in.push_back(harness::doubles({h, w, n}, weights));
    in.push_back(harness::scalar(regionRows));
    in.push_back(harness::int32s({256, 1}, topology));
    in.push_back(harness::scalar(rows));
    in.push_back(harness::scalar(cols));
    in.push_back(harness::doubles({h, w, 5}, pixelFeatures));
    in.push_back(harness::int32s({labelToRegion.size(), 1}, labelToRegion));
    in.push_back(harness::doubles({h, w, static_cast<std::size_t>(evidenceSlots)}, evidence));
    return in;
  }
};

// The frame as the kernel library's inputs, viewing the frame's vectors.
inline segadvance::AdvanceInputs inputsOf(const Frame& f) {
  segadvance::AdvanceInputs in;
  in.grid = {f.rows, f.cols};
  in.regionRows = f.regionRows;
  in.referenceColours = {f.reference.data(), f.reference.size()};
  in.dissimilarity4 = {f.dissimilarity.data(), f.dissimilarity.size()};
  in.pixelWeights = {f.weights.data(), f.weights.size()};
  in.topology = {f.topology.data(), f.topology.size()};
  in.pixelFeatures = {f.pixelFeatures.data(), f.pixelFeatures.size()};
  in.labelToRegion = {f.labelToRegion.data(), f.labelToRegion.size()};
  in.offsetEvidence = {f.evidence.data(), f.evidence.size()};
  return in;
}

inline FrameResult runModule(const harness::Module& module, const std::vector<harness::HostArray>& in,
                             std::int32_t rows, std::int32_t cols) {
  std::vector<const mxArray*> raw;
  for (const auto& a : in) raw.push_back(a.get());
  harness::CallResult call = module.call(3, raw);
  FrameResult result;
  result.ok = call.ok;
  result.errorId = call.errorId;
  result.message = call.message;
  if (!call.ok) return result;
  const std::vector<std::int32_t> labels = harness::int32Values(call.outputs[0].get());
  result.labelRows.assign(static_cast<std::size_t>(rows), std::vector<std::int32_t>(static_cast<std::size_t>(cols)));
  for (std::int32_t i = 0; i < rows; ++i) {
    for (std::int32_t j = 0; j < cols; ++j) {
      result.labelRows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
          labels[static_cast<std::size_t>(i + rows * j)];
    }
  }
  result.features = harness::doubleValues(call.outputs[1].get());
  result.sizes = harness::doubleValues(call.outputs[2].get());
  result.labelDims = harness::dimsOf(call.outputs[0].get());
  result.featureDims = harness::dimsOf(call.outputs[1].get());
  result.sizeDims = harness::dimsOf(call.outputs[2].get());
  return result;
}

inline FrameResult runModule(const harness::Module& module, const Frame& frame) {
  return runModule(module, frame.inputs(), frame.rows, frame.cols);
}

using LabelRows = std::vector<std::vector<std::int32_t>>;

}  // namespace advancetest
