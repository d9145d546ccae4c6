// The pixel-level refinement, one window at a time (the toolbox's
// advanceInWindows): windows of windowSide pixels in raster order, each with
// a frozen margin of two pixels (weight Inf: no candidate can win there),
// each next-frame kernel call seeing only the regions present in its window
// and starting from the labels and region statistics the earlier windows
// left. The kernel reads the colour and evidence planes of the whole image in
// place, works the dissimilarities (the squared colour distances) out from
// the colours and the row and column features from the window's origin,
// takes the frozen margin as the window it may change (no weight plane), and
// refines the labels in place: nothing is copied per window but the regions'
// statistics.
//
// With several threads, windows run out of raster order where that cannot
// change anything: a window starts only once every earlier window whose
// crop meets its own has finished, no running window holds one of its
// regions, and no earlier window still waiting can come to hold one (a
// waiting window can only hold the regions in its crop now, or those of a
// finished window next to it). The window then reads exactly what it would
// read after all earlier windows, and no window running beside it touches
// what it reads or writes, so the result is that of the raster order
// whatever the thread count. Each thread takes the first window that may
// start, runs it and marks it done; it waits only when none may start.
#pragma once

#include <cstdint>
#include <vector>

#include "advance/AdvanceKernel.hpp"
#include "core/Views.hpp"
#include "pipeline/PixelMaps.hpp"

namespace segpipeline {

using segcore::GridShape;

class PixelWindows {
 public:
  // colour: 3 planes of H x W, from which the kernel works out the link
  // dissimilarities (the squared colour distances); evidence: the pixel edge
  // evidence, or null for none. Both must outlive the object.
  PixelWindows(GridShape image, const double* colour, const LinkPlanes* evidence,
               std::int32_t windowSide, std::int32_t regionCount, std::int32_t threads);

  // One pass over all windows; labels (H x W), features (N x 5) and sizes
  // (N) are updated in place; reference (N x 3, column stride N) is read.
  // Returns the number of label changes.
  std::int64_t pass(std::int32_t* labels, double* features, double* sizes, const double* reference);

  // Windows whose crop holds one label and no unlabelled pixel change
  // nothing, and are passed over without a kernel call; off, every window
  // is refined (the same results, slower), for checking the skip.
  bool skipSettledWindows = true;
  // Windows passed over so far, over all passes.
  std::int64_t skippedWindows() const { return skippedWindows_; }

 private:
  struct Window {
    std::int32_t r0, r1, c0, c1;      // the window proper, 0-based inclusive
    std::int32_t top, left, h, w;     // its crop, with the margin
    std::vector<std::int32_t> overlapping;  // earlier windows whose crops overlap this one's
  };

  // Buffers of one window call; one per thread, sized once.
  struct Workspace {
    std::vector<std::int32_t> seen;
    std::int32_t stamp = 0;
    std::vector<std::int32_t> present;  // labels in the crop, ascending
    bool unlabelled = false;            // whether the crop holds a pixel of label 0
    std::vector<std::int32_t> toRegion;
    std::vector<double> localSizes;
    std::vector<double> localFeatures;
    std::vector<double> localReference;
    segadvance::AdvanceWorkspace kernel;  // the next-frame kernel's buffers, kept across windows
  };

  void prefetchCrop(const std::int32_t* labels, const Window& win) const;
  bool settled(const Workspace& ws) const;
  void collectPresent(Workspace& ws, const std::int32_t* labels, const Window& win) const;
  std::int64_t refineWindow(Workspace& ws, std::int32_t* labels, double* features, double* sizes,
                            const double* reference, const Window& win) const;
  std::int64_t parallelPass(std::int32_t* labels, double* features, double* sizes, const double* reference);

  GridShape image_;
  const double* colour_;
  const LinkPlanes* evidence_;
  std::int32_t regionCount_;
  std::vector<std::int32_t> topology_;
  std::vector<Window> windows_;
  // Without evidence: zeros, as many as a window of the whole image's planes
  // spans.
  std::vector<double> noEvidence_;
  std::vector<Workspace> work_;
  std::int64_t skippedWindows_ = 0;
};

}  // namespace segpipeline
