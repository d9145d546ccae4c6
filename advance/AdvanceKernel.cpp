#include "advance/AdvanceKernel.hpp"

#include <algorithm>
#include <limits>

#include "core/CostExp.hpp"

namespace segadvance {

using segcore::kColDelta4;
using segcore::kRowDelta4;

namespace {

constexpr std::int32_t kFeatureColumns = 5;
constexpr std::int32_t kColourChannels = 3;
constexpr std::int32_t kRowChannel = 3;
constexpr std::int32_t kColChannel = 4;

double squared(double x) { return x * x; }

// A hint only: the value is read later in the same order as without it.
inline void prefetch(const double* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Whether some in-image 4-neighbour of (i, j), other than the element at
// `skip`, carries a label that is neither 0 nor `label`.
bool hasForeignNeighbour(const AdvanceState& s, std::int32_t i, std::int32_t j, std::int32_t label,
                         std::int32_t skip = -1) {
  const GridShape grid = s.in.grid;
  for (std::int32_t k = 0; k < 4; ++k) {
    const std::int32_t ni = i + kRowDelta4[k];
    const std::int32_t nj = j + kColDelta4[k];
    if (!grid.contains(ni, nj)) continue;
    const std::int32_t q = grid.index(ni, nj);
    if (q == skip) continue;
    const std::int32_t other = s.out.labels[q];
    if (other != 0 && other != label) return true;
  }
  return false;
}

// The boundary-length term b of giving pixel (i, j), label `label`, the
// candidate label `candidate`: the base plus the boundary pixels the move
// would create, minus those it would remove.
std::int32_t boundaryLength(const AdvanceState& s, std::int32_t i, std::int32_t j, std::int32_t label,
                            std::int32_t candidate) {
  if (candidate == label) return kBoundaryBase;
  const GridShape grid = s.in.grid;
  const std::int32_t p = grid.index(i, j);
  std::int32_t created = 0;
  std::int32_t removed = 0;
  for (std::int32_t k = 0; k < 4; ++k) {
    const std::int32_t ni = i + kRowDelta4[k];
    const std::int32_t nj = j + kColDelta4[k];
    if (!grid.contains(ni, nj)) continue;
    const std::int32_t q = grid.index(ni, nj);
    const std::int32_t other = s.out.labels[q];
    if (label <= 0) {
      // A fill: every labelled neighbour of another label becomes a boundary.
      if (other != candidate && other != 0) ++created;
    } else if (other == label) {
      if (s.boundaryFlags[q] == 0) ++created;
    } else if (other == candidate && s.boundaryFlags[q] == 1 && !hasForeignNeighbour(s, ni, nj, candidate, p)) {
      ++removed;
    }
  }
  return kBoundaryBase + created - removed;
}

// Running mean of one feature column of a row of mass m after a pixel value
// joins or leaves it. A row whose mass reaches exactly 0 holds no pixel: its
// means are set to 0 rather than to the quotient by zero, so that a pixel
// joining it later makes them exactly that pixel's features.
double movedMean(double mean, double m, double value, bool joins) {
  const double mass = joins ? m + 1.0 : m - 1.0;
  if (mass == 0.0) return 0.0;
  return joins ? (m * mean + value) / mass : (m * mean - value) / mass;
}

void moveRegionMass(AdvanceState& s, std::int32_t row, const double* pixel, bool joins) {
  const std::int32_t n = s.in.regionRows;
  const double m = s.out.sizes[row];
  s.out.sizes[row] = joins ? m + 1.0 : m - 1.0;
  for (std::int32_t c = 0; c < kFeatureColumns; ++c) {
    double& mean = s.out.features[row + n * c];
    mean = movedMean(mean, m, pixel[c], joins);
  }
}

bool anyUnlabelled(const AdvanceState& s) {
  const std::int32_t count = s.in.grid.count();
  for (std::int32_t p = 0; p < count; ++p) {
    if (s.out.labels[p] == 0) return true;
  }
  return false;
}

}  // namespace

AdvanceWorkspace::AdvanceWorkspace(GridShape grid, std::int32_t regionRows)
    : boundaryFlags(static_cast<std::size_t>(std::max(grid.count(), 0)), 0),
      regionInternalMax(static_cast<std::size_t>(std::max(regionRows, 0)), 0.0) {}

AdvanceState::AdvanceState(const AdvanceInputs& inputs, const AdvanceOutputs& outputs, AdvanceWorkspace& workspace)
    : in(inputs),
      out(outputs),
      boundaryFlags{workspace.boundaryFlags.data(), workspace.boundaryFlags.size()},
      regionInternalMax{workspace.regionInternalMax.data(), workspace.regionInternalMax.size()},
      iterationLimit(absoluteIterationLimit(inputs.grid)) {
  static const double kUnitWeight = 1.0;
  const std::int32_t hw = inputs.grid.count();
  switch (inputs.weightLayout) {
    case PixelWeightLayout::PerRegion:
      weights = {inputs.pixelWeights.data(), hw, 1};
      break;
    case PixelWeightLayout::PerPixel:
      weights = {inputs.pixelWeights.data(), 0, 1};
      break;
    case PixelWeightLayout::Unit:
      weights = {&kUnitWeight, 0, 0};
      break;
  }
  for (std::int32_t k = 0; k < 4; ++k) {
    evidence[k] = inputs.evidence4[0].data() != nullptr
                      ? inputs.evidence4[k].data()
                      : inputs.offsetEvidence.data() + static_cast<std::ptrdiff_t>(kOffsetSlots4[k] - 1) * hw;
  }
}

std::int32_t absoluteIterationLimit(GridShape grid) {
  const std::int64_t limit = std::int64_t{kIterationCap} + std::max(grid.rows, 0) + std::max(grid.cols, 0);
  return static_cast<std::int32_t>(std::min<std::int64_t>(limit, std::numeric_limits<std::int32_t>::max()));
}

void initBoundaryFlags(AdvanceState& s) {
  const GridShape grid = s.in.grid;
  if (grid.cols <= 0) return;  // no pixels; the rows alone may number 2^31 - 1
  for (std::int32_t i = 0; i < grid.rows; ++i) {
    for (std::int32_t j = 0; j < grid.cols; ++j) {
      const std::int32_t p = grid.index(i, j);
      const std::int32_t label = s.out.labels[p];
      s.boundaryFlags[p] = (label > 0 && hasForeignNeighbour(s, i, j, label)) ? 1 : 0;
    }
  }
}

template <class NanPolicy>
void accumulateInternalMax(AdvanceState& s) {
  const GridShape grid = s.in.grid;
  for (std::int32_t i = 0; i < grid.rows; ++i) {
    for (std::int32_t j = 0; j < grid.cols; ++j) {
      const std::int32_t p = grid.index(i, j);
      const std::int32_t label = s.out.labels[p];
      if (label <= 0) continue;
      double& internalMax = s.regionInternalMax[s.regionRow(label)];
      // Down and right only, so that every link is seen once.
      for (std::int32_t k = 0; k < 2; ++k) {
        const std::int32_t ni = i + kRowDelta4[k];
        const std::int32_t nj = j + kColDelta4[k];
        if (!grid.contains(ni, nj) || s.out.labels[grid.index(ni, nj)] != label) continue;
        internalMax = NanPolicy::runningMax(internalMax, s.in.dissimilarity4[4 * p + k]);
      }
    }
  }
}

template <class NanPolicy>
std::int32_t chooseLabel(AdvanceState& s, std::int32_t i, std::int32_t j, std::int32_t label) {
  const GridShape grid = s.in.grid;
  const std::int32_t hw = grid.count();
  const std::int32_t n = s.in.regionRows;
  const std::int32_t p = grid.index(i, j);
  const double* features = s.in.pixelFeatures.data();

  segcore::CellCandidates& cands = s.candidates;
  cands.reset(4);
  for (std::int32_t k = 0; k < 4; ++k) {
    const std::int32_t ni = i + kRowDelta4[k];
    const std::int32_t nj = j + kColDelta4[k];
    if (!grid.contains(ni, nj)) continue;
    const std::int32_t other = s.out.labels[grid.index(ni, nj)];
    if (other > 0) cands.add(other, k);
  }
  if (cands.n == 0) return label;

  // The evidence planes and the weight layers lie far apart in memory; ask
  // for every value the pricing will read before the arithmetic starts, so
  // that the cache misses overlap rather than follow one another.
  for (std::int32_t c = 0; c < cands.n; ++c) {
    prefetch(&s.weights.data[s.regionRow(cands.candLabels[c]) * s.weights.regionStride + p * s.weights.pixelStride]);
    for (std::int32_t m = 0; m < cands.counts[c]; ++m) {
      prefetch(&s.evidence[cands.member(c, m)][p]);
    }
  }

  std::int32_t best = label;
  double bestCost = kInitialCost;
  for (std::int32_t c = 0; c < cands.n; ++c) {
    const std::int32_t candidate = cands.candLabels[c];
    const std::int32_t row = s.regionRow(candidate);

    double colour = 0.0;
    for (std::int32_t ch = 0; ch < kColourChannels; ++ch) {
      colour += squared(features[ch * hw + p] - s.in.referenceColours[row + n * ch]);
    }
    const double spatial = squared(features[kRowChannel * hw + p] - s.out.features[row + n * kRowChannel]) +
                           squared(features[kColChannel * hw + p] - s.out.features[row + n * kColChannel]);
    const std::int32_t b = boundaryLength(s, i, j, label, candidate);

    double evidence = kInitialCost;
    double contrast = kInitialCost;
    for (std::int32_t m = 0; m < cands.counts[c]; ++m) {
      const std::int32_t k = cands.member(c, m);
      const std::int32_t q = grid.index(i + kRowDelta4[k], j + kColDelta4[k]);
      evidence = NanPolicy::runningMin(evidence, s.evidence[k][p]);
      double difference = 0.0;
      for (std::int32_t ch = 0; ch < kColourChannels; ++ch) {
        difference += squared(features[ch * hw + p] - features[ch * hw + q]);
      }
      contrast = NanPolicy::runningMin(contrast, difference);
    }
    const double excess = NanPolicy::clampExcess(contrast - s.regionInternalMax[row]);

    const double cost = (kSpatialWeight * spatial + colour + kBoundaryWeight * b + kExcessWeight * excess) *
                        segcore::costExp(kEvidenceGain * evidence) * s.weights.at(row, p);
    if (cost < bestCost) {
      best = candidate;
      bestCost = cost;
    }
  }
  return best;
}

bool commitLabel(AdvanceState& s, std::int32_t i, std::int32_t j, std::int32_t label, std::int32_t best) {
  const GridShape grid = s.in.grid;
  const std::int32_t hw = grid.count();
  const std::int32_t p = grid.index(i, j);

  s.out.labels[p] = best;
  s.boundaryFlags[p] = hasForeignNeighbour(s, i, j, best) ? 1 : 0;
  if (best == label) return false;

  for (std::int32_t k = 0; k < 4; ++k) {
    const std::int32_t ni = i + kRowDelta4[k];
    const std::int32_t nj = j + kColDelta4[k];
    if (!grid.contains(ni, nj)) continue;
    const std::int32_t q = grid.index(ni, nj);
    const std::int32_t other = s.out.labels[q];
    if (label <= 0) {
      if (other != best && other != 0) s.boundaryFlags[q] = 1;
    } else {
      if (other == label) s.boundaryFlags[q] = 1;
      // Judged against the pixel's new label, whatever q's own label is.
      if (!hasForeignNeighbour(s, ni, nj, best)) s.boundaryFlags[q] = 0;
    }
  }

  // The pixel's features, one value per feature column, gathered once.
  double pixel[kFeatureColumns];
  for (std::int32_t c = 0; c < kFeatureColumns; ++c) pixel[c] = s.in.pixelFeatures[c * hw + p];
  // A fill takes nothing from any region; the old row is updated first.
  if (label > 0) moveRegionMass(s, s.regionRow(label), pixel, false);
  moveRegionMass(s, s.regionRow(best), pixel, true);
  return true;
}

template <class NanPolicy>
std::int32_t sweepLabelMap(AdvanceState& s, AdvanceRun& run) {
  const GridShape grid = s.in.grid;
  std::int32_t changes = 0;
  for (std::int32_t i = 0; i < grid.rows; ++i) {
    for (std::int32_t j = 0; j < grid.cols; ++j) {
      const std::int32_t p = grid.index(i, j);
      const std::int32_t label = s.out.labels[p];
      double* internalMax = label > 0 ? &s.regionInternalMax[s.regionRow(label)] : nullptr;

      // All four directions raise the live maximum, even after a difference
      // has made the pixel a boundary pixel. An unlabelled neighbour counts as
      // a different label.
      bool boundary = false;
      for (std::int32_t k = 0; k < 4; ++k) {
        const std::int32_t ni = i + kRowDelta4[k];
        const std::int32_t nj = j + kColDelta4[k];
        if (!grid.contains(ni, nj)) continue;
        if (s.out.labels[grid.index(ni, nj)] != label) {
          boundary = true;
        } else if (internalMax != nullptr) {
          *internalMax = NanPolicy::runningMax(*internalMax, s.in.dissimilarity4[4 * p + k]);
        }
      }
      if (!boundary) continue;
      ++run.boundaryVisits;

      // An unlabelled pixel always passes; a labelled one only where the
      // table holds exactly 1.
      if (label != 0 && s.in.topology[segcore::neighbourPatternCode(s.out.labels.data(), grid, i, j, label)] != 1) {
        continue;
      }
      const std::int32_t best = chooseLabel<NanPolicy>(s, i, j, label);
      if (commitLabel(s, i, j, label, best)) ++changes;
    }
  }
  run.moves += changes;
  return changes;
}

template <class NanPolicy>
AdvanceRun runAdvanceIterations(AdvanceState& s) {
  AdvanceRun run;
  std::int32_t cap = kIterationCap;
  for (;;) {
    ++run.iterations;
    std::fill(s.regionInternalMax.begin(), s.regionInternalMax.end(), 0.0);
    if (s.in.grid.rows <= 0 || s.in.grid.cols <= 0) break;  // no pixel to sweep
    accumulateInternalMax<NanPolicy>(s);
    if (sweepLabelMap<NanPolicy>(s, run) == 0) break;
    if (run.iterations == cap) {
      if (!anyUnlabelled(s)) break;
      ++cap;
    }
    if (run.iterations >= s.iterationLimit) {
      run.stoppedAtLimit = true;
      break;
    }
  }
  return run;
}

template <class NanPolicy>
AdvanceRun advanceSegmentMap(const AdvanceInputs& inputs, const AdvanceOutputs& outputs) {
  AdvanceWorkspace workspace(inputs.grid, inputs.regionRows);
  AdvanceState state(inputs, outputs, workspace);
  initBoundaryFlags(state);
  return runAdvanceIterations<NanPolicy>(state);
}

#define SEG_INSTANTIATE_ADVANCE(Policy)                                                                    \
  template void accumulateInternalMax<Policy>(AdvanceState&);                                              \
  template std::int32_t chooseLabel<Policy>(AdvanceState&, std::int32_t, std::int32_t, std::int32_t);      \
  template std::int32_t sweepLabelMap<Policy>(AdvanceState&, AdvanceRun&);                                 \
  template AdvanceRun runAdvanceIterations<Policy>(AdvanceState&);                                         \
  template AdvanceRun advanceSegmentMap<Policy>(const AdvanceInputs&, const AdvanceOutputs&);

SEG_INSTANTIATE_ADVANCE(segcore::IgnoreNanPolicy)
SEG_INSTANTIATE_ADVANCE(segcore::ReplaceNanPolicy)

#undef SEG_INSTANTIATE_ADVANCE

}  // namespace segadvance
