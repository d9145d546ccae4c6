// Realistic frames for the next-frame kernel, built deterministically from a
// seed: wavy blocks of colour whose labels come from a frame shifted by a
// couple of pixels, with 2 x 2 holes of unlabelled pixels, noisy colours,
// random evidence and a topology table that keeps regions simply connected.
// No library random distribution and no libm call decides a value, so every
// platform builds the same bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/Neighbours.hpp"
#include "tests/advance/AdvanceFrame.hpp"

namespace advancetest {

// splitmix64: the same sequence everywhere.
class SceneRandom {
 public:
  explicit SceneRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  std::int32_t below(std::int32_t n) { return static_cast<std::int32_t>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

// A labelled pixel may change its label when the pixels of its label around
// it form one run on the ring of 8 that holds a 4-neighbour.
inline std::vector<std::int32_t> simpleTopology() {
  std::vector<std::int32_t> topology(256, 0);
  const std::int32_t ring[8] = {1, 2, 4, 16, 128, 64, 32, 8};  // clockwise from up-left
  for (std::int32_t code = 0; code < 256; ++code) {
    std::int32_t runs = 0;
    for (std::int32_t k = 0; k < 8; ++k) {
      if ((code & ring[k]) != 0 && (code & ring[(k + 1) % 8]) == 0) ++runs;
    }
    topology[static_cast<std::size_t>(code)] = (runs == 1 && (code & (2 | 8 | 16 | 64)) != 0) ? 1 : 0;
  }
  return topology;
}

struct SceneOptions {
  std::int32_t rows = 53;
  std::int32_t cols = 71;
  std::int32_t blockRows = 5;
  std::int32_t blockCols = 6;
  std::uint64_t seed = 1;
  double holeFraction = 0.03;
  // Label l maps to region row 1 + (l - 1) / labelsPerRow.
  std::int32_t labelsPerRow = 1;
  // Weights as the toolbox builds them: Inf in a frozen margin of 2 pixels
  // around the inner window, 1 inside it and at every unlabelled pixel.
  bool frozenMargin = false;
  // Fraction of dissimilarity, evidence, colour and weight values set to NaN.
  double nanFraction = 0.0;
  // Every fifth region row gets mass 1, so that the first pixel leaving it
  // empties it.
  bool tinyMasses = false;
};

inline Frame makeScene(const SceneOptions& o) {
  SceneRandom random(o.seed);
  const std::int32_t labelCount = o.blockRows * o.blockCols;
  const std::int32_t regionRows = (labelCount + o.labelsPerRow - 1) / o.labelsPerRow;
  Frame f = Frame::empty(o.rows, o.cols, regionRows);
  const std::size_t hw = f.hw();

  // Wavy block edges: each column shifts the row edges and each row the
  // column edges by a few pixels.
  std::vector<std::int32_t> rowShift(static_cast<std::size_t>(o.cols)), colShift(static_cast<std::size_t>(o.rows));
  for (auto& s : rowShift) s = random.below(5) - 2;
  for (auto& s : colShift) s = random.below(5) - 2;
  const auto labelOf = [&](std::int32_t i, std::int32_t j) {
    const std::int32_t ci = std::clamp(i, 0, o.rows - 1), cj = std::clamp(j, 0, o.cols - 1);
    const std::int32_t r = std::clamp(i + rowShift[static_cast<std::size_t>(cj)], 0, o.rows - 1) * o.blockRows / o.rows;
    const std::int32_t c = std::clamp(j + colShift[static_cast<std::size_t>(ci)], 0, o.cols - 1) * o.blockCols / o.cols;
    return 1 + r + o.blockRows * c;
  };

  std::vector<double> colour(static_cast<std::size_t>(3 * labelCount));
  for (double& c : colour) c = 100.0 * random.unit();
  for (std::int32_t j = 0; j < o.cols; ++j) {
    for (std::int32_t i = 0; i < o.rows; ++i) {
      const std::size_t p = f.at(i, j);
      const std::int32_t l = labelOf(i, j) - 1;
      for (std::int32_t c = 0; c < 3; ++c) {
        f.pixelFeatures[static_cast<std::size_t>(c) * hw + p] = colour[static_cast<std::size_t>(3 * l + c)] + 6.0 * (random.unit() - 0.5);
      }
      f.pixelFeatures[3 * hw + p] = i + 1;
      f.pixelFeatures[4 * hw + p] = j + 1;
      f.labels[p] = labelOf(i - 2, j - 1);  // carried over from the frame before
    }
  }
  const auto holes = static_cast<std::int32_t>(o.holeFraction * static_cast<double>(hw) / 4.0);
  for (std::int32_t h = 0; h < holes; ++h) {
    const std::int32_t i = random.below(o.rows - 1), j = random.below(o.cols - 1);
    for (std::int32_t d = 0; d < 4; ++d) f.labels[f.at(i + d % 2, j + d / 2)] = 0;
  }

  f.labelToRegion.clear();
  for (std::int32_t l = 1; l <= labelCount; ++l) f.labelToRegion.push_back(1 + (l - 1) / o.labelsPerRow);
  // Region statistics of the carried labels; reference colours are the
  // colours of the frame before.
  f.sizes.assign(static_cast<std::size_t>(regionRows), 0.0);
  f.features.assign(static_cast<std::size_t>(5 * regionRows), 0.0);
  for (std::size_t p = 0; p < hw; ++p) {
    if (f.labels[p] == 0) continue;
    const std::int32_t r = f.labelToRegion[static_cast<std::size_t>(f.labels[p] - 1)];
    f.sizes[static_cast<std::size_t>(r - 1)] += 1.0;
    for (std::int32_t c = 0; c < 5; ++c) f.features[f.regionAt(r, c)] += f.pixelFeatures[static_cast<std::size_t>(c) * hw + p];
  }
  for (std::int32_t r = 1; r <= regionRows; ++r) {
    double& size = f.sizes[static_cast<std::size_t>(r - 1)];
    for (std::int32_t c = 0; c < 5; ++c) f.features[f.regionAt(r, c)] /= std::max(size, 1.0);
    if (o.tinyMasses && r % 5 == 0) size = 1.0;
    const std::int32_t l = (r - 1) * o.labelsPerRow;
    f.setReferenceColour(r, colour[static_cast<std::size_t>(3 * l)], colour[static_cast<std::size_t>(3 * l + 1)],
                         colour[static_cast<std::size_t>(3 * l + 2)]);
  }

  // Dissimilarity: the squared colour difference towards each neighbour.
  for (std::int32_t j = 0; j < o.cols; ++j) {
    for (std::int32_t i = 0; i < o.rows; ++i) {
      for (std::int32_t k = 0; k < 4; ++k) {
        const std::int32_t ni = i + segcore::kRowDelta4[k], nj = j + segcore::kColDelta4[k];
        if (ni < 0 || nj < 0 || ni >= o.rows || nj >= o.cols) continue;
        double d = 0.0;
        for (std::int32_t c = 0; c < 3; ++c) {
          const double x = f.pixelFeatures[static_cast<std::size_t>(c) * hw + f.at(i, j)] -
                           f.pixelFeatures[static_cast<std::size_t>(c) * hw + f.at(ni, nj)];
          d += x * x;
        }
        f.dissimilarityAt(k, i, j) = d;
      }
    }
  }
  for (double& e : f.evidence) e = 0.3 * random.unit();
  f.topology = simpleTopology();

  if (o.frozenMargin) {
    const std::int32_t margin = 2;
    for (std::int32_t r = 1; r <= regionRows; ++r) {
      for (std::int32_t j = 0; j < o.cols; ++j) {
        for (std::int32_t i = 0; i < o.rows; ++i) {
          const bool inner = i >= margin && j >= margin && i < o.rows - margin && j < o.cols - margin;
          f.weight(r, i, j) = (inner || f.labels[f.at(i, j)] == 0) ? 1.0 : std::numeric_limits<double>::infinity();
        }
      }
    }
  }
  if (o.nanFraction > 0.0) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto sprinkle = [&](std::vector<double>& values, std::size_t count) {
      for (std::size_t v = 0; v < count; ++v) {
        if (random.unit() < o.nanFraction) values[v] = nan;
      }
    };
    sprinkle(f.dissimilarity, f.dissimilarity.size());
    sprinkle(f.evidence, f.evidence.size());
    sprinkle(f.pixelFeatures, 3 * hw);  // colours only
    sprinkle(f.weights, f.weights.size());
  }
  return f;
}

}  // namespace advancetest
