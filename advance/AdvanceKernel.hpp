// The next-frame refinement kernel: refines the pixel label map of a frame of
// an image sequence, moving boundary pixels to the neighbouring label of
// lowest move cost and filling unlabelled pixels (label 0) from their
// labelled neighbours.
//
// Layouts (all column-major, H x W grid, p = i + H*j, N region rows):
//   labels            int32 H x W; 0 unlabelled, l >= 1 a region label
//   labelToRegion     int32; element l - 1 is the 1-based region row of label l
//   features          double N x 5 running means (colour 0..2, row, column)
//   sizes             double N masses
//   referenceColours  double N x 3 (or wider; only columns 0..2 are read)
//   dissimilarity4    double 4 x H x W, direction k of pixel p at 4*p + k
//   pixelWeights      double H x W x N, region row r (0-based) at r*HW + p;
//                     or H x W, or none (PixelWeightLayout below)
//   pixelFeatures     double H x W x 5, channel c at c*HW + p; an in-process
//                     caller may give the colours as a window of larger
//                     planes and no row and column layers (AdvanceInputs)
//   offsetEvidence    double H x W x D, 1-based slot s at (s - 1)*HW + p;
//                     only slots 31, 25, 18, 24 are read, and an in-process
//                     caller may give just those four planes (evidence4)
//   topology          int32 256, indexed by the neighbour pattern code
//
// The caller (the module entry) guarantees that every label lies in
// 0..labelToRegion.size, that every label in use maps to a row in 1..N, that
// every array holds the elements above, and that every index fits in 32 bits.
// Per-region arrays are always reached through labelToRegion.
//
// The only rule that differs between host platforms, how running extremes
// treat values that are not numbers, is the NanPolicy template argument
// (core/NanPolicy.hpp); both policies are instantiated in AdvanceKernel.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/NanPolicy.hpp"
#include "core/Neighbours.hpp"
#include "core/Views.hpp"

namespace segadvance {

using segcore::ConstSpan;
using segcore::GridShape;
using segcore::Span;

// Constants of the move cost.
constexpr double kInitialCost = 999999999.0;  // starting best cost and starting minima
constexpr std::int32_t kBoundaryBase = 4;     // boundary-length term of staying
constexpr double kSpatialWeight = 0.1;
constexpr double kBoundaryWeight = 2.0;
constexpr double kExcessWeight = 10.0;
constexpr double kEvidenceGain = 3.0;

// 1-based evidence slots of the unit offsets down, right, up, left in the
// 48-slot numbering of the 7 x 7 window (row offset the slower index).
constexpr std::int32_t kOffsetSlots4[4] = {31, 25, 18, 24};

// Sweeps after which a map without unlabelled pixels stops.
constexpr std::int32_t kIterationCap = 20;

// How `AdvanceInputs::pixelWeights` holds the factor that multiplies the move
// cost of giving pixel p a label of region row r.
enum class PixelWeightLayout : std::int32_t {
  // H x W x N, region row r (0-based) at r*HW + p: the module's input 6.
  PerRegion,
  // H x W, one weight per pixel for every region row: what the toolbox's
  // windowed calls build (1 inside the window and at unlabelled pixels, Inf
  // in the frozen margin), without repeating it for every region.
  PerPixel,
  // Not read: every weight is 1.
  Unit,
};

// The part of the grid whose pixels may change freely, 0-based and
// inclusive; `active` false: the whole grid.
struct MovableWindow {
  bool active = false;
  std::int32_t firstRow = 0;
  std::int32_t lastRow = -1;
  std::int32_t firstCol = 0;
  std::int32_t lastCol = -1;

