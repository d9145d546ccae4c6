// The next-frame kernel as the host loads it: both built module files, the
// platform build and the build with the other platform's NaN rules, called
// through the stand-in host on tiny non-square frames whose outcomes are
// worked out by hand.
//
// Unless a test says otherwise, every candidate costs exactly 2 * b (see
// AdvanceFrame.hpp), and the topology table is all 0, so only unlabelled
// pixels move.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/advance/AdvanceFrame.hpp"

namespace {

using advancetest::Frame;
using advancetest::FrameResult;
using advancetest::LabelRows;
using advancetest::runModule;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const harness::Module& linuxBuild() {
  static const harness::Module module("advanceSegmentMap_mex");
  return module;
}
const harness::Module& windowsBuild() {
  static const harness::Module module("advanceSegmentMapAlt_mex");
  return module;
}

// For numbers both builds must agree; these tests run on each.
struct Build {
  const char* name;
  const harness::Module& (*module)();
};
const Build kBuilds[] = {{"linux", &linuxBuild}, {"windows", &windowsBuild}};

FrameResult runOk(const harness::Module& module, const Frame& frame) {
  FrameResult r = runModule(module, frame);
  EXPECT_TRUE(r.ok) << r.message;
  return r;
}

// ---------------------------------------------------------------------------
// Entry, copies and the cases that change nothing.

TEST(AdvanceEntry, Output2CopiesInput3AndOutput3CopiesInput2) {
  // A single label everywhere: nothing is a boundary, so the outputs are the copies.
  Frame f = Frame::fromRows({{4, 4, 4}, {4, 4, 4}}, 2);
  f.labelToRegion = {2, 2, 2, 2};
  f.sizes = {3.5, 7.25};
  f.features = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.name);
    const FrameResult r = runOk(b.module(), f);
    EXPECT_EQ(r.labelRows, (LabelRows{{4, 4, 4}, {4, 4, 4}}));
    EXPECT_EQ(r.featureDims, (harness::Dims{2, 5}));
    EXPECT_EQ(r.features, f.features);
    EXPECT_EQ(r.sizeDims, (harness::Dims{1, 2}));
    EXPECT_EQ(r.sizes, f.sizes);
  }
}

TEST(AdvanceEntry, ACallWithRoomForFewerOutputsFillsOnlyThoseAndLeaksNothing) {
  const Frame f = Frame::fromRows({{0, 2, 2}, {2, 2, 1}}, 2);
  const std::vector<harness::HostArray> in = f.inputs();
  std::vector<const mxArray*> raw;
  for (const auto& a : in) raw.push_back(a.get());
  for (const Build& b : kBuilds) {
    for (int nlhs : {0, 1, 2}) {
      SCOPED_TRACE(std::string(b.name) + ", nlhs " + std::to_string(nlhs));
      const long before = harness::liveArrays();
      {
        const harness::CallResult r = b.module().call(nlhs, raw);
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(nlhs < 1 ? 1 : nlhs));
        EXPECT_EQ(harness::int32Values(r.outputs[0].get()), (std::vector<std::int32_t>{2, 2, 2, 2, 2, 1}));
      }
      EXPECT_EQ(harness::liveArrays(), before);
    }
  }
}

TEST(AdvanceEntry, FramesThatCannotChangeReturnTheCopies) {
  struct Case {
    const char* what;
    Frame frame;
  };
  Frame noRows = Frame::empty(0, 3, 2);
  Frame noCols = Frame::empty(2, 0, 2);
  Frame unlabelled = Frame::empty(2, 3, 2);
  Frame onePixel = Frame::fromRows({{1}}, 1);
  onePixel.topology.assign(256, 1);
  Frame noRegions = Frame::empty(2, 3, 0);
  // An unused label may map anywhere, even outside 1..N.
  Frame unusedLabel = Frame::fromRows({{1, 1, 1}, {1, 1, 1}}, 1);
  unusedLabel.labelToRegion = {1, 99};
  for (Frame* f : {&noRows, &noCols, &unlabelled, &noRegions, &unusedLabel}) f->topology.assign(256, 1);
  for (Frame* f : {&noRows, &noCols, &unlabelled, &onePixel, &unusedLabel}) {
    f->sizes.assign(f->sizes.size(), 2.5);
    for (std::size_t k = 0; k < f->features.size(); ++k) f->features[k] = 0.5 * static_cast<double>(k);
  }
  const Case cases[] = {{"H = 0", noRows},          {"W = 0", noCols},           {"all unlabelled", unlabelled},
                        {"1 x 1 image", onePixel}, {"no region rows", noRegions}, {"unused label out of range", unusedLabel}};
  for (const Build& b : kBuilds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.what);
      const FrameResult r = runOk(b.module(), c.frame);
      EXPECT_EQ(r.labelDims, (harness::Dims{static_cast<std::size_t>(c.frame.rows), static_cast<std::size_t>(c.frame.cols)}));
      std::vector<std::int32_t> flat;
      for (std::int32_t j = 0; j < c.frame.cols; ++j) {
        for (std::int32_t i = 0; i < c.frame.rows; ++i) flat.push_back(c.frame.labelAt(r, i, j));
      }
      EXPECT_EQ(flat, c.frame.labels);
      EXPECT_EQ(r.features, c.frame.features);
      EXPECT_EQ(r.sizes, c.frame.sizes);
      EXPECT_EQ(r.sizeDims, (harness::Dims{1, static_cast<std::size_t>(c.frame.regionRows)}));
    }
  }
}

