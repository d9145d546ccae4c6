// Quality of a label map against ground truth, with the definitions of the
// toolbox's segmentationMetrics, after every label map has been split into
// 4-connected components (so a tool that leaves a label in several pieces is
// counted with the pieces it really produced).
#pragma once

#include <cstdint>
#include <vector>

namespace evaluation {

struct Quality {
  double boundaryRecall = 0;  // share of true boundary pixels within 2 px of a boundary pixel
  double underseg = 0;        // sum of min(|S and G|, |S without G|) over overlaps, per pixel
  double asa = 0;             // achievable segmentation accuracy
  double explainedVariation = 0;  // between-region share of the colour variance
  double compactness = 0;     // area-weighted mean of 4 pi A / P^2 (pixel-edge perimeter)
  int regions = 0;            // 4-connected components
};

// labels, truth: column-major H x W; rgb: column-major H x W x 3. truth may
// be null (photographs): boundaryRecall, underseg and asa are then 0.
Quality measureQuality(const std::int32_t* labels, const std::int32_t* truth, const double* rgb, int H, int W,
                       double tolerance = 2);

}  // namespace evaluation
