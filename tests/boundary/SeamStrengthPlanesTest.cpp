// The seam sweep's in-process form, which takes only the strength planes of
// the offset entries that carry something, against the modules as the host
// loads them: leaving an entry out must give the bits of the full call whose
// left-out entries point outside the image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BoundaryFixtures.hpp"
#include "boundary/SeamStrength.hpp"
#include "boundary/SeamStrengthParallel.hpp"
#include "tests/support/ModuleHarness.hpp"

namespace {

using segcore::IgnoreNanPolicy;
using segcore::ReplaceNanPolicy;

struct Level {
  int rows, cols, tileRows, tileCols;
  std::vector<std::int32_t> tileMap;  // H x W x 2
};

// Tile row i covers the pixel rows from rowStarts[i - 1] on, and likewise
// for the columns; with `scatter` every pixel gets a random tile instead, so
// the map is in no grid.
Level level(int rows, int cols, const std::vector<int>& rowStarts, const std::vector<int>& colStarts, bool scatter) {
  Level l{rows, cols, static_cast<int>(rowStarts.size()), static_cast<int>(colStarts.size()),
          std::vector<std::int32_t>(static_cast<std::size_t>(2) * rows * cols)};
  boundarytest::Lcg random(9);
  const int plane = rows * cols;
  for (int c = 1; c <= cols; ++c)
    for (int r = 1; r <= rows; ++r) {
      int i = 0, j = 0;
      while (i < l.tileRows && rowStarts[i] <= r) ++i;
      while (j < l.tileCols && colStarts[j] <= c) ++j;
      if (scatter) i = 1 + random.below(l.tileRows), j = 1 + random.below(l.tileCols);
      l.tileMap[(r - 1) + rows * (c - 1)] = i;
      l.tileMap[(r - 1) + rows * (c - 1) + plane] = j;
    }
  return l;
}

struct Outputs {
  std::vector<double> seam, interior;
};

// threads 0: the single-threaded call.
template <class NanPolicy>
Outputs runPlanes(const Level& l, const std::vector<std::int32_t>& dr, const std::vector<std::int32_t>& dc,
                  const segboundary::SeamStrengthPlanes& planes, std::int32_t threads = 0) {
  segboundary::SeamStrengthInputs in;
  in.pixelTileMap = {l.tileMap.data(), l.tileMap.size()};
  in.image = {l.rows, l.cols};
  in.tiles = {l.tileRows, l.tileCols};
  for (int n = 0; n < 24; ++n) in.offsets.rows[n] = dr[n], in.offsets.cols[n] = dc[n];
  // Outputs that start as garbage: the sweep clears them itself.
  Outputs out{std::vector<double>(static_cast<std::size_t>(4) * l.tileRows * l.tileCols, -7.0),
              std::vector<double>(static_cast<std::size_t>(l.tileRows) * l.tileCols, NAN)};
  const segboundary::SeamStrengthOutputs outputs{{out.seam.data(), out.seam.size()},
                                                 {out.interior.data(), out.interior.size()}};
  if (threads == 0) {
    segboundary::computeSeamStrength<NanPolicy>(in, planes, outputs);
  } else {
    segboundary::computeSeamStrength<NanPolicy>(in, planes, outputs, threads);
  }
  return out;
}

Outputs runModule(const std::string& name, const Level& l, const std::vector<std::int32_t>& dr,
                  const std::vector<std::int32_t>& dc, const std::vector<double>& stack) {
  const harness::Module module(name);
  const std::size_t h = l.rows, w = l.cols;
  harness::HostArray map = harness::int32s({h, w, 2}, l.tileMap);
  harness::HostArray t = harness::scalar(l.tileRows), u = harness::scalar(l.tileCols);
  harness::HostArray rows = harness::scalar(l.rows), cols = harness::scalar(l.cols);
  harness::HostArray rowOffsets = harness::int32s({24, 1}, dr), colOffsets = harness::int32s({24, 1}, dc);
  harness::HostArray strength = harness::doubles({h, w, 24}, stack);
  const harness::CallResult r = module.call(
      2, {map.get(), t.get(), u.get(), rows.get(), cols.get(), rowOffsets.get(), colOffsets.get(), strength.get()});
  EXPECT_TRUE(r.ok) << r.message;
  if (!r.ok) return {};
  return {harness::doubleValues(r.outputs[0].get()), harness::doubleValues(r.outputs[1].get())};
}

// Bit for bit: NaN payloads and the signs of zeros included.
::testing::AssertionResult sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (std::size_t e = 0; e < a.size(); ++e) {
    std::uint64_t x, y;
    std::memcpy(&x, &a[e], sizeof x);
    std::memcpy(&y, &b[e], sizeof y);
    if (x != y) return ::testing::AssertionFailure() << "element " << e << ": " << a[e] << " and " << b[e];
  }
  return ::testing::AssertionSuccess();
}