// ---------------------------------------------------------------------------
// The move cost. The unlabelled middle pixel of 1 x 3 [1 0 2] weighs label 2
// (right, met first) against label 1 (left); b = 5 for both, so each costs 10
// before the case's change. Ties go to label 2.

struct PriceCase {
  const char* what;
  std::function<void(Frame&)> change;
  std::int32_t expected;  // label of the middle pixel
};

void PrintTo(const PriceCase& c, std::ostream* os) { *os << c.what; }

class AdvancePricing : public ::testing::TestWithParam<PriceCase> {};

TEST_P(AdvancePricing, MiddlePixelTakesTheCheaperLabel) {
  Frame f = Frame::fromRows({{1, 0, 2}}, 2);
  GetParam().change(f);
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.name);
    const FrameResult r = runOk(b.module(), f);
    EXPECT_EQ(r.labelRows, (LabelRows{{1, GetParam().expected, 2}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachTerm, AdvancePricing,
    ::testing::Values(
        PriceCase{"equal costs go to the direction met first", [](Frame&) {}, 2},
        PriceCase{"colour against the reference colour: 11 against 10",
                  [](Frame& f) { f.setReferenceColour(2, 1, 0, 0); }, 1},
        PriceCase{"each colour channel counts alike",
                  [](Frame& f) {
                    f.setReferenceColour(2, 0, 0, 1);
                    f.setReferenceColour(1, 0, 1, 0);
                  },
                  2},
        PriceCase{"the running colour means do not enter the colour term",
                  [](Frame& f) { f.setRegionFeatures(2, {5, 5, 5, 0, 0}); }, 2},
        PriceCase{"0.1 times a squared distance of 10 ties with a colour of 1",
                  [](Frame& f) {
                    f.setRegionFeatures(2, {0, 0, 0, 1, 3});
                    f.setReferenceColour(1, 1, 0, 0);
                  },
                  2},
        PriceCase{"a squared distance of 10 outweighs a colour of 0.75",
                  [](Frame& f) {
                    f.setRegionFeatures(2, {0, 0, 0, 1, 3});
                    f.setReferenceColour(1, 0.5, 0.5, 0.5);
                  },
                  1},
        PriceCase{"the distance is from the pixel's row and column features to the region's means",
                  [](Frame& f) {
                    f.setPixelFeatures(0, 1, {0, 0, 0, 1, 3});
                    f.setRegionFeatures(1, {0, 0, 0, 1, 3});
                    f.setRegionFeatures(2, {0, 0, 0, 2, 3});
                  },
                  1},
        PriceCase{"10 times an excess contrast of 1 ties with a colour of 10",
                  [](Frame& f) {
                    f.setPixelFeatures(0, 2, {1, 0, 0, 0, 0});
                    f.setReferenceColour(1, 3, 1, 0);
                  },
                  2},
        PriceCase{"an excess contrast of 1 outweighs a colour of 9",
                  [](Frame& f) {
                    f.setPixelFeatures(0, 2, {1, 0, 0, 0, 0});
                    f.setReferenceColour(1, 3, 0, 0);
                  },
                  1},
        PriceCase{"exp(3 e) with e = 1/3 costs more than a weight of 2.718",
                  [](Frame& f) {
                    f.evidenceAt(25, 0, 1) = 1.0 / 3.0;
                    f.weight(1, 0, 1) = 2.718;
                  },
                  1},
        PriceCase{"exp(3 e) with e = 1/3 costs less than a weight of 2.7183",
                  [](Frame& f) {
                    f.evidenceAt(25, 0, 1) = 1.0 / 3.0;
                    f.weight(1, 0, 1) = 2.7183;
                  },
                  2},
        PriceCase{"a weight of 0 wins", [](Frame& f) { f.weight(1, 0, 1) = 0.0; }, 1},
        PriceCase{"two candidates of cost 0: the first wins",
                  [](Frame& f) {
                    f.weight(1, 0, 1) = 0.0;
                    f.weight(2, 0, 1) = 0.0;
                  },
                  2},
        PriceCase{"a cost that is not a number never wins", [](Frame& f) { f.weight(2, 0, 1) = kNaN; }, 1},
        PriceCase{"costs of 999999999 or more never fill",
                  [](Frame& f) {
                    f.weight(1, 0, 1) = 1e8;
                    f.weight(2, 0, 1) = 1e8;
                  },
                  0},
        PriceCase{"a cost just under 999999999 fills",
                  [](Frame& f) {
                    f.weight(1, 0, 1) = 1e8;
                    f.weight(2, 0, 1) = 99999999.0;
                  },
                  2},
        PriceCase{"labels reach their region rows through LabelToRegion",
                  [](Frame& f) {
                    // Labels 1 and 2 swap rows; row 1 is now label 2's and costs more.
                    f.labelToRegion = {2, 1};
                    f.setReferenceColour(1, 1, 0, 0);
                  },
                  1}));

// 1 x 4 [1 0 2 2]: the excess of label 2 is its contrast 1 less the largest
// dissimilarity inside region 2 seen before the sweep reaches the pixel.
TEST(AdvanceCost, ExcessSubtractsTheRegionsInternalMaximumOfDownAndRightLinks) {
  struct Case {
    const char* what;
    std::int32_t k, i, j;  // where the dissimilarity 0.5 is stored
    std::int32_t expected;
  };
  const Case cases[] = {
      // 10 + 10 * (1 - 0.5) = 15 ties with label 1's 10 + colour 5.
      {"stored towards the right at the left end of the link", 1, 0, 2, 2},
      // Links are read only from their upper or left end: 10 + 10 * 1 = 20.
      {"stored towards the left at the right end of the link", 3, 0, 3, 1},
  };
  for (const Case& c : cases) {
    Frame f = Frame::fromRows({{1, 0, 2, 2}}, 2);
    f.setPixelFeatures(0, 2, {1, 0, 0, 0, 0});
    f.setReferenceColour(1, 2, 1, 0);
    f.dissimilarityAt(c.k, c.i, c.j) = 0.5;
    for (const Build& b : kBuilds) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.what);
      EXPECT_EQ(runOk(b.module(), f).labelRows, (LabelRows{{1, c.expected, 2, 2}}));
    }
  }
}