  bool contains(std::int32_t i, std::int32_t j) const {
    return i >= firstRow && i <= lastRow && j >= firstCol && j <= lastCol;
  }
};

// Read-only inputs of one call.
//
// The module fills the fields up to offsetEvidence from its 13 inputs and
// leaves the rest at their defaults. An in-process caller (the native
// pipeline) may instead give the weights in a smaller layout and the four
// evidence planes on their own:
//
//   segadvance::AdvanceInputs in;
//   in.grid = {H, W};  in.regionRows = N;  ...
//   in.weightLayout = segadvance::PixelWeightLayout::PerPixel;
//   in.pixelWeights = {weights, H * W};       // or Unit, and leave it empty
//   in.evidence4[0] = {down, H * W};          // evidence towards down,
//   in.evidence4[1] = {right, H * W};         // right, up and left, each an
//   in.evidence4[2] = {up, H * W};            // H x W plane; offsetEvidence
//   in.evidence4[3] = {left, H * W};          // is then not read
//
// and likewise the dissimilarities as four planes (dissimilarityPlanes), or,
// where they are the squared colour distances of the pixels (the native
// pipeline's), not at all: with `colourLinks`, the dissimilarity of the link
// between a pixel p and its neighbour q below or to the right is worked out
// from channels 0 to 2 of pixelFeatures as ((0 + d0 d0) + d1 d1) + d2 d2,
// d_c = channel c at p minus channel c at q, and serves both ends of the
// link; a link towards outside the grid joins no two labels and is never
// read.
// The planes may be windows of larger ones: element (i, j) of each lies at
// i + planeRows * j. A window with a frozen margin needs no weight plane:
// `movable` names the window, and a pixel outside it that is labelled when
// the call starts keeps its label, as a weight of Inf would keep it (then
// staying and every candidate cost Inf or NaN, and none wins); its visits
// still recompute its flag, unless its neighbours are all frozen too (its
// flag then never changes, and its visits are skipped).
//
// All forms run the same kernel code and give the same bits for the same
// values: a per-pixel plane equals a per-region stack whose layers are all
// that plane, Unit equals a stack of ones (a product with 1 is exact),
// evidence4[k] equals slot kOffsetSlots4[k] of the stack, the planes of
// dissimilarities equal the interleaved values, and `movable` equals Unit
// weights with Inf at the labelled pixels outside the window.
struct AdvanceInputs {
  GridShape grid;
  std::int32_t regionRows = 0;
  ConstSpan<double> referenceColours;
  ConstSpan<double> dissimilarity4;
  ConstSpan<double> pixelWeights;
  ConstSpan<std::int32_t> topology;
  ConstSpan<double> pixelFeatures;
  ConstSpan<std::int32_t> labelToRegion;
  ConstSpan<double> offsetEvidence;  // H x W x D, D >= 31; read only when evidence4[0] is empty
  PixelWeightLayout weightLayout = PixelWeightLayout::PerRegion;
  ConstSpan<double> evidence4[4] = {};  // down, right, up, left, H x W each; all four or none
  ConstSpan<double> dissimilarityPlanes[4] = {};  // down, right, up, left; all four or none (then dissimilarity4)
  std::int32_t planeRows = 0;  // leading dimension of evidence4 and dissimilarityPlanes; 0 for H
  // The dissimilarities from the colours of pixelFeatures (above); needs
  // evidence4, and dissimilarity4 and dissimilarityPlanes are not read.
  bool colourLinks = false;
  MovableWindow movable;
  // Where channels 0 to 2 of pixelFeatures lie, when they are a window of
  // an in-process caller's colour planes: channel c of element (i, j) at
  // c * colourPlane + i + colourRows * j; 0 for each gives the module's
  // H x W planes. The span then starts at element (0, 0) of channel 0.
  std::int32_t colourRows = 0;
  std::ptrdiff_t colourPlane = 0;
  // With `positionsFromOrigin`, channels 3 and 4 are not read: the row and
  // column features of element (i, j) are originRow + i + 1 and
  // originCol + j + 1, as the module's caller fills layers 3 and 4 for a
  // window whose element (0, 0) is pixel (originRow, originCol) of its image.
  bool positionsFromOrigin = false;
  std::int32_t originRow = 0;
  std::int32_t originCol = 0;
};

// The weight of region row r (0-based) at pixel p, whatever the layout:
// data[r * regionStride + p * pixelStride].
struct WeightView {
  const double* data = nullptr;
  std::int32_t regionStride = 0;
  std::int32_t pixelStride = 0;

  double at(std::int32_t row, std::int32_t p) const { return data[row * regionStride + p * pixelStride]; }
};

// The three outputs, already holding the copies of the incoming map,
// features and sizes; refined in place.
struct AdvanceOutputs {
  Span<std::int32_t> labels;
  Span<double> features;
  Span<double> sizes;
  // Leading dimension of labels, which may be a window of a larger map:
  // element (i, j) at i + labelRows * j; 0 for H.
  std::int32_t labelRows = 0;
};

// The sweeps visit rows outer and columns inner, while the host's arrays are
// column-major. What every pass reads at every pixel (the labels, the flags,
// the dissimilarities) is therefore kept in working copies in visiting
// order, made once per call: row-major, with a ring of one element around
// the grid so that every pixel has all 8 neighbours in memory. Element
// (i, j) lies at (i + 1) * stride + (j + 1), stride = W + 2.
struct RasterGrid {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::ptrdiff_t stride = 0;

