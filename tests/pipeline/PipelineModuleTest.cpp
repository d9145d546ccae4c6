// segmentImage_mex as the host loads it: a hand-worked segmentation, thread
// counts and earlier calls that must not matter, and every entry check
// naming its input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/pipeline/SegmentImageFixture.hpp"
#include "tests/support/ModuleHarness.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using segmenttest::Call;
using segmenttest::image;

TEST(SegmentImageModule, TwoFlatHalvesGiveTwoRegionsWithExactMeans) {
  // 8 x 12, red left of column 6, blue from it on: K = 2 gives a 1 x 2 grid
  // of tiles that are exactly the halves, and no move crosses the edge.
  const int H = 8, W = 12;
  const Call call(H, W, image(H, W, [](int, int j, int c) { return (j < 6) == (c == 0) && c != 1 ? 1.0 : 0.0; }), 2);
  const harness::CallResult r = call.run();
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(harness::dimsOf(r.outputs[0].get()), (harness::Dims{8, 12}));
  const std::vector<std::int32_t> labels = harness::int32Values(r.outputs[0].get());
  for (int j = 0; j < W; ++j)
    for (int i = 0; i < H; ++i) EXPECT_EQ(labels[static_cast<std::size_t>(i + H * j)], j < 6 ? 1 : 2) << i << "," << j;
  EXPECT_EQ(harness::dimsOf(r.outputs[1].get()), (harness::Dims{2, 5}));
  EXPECT_EQ(harness::doubleValues(r.outputs[1].get()), (std::vector<double>{1, 0, 0, 0, 0, 1, 4.5, 4.5, 3.5, 9.5}));
  EXPECT_EQ(harness::doubleValues(r.outputs[2].get()), (std::vector<double>{1, 2}));  // the level-1 grid
  EXPECT_EQ(harness::dimsOf(r.outputs[4].get()), (harness::Dims{1, 8}));             // stage times
}

TEST(SegmentImageModule, ThreadCountDoesNotChangeTheResult) {
  // A few windows of the pixel stage, and 40 small ones (K = 1500 gives
  // windows of 32 pixels) that neighbouring threads share regions across.
  const struct {
    int H, W;
    double K;
  } images[] = {{57, 83, 40}, {160, 240, 1500}};
  for (const auto& im : images) {
    SCOPED_TRACE(im.K);
    const std::vector<double> pixels = image(im.H, im.W, [](int i, int j, int c) {
      return 0.5 + 0.5 * std::sin(0.21 * i * (c + 1) + 0.13 * j) * std::cos(0.07 * (i - j) * (3 - c));
    });
    Call call(im.H, im.W, pixels, im.K);
    const harness::CallResult one = call.run(11);  // no threads input: one thread
    ASSERT_TRUE(one.ok) << one.message;
    for (const double threads : {1.0, 2.0, 3.0, 7.0, 0.0}) {
      call.values[11] = harness::scalar(threads);
      const harness::CallResult r = call.run();
      ASSERT_TRUE(r.ok) << r.message;
      EXPECT_EQ(harness::int32Values(r.outputs[0].get()), harness::int32Values(one.outputs[0].get())) << threads;
      EXPECT_EQ(harness::doubleValues(r.outputs[1].get()), harness::doubleValues(one.outputs[1].get())) << threads;
    }
  }
}

TEST(SegmentImageModule, CallsInARowGiveWhatTheFirstCallOfTheProcessGave) {
  // Working memory freed by one call serves the next; the first call here
  // gets fresh (zeroed) memory, the third reuses what a larger image of other
  // colours left, so any value read before it is written would show.
  const auto waves = [](double a) {
    return [a](int i, int j, int c) { return 0.5 + 0.5 * std::sin(a * i * (c + 1) + 0.11 * j) * std::cos(0.05 * (i - j)); };
  };
  const Call first(180, 260, image(180, 260, waves(0.19)), 300);
  const Call larger(240, 300, image(240, 300, waves(0.07)), 500);
  const harness::CallResult a = first.run();
  const harness::CallResult between = larger.run();
  const harness::CallResult again = first.run();
  ASSERT_TRUE(a.ok && between.ok && again.ok) << a.message << between.message << again.message;
  EXPECT_EQ(harness::int32Values(again.outputs[0].get()), harness::int32Values(a.outputs[0].get()));
  EXPECT_EQ(harness::doubleValues(again.outputs[1].get()), harness::doubleValues(a.outputs[1].get()));
}