// 2 x 3 [0 2 2; 2 2 2]: label 2 is offered from below and from the right; the
// pixel is filled when the smaller evidence and the smaller contrast are low.
TEST(AdvanceCost, ACandidateInTwoDirectionsUsesTheSmallerEvidenceAndContrast) {
  struct Case {
    const char* what;
    std::function<void(Frame&)> change;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"evidence high below only", [](Frame& f) { f.evidenceAt(31, 0, 0) = 1000; }, 2},
      {"evidence high to the right only", [](Frame& f) { f.evidenceAt(25, 0, 0) = 1000; }, 2},
      {"evidence high in both", [](Frame& f) { f.evidenceAt(31, 0, 0) = f.evidenceAt(25, 0, 0) = 1000; }, 0},
      {"contrast high below only", [](Frame& f) { f.setPixelFeatures(1, 0, {1e5, 0, 0, 0, 0}); }, 2},
      {"contrast high in both",
       [](Frame& f) {
         f.setPixelFeatures(1, 0, {1e5, 0, 0, 0, 0});
         f.setPixelFeatures(0, 1, {0, 0, 1e5, 0, 0});
       },
       0},
  };
  for (const Case& c : cases) {
    Frame f = Frame::fromRows({{0, 2, 2}, {2, 2, 2}}, 2);
    c.change(f);
    for (const Build& b : kBuilds) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.what);
      EXPECT_EQ(runOk(b.module(), f).labelRows, (LabelRows{{c.expected, 2, 2}, {2, 2, 2}}));
    }
  }
}

// 3 x 4, unlabelled pixel (1, 1) with one labelled neighbour: evidence huge in
// that direction's slot blocks the fill; huge in every other slot does not.
TEST(AdvanceCost, EachDirectionReadsItsOwnEvidenceSlot) {
  struct Case {
    const char* direction;
    std::int32_t di, dj, slot;
  };
  const Case cases[] = {{"down", 1, 0, 31}, {"right", 0, 1, 25}, {"up", -1, 0, 18}, {"left", 0, -1, 24}};
  for (const Case& c : cases) {
    for (bool blockOwnSlot : {true, false}) {
      Frame f = Frame::empty(3, 4, 1);
      f.labels[f.at(1 + c.di, 1 + c.dj)] = 1;
      f.setWeightsExcept(1, 1, kNaN);  // nothing else may fill
      for (std::int32_t slot = 1; slot <= 48; ++slot) {
        if ((slot == c.slot) == blockOwnSlot) f.evidenceAt(slot, 1, 1) = 1000;
      }
      for (const Build& b : kBuilds) {
        SCOPED_TRACE(std::string(b.name) + ": " + c.direction + (blockOwnSlot ? ", own slot" : ", other slots"));
        EXPECT_EQ(f.labelAt(runOk(b.module(), f), 1, 1), blockOwnSlot ? 0 : 1);
      }
    }
  }
}

