// A visit whose pixel, neighbourhood and candidate region rows are unchanged
// since that pixel's last visit kept its label is skipped. The skip must give
// exactly the bits, counts and iterations of visiting every pixel in full,
// and a workspace reused across calls must give the bits of a fresh one.
// Quiet links (symmetric links without NaN or -0: only links near a move are
// raised, only touched rows rebuilt) must give the bits of raising them all.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>

#include "advance/AdvanceKernel.hpp"
#include "tests/advance/AdvanceScenes.hpp"

namespace {

using advancetest::Frame;
using advancetest::SceneOptions;

struct Outputs {
  std::vector<std::int32_t> labels;
  std::vector<double> features, sizes;
  segadvance::AdvanceRun run;
  bool linksAreQuiet = false;

  explicit Outputs(const Frame& f) : labels(f.labels), features(f.features), sizes(f.sizes) {}
  segadvance::AdvanceOutputs view() {
    return {{labels.data(), labels.size()}, {features.data(), features.size()}, {sizes.data(), sizes.size()}};
  }
};

// `clock`: the stamp clock's starting value; near its largest value the clock
// wraps during the run, and every stamp is cleared on the way.
template <class Policy>
Outputs run(const Frame& f, const segadvance::AdvanceInputs& in, bool skip, segadvance::Stamp clock = 1,
            bool quiet = true) {
  Outputs out(f);
  segadvance::AdvanceWorkspace workspace({f.rows, f.cols}, f.regionRows);
  segadvance::AdvanceState state(in, out.view(), workspace);
  state.skipUnchangedVisits = skip;
  state.skipQuietLinks = quiet;
  state.clock = clock;
  out.linksAreQuiet = state.linksAreQuiet;
  segadvance::initBoundaryFlags(state);
  out.run = segadvance::runAdvanceIterations<Policy>(state);
  return out;
}

template <class Policy>
Outputs run(const Frame& f, bool skip, segadvance::Stamp clock = 1, bool quiet = true) {
  return run<Policy>(f, inputsOf(f), skip, clock, quiet);
}

// Bitwise, so that NaN features and signed zeros compare too.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void expectSame(const Outputs& got, const Outputs& want) {
  EXPECT_EQ(got.labels, want.labels);
  EXPECT_TRUE(sameBits(got.features, want.features));
  EXPECT_TRUE(sameBits(got.sizes, want.sizes));
  EXPECT_EQ(got.run.iterations, want.run.iterations);
  EXPECT_EQ(got.run.boundaryVisits, want.run.boundaryVisits);
  EXPECT_EQ(got.run.moves, want.run.moves);
}

struct SkipCase {
  const char* what;
  SceneOptions options;
  bool everyPixelMay;  // topology table of ones: every boundary pixel may move
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.what; }

SceneOptions scene(std::uint64_t seed, void (*change)(SceneOptions&) = nullptr) {
  SceneOptions o;
  o.seed = seed;
  if (change != nullptr) change(o);
  return o;
}

Frame frameOf(const SkipCase& c) {
  Frame f = advancetest::makeScene(c.options);
  if (c.everyPixelMay) f.topology.assign(256, 1);
  return f;
}

class AdvanceSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(AdvanceSkip, GivesTheBitsOfVisitingEveryPixelInFull) {
  const Frame f = frameOf(GetParam());
  {
    const Outputs full = run<segcore::IgnoreNanPolicy>(f, false);
    const Outputs skipping = run<segcore::IgnoreNanPolicy>(f, true);
    expectSame(skipping, full);
    EXPECT_EQ(full.run.skippedVisits, 0);
    EXPECT_GT(skipping.run.skippedVisits, 0);  // the skip is taken, not just harmless
  }
  {
    const Outputs full = run<segcore::ReplaceNanPolicy>(f, false);
    expectSame(run<segcore::ReplaceNanPolicy>(f, true), full);
  }
}

