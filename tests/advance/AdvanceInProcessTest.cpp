// The in-process inputs of the next-frame kernel (per-pixel or unit weights,
// the four evidence planes on their own) against the module given the same
// values in its full layouts: the bits must agree, under both NaN rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Bitwise, so that NaN features and signed zeros compare too.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct InProcessCase {
  const char* what;
  SceneOptions options;
  bool unitWeights;
};
void PrintTo(const InProcessCase& c, std::ostream* os) { *os << c.what; }

class AdvanceInProcess : public ::testing::TestWithParam<InProcessCase> {};

TEST_P(AdvanceInProcess, GivesTheModulesBitsForTheSameValues) {
  const InProcessCase& c = GetParam();
  Frame f = advancetest::makeScene(c.options);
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
  EXPECT_EQ(ignoring.labels, linux.labels);
  EXPECT_TRUE(sameBits(ignoring.features, linux.features));
  EXPECT_TRUE(sameBits(ignoring.sizes, linux.sizes));
  EXPECT_EQ(replacing.labels, windows.labels);
  EXPECT_TRUE(sameBits(replacing.features, windows.features));
  EXPECT_TRUE(sameBits(replacing.sizes, windows.sizes));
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
                                           InProcessCase{"values that are not numbers", scene(13, true, 0.02), false},
                                           InProcessCase{"unit weights, NaN elsewhere", scene(14, false, 0.02), true}));

}  // namespace
