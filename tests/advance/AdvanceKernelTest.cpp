// The boundary flags and the run record are working state the module does
// not return; these tests drive the kernel library directly to pin them.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "advance/AdvanceKernel.hpp"
#include "advance/LinkMaxima.hpp"
#include "tests/advance/AdvanceFrame.hpp"

namespace {

using advancetest::Frame;
using segadvance::AdvanceState;
using Policy = segcore::IgnoreNanPolicy;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A frame bound to the kernel, with outputs that start as the copies.
struct Bound {
  Frame frame;
  std::vector<std::int32_t> labels;
  std::vector<double> features, sizes;
  segadvance::AdvanceWorkspace workspace;
  AdvanceState state;

  explicit Bound(const Frame& f)
      : frame(f),
        labels(f.labels),
        features(f.features),
        sizes(f.sizes),
        workspace({f.rows, f.cols}, f.regionRows),
        state(inputsOf(frame), {{labels.data(), labels.size()}, {features.data(), features.size()},
                                {sizes.data(), sizes.size()}},
              workspace) {}

  // Flags set row by row, as they read on the page.
  void setFlags(std::initializer_list<std::initializer_list<std::int32_t>> rows) {
    std::int32_t i = 0;
    for (const auto& row : rows) {
      std::int32_t j = 0;
      for (std::int32_t v : row) state.setFlag(i, j++, v);
      ++i;
    }
  }
  std::vector<std::vector<std::int32_t>> flagRows() const {
    std::vector<std::vector<std::int32_t>> rows(static_cast<std::size_t>(frame.rows));
    for (std::int32_t i = 0; i < frame.rows; ++i) {
      for (std::int32_t j = 0; j < frame.cols; ++j) rows[static_cast<std::size_t>(i)].push_back(state.flag(i, j));
    }
    return rows;
  }
};

using Rows = std::vector<std::vector<std::int32_t>>;

TEST(AdvanceFlags, InitialFlagsMarkLabelledPixelsTouchingAnotherNonZeroLabel) {
  Bound b(Frame::fromRows({{1, 1, 0, 2}, {1, 3, 0, 2}}, 3));
  b.setFlags({{7, 7, 7, 7}, {7, 7, 7, 7}});
  segadvance::initBoundaryFlags(b.state);
  // The 2s touch only 2s and unlabelled pixels: 0. Unlabelled pixels: 0.
  EXPECT_EQ(b.flagRows(), (Rows{{0, 1, 0, 0}, {1, 1, 0, 0}}));
}

struct CommitCase {
  const char* what;
  Frame frame;
  std::int32_t j;  // the committed pixel is (0, j)
  std::int32_t best;
  std::initializer_list<std::int32_t> before;
  Rows after;
  bool changed;
};

TEST(AdvanceFlags, CommitKeepsTheFlagsAroundThePixelCurrent) {
  const CommitCase cases[] = {
      // The 1 left behind touches only the new label: 0. The 2 it joined
      // touches only 2s now: 0. The pixel touches the 1: 1.
      {"a neighbour of the old label touching only the new one ends at 0", Frame::fromRows({{1, 1, 2}}, 2), 1, 2,
       {0, 1, 1}, {{0, 1, 0}}, true},
      // The 1 left behind still touches the 3 on its left: 1.
      {"a neighbour of the old label touching a third label ends at 1", Frame::fromRows({{3, 1, 1, 2}}, 3), 2, 2,
       {1, 0, 1, 1}, {{1, 1, 1, 0}}, true},
      // The 3 touches only the new label 2 and is judged against 2: 0.
      {"a neighbour of a third label touching only the new label ends at 0", Frame::fromRows({{3, 1, 2}}, 3), 1, 2,
       {1, 1, 1}, {{0, 1, 0}}, true},
      // The 2 on the right still touches the 3: its flag stays as it was (0).
      {"a neighbour of the new label touching a third label keeps its flag", Frame::fromRows({{1, 1, 2, 3}}, 3), 1, 2,
       {0, 1, 0, 1}, {{0, 1, 0, 1}}, true},
      // Staying recomputes only the pixel's own flag.
      {"staying recomputes the pixel's flag only", Frame::fromRows({{1, 1, 2}}, 2), 1, 1, {1, 0, 0}, {{1, 1, 0}},
       false},
      // A fill marks the labelled neighbours of other labels.
      {"a fill marks neighbours of other labels", Frame::fromRows({{2, 0, 3, 0}}, 3), 1, 3, {0, 0, 0, 0},
       {{1, 1, 0, 0}}, true},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bound b(c.frame);
    b.setFlags({c.before});
    const std::int32_t label = b.labels[b.frame.at(0, c.j)];
    EXPECT_EQ(segadvance::commitLabel(b.state, 0, c.j, label, c.best), c.changed);
    EXPECT_EQ(b.labels[b.frame.at(0, c.j)], c.best);
    EXPECT_EQ(b.flagRows(), c.after);
  }
}

TEST(AdvanceChoice, ATieWithStayingGoesToTheCandidateMetFirst) {
  // Pixel (0, 0) of label 1 with one neighbour of label 2: staying costs
  // 2 * 4 times weight 3, moving 2 * 3 (the 2 beside it stops being a
  // boundary) times weight 4: 24 each. The label met first in the order
  // down, right wins, whether or not it is the pixel's own.
  struct Case {
    const char* what;
    Frame frame;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"the other label below, met first", Frame::fromRows({{1, 1}, {2, 2}}, 2), 2},
      {"the own label below, met first", Frame::fromRows({{1, 2}, {1, 2}}, 2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f = c.frame;
    f.weight(1, 0, 0) = 3.0;
    f.weight(2, 0, 0) = 4.0;
    Bound b(f);
    segadvance::initBoundaryFlags(b.state);
    EXPECT_EQ(segadvance::chooseLabel<Policy>(b.state, 0, 0, 1), c.expected);
    // One step cheaper, the move wins wherever it is met.
    b.frame.weight(2, 0, 0) = 3.5;
    EXPECT_EQ(segadvance::chooseLabel<Policy>(b.state, 0, 0, 1), 2);
  }
}

TEST(AdvanceChoice, AMoveWithinStayingsUpperBoundIsJudgedOnStayingsExactCost) {
  // As above with the own label below: staying costs exactly 8 * 3 = 24,
  // and the move 6 * w. A move costing a hair more than 24 still lies under
  // any upper bound of staying's cost that spares its exponential, so the
  // choice needs staying's exact cost; a hair less wins. Both share the
  // evidence 0 and so one exponential.
  struct Case {
    const char* what;
    double weight;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"the move dearer by 6 * 2^-40", 4.0 + 0x1p-40, 1},
      {"the move cheaper by 6 * 2^-40", 4.0 - 0x1p-40, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f = Frame::fromRows({{1, 2}, {1, 2}}, 2);
    f.weight(1, 0, 0) = 3.0;
    f.weight(2, 0, 0) = c.weight;
    Bound b(f);
    segadvance::initBoundaryFlags(b.state);
    EXPECT_EQ(segadvance::chooseLabel<Policy>(b.state, 0, 0, 1), c.expected);
    EXPECT_EQ(segadvance::chooseLabel<segcore::ReplaceNanPolicy>(b.state, 0, 0, 1), c.expected);
  }
}

TEST(AdvanceSweep, APixelNextToAnUnlabelledOneIsVisitedAlthoughItsFlagIs0) {
  // 1 x 4 [1 1 1 0]: (0, 2) has flag 0 but an unlabelled neighbour, so it is
  // visited, and so is the unlabelled pixel (which cannot be filled here).
  // (0, 0) and (0, 1) touch only 1s and are not.
  Frame f = Frame::fromRows({{1, 1, 1, 0}}, 1);
  f.topology.assign(256, 1);
  f.weight(1, 0, 3) = kNaN;
  Bound b(f);
  segadvance::initBoundaryFlags(b.state);
  EXPECT_EQ(b.flagRows(), (Rows{{0, 0, 0, 0}}));
  // A stale flag shows which pixels were visited: only visits recompute it.
  b.setFlags({{1, 1, 1, 0}});
  segadvance::AdvanceRun run;
  EXPECT_EQ(segadvance::sweepLabelMap<Policy>(b.state, run), 0);
  EXPECT_EQ(run.boundaryVisits, 2);
  EXPECT_EQ(b.flagRows(), (Rows{{1, 1, 0, 1}}));
}

TEST(AdvanceSweep, SameLabelLinksRaiseTheInternalMaximumOfPixelsNotVisited) {
  // 2 x 3 [1 1 0; 1 1 0]: (1, 0) is not a boundary pixel, yet its link up,
  // which the rebuild at the start of the iteration does not read, raises
  // region 1's maximum during the sweep.
  Frame f = Frame::fromRows({{1, 1, 0}, {1, 1, 0}}, 1);
  f.dissimilarityAt(2, 1, 0) = 0.75;  // (1, 0) towards up: seen only live
  f.weight(1, 0, 2) = f.weight(1, 1, 2) = kNaN;
  Bound b(f);
  segadvance::accumulateInternalMax<Policy>(b.state);
  EXPECT_EQ(b.state.regionInternalMax[0], 0.0);
  segadvance::AdvanceRun run;
  segadvance::sweepLabelMap<Policy>(b.state, run);
  EXPECT_EQ(b.state.regionInternalMax[0], 0.75);
}

// The four links of a pixel taken at once give the bits of the chain of four
// for every running value the chain can hold (under the Linux rule never
// NaN) and every mix of NaN, infinities, signed zeros and ties.
template <class P>
void expectFourLinksAsTheChain(bool runningMayBeNan) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {kNaN, -inf, -0.0, 0.0, 1.0, 2.0, inf};
  const auto bits = [](double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  std::int32_t checked = 0;
  for (double current : values) {
    if (current != current && !runningMayBeNan) continue;
    for (double a : values) {
      for (double b : values) {
        for (double c : values) {
          for (double d : values) {
            const double links[4] = {a, b, c, d};
            const double chain = P::chainedMax(P::chainedMax(P::chainedMax(P::chainedMax(current, a), b), c), d);
            ASSERT_EQ(bits(segadvance::LinkMaxima<P>::ofFour(current, links)), bits(chain))
                << current << " then " << a << ' ' << b << ' ' << c << ' ' << d;
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 2000);
}

TEST(AdvanceLinkMaxima, FourLinksAtOnceGiveTheChainsBits) {
  expectFourLinksAsTheChain<segcore::IgnoreNanPolicy>(false);
  expectFourLinksAsTheChain<segcore::ReplaceNanPolicy>(true);
}

TEST(AdvanceIterationsRecord, AnEndlessRunStopsAtTheAbsoluteLimit) {
  // The oscillating map of the module test, 1 x 5: limit 20 + 1 + 5.
  Frame f = Frame::fromRows({{1, 1, 2, 2, 0}}, 2);
  f.topology[8] = f.topology[16] = 1;
  f.weight(1, 0, 1) = f.weight(2, 0, 1) = -1;
  f.weight(1, 0, 2) = kNaN;
  f.weight(1, 0, 4) = f.weight(2, 0, 4) = kNaN;
  Bound b(f);
  EXPECT_EQ(b.state.iterationLimit, 26);
  segadvance::initBoundaryFlags(b.state);
  const segadvance::AdvanceRun run = segadvance::runAdvanceIterations<Policy>(b.state);
  EXPECT_EQ(run.iterations, 26);
  EXPECT_EQ(run.moves, 26);
  EXPECT_TRUE(run.stoppedAtLimit);
}

TEST(AdvanceIterationsRecord, TheLimitIsTwentyPlusHPlusW) {
  EXPECT_EQ(segadvance::absoluteIterationLimit({480, 640}), 1140);
  EXPECT_EQ(segadvance::absoluteIterationLimit({1, 1}), 22);
  EXPECT_EQ(segadvance::absoluteIterationLimit({0, 5}), 25);
}

TEST(AdvanceIterationsRecord, AFillableMapStopsLongBeforeTheLimit) {
  // A single label in the bottom-right corner of an otherwise unlabelled
  // 3 x 5 frame: filling runs up and left, against the raster order, one
  // anti-diagonal per sweep, so H + W - 2 = 6 sweeps fill the frame and a
  // 7th changes nothing: the slowest fill there is, far from the limit 28.
  Frame f = Frame::empty(3, 5, 1);
  f.labels[f.at(2, 4)] = 1;
  Bound b(f);
  segadvance::initBoundaryFlags(b.state);
  const segadvance::AdvanceRun run = segadvance::runAdvanceIterations<Policy>(b.state);
  EXPECT_FALSE(run.stoppedAtLimit);
  EXPECT_EQ(run.moves, 14);
  EXPECT_EQ(b.labels, std::vector<std::int32_t>(15, 1));
  EXPECT_EQ(run.iterations, 7);
}

}  // namespace