TEST_P(AdvanceSkip, AStampClockThatWrapsMidRunChangesNothing) {
  const Frame f = frameOf(GetParam());
  const Outputs full = run<segcore::IgnoreNanPolicy>(f, false, 1, false);
  const Outputs wrapped =
      run<segcore::IgnoreNanPolicy>(f, true, std::numeric_limits<segadvance::Stamp>::max() - 40);
  expectSame(wrapped, full);
  EXPECT_GT(wrapped.run.skippedVisits, 0);
}

TEST_P(AdvanceSkip, QuietLinksGiveTheBitsOfRaisingEveryLink) {
  const Frame f = frameOf(GetParam());
  const auto check = [&](auto policy) {
    using Policy = decltype(policy);
    const Outputs all = run<Policy>(f, true, 1, false);
    const Outputs quiet = run<Policy>(f, true);
    expectSame(quiet, all);
    // The row stamps, and so the skips, are those of raising every link.
    EXPECT_EQ(quiet.run.skippedVisits, all.run.skippedVisits);
    // Squared colour differences are symmetric; NaN rules them out.
    EXPECT_EQ(quiet.linksAreQuiet, GetParam().options.nanFraction == 0.0);
  };
  check(segcore::IgnoreNanPolicy{});
  check(segcore::ReplaceNanPolicy{});
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, AdvanceSkip,
    ::testing::Values(SkipCase{"blocks", scene(11), false},
                      // Regions break up and flags fall out of step with the
                      // labels, so visits that keep a label rewrite flags
                      // their neighbours read.
                      SkipCase{"every boundary pixel may move", scene(12), true},
                      SkipCase{"many small regions, two labels per row, frozen margin",
                               scene(13,
                                     [](SceneOptions& o) {
                                       o.rows = 31;
                                       o.cols = 97;
                                       o.blockRows = 4;
                                       o.blockCols = 12;
                                       o.labelsPerRow = 2;
                                       o.frozenMargin = true;
                                     }),
                               true},
                      SkipCase{"many holes, regions emptied",
                               scene(14,
                                     [](SceneOptions& o) {
                                       o.holeFraction = 0.25;
                                       o.tinyMasses = true;
                                     }),
                               false},
                      SkipCase{"values that are not numbers", scene(15, [](SceneOptions& o) { o.nanFraction = 0.02; }),
                               true}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return "Scene" + std::to_string(info.index); });