// 3 x 4, unlabelled (1, 1) with labels 1 below, 2 right, 3 above, 4 left, or
// some of them: each present label costs 2 * (4 + the others present), so the
// first direction present wins.
TEST(AdvanceCost, TiesGoToTheFirstOfDownRightUpLeft) {
  struct Case {
    std::vector<std::int32_t> present;  // labels 1..4 present at down, right, up, left
    std::int32_t expected;
  };
  const Case cases[] = {{{1, 2, 3, 4}, 1}, {{0, 2, 3, 4}, 2}, {{0, 0, 3, 4}, 3}, {{0, 0, 0, 4}, 4}, {{1, 0, 0, 4}, 1}};
  const std::int32_t di[4] = {1, 0, -1, 0};
  const std::int32_t dj[4] = {0, 1, 0, -1};
  for (const Case& c : cases) {
    Frame f = Frame::empty(3, 4, 4);
    for (std::int32_t k = 0; k < 4; ++k) f.labels[f.at(1 + di[k], 1 + dj[k])] = c.present[k];
    f.setWeightsExcept(1, 1, kNaN);
    for (const Build& b : kBuilds) {
      SCOPED_TRACE(std::string(b.name) + ": expected " + std::to_string(c.expected));
      EXPECT_EQ(f.labelAt(runOk(b.module(), f), 1, 1), c.expected);
    }
  }
}

// ---------------------------------------------------------------------------
// The boundary-length term.

// 2 x 3 [1 0 2; 0 2 0]: filling (0, 1) with 2 (below and right) creates one
// boundary (the 1 on the left), b = 5; with 1 it creates two, b = 6.
TEST(AdvanceBoundaryLength, AFillCountsTheLabelledNeighboursOfOtherLabels) {
  struct Case {
    double c0, c1, c2;  // reference colour of region 2
    std::int32_t expected;
  };
  // 10 + colour 2 ties with 12: label 2 (met first) wins; colour 3 loses.
  const Case cases[] = {{1, 1, 0, 2}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    Frame f = Frame::fromRows({{1, 0, 2}, {0, 2, 0}}, 2);
    f.setReferenceColour(2, c.c0, c.c1, c.c2);
    for (const Build& b : kBuilds) {
      SCOPED_TRACE(b.name);
      EXPECT_EQ(f.labelAt(runOk(b.module(), f), 0, 1), c.expected);
    }
  }
}

// 1 x 4 (or 2 x 4) maps in which pixel (0, 1), label 1, may move to label 2
// on its right (met first) or stay (b = 4). The move costs 2 b + 4 (colour 4
// on region 2), staying 8 + s (colour s on region 1): with s = 2 b - 4 the
// tie moves the pixel, with s = 2 b - 5 it stays. Only (0, 1) can move, and
// only once: its pattern code is allowed, the one after the move is not.
struct BoundaryCase {
  const char* what;
  Frame frame;
  std::int32_t code;  // pattern code of (0, 1) before the move
  std::int32_t b;     // worked out by hand
};

Frame boundaryFrame(std::initializer_list<std::initializer_list<std::int32_t>> rows, std::int32_t regionRows) {
  Frame f = Frame::fromRows(rows, regionRows);
  f.setWeightsExcept(0, 1, kNaN);
  for (std::int32_t r = 3; r <= regionRows; ++r) f.weight(r, 0, 1) = kNaN;
  f.setReferenceColour(2, 2, 0, 0);
  return f;
}

