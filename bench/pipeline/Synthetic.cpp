/*
 * Builds a repeatable test image together with its exact region map, and supplies the
 * connected-component labelling that this needs. Random numbers come from a hash of seed and
 * position, drawn through one running stream, so the order and number of draws decide the whole
 * picture. Warped nearest-seed cells are cut into connected regions, small ones are merged, and
 * the final region count then sets how many paint parameters are drawn. Pixels are indexed
 * column-major throughout, p = i + H * j, and region numbers start at 1.
 */
#include "bench/pipeline/Synthetic.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace evaluation {

namespace {

constexpr double kPi = 3.141592653589793;

// Each step is invertible modulo 2^32 (the multipliers are odd), so distinct inputs give distinct
// outputs; 0 maps to 0.
std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Successive calls of next(n) return the next n numbers of the stream.
class Stream {
 public:
  explicit Stream(int seed) : seed_(seed) {}
  std::vector<double> next(std::size_t n) {
    std::vector<double> u(n);
    // Indices start at 1 and continue across calls: after next(2), the following draw uses index
    // 3.
    for (std::size_t k = 0; k < n; ++k) u[k] = hashUniform(seed_, position_ + static_cast<double>(k + 1));
    position_ += static_cast<double>(n);
    return u;
  }
  double one() { return next(1)[0]; }

 private:
  double seed_;
  double position_ = 0;
};

// Union-find over 4-neighbour links of equal labels; every root is the
// smallest index of its component.
std::vector<std::size_t> componentRoots(const std::int32_t* labels, int H, int W) {
  const std::size_t n = static_cast<std::size_t>(H) * static_cast<std::size_t>(W);
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto find = [&](std::size_t p) {
    while (parent[p] != p) {
      // Path halving: each visited node skips to its grandparent, which keeps later searches
      // short.
      parent[p] = parent[parent[p]];
      p = parent[p];
    }
    return p;
  };
  auto join = [&](std::size_t a, std::size_t b) {
    std::size_t ra = find(a), rb = find(b);
    if (ra == rb) return;
    // The smaller index becomes the root; connectedRegions depends on this.
    if (ra < rb) parent[rb] = ra; else parent[ra] = rb;
  };
  for (int j = 0; j < W; ++j) {
    for (int i = 0; i < H; ++i) {
      const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j;
      // Looking down and right meets each neighbour pair once. The row check also stops p + 1 from
      // running into the top of the next column.
      if (i + 1 < H && labels[p] == labels[p + 1]) join(p, p + 1);
      if (j + 1 < W && labels[p] == labels[p + H]) join(p, p + H);
    }
  }
  for (std::size_t p = 0; p < n; ++p) parent[p] = find(p);
  return parent;
}

}  // namespace

// The result lies in [0, 1): 0 is possible, 1 is not, as the largest hash is 2^32 - 1.
double hashUniform(double seed, double index) {
  // The host computes (2654435761 * (seed + 1) + index) mod 2^32 exactly in
  // doubles; unsigned 32-bit arithmetic wraps the same way.
  const auto s = static_cast<std::uint32_t>(static_cast<std::int64_t>(seed) + 1);
  const auto i = static_cast<std::uint32_t>(static_cast<std::int64_t>(index));
  const std::uint32_t x = mix(mix(i + 2654435761u * s));
  return static_cast<double>(x) / 4294967296.0;
}

int connectedRegions(const std::int32_t* labels, int H, int W, std::vector<std::int32_t>& comp) {
  const std::vector<std::size_t> root = componentRoots(labels, H, W);
  comp.assign(root.size(), 0);
  int count = 0;
  for (std::size_t p = 0; p < root.size(); ++p) {
    // A root is the smallest index of its component, so it is numbered before its other pixels
    // look it up. Numbers therefore follow the first pixel of each component in column-major
    // order.
    comp[p] = root[p] == p ? ++count : comp[root[p]];
  }
  return count;
}

