// The in-process inputs of the next-frame kernel (per-pixel or unit weights,
// the four evidence planes on their own; the dissimilarity and evidence
// planes and the labels as windows of larger ones, the frozen margin as a
// movable window, the dissimilarities worked out from the colours, the
// colours read from a window of larger planes and the positions from its
// origin)
// against the module given the same values in its full layouts: the bits
// must agree, under both NaN rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>

#include "advance/AdvanceKernel.hpp"
#include "tests/advance/AdvanceScenes.hpp"

namespace {

using advancetest::Frame;
using advancetest::SceneOptions;
using segadvance::PixelWeightLayout;

struct Outputs {
  std::vector<std::int32_t> labels;
  std::vector<double> features, sizes;
};

Outputs moduleOutputs(const char* name, const Frame& f) {
  const harness::Module module(name);
  const std::vector<harness::HostArray> in = f.inputs();
  std::vector<const mxArray*> raw;
  for (const auto& a : in) raw.push_back(a.get());
  const harness::CallResult r = module.call(3, raw);
  EXPECT_TRUE(r.ok) << r.message;
  if (!r.ok) return {};
  return {harness::int32Values(r.outputs[0].get()), harness::doubleValues(r.outputs[1].get()),
          harness::doubleValues(r.outputs[2].get())};
}

// The kernel called in process with `plane` as the per-pixel weights (or unit
// weights when it is empty) and the four evidence slots copied out.
template <class Policy>
Outputs inProcessOutputs(const Frame& f, const std::vector<double>& plane) {
  const std::size_t hw = f.hw();
  std::vector<double> evidence[4];
  segadvance::AdvanceInputs in;
  in.grid = {f.rows, f.cols};
  in.regionRows = f.regionRows;
  in.referenceColours = {f.reference.data(), f.reference.size()};
  in.dissimilarity4 = {f.dissimilarity.data(), f.dissimilarity.size()};
  in.topology = {f.topology.data(), f.topology.size()};
  in.pixelFeatures = {f.pixelFeatures.data(), f.pixelFeatures.size()};
  in.labelToRegion = {f.labelToRegion.data(), f.labelToRegion.size()};
  in.weightLayout = plane.empty() ? PixelWeightLayout::Unit : PixelWeightLayout::PerPixel;
  in.pixelWeights = {plane.data(), plane.size()};
  for (std::int32_t k = 0; k < 4; ++k) {
    const auto first = f.evidence.begin() + static_cast<std::ptrdiff_t>((segadvance::kOffsetSlots4[k] - 1) * hw);
    evidence[k].assign(first, first + static_cast<std::ptrdiff_t>(hw));
    in.evidence4[k] = {evidence[k].data(), hw};
  }
  Outputs out{f.labels, f.features, f.sizes};
  segadvance::advanceSegmentMap<Policy>(
      in, {{out.labels.data(), out.labels.size()}, {out.features.data(), out.features.size()},
           {out.sizes.data(), out.sizes.size()}});
  return out;
}

// The same with the dissimilarities and the evidence as windows of planes
// larger by a border of NaN (which the kernel must not read), and, with
// `movable`, no weights but the window inside the scene's frozen margin.
// The labels are refined as a window of a larger map whose other labels
// must stay as they are. With `colourLinks`, no dissimilarities are given:
// the kernel works them out from the colours. With `coloursInPlace` too, the
// colours are a window of three larger planes (NaN around it) and the row
// and column features come from the window's origin: the frame's layers 3
// and 4 must then be those of its place in the larger planes (shiftedToPlace).
constexpr std::int32_t kTop = 3, kLeft = 2, kExtra = 7;  // the frame's place in the larger planes

template <class Policy>
Outputs windowedOutputs(const Frame& f, const std::vector<double>& plane, bool movable, bool colourLinks = false,
                        bool coloursInPlace = false) {
  const std::int32_t rows = f.rows + kExtra;
  const std::size_t planeSize = static_cast<std::size_t>(rows) * static_cast<std::size_t>(f.cols + kExtra);
  const std::size_t origin = static_cast<std::size_t>(kTop + rows * kLeft);
  std::vector<double> dissimilarity[4], evidence[4];
  segadvance::AdvanceInputs in;
  in.grid = {f.rows, f.cols};
  in.regionRows = f.regionRows;
  in.referenceColours = {f.reference.data(), f.reference.size()};
  in.topology = {f.topology.data(), f.topology.size()};
  in.pixelFeatures = {f.pixelFeatures.data(), f.pixelFeatures.size()};
  in.labelToRegion = {f.labelToRegion.data(), f.labelToRegion.size()};
  in.weightLayout = plane.empty() ? PixelWeightLayout::Unit : PixelWeightLayout::PerPixel;
  in.pixelWeights = {plane.data(), plane.size()};
  if (movable) in.movable = {true, 2, f.rows - 3, 2, f.cols - 3};
  in.planeRows = rows;
  for (std::int32_t k = 0; k < 4; ++k) {
    dissimilarity[k].assign(planeSize, std::numeric_limits<double>::quiet_NaN());
    evidence[k].assign(planeSize, std::numeric_limits<double>::quiet_NaN());
    for (std::int32_t j = 0; j < f.cols; ++j) {
      for (std::int32_t i = 0; i < f.rows; ++i) {
        const std::size_t at = origin + static_cast<std::size_t>(i + rows * j);
        dissimilarity[k][at] = f.dissimilarity[4 * f.at(i, j) + static_cast<std::size_t>(k)];
        evidence[k][at] = f.evidence[static_cast<std::size_t>(segadvance::kOffsetSlots4[k] - 1) * f.hw() + f.at(i, j)];
      }
    }
    if (!colourLinks) in.dissimilarityPlanes[k] = {dissimilarity[k].data() + origin, planeSize - origin};
    in.evidence4[k] = {evidence[k].data() + origin, planeSize - origin};
  }
  in.colourLinks = colourLinks;
  std::vector<double> colours;
  if (coloursInPlace) {
    colours.assign(3 * planeSize, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t c = 0; c < 3; ++c) {
      for (std::int32_t j = 0; j < f.cols; ++j) {
        for (std::int32_t i = 0; i < f.rows; ++i) {
          colours[c * planeSize + origin + static_cast<std::size_t>(i + rows * j)] = f.pixelFeatures[c * f.hw() + f.at(i, j)];
        }
      }
    }
    in.pixelFeatures = {colours.data() + origin, colours.size() - origin};
    in.colourRows = rows;
    in.colourPlane = static_cast<std::ptrdiff_t>(planeSize);
    in.positionsFromOrigin = true;
    in.originRow = kTop;
    in.originCol = kLeft;
  }
  Outputs out{f.labels, f.features, f.sizes};
  constexpr std::int32_t kBorderLabel = 1;  // a label of the frame: read, it would count as a neighbour
  std::vector<std::int32_t> labels(planeSize, kBorderLabel);
  for (std::int32_t j = 0; j < f.cols; ++j) {
    for (std::int32_t i = 0; i < f.rows; ++i) labels[origin + static_cast<std::size_t>(i + rows * j)] = f.labels[f.at(i, j)];
  }
  segadvance::AdvanceOutputs windowOut{{labels.data() + origin, planeSize - origin},
                                       {out.features.data(), out.features.size()},
                                       {out.sizes.data(), out.sizes.size()}};
  windowOut.labelRows = rows;
  segadvance::advanceSegmentMap<Policy>(in, windowOut);
  for (std::size_t at = 0; at < planeSize; ++at) {
    const std::size_t i = at % static_cast<std::size_t>(rows), j = at / static_cast<std::size_t>(rows);
    const bool inside = i >= kTop && i < kTop + static_cast<std::size_t>(f.rows) && j >= kLeft &&
                        j < kLeft + static_cast<std::size_t>(f.cols);
    if (inside) {
      out.labels[f.at(static_cast<std::int32_t>(i - kTop), static_cast<std::int32_t>(j - kLeft))] = labels[at];
    } else if (labels[at] != kBorderLabel) {
      ADD_FAILURE() << "label outside the window changed at " << i << ", " << j;
      break;
    }
  }
  return out;
}

// The frame with the squared colour distances of its pixels (NaN colours
// included) as its dissimilarities, 0 towards outside the frame; each link
// the same value seen from either end.
Frame withColourDistances(Frame f) {
  const std::size_t hw = f.hw();
  std::fill(f.dissimilarity.begin(), f.dissimilarity.end(), 0.0);
  for (std::int32_t j = 0; j < f.cols; ++j) {
    for (std::int32_t i = 0; i < f.rows; ++i) {
      for (std::int32_t k = 0; k < 2; ++k) {  // down and right; up and left are the same links
        const std::int32_t ni = i + segcore::kRowDelta4[k], nj = j + segcore::kColDelta4[k];
        if (ni >= f.rows || nj >= f.cols) continue;
        double d = 0.0;
        for (std::size_t c = 0; c < 3; ++c) {
          const double x = f.pixelFeatures[c * hw + f.at(i, j)] - f.pixelFeatures[c * hw + f.at(ni, nj)];
          d = d + x * x;
        }
        f.dissimilarityAt(k, i, j) = d;
        f.dissimilarityAt(k + 2, ni, nj) = d;
      }
    }
  }
  return f;
}

// The frame as the window at (kTop, kLeft) of a larger image: its row and
// column features and the regions' means of them moved there.
Frame shiftedToPlace(Frame f) {
  const std::size_t hw = f.hw();
  for (std::int32_t j = 0; j < f.cols; ++j) {
    for (std::int32_t i = 0; i < f.rows; ++i) {
      f.pixelFeatures[3 * hw + f.at(i, j)] = i + kTop + 1;
      f.pixelFeatures[4 * hw + f.at(i, j)] = j + kLeft + 1;
    }
  }
  for (std::int32_t r = 1; r <= f.regionRows; ++r) {
    f.features[f.regionAt(r, 3)] += kTop;
    f.features[f.regionAt(r, 4)] += kLeft;
  }
  return f;
}

// Bitwise, so that NaN features and signed zeros compare too.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The in-process kernel gave what the module gave: the labels, and the
// region statistics bit for bit.
void expectModuleResult(const char* what, const Outputs& inProcess, const Outputs& module) {
  SCOPED_TRACE(what);
  EXPECT_EQ(inProcess.labels, module.labels);
  EXPECT_TRUE(sameBits(inProcess.features, module.features));
  EXPECT_TRUE(sameBits(inProcess.sizes, module.sizes));
}

struct InProcessCase {
  const char* what;
  SceneOptions options;
  bool unitWeights;
  bool everyPixelMay = false;  // topology table of ones: flags fall out of step with the labels
};
void PrintTo(const InProcessCase& c, std::ostream* os) { *os << c.what; }

class AdvanceInProcess : public ::testing::TestWithParam<InProcessCase> {};

TEST_P(AdvanceInProcess, GivesTheModulesBitsForTheSameValues) {
  const InProcessCase& c = GetParam();
  Frame f = advancetest::makeScene(c.options);
  if (c.everyPixelMay) f.topology.assign(256, 1);
  // Per-region weights whose layers all equal layer 1: the plane the
  // in-process call gets.
  std::vector<double> plane;
  if (!c.unitWeights) {
    plane.assign(f.weights.begin(), f.weights.begin() + static_cast<std::ptrdiff_t>(f.hw()));
    for (std::int32_t r = 1; r < f.regionRows; ++r) {
      std::copy(plane.begin(), plane.end(), f.weights.begin() + static_cast<std::ptrdiff_t>(r * f.hw()));
    }
  } else {
    std::fill(f.weights.begin(), f.weights.end(), 1.0);
  }

  const Outputs linux = moduleOutputs("advanceSegmentMap_mex", f);
  const Outputs windows = moduleOutputs("advanceSegmentMapAlt_mex", f);
  const Outputs ignoring = inProcessOutputs<segcore::IgnoreNanPolicy>(f, plane);
  const Outputs replacing = inProcessOutputs<segcore::ReplaceNanPolicy>(f, plane);
  EXPECT_NE(linux.labels, f.labels);  // the scene moves pixels
  expectModuleResult("ignoring", ignoring, linux);
  expectModuleResult("replacing", replacing, windows);

  // A frozen margin of weights 1 and Inf only can be the movable window.
  const bool movable = c.options.frozenMargin && c.options.nanFraction == 0.0;
  const std::vector<double> weights = movable ? std::vector<double>{} : plane;
  const Outputs windowedIgnoring = windowedOutputs<segcore::IgnoreNanPolicy>(f, weights, movable);
  const Outputs windowedReplacing = windowedOutputs<segcore::ReplaceNanPolicy>(f, weights, movable);
  expectModuleResult("windowedIgnoring", windowedIgnoring, linux);
  expectModuleResult("windowedReplacing", windowedReplacing, windows);

  // Colour distances as the dissimilarities: the kernel may work them out.
  const Frame g = withColourDistances(f);
  const Outputs linuxColour = moduleOutputs("advanceSegmentMap_mex", g);
  const Outputs windowsColour = moduleOutputs("advanceSegmentMapAlt_mex", g);
  const Outputs colourIgnoring = windowedOutputs<segcore::IgnoreNanPolicy>(g, weights, movable, true);
  const Outputs colourReplacing = windowedOutputs<segcore::ReplaceNanPolicy>(g, weights, movable, true);
  EXPECT_NE(linuxColour.labels, g.labels);
  expectModuleResult("colourIgnoring", colourIgnoring, linuxColour);
  expectModuleResult("colourReplacing", colourReplacing, windowsColour);

  // The colours read in place from the image's planes, the positions from
  // the window's origin (the pipeline's windows).
  const Frame placed = shiftedToPlace(g);
  const Outputs linuxPlaced = moduleOutputs("advanceSegmentMap_mex", placed);
  const Outputs windowsPlaced = moduleOutputs("advanceSegmentMapAlt_mex", placed);
  const Outputs placedIgnoring = windowedOutputs<segcore::IgnoreNanPolicy>(placed, weights, movable, true, true);
  const Outputs placedReplacing = windowedOutputs<segcore::ReplaceNanPolicy>(placed, weights, movable, true, true);
  EXPECT_NE(linuxPlaced.labels, placed.labels);
  expectModuleResult("placedIgnoring", placedIgnoring, linuxPlaced);
  expectModuleResult("placedReplacing", placedReplacing, windowsPlaced);
}

SceneOptions scene(std::uint64_t seed, bool frozenMargin, double nanFraction) {
  SceneOptions o;
  o.seed = seed;
  o.frozenMargin = frozenMargin;
  o.nanFraction = nanFraction;
  o.labelsPerRow = 2;
  return o;
}

INSTANTIATE_TEST_SUITE_P(Scenes, AdvanceInProcess,
                         ::testing::Values(InProcessCase{"unit weights", scene(11, false, 0.0), true},
                                           InProcessCase{"toolbox window plane", scene(12, true, 0.0), false},
                                           InProcessCase{"toolbox window, every boundary pixel may move",
                                                         scene(15, true, 0.0), false, true},
                                           InProcessCase{"values that are not numbers", scene(13, true, 0.02), false},
                                           InProcessCase{"unit weights, NaN elsewhere", scene(14, false, 0.02), true}));

}  // namespace