// Links that break the rule: each case must be found at setup, and the
// call must give the bits of raising every link. Links towards outside the
// image join no two pixels and do not count.
struct LinkCase {
  const char* what;
  void (*change)(Frame&);
  bool quiet;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class AdvanceQuietLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AdvanceQuietLinks, AreTakenOnlyWhereTheyGiveTheSameBits) {
  Frame f = advancetest::makeScene(scene(31));
  GetParam().change(f);
  for (const bool replace : {false, true}) {
    const Outputs all = replace ? run<segcore::ReplaceNanPolicy>(f, true, 1, false)
                                : run<segcore::IgnoreNanPolicy>(f, true, 1, false);
    const Outputs quiet = replace ? run<segcore::ReplaceNanPolicy>(f, true) : run<segcore::IgnoreNanPolicy>(f, true);
    EXPECT_EQ(quiet.linksAreQuiet, GetParam().quiet);
    expectSame(quiet, all);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, AdvanceQuietLinks,
    ::testing::Values(
        // Larger upward links raise the maxima beyond the table of down
        // links: quiet links would miss them.
        LinkCase{"upward links larger than the downward ones",
                 [](Frame& f) {
                   for (std::int32_t j = 0; j < f.cols; ++j) {
                     for (std::int32_t i = 1; i < f.rows; ++i) f.dissimilarityAt(2, i, j) *= 3.0;
                   }
                 },
                 false},
        LinkCase{"one link a NaN from both ends",
                 [](Frame& f) {
                   f.dissimilarityAt(1, 20, 30) = std::numeric_limits<double>::quiet_NaN();
                   f.dissimilarityAt(3, 20, 31) = std::numeric_limits<double>::quiet_NaN();
                 },
                 false},
        LinkCase{"one link -0 from both ends",
                 [](Frame& f) {
                   f.dissimilarityAt(0, 20, 30) = -0.0;
                   f.dissimilarityAt(2, 21, 30) = -0.0;
                 },
                 false},
        LinkCase{"NaN and -0 only on links towards outside the image",
                 [](Frame& f) {
                   for (std::int32_t j = 0; j < f.cols; ++j) {
                     f.dissimilarityAt(2, 0, j) = std::numeric_limits<double>::quiet_NaN();
                     f.dissimilarityAt(0, f.rows - 1, j) = -0.0;
                   }
                   for (std::int32_t i = 0; i < f.rows; ++i) f.dissimilarityAt(3, i, 0) = -0.0;
                 },
                 true}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return "Case" + std::to_string(info.index); });

// The native pipeline's dissimilarities hold every link once: a down plane
// whose values one element earlier are the up plane, and a right plane whose
// values one column earlier are the left plane (each one element or column
// longer). The two ends of a link are then one value, and the setup needs to
// test only for NaN and -0. The planes are made from the frame's down and
// right values after `change`; the frame given the values the planes show in
// every direction, in the module's layout and with every link raised, must
// give the same bits.
struct MirroredCase {
  const char* what;
  void (*change)(Frame&);  // of the down and right values only
  bool quiet;
};
void PrintTo(const MirroredCase& c, std::ostream* os) { *os << c.what; }

class AdvanceMirroredPlanes : public ::testing::TestWithParam<MirroredCase> {};

TEST_P(AdvanceMirroredPlanes, AreQuietWithoutNaNOrMinusZeroOnALink) {
  Frame f = advancetest::makeScene(scene(31, [](SceneOptions& o) { o.frozenMargin = true; }));
  GetParam().change(f);
  // The frame's place in larger planes, whose other values are NaN: links
  // towards outside the frame read them, and must not count.
  constexpr std::int32_t kTop = 2, kLeft = 1, kExtra = 5;
  const std::size_t hw = f.hw();
  const std::int32_t rows = f.rows + kExtra;
  const std::size_t big = static_cast<std::size_t>(rows) * static_cast<std::size_t>(f.cols + kExtra);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> down(big + 1, nan), right(big + static_cast<std::size_t>(rows), nan);
  const std::ptrdiff_t origin = kTop + static_cast<std::ptrdiff_t>(rows) * kLeft;
  const double* planes[4] = {down.data() + 1 + origin, right.data() + rows + origin, down.data() + origin,
                             right.data() + origin};
  for (std::int32_t j = 0; j < f.cols; ++j) {
    for (std::int32_t i = 0; i < f.rows; ++i) {
      const std::size_t e = static_cast<std::size_t>(origin + i + static_cast<std::ptrdiff_t>(rows) * j);
      down[1 + e] = f.dissimilarityAt(0, i, j);
      right[static_cast<std::size_t>(rows) + e] = f.dissimilarityAt(1, i, j);
    }
  }
  // What the planes show the kernel, towards outside the frame too.
  for (std::int32_t j = 0; j < f.cols; ++j) {
    for (std::int32_t i = 0; i < f.rows; ++i) {
      for (std::int32_t k = 0; k < 4; ++k) f.dissimilarityAt(k, i, j) = planes[k][i + static_cast<std::ptrdiff_t>(rows) * j];
    }
  }
  segadvance::AdvanceInputs in = inputsOf(f);
  in.planeRows = rows;
  std::vector<double> evidence[4];
  for (std::int32_t k = 0; k < 4; ++k) {
    const std::size_t span = static_cast<std::size_t>(f.rows) + static_cast<std::size_t>(rows) * (f.cols - 1);
    in.dissimilarityPlanes[k] = {planes[k], span};
    evidence[k].assign(big, nan);
    for (std::int32_t j = 0; j < f.cols; ++j) {
      for (std::int32_t i = 0; i < f.rows; ++i) {
        evidence[k][static_cast<std::size_t>(i + static_cast<std::ptrdiff_t>(rows) * j)] =
            f.evidence[static_cast<std::size_t>(segadvance::kOffsetSlots4[k] - 1) * hw + f.at(i, j)];
      }
    }
    in.evidence4[k] = {evidence[k].data(), span};
  }
  for (const bool replace : {false, true}) {
    const Outputs all = replace ? run<segcore::ReplaceNanPolicy>(f, true, 1, false)
                                : run<segcore::IgnoreNanPolicy>(f, true, 1, false);
    const Outputs mirrored =
        replace ? run<segcore::ReplaceNanPolicy>(f, in, true) : run<segcore::IgnoreNanPolicy>(f, in, true);
    EXPECT_EQ(mirrored.linksAreQuiet, GetParam().quiet);
    expectSame(mirrored, all);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, AdvanceMirroredPlanes,
    ::testing::Values(
        MirroredCase{"every link a number", [](Frame&) {}, true},
        MirroredCase{"one link a NaN", [](Frame& f) { f.dissimilarityAt(1, 20, 30) = std::numeric_limits<double>::quiet_NaN(); },
                     false},
        MirroredCase{"one link -0", [](Frame& f) { f.dissimilarityAt(0, 20, 30) = -0.0; }, false},
        // The last row's down values are the next column's up values on its
        // first row, links towards outside the image like the last column's
        // right values.
        MirroredCase{"NaN and -0 only on links towards outside the image",
                     [](Frame& f) {
                       for (std::int32_t j = 0; j < f.cols; ++j) {
                         f.dissimilarityAt(0, f.rows - 1, j) = std::numeric_limits<double>::quiet_NaN();
                       }
                       for (std::int32_t i = 0; i < f.rows; ++i) f.dissimilarityAt(1, i, f.cols - 1) = -0.0;
                     },
                     true}),
    [](const ::testing::TestParamInfo<MirroredCase>& info) { return "Case" + std::to_string(info.index); });

TEST(AdvanceWorkspaceReuse, ACallOnAReusedWorkspaceGivesTheBitsOfAFreshOne) {
  // Large, then smaller and with more region rows, then large again: every
  // buffer is shrunk, regrown and left holding the previous call's values,
  // the visit stamps too, which the clock carried over from call to call
  // must tell from the new ones. The clock as the first call finds it: a
  // fresh workspace's, so near its largest value that the call clears every
  // stamp first, and near enough that it wraps on the way.
  const Frame large = advancetest::makeScene(scene(21));
  const Frame small = advancetest::makeScene(scene(22, [](SceneOptions& o) {
    o.rows = 6;
    o.cols = 4;
    o.blockRows = 6;
    o.blockCols = 3;
  }));
  constexpr segadvance::Stamp kLast = std::numeric_limits<segadvance::Stamp>::max();
  for (const segadvance::Stamp start : {segadvance::Stamp{0}, kLast - 1, kLast - 300}) {
    segadvance::AdvanceWorkspace workspace;
    workspace.clock = start;
    for (const Frame* f : {&large, &small, &large, &small}) {
      Outputs fresh(*f), reused(*f);
      fresh.run = segadvance::advanceSegmentMap<segcore::IgnoreNanPolicy>(inputsOf(*f), fresh.view());
      reused.run = segadvance::advanceSegmentMap<segcore::IgnoreNanPolicy>(inputsOf(*f), reused.view(), workspace);
      expectSame(reused, fresh);
      EXPECT_GT(reused.run.moves, 0);
      // Without a wrap the same visits are skipped: no stamp of an earlier
      // call counts as a check of this one.
      if (start == 0) {
        EXPECT_EQ(reused.run.skippedVisits, fresh.run.skippedVisits);
      }
    }
  }
}

}  // namespace