TEST(AdvanceBoundaryLength, AMoveAddsTheBoundariesItCreatesAndSubtractsThoseItRemoves) {
  const BoundaryCase cases[] = {
      // g = 1 (the 1 on the left has flag 0), s = 1 (the 2 on the right
      // touches only 2s beyond the pixel).
      {"g and s cancel", boundaryFrame({{1, 1, 2, 2}}, 2), 8, 4},
      // The 2 on the right still touches a 3, so it stays a boundary: s = 0.
      {"a neighbour that still touches a third label is not removed", boundaryFrame({{1, 1, 2, 3}}, 3), 8, 5},
      // The unlabelled pixel below is not created, and the unlabelled pixel
      // below the 2 does not keep that 2 a boundary: g = 1, s = 1.
      {"unlabelled neighbours count for nothing", boundaryFrame({{1, 1, 2, 2}, {0, 0, 0, 0}}, 2), 8, 4},
      // The 1 on the left already touches the 3 below it (flag 1): g = 0; the
      // 2 on the right touches a 3 below it: s = 0. Label 3 (below, met
      // first) costs NaN at the pixel.
      {"a neighbour already on a boundary is not created", boundaryFrame({{1, 1, 2, 2}, {3, 3, 3, 3}}, 3), 8, 4},
      // g = 0 as above, s = 1.
      {"only removals", boundaryFrame({{1, 1, 2, 2}, {3, 0, 0, 0}}, 3), 8, 3},
  };
  const auto colourOf = [](std::int32_t s, Frame& f) {
    // Whole squares adding up to s.
    const double c[7][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}, {2, 1, 0}, {2, 1, 1}};
    f.setReferenceColour(1, c[s][0], c[s][1], c[s][2]);
  };
  for (const BoundaryCase& c : cases) {
    for (bool tie : {true, false}) {
      Frame f = c.frame;
      f.topology[static_cast<std::size_t>(c.code)] = 1;
      colourOf(tie ? 2 * c.b - 4 : 2 * c.b - 5, f);
      for (const Build& b : kBuilds) {
        SCOPED_TRACE(std::string(b.name) + ": " + c.what + (tie ? ", tie" : ", one cheaper to stay"));
        EXPECT_EQ(f.labelAt(runOk(b.module(), f), 0, 1), tie ? 2 : 1);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The topology test and the pattern code.

// 2 x 3 [1 2 3; 2 1 3]: every pixel has its own code (up-left 1, up 2,
// up-right 4, down-left 32, down 64, down-right 128), so allowing one code
// lets exactly that pixel move.
TEST(AdvanceTopology, OnlyAPixelWhoseCodeIsAllowedWithExactly1Moves) {
  struct Case {
    const char* what;
    std::int32_t code, value;
    LabelRows expected;
  };
  const Case cases[] = {
      // (0, 0) sees its label down-right only; it joins 2 (below and right).
      {"down-right is 128", 128, 1, {{2, 2, 3}, {2, 1, 3}}},
      // (1, 1) sees its label up-left only. Moving to 3 on the right removes the
      // boundary of that 3 (b = 3); moving to 2 removes none (b = 4).
      {"up-left is 1", 1, 1, {{1, 2, 3}, {2, 3, 3}}},
      {"a table value other than 1 blocks", 128, 2, {{1, 2, 3}, {2, 1, 3}}},
  };
  for (const Case& c : cases) {
    Frame f = Frame::fromRows({{1, 2, 3}, {2, 1, 3}}, 3);
    f.topology[static_cast<std::size_t>(c.code)] = c.value;
    for (const Build& b : kBuilds) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.what);
      EXPECT_EQ(runOk(b.module(), f).labelRows, c.expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Region statistics.

TEST(AdvanceStatistics, AFillGrowsOnlyTheReceivingRegion) {
  // 1 x 2 [0 7]: label 7 maps to region row 2 of mass 3; row 1 is untouched.
  Frame f = Frame::fromRows({{0, 7}}, 2);
  f.labelToRegion = {1, 1, 1, 1, 1, 1, 2};
  f.sizes = {5, 3};
  f.setRegionFeatures(1, {7, 7, 7, 7, 7});
  f.setRegionFeatures(2, {1, 2, 3, 4, 5});
  f.setPixelFeatures(0, 0, {5, 6, 7, 8, 9});
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.name);
    const FrameResult r = runOk(b.module(), f);
    EXPECT_EQ(r.labelRows, (LabelRows{{7, 7}}));
    EXPECT_EQ(r.sizes, (std::vector<double>{5, 4}));
    // (3 * mean + pixel) / 4 per column.
    EXPECT_EQ(r.features, (std::vector<double>{7, 2, 7, 3, 7, 4, 7, 5, 7, 6}));
  }
}

TEST(AdvanceStatistics, AMoveTakesThePixelFromTheOldRegionAndGivesItToTheNew) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> labelToRegion;
    std::int32_t regionRows;
    std::vector<double> sizes, features, expectedSizes, expectedFeatures;
  };
  const Case cases[] = {
      // Old row: (3 * 3 - 1) / 2 = 4; new row: (1 * 5 + 1) / 2 = 3.
      {"two rows", {1, 2}, 2, {3, 1}, {3, 5, 3, 5, 3, 5, 3, 5, 3, 5}, {2, 2}, {4, 3, 4, 3, 4, 3, 4, 3, 4, 3}},
      // One row for both labels: (3 * 3 - 1) / 2 = 4, then (2 * 4 + 1) / 3 = 3.
      {"both labels on one row", {1, 1}, 1, {3}, {3, 3, 3, 3, 3}, {3}, {3, 3, 3, 3, 3}},
      // The only pixel leaves row 1: its mass is 0 and its means are 0.
      {"an emptied row", {1, 2}, 2, {1, 1}, {3, 5, 3, 5, 3, 5, 3, 5, 3, 5}, {0, 2}, {0, 3, 0, 3, 0, 3, 0, 3, 0, 3}},
  };
  for (const Case& c : cases) {
    // 1 x 2 [1 2]: (0, 0) has code 0 and only label 2 to go to.
    Frame f = Frame::fromRows({{1, 2}}, c.regionRows);
    f.labelToRegion = c.labelToRegion;
    f.sizes = c.sizes;
    f.features = c.features;
    f.setPixelFeatures(0, 0, {1, 1, 1, 1, 1});
    f.topology[0] = 1;
    for (const Build& b : kBuilds) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.what);
      const FrameResult r = runOk(b.module(), f);
      EXPECT_EQ(r.labelRows, (LabelRows{{2, 2}}));
      EXPECT_EQ(r.sizes, c.expectedSizes);
      EXPECT_EQ(r.features, c.expectedFeatures);
    }
  }
}