  explicit RasterGrid(GridShape grid);
  RasterGrid() = default;
  std::ptrdiff_t index(std::int32_t i, std::int32_t j) const { return (i + 1) * stride + (j + 1); }
  // Elements of a working copy, ring included; 0 for a grid without pixels.
  std::size_t count() const;
};

// Label of the ring around the working map: never a label, never 0, so it
// neither matches a pixel's label nor counts as an unlabelled or a labelled
// neighbour.
constexpr std::int32_t kOutsideLabel = -1;

// Elements of kOutsideLabel after the ring of the working map: the boundary
// bits compare the labels of four consecutive pixels at a time with those of
// their neighbours, and the last group of the last row reads up to three
// elements past the ring; the pattern code reads one.
constexpr std::size_t kLabelPadding = 4;

// Doubles per element of the link records: the four dissimilarities of
// input 5, then the evidence towards the four neighbours, in direction order.
// A record fills one 64-byte cache line, so the evidence that a visit reads
// arrives with the dissimilarities that the sweep has just read.
constexpr std::int32_t kLinkRecord = 8;
constexpr std::int32_t kEvidenceInRecord = 4;

// Stamps of the visit skip. A clock counts the changes of everything a visit
// reads that can change during a call: a move bumps the neighbourhood stamp
// of every pixel within two steps of it (the labels and flags a visit reads
// lie within that reach) and the stamps of the two region rows whose means
// it moved; a row's stamp is also bumped when its RegionInternalMax changes.
// A visit that ends without a move records the clock as the pixel's check
// stamp. A later visit of that pixel whose neighbourhood stamp and whose
// candidates' row stamps are no newer than its check stamp would read the
// same values, choose the same label and write the same flag: it is skipped.
using Stamp = std::uint32_t;

// The two stamps of one pixel side by side, so that the check stamp a visit
// reads arrives with the neighbourhood stamp the sweep has just read.
struct PixelStamps {
  Stamp neighbourhood = 0;
  Stamp checked = 0;
};

// Elements kept before and after the raster elements of the neighbourhood
// stamps, so that a move at the image border may bump pixels two steps away
// without a bounds test: one raster row.
inline std::ptrdiff_t stampMargin(std::ptrdiff_t stride) { return stride; }

// Quiet links. When the links are symmetric (the value stored at a pixel
// towards its neighbour above has the bits of the value stored at that
// neighbour towards the pixel below, and likewise left and right) and none is
// NaN or -0, raising a region row's internal maximum by a link whose two ends
// carried the row's label at the start of the iteration changes no bit: that
// link is already in the table the iteration started from, and the live
// maximum never falls below it. During a sweep a link of a pixel changes only
// when its neighbour above or to the left moved earlier in the same sweep,
// and every move stamps those neighbours (Stamp above). So the sweep raises
// the live maxima only at pixels stamped since the sweep began, and the
// table of the next iteration is rebuilt only for the rows that a move of
// the sweep touched; every other row keeps its value, bit for bit.

// The working buffers of one call, allocated before the iterations. A caller
// that runs many calls (the native pipeline's windows) may keep one
// workspace and pass it to every call: `prepare` sizes it for the call and
// reuses the memory it already holds, so that calls on windows no larger
// than an earlier one allocate nothing.
struct AdvanceWorkspace {
  std::vector<std::int32_t> labels;     // raster copy of output 1, ring and padding kOutsideLabel
  std::vector<std::uint8_t> flags;      // BoundaryFlags, raster, ring 0
  // Raster link records, kLinkRecord per element plus one for alignment,
  // then two values per element, its down and right links (what quiet links
  // read of them, and all the links there are with colourLinks, which
  // leaves the records unused). Left unset here: building the state fills
  // the values of every pixel, and the ring's are never read (with
  // colourLinks, those above and left of the grid are set to 0 then).
  std::unique_ptr<double[]> links;
  std::size_t linkValues = 0;
  std::size_t linkCapacity = 0;
  std::vector<double> regionInternalMax;
  std::vector<double> nextInternalMax;
  // Visit skip (Stamp above): raster layout with stampMargin elements on
  // either side; per region row. The pixel stamps are not cleared between
  // calls: the clock goes on from one call to the next, and a call counts
  // every stamp at or below its starting value (AdvanceState::epoch) as
  // older than anything it does itself.
  std::vector<PixelStamps> pixelStamps;
  Stamp clock = 0;  // no stamp in pixelStamps is newer
  std::vector<Stamp> rowStamps;
  // Quiet links: the region rows a move of the current sweep touched.
  std::vector<std::uint8_t> touchedRows;
  // Raster, nonzero at the pixels that keep their label (outside a movable
  // window): 1, or 2 where no 4-neighbour may change either.
  std::vector<std::uint8_t> frozen;
  // One bit per raster element, set at the pixels with a 4-neighbour in the
  // image of another label (AdvanceState::boundaryBits).
  std::vector<std::uint64_t> boundaryBits;
  std::vector<Stamp> rowBumps;  // per grid row, two more on either side

