// The toolbox's synthetic test images (toolbox/syntheticImage.m) in C++:
// the same counter-based random stream, the same warped-Voronoi regions, the
// same paint, in the same order of floating-point operations, so a seed gives
// the image and ground truth that the host generates.
#pragma once

#include <cstdint>
#include <vector>

namespace evaluation {

// Column-major, as the host holds them: colour c of pixel (i, j) at
// i + H*j + H*W*c, values in [0, 1]; truth labels 1..M, 4-connected.
struct SyntheticImage {
  int H = 0;
  int W = 0;
  std::vector<double> rgb;
  std::vector<std::int32_t> truth;
};

// The numbers index, index + 1, ... (1-based) of seed's stream, in [0, 1).
double hashUniform(double seed, double index);

SyntheticImage syntheticImage(int seed, int H = 321, int W = 481, int nRegions = 40);

// Every 4-connected component of equal labels its own label 1..count, in
// order of its first pixel (column-major). Returns count.
int connectedRegions(const std::int32_t* labels, int H, int W, std::vector<std::int32_t>& comp);

// Consecutive labels, one per 4-connected region, with every component of
// fewer than minSize pixels merged into the largest component it touches
// (the toolbox's relabelRegions).
std::vector<std::int32_t> relabelRegions(const std::int32_t* labels, int H, int W, int minSize);

}  // namespace evaluation