// ---------------------------------------------------------------------------
// Iterations. A front moving one pixel per sweep counts the sweeps: in
// [1 ... 1 2] the 1 next to the 2 (code 8, the only code allowed) moves to 2
// at half the weight, and the raster order visits the next 1 to its left
// before the move, so each sweep moves the front by exactly one pixel.

Frame frontFrame(std::int32_t ones, std::int32_t zeros) {
  // [1 x ones, 2, 0 x zeros, 3 when zeros > 0]
  const std::int32_t cols = ones + 1 + (zeros > 0 ? zeros + 1 : 0);
  Frame f = Frame::empty(1, cols, 3);
  for (std::int32_t j = 0; j < ones; ++j) f.labels[f.at(0, j)] = 1;
  f.labels[f.at(0, ones)] = 2;
  if (zeros > 0) f.labels[f.at(0, cols - 1)] = 3;
  f.sizes = {static_cast<double>(ones), 1, 1};
  f.topology[8] = 1;
  for (std::int32_t j = 0; j < cols; ++j) {
    const bool chain = j > ones;
    f.weight(1, 0, j) = chain ? kNaN : 1.0;
    f.weight(2, 0, j) = chain ? kNaN : 0.5;
    f.weight(3, 0, j) = chain ? 1.0 : kNaN;
  }
  return f;
}

std::vector<std::int32_t> run(std::int32_t a, std::int32_t label) { return std::vector<std::int32_t>(static_cast<std::size_t>(a), label); }

LabelRows row(std::initializer_list<std::vector<std::int32_t>> pieces) {
  std::vector<std::int32_t> all;
  for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
  return {all};
}

TEST(AdvanceIterations, AMapWithoutUnlabelledPixelsStopsAfterTheTwentiethSweep) {
  // 24 ones: the front could move 22 times; it moves 20.
  const Frame f = frontFrame(24, 0);
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.name);
    const FrameResult r = runOk(b.module(), f);
    EXPECT_EQ(r.labelRows, row({run(4, 1), run(21, 2)}));
    EXPECT_EQ(r.sizes, (std::vector<double>{4, 21, 1}));
  }
}

TEST(AdvanceIterations, ATwentyFirstSweepRunsWhileAPixelIsStillUnlabelled) {
  // A chain of 21 zeros fills from the 3 on the right, one pixel per sweep;
  // its last pixel fills in sweep 21, after which the run stops although the
  // front could still move.
  const Frame f = frontFrame(24, 21);
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.name);
    const FrameResult r = runOk(b.module(), f);
    EXPECT_EQ(r.labelRows, row({run(3, 1), run(22, 2), run(22, 3)}));
    EXPECT_EQ(r.sizes, (std::vector<double>{3, 22, 22}));
  }
}

// 1 x W [1 1 2 2 0 ...]: the unlabelled pixels can never be filled (every
// weight there is NaN), and the second pixel flips between 1 and 2 for ever:
// negative weights make the longer boundary the cheaper one, so it takes 2
// when both cost -8 (2 is met first) and returns to 1 at -10 against -8.
// Without the absolute limit the run would never end.
Frame oscillatorFrame(std::int32_t zeros) {
  Frame f = Frame::empty(1, 4 + zeros, 2);
  f.labels = {1, 1, 2, 2};
  f.labels.resize(static_cast<std::size_t>(4 + zeros), 0);
  f.topology[8] = 1;
  f.topology[16] = 1;
  f.weight(1, 0, 1) = -1;
  f.weight(2, 0, 1) = -1;
  f.weight(1, 0, 2) = kNaN;  // the third pixel never follows
  for (std::int32_t j = 4; j < 4 + zeros; ++j) f.weight(1, 0, j) = f.weight(2, 0, j) = kNaN;
  return f;
}