  AdvanceWorkspace() = default;
  AdvanceWorkspace(GridShape grid, std::int32_t regionRows);
  void prepare(GridShape grid, std::int32_t regionRows);
  std::size_t bytes() const;
};

// Everything one call works on. Nothing here allocates. Building it copies
// the outputs' labels, the dissimilarities and the four evidence planes into
// the workspace; every move writes its label to both the working map and
// output 1, so output 1 is current at all times.
struct AdvanceState {
  AdvanceInputs in;
  AdvanceOutputs out;
  RasterGrid raster;
  Span<std::int32_t> labels;
  Span<std::uint8_t> boundaryFlags;
  const std::uint8_t* frozen = nullptr;  // raster, nonzero where a pixel keeps its label
  // Bit r (of word r / 64) set when the pixel at raster index r has a
  // 4-neighbour in the image whose label differs from its own, an unlabelled
  // one included; set from the labels when the state is built and kept
  // current by every move. The sweeps with quiet links look only at these
  // pixels and at those stamped since the sweep began.
  std::uint64_t* boundaryBits = nullptr;
  // The latest clock value at which a move or a rewritten flag centred on
  // grid row i stamped pixels (which lie within two rows of it), at i + 2:
  // a row with no newer value than the sweep's start within two rows holds
  // no pixel stamped since.
  Stamp* rowBumps = nullptr;
  // 64-byte aligned records of the workspace; null with colourLinks, where
  // the four links of an element are its own down and right links and those
  // of the elements above and to the left (the same links seen from their
  // other end), and its evidence is read from the planes.
  const double* links = nullptr;
  const double* downRight = nullptr;  // raster, each element's down and right links side by side
  Span<double> regionInternalMax;
  // What accumulateInternalMax will give at the start of the next
  // iteration: each sweep builds it over the rows it has finished, or with
  // quiet links after its last row, for the region rows its moves touched.
  Span<double> nextInternalMax;
  std::int32_t iterationLimit = 0;
  // Visit skip (Stamp above). The pixel stamps are indexed by raster index;
  // the ring's and the margin's entries are bumped and never read.
  PixelStamps* stamps = nullptr;
  Span<Stamp> rowStamp;
  Stamp clock = 1;
  // Stamps at or below it were written before this call (and the check
  // stamp 0 means never checked): the clock the workspace kept, 0 for a
  // fresh one. The state keeps the workspace's clock current, and clears
  // every stamp of the workspace when the clock would wrap.
  Stamp epoch = 0;
  Span<PixelStamps> allStamps;
  Stamp* keptClock = nullptr;
  // Off: every visit is worked out in full (the same results, slower); for
  // checking the skip.
  bool skipUnchangedVisits = true;
  // Off: every link is raised and every row rebuilt (the same results,
  // slower); for checking the quiet links.
  bool skipQuietLinks = true;
  // Quiet links (above): whether the links allow them, found while the
  // records are built; the clock value at the start of the current sweep
  // (0 after the clock wrapped within it, so that every pixel counts as
  // stamped); the region rows touched by the sweep's moves.
  bool linksAreQuiet = false;
  Stamp sweepStart = 0;
  Span<std::uint8_t> touchedRows;
  // The weights and the four evidence planes (down, right, up, left) as the
  // inputs give them, resolved once.
  WeightView weights;
  const double* evidence[4] = {};
  std::ptrdiff_t evidenceRows = 0;  // their leading dimension
  // Leading dimension of out.labels.
  std::ptrdiff_t labelRows = 0;
  // The pixel colours (AdvanceInputs::colourRows, colourPlane resolved) and
  // the row and column layers, null when the positions come from the origin.
  const double* colour = nullptr;
  std::ptrdiff_t colourRows = 0;
  std::ptrdiff_t colourPlane = 0;
  std::ptrdiff_t colourStep[4] = {};  // towards the neighbours, in direction order
  const double* rowLayer = nullptr;
  const double* colLayer = nullptr;