struct SubsetCase {
  const char* what;
  std::vector<int> entries;  // 1-based offset entries that carry strength
};

// Strengths with NaN and -0 sprinkled in, whose effect under the Windows
// policy depends on the order of the visits; every plane is filled, the
// left-out ones with values that would show if they were read.
std::vector<double> sprinkledStack(int plane, std::uint32_t seed) {
  std::vector<double> stack(static_cast<std::size_t>(24) * plane);
  boundarytest::Lcg random(seed);
  for (double& v : stack) {
    const int draw = random.below(1000);
    v = draw / 8.0;
    if (draw % 13 == 0) v = NAN;
    if (draw % 17 == 1) v = -0.0;
  }
  return stack;
}

TEST(SeamStrengthPlanes, LeftOutEntriesGiveTheBitsOfAFullCallWhoseOtherOffsetsPointOutside) {
  const SubsetCase subsets[] = {
      {"no entry", {}},
      {"up and left, as the toolbox fills them", {18, 24}},
      {"scattered, one per row offset", {2, 12, 19, 22}},
      {"all 24", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
  };
  struct LevelCase {
    const char* what;
    Level level;
  };
  const LevelCase levels[] = {
      {"grid of uneven tiles", level(29, 37, {1, 3, 4, 9, 15, 22}, {1, 2, 7, 10, 11, 18, 26, 31}, false)},
      {"tiles in no grid", level(13, 19, {1, 4, 7, 10}, {1, 5, 9, 13, 16}, true)},
  };
  const std::vector<std::int32_t> dr = boundarytest::toInt32(boundarytest::standardRowOffsets());
  const std::vector<std::int32_t> dc = boundarytest::toInt32(boundarytest::standardColOffsets());
  for (const LevelCase& lc : levels) {
    const Level& l = lc.level;
    const int plane = l.rows * l.cols;
    const std::vector<double> stack = sprinkledStack(plane, 17);
    for (const SubsetCase& s : subsets) {
      SCOPED_TRACE(std::string(lc.what) + ", " + s.what);
      // Each listed plane in a buffer of its own; the module gets the whole
      // stack with the other entries sent a full image height up.
      std::vector<std::vector<double>> own;
      segboundary::SeamStrengthPlanes planes;
      std::vector<std::int32_t> outsideRows(24, -l.rows), outsideCols(24, 0);
      for (int entry : s.entries) {
        const int n = entry - 1;
        own.emplace_back(stack.begin() + static_cast<std::ptrdiff_t>(n) * plane,
                         stack.begin() + static_cast<std::ptrdiff_t>(n + 1) * plane);
        outsideRows[n] = dr[n];
        outsideCols[n] = dc[n];
      }
      for (std::size_t k = 0; k < own.size(); ++k) planes.plane[s.entries[k] - 1] = own[k].data();

      const Outputs linux = runPlanes<IgnoreNanPolicy>(l, dr, dc, planes);
      const Outputs linuxModule = runModule("tileSeamStrength_mex", l, outsideRows, outsideCols, stack);
      EXPECT_TRUE(sameBits(linux.seam, linuxModule.seam)) << "Linux policy, TileSeamMax";
      EXPECT_TRUE(sameBits(linux.interior, linuxModule.interior)) << "Linux policy, TileInteriorMax";
      const Outputs windows = runPlanes<ReplaceNanPolicy>(l, dr, dc, planes);
      const Outputs windowsModule = runModule("tileSeamStrengthAlt_mex", l, outsideRows, outsideCols, stack);
      EXPECT_TRUE(sameBits(windows.seam, windowsModule.seam)) << "Windows policy, TileSeamMax";
      EXPECT_TRUE(sameBits(windows.interior, windowsModule.interior)) << "Windows policy, TileInteriorMax";
      if (std::string(lc.what) == "grid of uneven tiles") {
        // The caller's word that the map is a grid changes nothing but the reads.
        segboundary::SeamStrengthPlanes vouched = planes;
        vouched.mapIsGrid = true;
        for (std::int32_t threads : {0, 3}) {
          const Outputs a = runPlanes<IgnoreNanPolicy>(l, dr, dc, vouched, threads);
          const Outputs b = runPlanes<ReplaceNanPolicy>(l, dr, dc, vouched, threads);
          EXPECT_TRUE(sameBits(a.seam, linuxModule.seam) && sameBits(a.interior, linuxModule.interior))
              << "Linux policy, map vouched for, threads " << threads;
          EXPECT_TRUE(sameBits(b.seam, windowsModule.seam) && sameBits(b.interior, windowsModule.interior))
              << "Windows policy, map vouched for, threads " << threads;
        }
      }
    }
  }
}

// The toolbox's stack: zero planes everywhere but up and left. Under the
// Linux policy a zero never raises a maximum, so the two planes alone give
// the module's bits; under the Windows policy a zero after a NaN replaces
// it, so there the zero planes do count.
TEST(SeamStrengthPlanes, ZeroPlanesChangeNothingUnderTheLinuxPolicyOnly) {
  const Level l = level(31, 41, {1, 5, 9, 13, 17, 21, 25, 29}, {1, 6, 11, 16, 21, 26, 31, 36}, false);
  const int plane = l.rows * l.cols;
  const std::vector<std::int32_t> dr = boundarytest::toInt32(boundarytest::standardRowOffsets());
  const std::vector<std::int32_t> dc = boundarytest::toInt32(boundarytest::standardColOffsets());
  const std::vector<double> sprinkled = sprinkledStack(plane, 23);
  std::vector<double> stack(static_cast<std::size_t>(24) * plane, 0.0);
  std::vector<double> up(sprinkled.begin() + 17 * plane, sprinkled.begin() + 18 * plane);
  std::vector<double> left(sprinkled.begin() + 23 * plane, sprinkled.begin() + 24 * plane);
  std::copy(up.begin(), up.end(), stack.begin() + 17 * plane);
  std::copy(left.begin(), left.end(), stack.begin() + 23 * plane);
  segboundary::SeamStrengthPlanes planes;
  planes.plane[17] = up.data();
  planes.plane[23] = left.data();

  const Outputs linux = runPlanes<IgnoreNanPolicy>(l, dr, dc, planes);
  const Outputs linuxModule = runModule("tileSeamStrength_mex", l, dr, dc, stack);
  EXPECT_TRUE(sameBits(linux.seam, linuxModule.seam));
  EXPECT_TRUE(sameBits(linux.interior, linuxModule.interior));

  const Outputs windows = runPlanes<ReplaceNanPolicy>(l, dr, dc, planes);
  const Outputs windowsModule = runModule("tileSeamStrengthAlt_mex", l, dr, dc, stack);
  EXPECT_FALSE(sameBits(windows.seam, windowsModule.seam)) << "a zero after a NaN replaces it";
}

// The threaded sweep against the single-threaded one, bit for bit: grids of
// uneven tile columns (some narrower than the offsets, the first one
// without pixels), a grid whose tile columns run right to left, a map in no
// grid; numbers only, and NaN and -0 that send the Windows policy back to
// the visiting order.
TEST(SeamStrengthPlanes, AnyThreadCountGivesTheSingleThreadedBits) {
  struct LevelCase {
    const char* what;
    Level level;
  };
  std::vector<LevelCase> levels = {
      {"grid of uneven tiles", level(29, 37, {1, 3, 4, 9, 15, 22}, {1, 2, 7, 10, 11, 18, 26, 31}, false)},
      {"tiles in no grid", level(13, 19, {1, 4, 7, 10}, {1, 5, 9, 13, 16}, true)},
  };
  {
    // Tile column 1 holds no pixel: the pixels start in tile column 2.
    Level l = level(21, 30, {1, 6, 11, 16}, {1, 5, 9, 13, 17, 21, 25}, false);
    l.tileCols += 1;
    for (std::size_t p = l.tileMap.size() / 2; p < l.tileMap.size(); ++p) l.tileMap[p] += 1;
    levels.push_back({"grid whose first tile column is empty", l});
  }
  {
    Level l = level(21, 30, {1, 6, 11, 16}, {1, 5, 9, 13, 17, 21, 25}, false);
    for (std::size_t p = l.tileMap.size() / 2; p < l.tileMap.size(); ++p) l.tileMap[p] = l.tileCols + 1 - l.tileMap[p];
    levels.push_back({"grid whose tile columns run right to left", l});
  }
  const std::vector<std::int32_t> dr = boundarytest::toInt32(boundarytest::standardRowOffsets());
  const std::vector<std::int32_t> dc = boundarytest::toInt32(boundarytest::standardColOffsets());
  for (const LevelCase& lc : levels) {
    const Level& l = lc.level;
    const int plane = l.rows * l.cols;
    for (bool sprinkled : {false, true}) {
      std::vector<double> stack = sprinkledStack(plane, 29);
      if (!sprinkled) {
        for (double& v : stack) v = std::isnan(v) ? 3.25 : v + 0.0;
      }
      const segboundary::SeamStrengthPlanes planes = segboundary::planesOfStack({stack.data(), stack.size()},
                                                                                {l.rows, l.cols});
      const Outputs linux = runPlanes<IgnoreNanPolicy>(l, dr, dc, planes);
      const Outputs windows = runPlanes<ReplaceNanPolicy>(l, dr, dc, planes);
      for (std::int32_t threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(std::string(lc.what) + (sprinkled ? ", NaN and -0" : ", numbers") + ", " +
                     std::to_string(threads) + " threads");
        const Outputs linuxThreaded = runPlanes<IgnoreNanPolicy>(l, dr, dc, planes, threads);
        EXPECT_TRUE(sameBits(linuxThreaded.seam, linux.seam)) << "Linux policy, TileSeamMax";
        EXPECT_TRUE(sameBits(linuxThreaded.interior, linux.interior)) << "Linux policy, TileInteriorMax";
        const Outputs windowsThreaded = runPlanes<ReplaceNanPolicy>(l, dr, dc, planes, threads);
        EXPECT_TRUE(sameBits(windowsThreaded.seam, windows.seam)) << "Windows policy, TileSeamMax";
        EXPECT_TRUE(sameBits(windowsThreaded.interior, windows.interior)) << "Windows policy, TileInteriorMax";
      }
    }
  }
}

// Up and left alone, as the native pipeline passes them, take a sweep of
// their own on grid maps; against the module's full call on maps of every
// kind it must give the same bits: grids whose tile rows or columns run
// backwards or skip one (pairs two tiles apart), one-pixel tiles, an image
// taller than the sweep's chunk of rows with a tile row across the cut, a
// grid spoiled by one pixel of its last column; with numbers only (negatives
// and zeros among them), and with NaN and -0 that send the Windows policy
// back to the visiting order; on one thread and on several.
TEST(SeamStrengthPlanes, UpAndLeftAloneMatchTheModuleOnEveryKindOfMap) {
  struct LevelCase {
    const char* what;
    Level level;
    bool grid;
  };
  std::vector<LevelCase> levels = {
      {"grid of uneven tiles", level(29, 37, {1, 3, 4, 9, 15, 22}, {1, 2, 7, 10, 11, 18, 26, 31}, false), true},
      {"one-pixel tiles", level(5, 6, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, false), true},
      {"tall image, a tile row across the chunk cut",
       level(1301, 5, {1, 400, 1279, 1283, 1300}, {1, 3, 4}, false), true},
  };
  {
    Level l = level(21, 30, {1, 6, 11, 16}, {1, 5, 9, 13, 17, 21, 25}, false);
    const std::size_t plane = l.tileMap.size() / 2;
    for (std::size_t p = 0; p < plane; ++p) l.tileMap[p] = l.tileRows + 1 - l.tileMap[p];
    for (std::size_t p = plane; p < 2 * plane; ++p) l.tileMap[p] = l.tileCols + 1 - l.tileMap[p];
    levels.push_back({"grid running bottom to top and right to left", l, true});
  }
  {
    // Tile rows 1, 3, 2 and columns 1, 3, 2, 4 from the top left: some
    // neighbouring bands are two tiles apart.
    Level l = level(12, 16, {1, 5, 9}, {1, 5, 9, 13}, false);
    const std::size_t plane = l.tileMap.size() / 2;
    const std::int32_t swap[] = {0, 1, 3, 2, 4};
    for (std::size_t p = 0; p < 2 * plane; ++p) l.tileMap[p] = swap[l.tileMap[p]];
    levels.push_back({"grid with bands out of order", l, true});
  }
  {
    // Tile row 1 and the last tile column hold no pixel: their elements
    // are met by no pair and must keep 0.
    Level l = level(21, 30, {1, 6, 11, 16}, {1, 5, 9, 13, 17, 21, 25}, false);
    l.tileRows += 1;
    l.tileCols += 1;
    for (std::size_t p = 0; p < l.tileMap.size() / 2; ++p) l.tileMap[p] += 1;
    levels.push_back({"grid with an empty first tile row and last tile column", l, true});
  }
  {
    Level l = level(21, 30, {1, 6, 11, 16}, {1, 5, 9, 13, 17, 21, 25}, false);
    l.tileMap[static_cast<std::size_t>(l.rows) * l.cols - 1] = 2;  // last pixel's tile row
    levels.push_back({"grid spoiled by its last pixel", l, false});
  }
  {
    Level l = level(21, 30, {1, 6, 11, 16}, {1, 5, 9, 13, 17, 21, 25}, false);
    l.tileMap[static_cast<std::size_t>(l.rows) * (2 * l.cols - 1) + 5] = 6;  // tile column of row 6, last column
    levels.push_back({"grid spoiled by a tile column in its last pixel column", l, false});
  }
  levels.push_back({"tiles in no grid", level(13, 19, {1, 4, 7, 10}, {1, 5, 9, 13, 16}, true), false});
  const std::vector<std::int32_t> dr = boundarytest::toInt32(boundarytest::standardRowOffsets());
  const std::vector<std::int32_t> dc = boundarytest::toInt32(boundarytest::standardColOffsets());
  const int entries[][2] = {{18, 24}, {18, 0}, {0, 24}};
  for (const LevelCase& lc : levels) {
    const Level& l = lc.level;
    const int plane = l.rows * l.cols;
    for (bool sprinkled : {false, true}) {
      std::vector<double> stack = sprinkledStack(plane, 31);
      if (!sprinkled) {
        // Numbers only, a fifth of them negative.
        boundarytest::Lcg random(5);
        for (double& v : stack) v = std::isnan(v) ? 0.0 : random.below(5) == 0 ? -1.0 - v : v + 0.0;
      }
      for (const auto& pair : entries) {
        std::vector<std::vector<double>> own;
        segboundary::SeamStrengthPlanes planes;
        std::vector<std::int32_t> outsideRows(24, -l.rows), outsideCols(24, 0);
        for (int entry : pair) {
          if (entry == 0) continue;
          const int n = entry - 1;
          own.emplace_back(stack.begin() + static_cast<std::ptrdiff_t>(n) * plane,
                           stack.begin() + static_cast<std::ptrdiff_t>(n + 1) * plane);
          planes.plane[n] = own.back().data();
          outsideRows[n] = dr[n];
          outsideCols[n] = dc[n];
        }
        const Outputs linuxModule = runModule("tileSeamStrength_mex", l, outsideRows, outsideCols, stack);
        const Outputs windowsModule = runModule("tileSeamStrengthAlt_mex", l, outsideRows, outsideCols, stack);
        for (bool vouched : {false, true}) {
          if (vouched && !lc.grid) continue;
          planes.mapIsGrid = vouched;
          for (std::int32_t threads : {0, 1, 3}) {
            SCOPED_TRACE(std::string(lc.what) + (sprinkled ? ", NaN and -0" : ", numbers") + ", entries " +
                         std::to_string(pair[0]) + " " + std::to_string(pair[1]) + (vouched ? ", vouched" : "") +
                         ", threads " + std::to_string(threads));
            const Outputs linux = runPlanes<IgnoreNanPolicy>(l, dr, dc, planes, threads);
            EXPECT_TRUE(sameBits(linux.seam, linuxModule.seam)) << "Linux policy, TileSeamMax";
            EXPECT_TRUE(sameBits(linux.interior, linuxModule.interior)) << "Linux policy, TileInteriorMax";
            const Outputs windows = runPlanes<ReplaceNanPolicy>(l, dr, dc, planes, threads);
            EXPECT_TRUE(sameBits(windows.seam, windowsModule.seam)) << "Windows policy, TileSeamMax";
            EXPECT_TRUE(sameBits(windows.interior, windowsModule.interior)) << "Windows policy, TileInteriorMax";
          }
        }
      }
    }
  }
}

}  // namespace