TEST(AdvanceIterations, AnEndlessRunStopsAfterTwentyPlusHPlusWSweeps) {
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.name);
    // 1 x 5: 26 sweeps, an even number, so the map ends as it came in.
    const FrameResult even = runOk(b.module(), oscillatorFrame(1));
    EXPECT_EQ(even.labelRows, (LabelRows{{1, 1, 2, 2, 0}}));
    EXPECT_EQ(even.sizes, (std::vector<double>{10, 10}));
    // 1 x 6: 27 sweeps, so it ends flipped.
    const FrameResult odd = runOk(b.module(), oscillatorFrame(2));
    EXPECT_EQ(odd.labelRows, (LabelRows{{1, 2, 2, 2, 0, 0}}));
    EXPECT_EQ(odd.sizes, (std::vector<double>{9, 11}));
  }
}

// ---------------------------------------------------------------------------
// Values that are not numbers: the one place the builds differ.
// 2 x 3 [0 2 2; 2 2 2]: label 2 is offered to (0, 0) from below, then from
// the right.

TEST(AdvanceNotANumber, TheBuildsDifferOnlyWhereANaNComesLast) {
  struct Case {
    const char* what;
    std::function<void(Frame&)> change;
    bool linuxFills, windowsFills;
  };
  const Case cases[] = {
      {"evidence NaN from the right, after a number", [](Frame& f) { f.evidenceAt(25, 0, 0) = kNaN; }, true, false},
      {"evidence NaN from below, replaced by the number after it",
       [](Frame& f) { f.evidenceAt(31, 0, 0) = kNaN; }, true, true},
      {"contrast NaN from the right: the excess stays NaN",
       [](Frame& f) { f.setPixelFeatures(0, 1, {kNaN, 0, 0, 0, 0}); }, true, false},
      {"contrast NaN from below, replaced by the number after it",
       [](Frame& f) { f.setPixelFeatures(1, 0, {kNaN, 0, 0, 0, 0}); }, true, true},
      // Links are met (0,1) down, (0,1) right, (0,2) down, (1,0) right, (1,1) right.
      {"dissimilarity NaN on the last link of the region",
       [](Frame& f) { f.dissimilarityAt(1, 1, 1) = kNaN; }, true, false},
      {"dissimilarity NaN on the first link, replaced by a later number",
       [](Frame& f) { f.dissimilarityAt(0, 0, 1) = kNaN; }, true, true},
      {"infinite contrast and internal maximum: both clamp the excess",
       [](Frame& f) {
         f.dissimilarityAt(1, 1, 1) = kInf;
         f.setPixelFeatures(1, 0, {kInf, 0, 0, 0, 0});
         f.setPixelFeatures(0, 1, {kInf, 0, 0, 0, 0});
       },
       true, true},
  };
  for (const Case& c : cases) {
    Frame f = Frame::fromRows({{0, 2, 2}, {2, 2, 2}}, 2);
    c.change(f);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.labelAt(runOk(linuxBuild(), f), 0, 0), c.linuxFills ? 2 : 0) << "linux";
    EXPECT_EQ(f.labelAt(runOk(windowsBuild(), f), 0, 0), c.windowsFills ? 2 : 0) << "windows";
  }
}

// ---------------------------------------------------------------------------
// Entry checks: input that would make the kernel read or write out of bounds
// raises the host error naming the input; nothing leaks.

struct FaultCase {
  const char* what;
  std::function<std::vector<harness::HostArray>()> inputs;
  const char* expectedText;
};

// 2 x 3 [0 2 2; 2 2 1], N = 2.
Frame faultFrame() { return Frame::fromRows({{0, 2, 2}, {2, 2, 1}}, 2); }

std::function<std::vector<harness::HostArray>()> withFrame(std::function<void(Frame&)> change) {
  return [change] {
    Frame f = faultFrame();
    change(f);
    return f.inputs();
  };
}

std::function<std::vector<harness::HostArray>()> withInput(std::size_t position, std::function<harness::HostArray()> make) {
  return [position, make] {
    std::vector<harness::HostArray> in = faultFrame().inputs();
    in[position - 1] = make();
    return in;
  };
}

