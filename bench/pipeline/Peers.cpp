/*
 * Adapts column-major images to OpenCV's row-major matrices and runs its SEEDS and SLIC
 * superpixels on them. Both runners take the 8-bit BGR image and do their own colour conversion,
 * so that cost falls inside any timing of the call. SEEDS rarely yields the number asked for, so a
 * request is searched for beforehand and passed to its runner.
 */
#include "bench/pipeline/Peers.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

namespace evaluation {

cv::Mat toBgr8(const double* rgb, int H, int W) {
  cv::Mat bgr(H, W, CV_8UC3);
  const std::size_t n = static_cast<std::size_t>(H) * W;
  for (int i = 0; i < H; ++i) {
    auto* row = bgr.ptr<cv::Vec3b>(i);
    for (int j = 0; j < W; ++j) {
      const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j;
      // Index 2 - ch reverses RGB into BGR. The cast rounds and clamps, so 1.2 becomes 306 and is
      // stored as 255.
      for (int ch = 0; ch < 3; ++ch) row[j][2 - ch] = cv::saturate_cast<uchar>(255.0 * rgb[ch * n + p]);
    }
  }
  return bgr;
}

std::vector<std::int32_t> toColumnMajor(const cv::Mat& labels) {
  const int H = labels.rows, W = labels.cols;
  std::vector<std::int32_t> out(static_cast<std::size_t>(H) * W);
  for (int i = 0; i < H; ++i) {
    const auto* row = labels.ptr<std::int32_t>(i);
    for (int j = 0; j < W; ++j) out[static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j] = row[j];
  }
  return out;
}

cv::Mat runSeeds(const cv::Mat& bgr, int requested) {
  cv::Mat hsv, labels;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  cv::Ptr<cv::ximgproc::SuperpixelSEEDS> seeds =
      cv::ximgproc::createSuperpixelSEEDS(bgr.cols, bgr.rows, 3, requested, 3, 2, 5, false);
  seeds->iterate(hsv, 4);
  seeds->getLabels(labels);
  return labels;
}

cv::Mat runSlic(const cv::Mat& bgr, int K) {
  // CIELAB in its own units (L 0..100), for which the ruler is meant: the
  // 8-bit form stretches L to 0..255 and gave SLIC 0.95 recall and 0.10
  // undersegmentation on the synthetic set, against 0.99 and 0.03 here.
  cv::Mat blurred, unit, lab, labels;
  cv::GaussianBlur(bgr, blurred, cv::Size(3, 3), 0);
  // For float input the Lab conversion expects channels in 0..1, hence the division by 255.
  blurred.convertTo(unit, CV_32F, 1.0 / 255.0);
  cv::cvtColor(unit, lab, cv::COLOR_BGR2Lab);
  // Side of a square holding one K-th of the image: 1080 x 1920 with K = 1000 gives 45.5, rounded
  // to 46.
  const int regionSize = static_cast<int>(std::lround(std::sqrt(static_cast<double>(bgr.rows) * bgr.cols / K)));
  cv::Ptr<cv::ximgproc::SuperpixelSLIC> slic =
      cv::ximgproc::createSuperpixelSLIC(lab, cv::ximgproc::SLIC, regionSize, 10.0f);
  slic->iterate(10);
  // Must run after the iterations and before the labels are read, since it merges stray fragments
  // into neighbouring superpixels.
  slic->enforceLabelConnectivity();
  slic->getLabels(labels);
  return labels;
}

int seedsRequest(int H, int W, int K) {
  int best = K;
  double bestDistance = INFINITY;
  const int step = std::max(1, K / 100);
  for (int request = std::max(1, K / 2); request <= 4 * K; request += step) {
    // Constructing the object already fixes its grid and count, so no iteration is needed. The
    // other settings must match those in runSeeds, or the count would describe a different grid.
    const int count = cv::ximgproc::createSuperpixelSEEDS(W, H, 3, request, 3, 2, 5, false)->getNumberOfSuperpixels();
    // The log ratio treats half and double K as equally far off; on a tie the smaller request
    // stays.
    const double distance = std::fabs(std::log(static_cast<double>(count) / K));
    if (distance < bestDistance) {
      best = request;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace evaluation