TEST(SegmentImageModule, IntegerImagesReadAsTheirDoubleValues) {
  // uint8 k and uint16 k are the doubles k / 255 and k / 65535.
  const int H = 23, W = 31;
  const std::size_t n = 3 * H * W;
  const harness::Dims dims{static_cast<std::size_t>(H), static_cast<std::size_t>(W), 3};
  std::vector<std::uint8_t> bytes(n);
  std::vector<double> fromBytes(n), fromWords(n);
  harness::HostArray words = harness::zeros(mxUINT16_CLASS, dims);
  std::uint16_t* wordData = static_cast<std::uint16_t*>(mxGetData(words.get()));
  for (std::size_t k = 0; k < n; ++k) {
    bytes[k] = static_cast<std::uint8_t>((k * 97 + k / 40 * 31) % 256);
    fromBytes[k] = bytes[k] / 255.0;
    wordData[k] = static_cast<std::uint16_t>((k * 4099) % 65536);
    fromWords[k] = wordData[k] / 65535.0;
  }
  for (const bool eightBit : {true, false}) {
    SCOPED_TRACE(eightBit ? "uint8" : "uint16");
    const std::vector<double>& doubles = eightBit ? fromBytes : fromWords;
    Call fromDoubles(H, W, doubles, 30);
    Call fromIntegers(H, W, doubles, 30);
    fromIntegers.values[0] = eightBit ? harness::uint8s(dims, bytes) : std::move(words);
    const harness::CallResult a = fromDoubles.run();
    const harness::CallResult b = fromIntegers.run();
    ASSERT_TRUE(a.ok && b.ok) << a.message << b.message;
    EXPECT_EQ(harness::int32Values(a.outputs[0].get()), harness::int32Values(b.outputs[0].get()));
    EXPECT_EQ(harness::doubleValues(a.outputs[1].get()), harness::doubleValues(b.outputs[1].get()));
  }
}

struct Extreme {
  const char* what;
  int H, W;
  int position;  // input replaced, 0 for none
  double value;
  // Pixel values as the toolbox takes a double image: 1 on a 0..255 scale
  // with some beyond it, -1 in [0, 1] with some below 0 (both clamped), 0
  // in [0, 1].
  int range;
};

TEST(SegmentImageModule, ExtremeButValidInputsGiveAConsistentLabelling) {
  const double kInf = std::numeric_limits<double>::infinity();
  const Extreme cases[] = {
      {"smallest image", 2, 2, 0, 0, 0},
      {"one tile row", 2, 40, 0, 0, 0},
      {"one tile column", 40, 3, 0, 0, 0},
      {"K far above the pixel count", 20, 30, 4, 1e12, 0},
      {"tiny compactness", 20, 30, 5, 1e-300, 0},
      {"huge compactness", 20, 30, 5, 1e300, 0},
      {"infinite compactness", 20, 30, 5, kInf, 0},
      {"edge scale 0", 20, 30, 7, 0, 0},
      {"edge scale NaN", 20, 30, 7, kNaN, 0},
      {"colour evidence, pixels on a 0..255 scale", 20, 30, 6, 2, 1},
      {"pixels on a 0..255 scale, some beyond", 20, 30, 0, 0, 1},
      {"pixels below 0", 20, 30, 0, 0, -1},
      {"every region below minSize", 20, 30, 10, 1e9, 0},
      {"three pixel passes", 20, 30, 11, 3, 0},
      {"no tile moves, one level", 20, 30, 8, 1, 0},
  };
  for (const Extreme& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> pixels = image(c.H, c.W, [&](int i, int j, int ch) {
      const double v = ((i * 7 + j * 3 + ch * 5) % 11) / 10.0;
      if (c.range == 1) return (i + j) % 7 == 0 ? 300.0 : 255 * v;
      if (c.range == -1) return (i + j) % 7 == 0 ? -0.5 : v;
      return v;
    });
    Call call(c.H, c.W, pixels, 20);
    if (c.position > 0) call.values[static_cast<std::size_t>(c.position - 1)] = harness::scalar(c.value);
    const harness::CallResult r = call.run();
    ASSERT_TRUE(r.ok) << r.message;
    const std::vector<std::int32_t> labels = harness::int32Values(r.outputs[0].get());
    const harness::Dims featureDims = harness::dimsOf(r.outputs[1].get());
    ASSERT_EQ(featureDims.size(), 2u);
    const std::int32_t regions = static_cast<std::int32_t>(featureDims[0]);
    std::vector<int> used(static_cast<std::size_t>(regions) + 1, 0);
    for (const std::int32_t l : labels) {
      ASSERT_TRUE(l >= 1 && l <= regions) << l;
      used[static_cast<std::size_t>(l)] = 1;
    }
    for (std::int32_t l = 1; l <= regions; ++l) EXPECT_TRUE(used[static_cast<std::size_t>(l)]) << "label " << l;
  }
}