TEST(AdvanceEntry, FaultsRaiseTheHostErrorNamingTheInput) {
  const FaultCase cases[] = {
      {"label past LabelToRegion", withFrame([](Frame& f) { f.labels[f.at(1, 2)] = 3; }),
       "input 1 (LabelMap) holds label 3 at row 2, column 3; labels must lie in 0..2"},
      {"negative label", withFrame([](Frame& f) { f.labels[f.at(0, 1)] = -1; }),
       "input 1 (LabelMap) holds label -1 at row 1, column 2"},
      {"region row past N", withFrame([](Frame& f) { f.labelToRegion = {1, 3}; }),
       "input 12 (LabelToRegion) maps label 2, used in input 1 (LabelMap), to region row 3; rows must lie in 1..2"},
      {"region row 0", withFrame([](Frame& f) { f.labelToRegion = {0, 2}; }),
       "input 12 (LabelToRegion) maps label 1, used in input 1 (LabelMap), to region row 0"},
      {"fewer than N weight layers", withInput(6, [] { return harness::doubles({2, 3, 1}, std::vector<double>(6, 1.0)); }),
       "input 6 (RegionPixelWeights) must have at least 12 elements, got 6"},
      {"fewer than 31 evidence slots",
       withInput(13, [] { return harness::doubles({2, 3, 30}, std::vector<double>(180, 0.0)); }),
       "input 13 (OffsetEvidence) must have at least 186 elements, got 180"},
      {"short topology table", withInput(8, [] { return harness::int32s({255, 1}, std::vector<std::int32_t>(255, 1)); }),
       "input 8 (TopologyLookup) must have at least 256 elements, got 255"},
      {"label map of class double", withInput(1, [] { return harness::doubles({2, 3}, std::vector<double>(6, 0.0)); }),
       "input 1 (LabelMap) must be int32, got double"},
      {"topology table of class double",
       withInput(8, [] { return harness::doubles({256, 1}, std::vector<double>(256, 0.0)); }),
       "input 8 (TopologyLookup) must be int32, got double"},
      {"LabelToRegion of class double", withInput(12, [] { return harness::doubles({2, 1}, {1, 2}); }),
       "input 12 (LabelToRegion) must be int32, got double"},
      {"short label map", withInput(1, [] { return harness::int32s({1, 5}, {0, 0, 0, 0, 0}); }),
       "input 1 (LabelMap) must have at least 6 elements, got 5"},
      {"short sizes", withInput(2, [] { return harness::doubles({1, 1}, {1}); }),
       "input 2 (RegionSizes) must have at least 2 elements, got 1"},
      {"short features", withInput(3, [] { return harness::doubles({1, 9}, std::vector<double>(9, 0.0)); }),
       "input 3 (RegionFeatures) must have at least 10 elements, got 9"},
      {"short reference colours", withInput(4, [] { return harness::doubles({1, 5}, std::vector<double>(5, 0.0)); }),
       "input 4 (RegionReferenceColours) must have at least 6 elements, got 5"},
      {"short dissimilarity", withInput(5, [] { return harness::doubles({4, 5}, std::vector<double>(20, 0.0)); }),
       "input 5 (NeighbourDissimilarity4) must have at least 24 elements, got 20"},
      {"short pixel features", withInput(11, [] { return harness::doubles({2, 3, 4}, std::vector<double>(24, 0.0)); }),
       "input 11 (PixelFeatures) must have at least 30 elements, got 24"},
      {"negative H", withInput(9, [] { return harness::scalar(-1); }), "input 9 (H) must be 0 or more, got -1"},
      {"negative W", withInput(10, [] { return harness::scalar(-2); }), "input 10 (W) must be 0 or more, got -2"},
      {"negative N", withInput(7, [] { return harness::scalar(-1); }), "input 7 (N) must be 0 or more, got -1"},
      {"indices past 32 bits", withInput(9, [] { return harness::scalar(1e8); }),
       "exceeds the 32-bit index range"},
      {"missing input",
       [] {
         std::vector<harness::HostArray> in = faultFrame().inputs();
         in.pop_back();
         return in;
       },
       "input 13 (OffsetEvidence) is missing"},
  };
  for (const Build& b : kBuilds) {
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.what);
      const std::vector<harness::HostArray> in = c.inputs();
      std::vector<const mxArray*> raw;
      for (const auto& a : in) raw.push_back(a.get());
      const long before = harness::liveArrays();
      const harness::CallResult r = b.module().call(3, raw);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.errorId, std::string(b.module == &linuxBuild ? "advanceSegmentMap_mex" : "advanceSegmentMapAlt_mex") +
                               ":badInput");
      EXPECT_NE(r.message.find(c.expectedText), std::string::npos) << r.message;
      for (const auto& out : r.outputs) EXPECT_EQ(out, nullptr);
      EXPECT_EQ(harness::liveArrays(), before);
    }
  }
}

}  // namespace