// Merges components below minSize into a touching neighbour, measuring sizes afresh each round.
// The loop ends when none is small, when one component is left, or after 20 rounds. The returned
// numbers are dense, 1 to count.
std::vector<std::int32_t> relabelRegions(const std::int32_t* labels, int H, int W, int minSize) {
  std::vector<std::int32_t> comp;
  int count = connectedRegions(labels, H, W, comp);
  const std::size_t n = comp.size();
  std::vector<std::int32_t> target, renumber;
  std::vector<long> sizes;
  for (int round = 0; round < 20; ++round) {
    sizes.assign(static_cast<std::size_t>(count) + 1, 0);
    for (std::int32_t c : comp) ++sizes[c];
    bool anySmall = false;
    for (int c = 1; c <= count; ++c) anySmall = anySmall || sizes[c] < minSize;
    if (!anySmall || count <= 1) break;
    // Per small component, the touching component of largest size, ties to
    // the largest number.
    target.assign(static_cast<std::size_t>(count) + 1, 0);
    std::iota(target.begin(), target.end(), 0);
    std::vector<std::int32_t> best(static_cast<std::size_t>(count) + 1, 0);
    bool anyLink = false;
    auto offer = [&](std::int32_t from, std::int32_t to) {
      // Only small components collect offers, so a large one keeps its own number. Entry 0 of best
      // means no offer yet, which works because numbers start at 1.
      if (sizes[from] >= minSize) return;
      anyLink = true;
      const std::int32_t b = best[from];
      if (b == 0 || sizes[to] > sizes[b] || (sizes[to] == sizes[b] && to > b)) best[from] = to;
    };
    for (int j = 0; j < W; ++j) {
      for (int i = 0; i < H; ++i) {
        const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j;
        if (i + 1 < H && comp[p] != comp[p + 1]) { offer(comp[p], comp[p + 1]); offer(comp[p + 1], comp[p]); }
        if (j + 1 < W && comp[p] != comp[p + H]) { offer(comp[p], comp[p + H]); offer(comp[p + H], comp[p]); }
      }
    }
    if (!anyLink) break;
    for (int c = 1; c <= count; ++c) if (best[c] != 0) target[c] = best[c];
    // Two small neighbours may point at each other: the one with the
    // smaller number stays, the other joins it.
    std::vector<std::int32_t> moved = target;
    // If 2 and 5 choose each other, 2 stays and 5 becomes 2. Without this they would merely swap
    // numbers and never merge. The test reads target while moved changes, so earlier decisions
    // don't affect it.
    for (int c = 1; c <= count; ++c) {
      if (target[c] != c && target[target[c]] == c && c < target[c]) moved[c] = c;
    }
    // Dense renumbering in order of the surviving numbers.
    renumber.assign(static_cast<std::size_t>(count) + 1, 0);
    for (std::size_t p = 0; p < n; ++p) renumber[moved[comp[p]]] = 1;
    int next = 0;
    // The array first holds flags, then new numbers: survivors 2 and 5 become 1 and 2.
    for (int c = 1; c <= count; ++c) if (renumber[c]) renumber[c] = ++next;
    for (std::size_t p = 0; p < n; ++p) comp[p] = renumber[moved[comp[p]]];
    count = next;
  }
  return comp;
}