  // The row and column features of element (i, j) at column-major index p.
  double rowFeature(std::int32_t i, std::int32_t p) const {
    return rowLayer != nullptr ? rowLayer[p] : static_cast<double>(in.originRow + i + 1);
  }
  double colFeature(std::int32_t j, std::int32_t p) const {
    return colLayer != nullptr ? colLayer[p] : static_cast<double>(in.originCol + j + 1);
  }

  AdvanceState(const AdvanceInputs& inputs, const AdvanceOutputs& outputs, AdvanceWorkspace& workspace);

  // 0-based region row of a label >= 1.
  std::int32_t regionRow(std::int32_t label) const { return in.labelToRegion[label - 1] - 1; }
  std::int32_t flag(std::int32_t i, std::int32_t j) const { return boundaryFlags[raster.index(i, j)]; }
  void setFlag(std::int32_t i, std::int32_t j, std::int32_t value) {
    boundaryFlags[raster.index(i, j)] = static_cast<std::uint8_t>(value);
  }
};

// What a run did; the module returns none of it, tests and benchmarks read it.
struct AdvanceRun {
  std::int32_t iterations = 0;
  std::int64_t boundaryVisits = 0;  // pixels that passed the boundary test
  std::int64_t skippedVisits = 0;   // of those, visits skipped as unchanged since their last check
  std::int64_t moves = 0;
  bool stoppedAtLimit = false;
};

// Sweeps after which a run that still has unlabelled pixels stops anyway:
// 20 + H + W. Filling spreads at least one row or column per sweep, so every
// unlabelled pixel of a map in which each offered fill is taken is labelled
// within H + W - 2 sweeps, and such a run ends by sweep max(20, H + W - 2).
// Only a pixel that refuses every candidate (each costs 999999999 or more, or
// is not a number) while other pixels keep moving runs into the limit.
std::int32_t absoluteIterationLimit(GridShape grid);

// Flag 1 marks a labelled pixel with an in-image 4-neighbour of another
// non-zero label; unlabelled neighbours do not count here.
void initBoundaryFlags(AdvanceState& state);

// Rebuilds the largest dissimilarity on a same-label link of every region
// row from the current map (each link seen once, from its upper or left end).
template <class NanPolicy>
void accumulateInternalMax(AdvanceState& state);

// The cheapest label for pixel (i, j) with label `label` among the labels of
// its 4-neighbours; `label` itself when none is cheaper than 999999999.
template <class NanPolicy>
std::int32_t chooseLabel(AdvanceState& state, std::int32_t i, std::int32_t j, std::int32_t label);

// Writes `best` at (i, j), keeps the flags around it current and, when the
// label changed, moves the pixel's features between the region rows.
bool commitLabel(AdvanceState& state, std::int32_t i, std::int32_t j, std::int32_t label, std::int32_t best);

// One raster sweep, rows outer and columns inner; returns the number of
// pixels whose label changed and adds its visits and moves to `run`. Behind
// the sweep, once a row and the row below it are final, it accumulates that
// row's links into nextInternalMax, in the order accumulateInternalMax
// would (with quiet links: after the sweep, only for the region rows a move
// touched, the others keeping their live values); the next iteration starts
// from that table. Expects regionInternalMax to be the table of the map it
// starts from, as runAdvanceIterations provides it (accumulateInternalMax's,
// or the one the sweep before built): quiet links raise only what may have
// changed since.
template <class NanPolicy>
std::int32_t sweepLabelMap(AdvanceState& state, AdvanceRun& run);

// The iterations: sweeps until one changes nothing, or from the 20th sweep on
// until no pixel is unlabelled, or until the absolute limit. Expects the
// initial flags in place.
template <class NanPolicy>
AdvanceRun runAdvanceIterations(AdvanceState& state);

// One call's whole refinement: allocates the workspace, sets the initial
// flags and runs the iterations; what the module entry calls.
template <class NanPolicy>
AdvanceRun advanceSegmentMap(const AdvanceInputs& inputs, const AdvanceOutputs& outputs);

// The same with a workspace the caller keeps between calls (prepared here):
// same results, without the allocations once the workspace is large enough.
template <class NanPolicy>
AdvanceRun advanceSegmentMap(const AdvanceInputs& inputs, const AdvanceOutputs& outputs, AdvanceWorkspace& workspace);

}  // namespace segadvance
