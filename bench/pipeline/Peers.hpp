// The peer methods of the comparison, as OpenCV's ximgproc module ships
// them, each with the settings the comparison fixes. Every run starts from
// the 8-bit BGR image (the form OpenCV programs read) and includes the
// colour conversion and smoothing its recipe calls for.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace evaluation {

// 8-bit BGR, row-major, from a column-major H x W x 3 RGB image in [0, 1].
cv::Mat toBgr8(const double* rgb, int H, int W);

// Row-major int32 labels to column-major, as the host and the metrics hold them.
std::vector<std::int32_t> toColumnMajor(const cv::Mat& labels);

// SEEDS on HSV: 3 levels, prior 2, 5 histogram bins, no double step,
// 4 iterations, `requested` superpixels asked for.
cv::Mat runSeeds(const cv::Mat& bgr, int requested);

// SLIC (not the adaptive variant): region size round(sqrt(H W / K)),
// ruler 10, 10 iterations, on CIELAB (float, L in 0..100) of the 3 x 3
// Gaussian-blurred image, then the connectivity enforcement.
cv::Mat runSlic(const cv::Mat& bgr, int K);

// The count to ask SEEDS for so that it produces about K regions. SEEDS
// rounds a request to a grid of blocks, so its counts come in steps (at
// 481 x 321: 260, 384, 600, 780, 1040, 2400, ...); this is the smallest
// request (in steps of K / 100) whose grid count is nearest K by ratio (440
// for K = 400 there).
int seedsRequest(int H, int W, int K);

}  // namespace evaluation
