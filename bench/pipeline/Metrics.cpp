/*
 * Scores a label map by first splitting it into connected components and then measuring those
 * components, not the labels passed in. Every later step indexes its per-component arrays by the
 * component map, whose ids must run from 1 to the region count. The truth-based scores compare
 * boundary maps and count overlaps between truth labels and components. Colour and shape scores
 * follow and need no truth.
 */
#include "bench/pipeline/Metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>

#include "bench/pipeline/Synthetic.hpp"

namespace evaluation {

namespace {

// A boundary pixel is one whose lower or right neighbour differs.
std::vector<char> boundaryMap(const std::int32_t* labels, int H, int W) {
  std::vector<char> edge(static_cast<std::size_t>(H) * W, 0);
  for (int j = 0; j < W; ++j) {
    for (int i = 0; i < H; ++i) {
      const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j;
      // The bounds tests come first so that the last row and column never read past the map. Only
      // the upper or left pixel of a differing pair is marked: a row 1 1 2 marks its second pixel
      // alone.
      edge[p] = (i + 1 < H && labels[p] != labels[p + 1]) || (j + 1 < W && labels[p] != labels[p + H]);
    }
  }
  return edge;
}

}  // namespace

Quality measureQuality(const std::int32_t* labels, const std::int32_t* truth, const double* rgb, int H, int W,
                       double tolerance) {
  Quality q;
  const std::size_t n = static_cast<std::size_t>(H) * W;
  std::vector<std::int32_t> comp;
  q.regions = connectedRegions(labels, H, W, comp);
  const std::size_t regions = static_cast<std::size_t>(q.regions);
  std::vector<double> size(regions + 1, 0.0);
  for (std::int32_t c : comp) size[c] += 1;

  if (truth != nullptr) {
    const std::vector<char> segEdge = boundaryMap(comp.data(), H, W);
    const std::vector<char> gtEdge = boundaryMap(truth, H, W);
    const int r = static_cast<int>(std::floor(tolerance));
    long found = 0, total = 0;
    for (int j = 0; j < W; ++j) {
      for (int i = 0; i < H; ++i) {
        if (!gtEdge[static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j]) continue;
        ++total;
        bool near = false;
        for (int dc = -r; dc <= r && !near; ++dc) {
          for (int dr = -r; dr <= r && !near; ++dr) {
            // Turns the square window into a disc. With tolerance 2, offset (1, 1) gives 2 and
            // passes, while (2, 1) gives 5 against 4 and is skipped.
            if (dr * dr + dc * dc > tolerance * tolerance) continue;
            const int ii = i + dr, jj = j + dc;
            if (ii < 0 || ii >= H || jj < 0 || jj >= W) continue;
            near = segEdge[static_cast<std::size_t>(ii) + static_cast<std::size_t>(H) * jj] != 0;
          }
        }
        found += near;
      }
    }
    // The floor of 1 avoids 0/0 when the truth has no boundary; recall is then 0.
    q.boundaryRecall = static_cast<double>(found) / static_cast<double>(std::max(1L, total));

    std::map<std::pair<std::int32_t, std::int32_t>, double> overlap;
    for (std::size_t p = 0; p < n; ++p) overlap[{truth[p], comp[p]}] += 1;
    std::vector<double> largest(regions + 1, 0.0);
    double leak = 0;
    for (const auto& [key, count] : overlap) {
      // A component of 100 pixels split 30/70 between two truth labels leaks 30 for each overlap,
      // 60 in total.
      leak += std::min(count, size[key.second] - count);
      largest[key.second] = std::max(largest[key.second], count);
    }
    double covered = 0;
    for (std::size_t c = 1; c <= regions; ++c) covered += largest[c];
    q.underseg = leak / static_cast<double>(n);
    q.asa = covered / static_cast<double>(n);
  }

  // Explained variation: sum |S| |mean_S - mean|^2 over sum |x - mean|^2.
  std::vector<double> sum(3 * (regions + 1), 0.0);
  double mean[3] = {0, 0, 0};
  for (int ch = 0; ch < 3; ++ch) {
    for (std::size_t p = 0; p < n; ++p) {
      sum[3 * comp[p] + ch] += rgb[ch * n + p];
      mean[ch] += rgb[ch * n + p];
    }
    mean[ch] /= static_cast<double>(n);
  }
  double between = 0, totalVar = 0;
  for (std::size_t c = 1; c <= regions; ++c) {
    for (int ch = 0; ch < 3; ++ch) {
      const double d = sum[3 * c + ch] / size[c] - mean[ch];
      between += size[c] * d * d;
    }
  }
  for (int ch = 0; ch < 3; ++ch) {
    for (std::size_t p = 0; p < n; ++p) {
      const double d = rgb[ch * n + p] - mean[ch];
      totalVar += d * d;
    }
  }
  // An image of one constant colour has no variance to explain, so it scores 1 instead of dividing
  // by zero.
  q.explainedVariation = totalVar > 0 ? between / totalVar : 1.0;

  // Compactness: perimeter in pixel edges, the image border included.
  std::vector<double> perimeter(regions + 1, 0.0);
  for (int j = 0; j < W; ++j) {
    for (int i = 0; i < H; ++i) {
      const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j;
      const std::int32_t c = comp[p];
      perimeter[c] += (i == 0 || comp[p - 1] != c) + (i + 1 == H || comp[p + 1] != c) +
                      (j == 0 || comp[p - H] != c) + (j + 1 == W || comp[p + H] != c);
    }
  }
  const double pi = 3.141592653589793;
  for (std::size_t c = 1; c <= regions; ++c) {
    // A lone 2 x 2 square has perimeter 8, giving 4 pi * 4 / 64, about 0.785, before its area
    // weight.
    q.compactness += size[c] / static_cast<double>(n) * (4 * pi * size[c] / (perimeter[c] * perimeter[c]));
  }
  return q;
}

}  // namespace evaluation