struct Fault {
  int position;  // 1-based input replaced
  double value;  // as a double scalar, or NaN with wrongArray
  bool wrongArray;
  const char* named;
};

TEST(SegmentImageModule, BadInputsFailNamingTheInput) {
  const int H = 10, W = 14;
  const std::vector<double> pixels = image(H, W, [](int i, int j, int c) { return ((i + 2 * j + c) % 5) / 4.0; });
  const Fault faults[] = {
      {1, 0, true, "input 1 (image)"},     {2, 1, false, "input 2 (H)"},          {3, 14.5, false, "input 3 (W)"},
      {2, 1e8, false, "the 24 x H x W"},   {4, 0.5, false, "input 4 (K)"},        {4, kNaN, false, "input 4 (K)"},
      {5, -1, false, "input 5 (compactness)"}, {6, 3, false, "input 6 (evidence)"}, {8, 0, false, "input 8 (levels)"},
      {9, 2, false, "input 9 (tileMoves)"}, {11, -1, false, "input 11 (pixelPasses)"},
      {11, 101, false, "input 11 (pixelPasses)"},
      {12, 0.5, false, "input 12 (threads)"},
  };
  const long before = harness::liveArrays();
  for (const Fault& f : faults) {
    Call call(H, W, pixels, 20);
    if (f.wrongArray) {
      call.values[0] = harness::int32s({static_cast<std::size_t>(H), static_cast<std::size_t>(W), 3},
                                       std::vector<std::int32_t>(static_cast<std::size_t>(3 * H * W), 1));
    } else {
      call.values[static_cast<std::size_t>(f.position - 1)] = harness::scalar(f.value);
    }
    const harness::CallResult r = call.run();
    EXPECT_FALSE(r.ok) << f.named;
    EXPECT_EQ(r.errorId, "segmentImage_mex:badInput") << f.named;
    EXPECT_NE(r.message.find(f.named), std::string::npos) << r.message;
  }
  for (const double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
    // A double image must be finite, as the toolbox requires.
    std::vector<double> spoilt = pixels;
    spoilt[spoilt.size() - 5] = bad;
    const harness::CallResult r = Call(H, W, spoilt, 20).run();
    EXPECT_EQ(r.errorId, "segmentImage_mex:badInput") << bad;
    EXPECT_NE(r.message.find("image holds values that are not finite"), std::string::npos) << r.message;
  }
  {
    // An image shorter than H x W x 3, and too few inputs.
    Call shortImage(H, W, pixels, 20);
    shortImage.values[1] = harness::scalar(H + 1);
    harness::CallResult r = shortImage.run();
    EXPECT_EQ(r.errorId, "segmentImage_mex:badInput");
    EXPECT_NE(r.message.find("input 1 (image)"), std::string::npos) << r.message;
    r = Call(H, W, pixels, 20).run(10);
    EXPECT_EQ(r.errorId, "segmentImage_mex:badInput");
    EXPECT_NE(r.message.find("input 11"), std::string::npos) << r.message;
  }
  // Nothing created before a fault outlives the call.
  EXPECT_EQ(harness::liveArrays(), before);
}

}  // namespace
