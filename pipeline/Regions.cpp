#include "pipeline/Regions.hpp"

#include <algorithm>

namespace segpipeline {

namespace {

// Path halving; every parent has a smaller run number than its child, so
// each root is the first run of its tree.
std::int32_t findRoot(std::int32_t* parent, std::int32_t r) {
  while (parent[r] != r) {
    parent[r] = parent[parent[r]];
    r = parent[r];
  }
  return r;
}

// Joins the trees of a and b under the smaller root.
void join(std::int32_t* parent, std::int32_t a, std::int32_t b) {
  const std::int32_t ra = findRoot(parent, a);
  const std::int32_t rb = findRoot(parent, b);
  if (ra < rb) {
    parent[rb] = ra;
  } else if (rb < ra) {
    parent[ra] = rb;
  }
}

// Calls touch(a, b) for every pair of runs a of column j - 1 and b of
// column j that share a row, walking both columns' runs in step.
template <class Touch>
void forRunsSideBySide(const std::int32_t* runStart, const std::int32_t* columnRuns, std::int32_t H, std::int32_t j,
                       Touch touch) {
  std::int32_t a = columnRuns[j - 1];
  std::int32_t b = columnRuns[j];
  const std::int32_t aBase = H * (j - 1);
  const std::int32_t bBase = H * j;
  while (a < columnRuns[j] && b < columnRuns[j + 1]) {
    touch(a, b);
    const std::int32_t aLast = runStart[a + 1] - aBase;
    const std::int32_t bLast = runStart[b + 1] - bBase;
    if (aLast <= bLast) ++a;
    if (bLast <= aLast) ++b;
  }
}

}  // namespace

RelabelWorkspace::RelabelWorkspace(std::int32_t pixels, std::int32_t columns)
    : parent(static_cast<std::size_t>(pixels)),
      runStart(static_cast<std::size_t>(pixels) + 1),
      columnRuns(static_cast<std::size_t>(columns) + 1) {}

namespace {

// The components numbered 1..count in order of their first pixel, as the
// number of every run in work.parent (labels are not written); returns
// count.
std::int32_t numberRuns(const std::int32_t* labels, GridShape grid, RelabelWorkspace& work) {
  const std::int32_t H = grid.rows;
  const std::int32_t W = grid.cols;
  const std::int32_t n = grid.count();
  if (n == 0) return 0;
  // The union-find works on runs: stretches of one label down a column,
  // numbered in pixel order. A column's runs start where the last one ended,
  // so run r covers the pixels runStart[r] up to runStart[r + 1].
  std::int32_t* parent = work.parent.data();
  std::int32_t* runStart = work.runStart.data();
  std::int32_t* columnRuns = work.columnRuns.data();
  std::int32_t runs = 0;
  for (std::int32_t j = 0; j < W; ++j) {
    columnRuns[j] = runs;
    const std::int32_t* column = labels + static_cast<std::int64_t>(H) * j;
    std::int32_t i = 0;
    while (i < H) {
      const std::int32_t label = column[i];
      runStart[runs] = i + H * j;
      parent[runs] = runs;
      ++runs;
      do {
        ++i;
      } while (i < H && column[i] == label);
    }
  }
  columnRuns[W] = runs;
  runStart[runs] = n;
  // Runs of neighbouring columns that share a row and a label are 4-connected:
  // they join.
  for (std::int32_t j = 1; j < W; ++j) {
    forRunsSideBySide(runStart, columnRuns, H, j, [&](std::int32_t a, std::int32_t b) {
      if (labels[runStart[a]] == labels[runStart[b]]) join(parent, a, b);
    });
  }
  // Roots are first runs, and a run's parent precedes it. In run order each
  // run's entry becomes its component's number: a root takes the next
  // number, so the components are numbered in order of their first pixel,
  // and any other run's parent, an earlier run, already holds the number of
  // its component (a parent is in the tree of its child).
  std::int32_t count = 0;
  for (std::int32_t r = 0; r < runs; ++r) parent[r] = parent[r] == r ? ++count : parent[parent[r]];
  return count;
}

}  // namespace

std::int32_t connectedRegions(std::int32_t* labels, GridShape grid, RelabelWorkspace& work) {
  const std::int32_t count = numberRuns(labels, grid, work);
  if (count == 0) return 0;
  const std::int32_t* runStart = work.runStart.data();
  const std::int32_t* number = work.parent.data();
  const std::int32_t runs = work.columnRuns[static_cast<std::size_t>(grid.cols)];
  for (std::int32_t r = 0; r < runs; ++r) std::fill(labels + runStart[r], labels + runStart[r + 1], number[r]);
  return count;
}

std::int32_t relabelRegions(std::int32_t* labels, GridShape grid, double minSize, RelabelWorkspace& work) {
  const std::int32_t H = grid.rows;
  const std::int32_t W = grid.cols;
  std::int32_t count = numberRuns(labels, grid, work);
  if (count == 0) return 0;
  // The merges work on the runs the components were found on: a run's pixels
  // always share a label, and two labels touch exactly when two of their runs
  // do, so sizes and neighbours come from the runs and the pixels take their
  // labels once, at the end.
  const std::int32_t* runStart = work.runStart.data();
  const std::int32_t* columnRuns = work.columnRuns.data();
  const std::int32_t runs = columnRuns[W];
  std::int32_t* runLabel = work.parent.data();
  // Components only ever merge, so tables for the first count are enough.
  const std::size_t components = static_cast<std::size_t>(count) + 1;
  CallVector<std::int32_t>& sizes = work.sizes;
  CallVector<std::int32_t>& target = work.target;
  CallVector<std::int64_t>& bestKey = work.bestKey;
  CallVector<std::int32_t>& rank = work.rank;
  sizes.resize(std::max(sizes.size(), components));
  target.resize(std::max(target.size(), components));
  bestKey.resize(std::max(bestKey.size(), components));
  rank.resize(std::max(rank.size(), components));
  for (std::int32_t round = 1; round <= 20; ++round) {
    std::fill(sizes.begin(), sizes.begin() + count + 1, 0);
    for (std::int32_t r = 0; r < runs; ++r) sizes[runLabel[r]] += runStart[r + 1] - runStart[r];
    bool anySmall = false;
    for (std::int32_t c = 1; c <= count; ++c) anySmall = anySmall || sizes[c] < minSize;
    if (!anySmall || count <= 1) break;

    // Per small component, the touching component of largest size, and of
    // the largest number among equally large ones. The best key is a
    // maximum, so it does not matter how often or in which order a pair of
    // touching components is offered.
    std::fill(bestKey.begin(), bestKey.begin() + count + 1, -1);
    const auto offer = [&](std::int32_t from, std::int32_t to) {
      if (!(sizes[from] < minSize)) return;
      const std::int64_t key = (static_cast<std::int64_t>(sizes[to]) << 32) | static_cast<std::int64_t>(to);
      if (key > bestKey[from]) bestKey[from] = key;
    };
    const auto touch = [&](std::int32_t a, std::int32_t b) {
      if (a != b) {
        offer(a, b);
        offer(b, a);
      }
    };
    for (std::int32_t j = 0; j < W; ++j) {
      // Runs one above the other in the column.
      for (std::int32_t r = columnRuns[j]; r + 1 < columnRuns[j + 1]; ++r) touch(runLabel[r], runLabel[r + 1]);
      if (j == 0) continue;
      // Runs side by side that share a row.
      forRunsSideBySide(runStart, columnRuns, H, j,
                        [&](std::int32_t a, std::int32_t b) { touch(runLabel[a], runLabel[b]); });
    }
    bool anyLink = false;
    for (std::int32_t c = 1; c <= count; ++c) {
      target[c] = c;
      if (bestKey[c] >= 0) {
        target[c] = static_cast<std::int32_t>(bestKey[c] & 0xffffffff);
        anyLink = true;
      }
    }
    if (!anyLink) break;
    // Two small neighbours may point at each other; the smaller number stays.
    for (std::int32_t c = 1; c <= count; ++c) {
      rank[c] = target[target[c]] == c && target[c] != c && c < target[c] ? 1 : 0;
    }
    for (std::int32_t c = 1; c <= count; ++c) {
      if (rank[c]) target[c] = c;
    }
    // The targets in use, numbered in ascending order.
    std::fill(rank.begin(), rank.begin() + count + 1, 0);
    for (std::int32_t c = 1; c <= count; ++c) rank[target[c]] = 1;
    std::int32_t next = 0;
    for (std::int32_t c = 1; c <= count; ++c) {
      if (rank[c]) rank[c] = ++next;
    }
    for (std::int32_t r = 0; r < runs; ++r) runLabel[r] = rank[target[runLabel[r]]];
    count = next;
  }
  for (std::int32_t r = 0; r < runs; ++r) std::fill(labels + runStart[r], labels + runStart[r + 1], runLabel[r]);
  return count;
}

void regionMeans(const std::int32_t* labels, GridShape grid, const ColourPlanes& rgb, std::int32_t count,
                 double* features) {
  const std::int32_t H = grid.rows;
  const std::int32_t W = grid.cols;
  const std::int32_t n = grid.count();
  const std::size_t stride = static_cast<std::size_t>(count);
  std::fill(features, features + 5 * stride, 0.0);
  // Pixel counts go in their own table until the division. The labels are
  // read run by run down each column: a run's pixels share a label, so the
  // count, the row sum and the column sum of a run go in at once. Those sums
  // are whole numbers far below 2^53, so adding a run's total gives the bits
  // that adding its pixels one by one gives; the colour sums still take
  // their pixels one by one, in order.
  std::vector<double> pixels(stride, 0.0);
  double* red = features;
  double* green = features + stride;
  double* blue = features + 2 * stride;
  double* rows = features + 3 * stride;
  double* cols = features + 4 * stride;
  const auto sum = [&](auto channel) {
    for (std::int32_t j = 0; j < W; ++j) {
      const double column = static_cast<double>(j + 1);
      const std::int32_t* labelColumn = labels + static_cast<std::int64_t>(H) * j;
      std::int32_t i = 0;
      while (i < H) {
        const std::int32_t label = labelColumn[i];
        const std::int32_t l = label - 1;
        const std::int32_t first = i;
        double r = red[l], g = green[l], b = blue[l];
        do {
          const std::int64_t p = i + static_cast<std::int64_t>(H) * j;
          r += channel(p);
          g += channel(p + n);
          b += channel(p + 2 * static_cast<std::int64_t>(n));
          ++i;
        } while (i < H && labelColumn[i] == label);
        red[l] = r;
        green[l] = g;
        blue[l] = b;
        const double length = static_cast<double>(i - first);
        pixels[l] += length;
        // Rows first + 1 .. i, 1-based.
        rows[l] += (static_cast<double>(first) + 1.0 + static_cast<double>(i)) * length * 0.5;
        cols[l] += column * length;
      }
    }
  };
  if (rgb.bytes) {
    sum([&](std::int64_t k) { return rgb.bytes[k] / 255.0; });
  } else if (rgb.words) {
    sum([&](std::int64_t k) { return rgb.words[k] / 65535.0; });
  } else {
    sum([&](std::int64_t k) { return rgb.doubles[k]; });
  }
  for (std::size_t c = 0; c < 5 * stride; ++c) features[c] /= pixels[c % stride];
}

}  // namespace segpipeline
