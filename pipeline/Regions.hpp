// The last steps of a segmentation: one label per 4-connected region, small
// regions merged into a neighbour, and the mean features of every region.
// The rules are the toolbox's (relabelRegions, connectedRegions,
// regionMeans), including every tie-break, so both engines agree.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Views.hpp"
#include "core/CallMemory.hpp"
#include "pipeline/PixelMaps.hpp"

namespace segpipeline {

using segcore::CallVector;
using segcore::GridShape;

// Scratch of the relabelling: the forest sized for an image, the tables per
// component sized once the components are counted.
struct RelabelWorkspace {
  CallVector<std::int32_t> parent;      // union-find forest over the runs of equal labels, then their labels
  CallVector<std::int32_t> runStart;    // first pixel of each run, and one past the last
  CallVector<std::int32_t> columnRuns;  // first run of each column, and the run count
  CallVector<std::int32_t> sizes;    // per component
  CallVector<std::int32_t> target;   // per component
  CallVector<std::int64_t> bestKey;  // per component: size and id of the best neighbour
  CallVector<std::int32_t> rank;     // per component

  RelabelWorkspace(std::int32_t pixels, std::int32_t columns);
};

// Numbers the 4-connected components of equal labels 1..count in order of
// their first pixel (column-major), written over `labels`; returns count.
std::int32_t connectedRegions(std::int32_t* labels, GridShape grid, RelabelWorkspace& work);

// Components of `labels` renumbered 1..K', every component of fewer than
// minSize pixels merged into the largest component it touches (the larger
// number among equally large ones), in up to 20 rounds. Returns K'.
std::int32_t relabelRegions(std::int32_t* labels, GridShape grid, double minSize, RelabelWorkspace& work);

// Features (count x 5): per label the mean of the three rgb planes, the mean
// row and the mean column (1-based), each the sum in pixel order divided by
// the pixel count.
void regionMeans(const std::int32_t* labels, GridShape grid, const ColourPlanes& rgb, std::int32_t count,
                 double* features);

}  // namespace segpipeline
