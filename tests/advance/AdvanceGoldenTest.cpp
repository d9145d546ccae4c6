// Exact bits of both module builds on realistic frames: a digest of the three
// outputs of each call, recorded from the straightforward kernel that visits
// the host's column-major arrays in place. Any change to the order of the
// floating-point operations, to a tie-break or to the NaN rules shows up
// here, on inputs large enough to reach every path of the sweep.
//
// When a change of behaviour is intended, the failure message prints the new
// digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>

#include "tests/advance/AdvanceScenes.hpp"

namespace {

using advancetest::Frame;
using advancetest::makeScene;
using advancetest::SceneOptions;

// FNV-1a over the bytes of the labels, then the features, then the sizes.
std::uint64_t digest(const std::vector<harness::HostArray>& outputs) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](const void* data, std::size_t bytes) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < bytes; ++k) h = (h ^ b[k]) * 0x100000001b3ull;
  };
  const std::vector<std::int32_t> labels = harness::int32Values(outputs[0].get());
  const std::vector<double> features = harness::doubleValues(outputs[1].get());
  const std::vector<double> sizes = harness::doubleValues(outputs[2].get());
  mix(labels.data(), labels.size() * sizeof(std::int32_t));
  mix(features.data(), features.size() * sizeof(double));
  mix(sizes.data(), sizes.size() * sizeof(double));
  return h;
}

struct GoldenCase {
  const char* what;
  SceneOptions options;
  std::uint64_t linuxDigest;
  std::uint64_t windowsDigest;
};

SceneOptions options(std::uint64_t seed, void (*change)(SceneOptions&) = nullptr) {
  SceneOptions o;
  o.seed = seed;
  if (change != nullptr) change(o);
  return o;
}

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.what; }

// Pixels whose label the call changed.
std::size_t changedPixels(const Frame& f, const harness::CallResult& r) {
  const std::vector<std::int32_t> labels = harness::int32Values(r.outputs[0].get());
  std::size_t changed = 0;
  for (std::size_t p = 0; p < labels.size(); ++p) changed += labels[p] != f.labels[p];
  return changed;
}

class AdvanceGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(AdvanceGolden, BothBuildsReturnTheRecordedBits) {
  const GoldenCase& c = GetParam();
  const Frame f = makeScene(c.options);
  const std::vector<harness::HostArray> in = f.inputs();
  std::vector<const mxArray*> raw;
  for (const auto& a : in) raw.push_back(a.get());

  static const harness::Module linuxBuild("advanceSegmentMap_mex");
  static const harness::Module windowsBuild("advanceSegmentMapAlt_mex");
  const harness::CallResult linux = linuxBuild.call(3, raw);
  const harness::CallResult windows = windowsBuild.call(3, raw);
  ASSERT_TRUE(linux.ok) << linux.message;
  ASSERT_TRUE(windows.ok) << windows.message;
  // The scene must move a good share of its pixels for the digest to pin
  // the sweep's arithmetic rather than the copies.
  EXPECT_GT(changedPixels(f, linux), f.hw() / 50);
  EXPECT_EQ(digest(linux.outputs), c.linuxDigest) << "linux digest 0x" << std::hex << digest(linux.outputs);
  EXPECT_EQ(digest(windows.outputs), c.windowsDigest) << "windows digest 0x" << std::hex << digest(windows.outputs);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, AdvanceGolden,
    ::testing::Values(
        GoldenCase{"blocks", options(1), 0xe664e618e8f483f1ull, 0xe664e618e8f483f1ull},
        GoldenCase{"wide frame, many small regions",
                   options(2,
                           [](SceneOptions& o) {
                             o.rows = 37;
                             o.cols = 113;
                             o.blockRows = 4;
                             o.blockCols = 14;
                           }),
                   0x615e6111ea6ba2eaull, 0x615e6111ea6ba2eaull},
        GoldenCase{"toolbox window: frozen margin, two labels per region row",
                   options(3,
                           [](SceneOptions& o) {
                             o.frozenMargin = true;
                             o.labelsPerRow = 2;
                           }),
                   0xf63658ef14d9e558ull, 0xf63658ef14d9e558ull},
        GoldenCase{"many holes, regions emptied",
                   options(4,
                           [](SceneOptions& o) {
                             o.holeFraction = 0.25;
                             o.tinyMasses = true;
                           }),
                   0xc4f276c715fc18f6ull, 0xc4f276c715fc18f6ull},
        GoldenCase{"values that are not numbers", options(5, [](SceneOptions& o) { o.nanFraction = 0.02; }), 0x0fa3e3c09da92eb7ull,
                   0x001ed1d8b23075ddull}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return "Scene" + std::to_string(info.index); });

}  // namespace