SyntheticImage syntheticImage(int seed, int H, int W, int nRegions) {
  SyntheticImage out;
  out.H = H;
  out.W = W;
  const std::size_t n = static_cast<std::size_t>(H) * static_cast<std::size_t>(W);
  Stream draw(seed);
  auto row = [H](std::size_t p) { return static_cast<double>(p % H + 1); };
  auto col = [H](std::size_t p) { return static_cast<double>(p / H + 1); };

  // Regions: nearest seed point in a smoothly warped plane.
  std::vector<double> warpR(n, 0.0), warpC(n, 0.0);
  // Each wave takes five draws, so the seed points start at draw 21. Adding, removing or
  // reordering a draw changes everything drawn after it.
  for (int k = 0; k < 4; ++k) {
    const double wavelength = 60 + 160 * draw.one();
    const double angle = 2 * kPi * draw.one();
    const double amplitude = 6 + 10 * draw.one();
    const std::vector<double> ph = draw.next(2);
    const double phase0 = 2 * kPi * ph[0], phase1 = 2 * kPi * ph[1];
    const double ca = std::cos(angle), sa = std::sin(angle);
    for (std::size_t p = 0; p < n; ++p) {
      const double along = (row(p) * ca + col(p) * sa) * 2 * kPi / wavelength;
      warpR[p] = warpR[p] + amplitude * std::sin(along + phase0);
      warpC[p] = warpC[p] + amplitude * std::cos(along + phase1);
    }
  }
  // The declarators are evaluated left to right, which fixes which part of the stream each array
  // gets.
  const std::vector<double> seedR = draw.next(nRegions), seedC = draw.next(nRegions), weight = draw.next(nRegions);
  std::vector<double> best(n, INFINITY);
  std::vector<std::int32_t> nearest(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    warpR[p] = row(p) + warpR[p];
    warpC[p] = col(p) + warpC[p];
  }
  for (int s = 0; s < nRegions; ++s) {
    const double sr = 1 + (H - 1) * seedR[s], sc = 1 + (W - 1) * seedC[s];
    // A larger weight shrinks a cell: at weight 1.3 a distance of 10 scores 169, while at 0.7 a
    // distance of 18 scores about 159 and wins.
    const double w = 0.7 + 0.6 * weight[s];
    const double w2 = std::pow(w, 2.0);
    for (std::size_t p = 0; p < n; ++p) {
      const double dr = warpR[p] - sr, dc = warpC[p] - sc;
      const double d = (dr * dr + dc * dc) * w2;
      if (d < best[p]) {
        best[p] = d;
        nearest[p] = s + 1;
      }
    }
  }
  // Warping can split a cell into separate pieces, and merging can remove some, so the count may
  // differ from nRegions.
  out.truth = relabelRegions(nearest.data(), H, W, 40);
  // Since the numbers are dense, the maximum is the count and every region has a pixel, so
  // centreCount is never zero when divided by.
  const std::int32_t count = *std::max_element(out.truth.begin(), out.truth.end());
  const std::size_t m = static_cast<std::size_t>(count);

  // Paint: base colour, shading along a random direction, stripes, noise.
  const std::vector<double> baseDraw = draw.next(3 * m);
  const std::vector<double> shadeAngle = draw.next(m), shadeDraw = draw.next(m), stripeAngle = draw.next(m),
                            periodDraw = draw.next(m), stripeDraw = draw.next(m);
  std::vector<double> centreSum(m, 0.0), centreCount(m, 0.0), along(n), stripes(n);
  std::vector<double> shadeCos(m), shadeSin(m), stripeCos(m), stripeSin(m);
  for (std::size_t r = 0; r < m; ++r) {
    const double a = 2 * kPi * shadeAngle[r], b = 2 * kPi * stripeAngle[r];
    shadeCos[r] = std::cos(a);
    shadeSin[r] = std::sin(a);
    stripeCos[r] = std::cos(b);
    stripeSin[r] = std::sin(b);
  }
  // This pass must finish before painting, because the shading is measured from each region's mean
  // position along its direction.
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t r = static_cast<std::size_t>(out.truth[p] - 1);
    along[p] = row(p) * shadeCos[r] + col(p) * shadeSin[r];
    centreSum[r] += along[p];
    centreCount[r] += 1;
    const double across = row(p) * stripeCos[r] + col(p) * stripeSin[r];
    const double period = 4 + 10 * periodDraw[r];
    stripes[p] = (0.06 * stripeDraw[r]) * std::sin(2 * kPi * across / period);
  }
  const std::vector<double> u1 = draw.next(3 * n), u2 = draw.next(3 * n);
  out.rgb.assign(3 * n, 0.0);
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t r = static_cast<std::size_t>(out.truth[p] - 1);
    const double shadeGain = 0.25 * (shadeDraw[r] - 0.5) / 100;
    // With a shade draw of 0.9, a pixel 50 beyond the mean is brightened by 0.001 * 50 * 100 / 50
    // = 0.1.
    const double shade = shadeGain * (along[p] - centreSum[r] / centreCount[r]) * 100 / 50;
    for (int ch = 1; ch <= 3; ++ch) {
      const std::size_t q = (ch - 1) * n + p;
      // Box-Muller turns two uniform draws into Gaussian noise of deviation 0.035. The floor of
      // 2^-32 avoids log(0) and alters no other draw, being the smallest nonzero value hashUniform
      // returns.
      const double noise = 0.035 * std::sqrt(-2 * std::log(std::max(u1[q], 0x1p-32))) * std::cos(2 * kPi * u2[q]);
      const double base = 0.1 + 0.8 * baseDraw[(ch - 1) * m + r];
      const double v = base + shade + stripes[p] * (1 + 0.3 * ch) + noise;
      out.rgb[q] = std::min(std::max(v, 0.0), 1.0);
    }
  }
  return out;
}

}  // namespace evaluation
