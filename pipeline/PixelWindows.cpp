#include "pipeline/PixelWindows.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "advance/AdvanceKernel.hpp"
#include "core/NanPolicy.hpp"
#include "pipeline/Lookups.hpp"
#include "pipeline/PixelMaps.hpp"

namespace segpipeline {

namespace {

constexpr std::int32_t kMargin = 2;  // frozen rows and columns around a window
constexpr std::int32_t kFeatureLayers = 5;

// Asks for the cache lines of `count` elements from `first` on. A hint only;
// written as an instruction the compiler must keep, since the prefetch alone
// would let it drop a call that has no other effect.
template <class T>
void prefetchRange(const T* first, std::int32_t count) {
  constexpr std::uintptr_t kLine = 64;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(first) & ~(kLine - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(first + count);
  for (std::uintptr_t line = begin; line < end; line += kLine) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(line)));
#elif defined(__GNUC__)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
#endif
  }
}

}  // namespace

PixelWindows::PixelWindows(GridShape image, const double* colour, const LinkPlanes* evidence,
                           std::int32_t windowSide, std::int32_t regionCount, std::int32_t threads)
    : image_(image),
      colour_(colour),
      evidence_(evidence),
      regionCount_(regionCount),
      topology_(topologyLookup()) {
  const std::int32_t H = image.rows;
  const std::int32_t W = image.cols;
  const std::int32_t gridCols = (W + windowSide - 1) / windowSide;
  for (std::int32_t r0 = 0; r0 < H; r0 += windowSide) {
    for (std::int32_t c0 = 0; c0 < W; c0 += windowSide) {
      Window win;
      win.r0 = r0;
      win.r1 = std::min(H, r0 + windowSide) - 1;
      win.c0 = c0;
      win.c1 = std::min(W, c0 + windowSide) - 1;
      win.top = std::max(0, r0 - kMargin);
      win.left = std::max(0, c0 - kMargin);
      win.h = std::min(H, win.r1 + kMargin + 1) - win.top;
      win.w = std::min(W, win.c1 + kMargin + 1) - win.left;
      windows_.push_back(win);
    }
  }
  const std::int32_t count = static_cast<std::int32_t>(windows_.size());
  if (threads > 1 && count > 1) {
    // Crops meet only within `reach` windows of one another.
    const std::int32_t reach = 2 * kMargin / windowSide + 1;
    for (std::int32_t k = 0; k < count; ++k) {
      Window& win = windows_[static_cast<std::size_t>(k)];
      for (std::int32_t e = std::max(0, k - reach * gridCols - reach); e < k; ++e) {
        const Window& other = windows_[static_cast<std::size_t>(e)];
        const bool rows = other.top < win.top + win.h && win.top < other.top + other.h;
        const bool cols = other.left < win.left + win.w && win.left < other.left + other.w;
        if (rows && cols) win.overlapping.push_back(e);
      }
    }
  }
  if (evidence_ == nullptr) {
    noEvidence_.assign(static_cast<std::size_t>(H) * static_cast<std::size_t>(std::min(windowSide + 2 * kMargin, W)), 0.0);
  }
  const std::size_t n = static_cast<std::size_t>(regionCount);
  work_.resize(static_cast<std::size_t>(threads > 1 && count > 1 ? std::min(threads, count) : 1));
  for (Workspace& ws : work_) {
    ws.seen.assign(n + 1, 0);
    ws.present.reserve(n);
    ws.toRegion.assign(n, 1);
    ws.localSizes.reserve(n);
    ws.localFeatures.reserve(kFeatureLayers * n);
    ws.localReference.reserve(3 * n);
  }
}

std::int64_t PixelWindows::pass(std::int32_t* labels, double* features, double* sizes, const double* reference) {
  if (work_.size() > 1) return parallelPass(labels, features, sizes, reference);
  std::int64_t moves = 0;
  for (std::size_t k = 0; k < windows_.size(); ++k) {
    const Window& win = windows_[k];
    // The next window's crop, from the image's planes, which a large image
    // holds beyond the caches: its lines arrive while this window runs.
    if (k + 1 < windows_.size()) prefetchCrop(labels, windows_[k + 1]);
    collectPresent(work_[0], labels, win);
    if (settled(work_[0])) {
      ++skippedWindows_;
      continue;
    }
    if (!work_[0].present.empty()) moves += refineWindow(work_[0], labels, features, sizes, reference, win);
  }
  return moves;
}

bool PixelWindows::settled(const Workspace& ws) const {
  // Every pixel of the crop carries one label, and the ring around the
  // kernel's working copy counts as no neighbour: no pixel is a boundary
  // pixel, so the first sweep visits none, changes nothing and ends the run,
  // which leaves the labels, features and sizes as they came.
  return skipSettledWindows && ws.present.size() == 1 && !ws.unlabelled;
}

// Every line of the image's planes that a window reads: its crop of the
// labels, the colours and the evidence (the up and left planes are the down
// and right planes one element and one column earlier).
void PixelWindows::prefetchCrop(const std::int32_t* labels, const Window& win) const {
  const std::int32_t H = image_.rows;
  const std::int64_t plane = image_.count();
  for (std::int32_t j = 0; j < win.w; ++j) {
    const std::int64_t at = win.top + static_cast<std::int64_t>(H) * (win.left + j);
    prefetchRange(labels + at, win.h);
    for (std::int32_t c = 0; c < 3; ++c) prefetchRange(colour_ + c * plane + at, win.h);
    if (evidence_) {
      prefetchRange(evidence_->up() + at, win.h + 1);
      prefetchRange(evidence_->left() + at, win.h);
    }
  }
  if (evidence_) prefetchRange(evidence_->right() + win.top + static_cast<std::int64_t>(H) * (win.left + win.w - 1), win.h);
}

void PixelWindows::collectPresent(Workspace& ws, const std::int32_t* labels, const Window& win) const {
  const std::int32_t H = image_.rows;
  ++ws.stamp;
  ws.present.clear();
  bool unlabelled = false;
  for (std::int32_t j = 0; j < win.w; ++j) {
    const std::int32_t* column = labels + win.top + static_cast<std::int64_t>(H) * (win.left + j);
    std::int32_t last = -1;  // down a column the label mostly repeats; labels are 0 or more
    for (std::int32_t i = 0; i < win.h; ++i) {
      const std::int32_t label = column[i];
      if (label == last) continue;
      last = label;
      if (label > 0 && ws.seen[static_cast<std::size_t>(label)] != ws.stamp) {
        ws.seen[static_cast<std::size_t>(label)] = ws.stamp;
        ws.present.push_back(label);
      }
      unlabelled |= label == 0;
    }
  }
  ws.unlabelled = unlabelled;
  std::sort(ws.present.begin(), ws.present.end());
}

std::int64_t PixelWindows::refineWindow(Workspace& ws, std::int32_t* labels, double* features, double* sizes,
                                        const double* reference, const Window& win) const {
  const std::int32_t H = image_.rows;
  const std::int32_t plane = image_.count();
  const std::int32_t h = win.h;
  const std::int32_t w = win.w;
  const std::int32_t nLocal = static_cast<std::int32_t>(ws.present.size());
  for (std::int32_t k = 0; k < nLocal; ++k) ws.toRegion[static_cast<std::size_t>(ws.present[k] - 1)] = k + 1;

  // The regions present, in local row order.
  ws.localSizes.resize(static_cast<std::size_t>(nLocal));
  ws.localFeatures.resize(kFeatureLayers * static_cast<std::size_t>(nLocal));
  ws.localReference.resize(3 * static_cast<std::size_t>(nLocal));
  for (std::int32_t k = 0; k < nLocal; ++k) {
    const std::int32_t row = ws.present[static_cast<std::size_t>(k)] - 1;
    ws.localSizes[static_cast<std::size_t>(k)] = sizes[row];
    for (std::int32_t c = 0; c < kFeatureLayers; ++c) {
      ws.localFeatures[static_cast<std::size_t>(k + nLocal * c)] = features[row + regionCount_ * c];
    }
    for (std::int32_t c = 0; c < 3; ++c) {
      ws.localReference[static_cast<std::size_t>(k + nLocal * c)] = reference[row + regionCount_ * c];
    }
  }

  // The colour and evidence planes of the whole image, in place from the
  // crop's first pixel; the dissimilarities, the squared colour distances,
  // the kernel works out from the colours, and the row and column features
  // from the crop's origin. Pixels outside the window proper are
  // frozen (what a weight of Inf does), unless unlabelled; all others
  // weigh 1.
  const std::int64_t origin = win.top + static_cast<std::int64_t>(H) * win.left;
  const std::size_t span = static_cast<std::size_t>(h) + static_cast<std::size_t>(H) * static_cast<std::size_t>(w - 1);
  const double* evidence[4] = {noEvidence_.data(), noEvidence_.data(), noEvidence_.data(), noEvidence_.data()};
  if (evidence_) {
    evidence[0] = evidence_->down() + origin;
    evidence[1] = evidence_->right() + origin;
    evidence[2] = evidence_->up() + origin;
    evidence[3] = evidence_->left() + origin;
  }
  segadvance::AdvanceInputs in;
  in.grid = {h, w};
  in.regionRows = nLocal;
  in.referenceColours = {ws.localReference.data(), ws.localReference.size()};
  for (std::size_t k = 0; k < 4; ++k) in.evidence4[k] = {evidence[k], span};
  in.colourLinks = true;
  in.planeRows = H;
  in.weightLayout = segadvance::PixelWeightLayout::Unit;
  in.movable = {true, win.r0 - win.top, win.r1 - win.top, win.c0 - win.left, win.c1 - win.left};
  in.topology = {topology_.data(), topology_.size()};
  in.pixelFeatures = {colour_ + origin, 2 * static_cast<std::size_t>(plane) + span};
  in.colourRows = H;
  in.colourPlane = plane;
  in.positionsFromOrigin = true;
  in.originRow = win.top;
  in.originCol = win.left;
  in.labelToRegion = {ws.toRegion.data(), ws.toRegion.size()};
  // The labels are refined in place.
  segadvance::AdvanceOutputs out;
  out.labels = {labels + origin, span};
  out.labelRows = H;
  out.features = {ws.localFeatures.data(), ws.localFeatures.size()};
  out.sizes = {ws.localSizes.data(), ws.localSizes.size()};
  const segadvance::AdvanceRun run = segadvance::advanceSegmentMap<segcore::PlatformNanPolicy>(in, out, ws.kernel);

  for (std::int32_t k = 0; k < nLocal; ++k) {
    const std::int32_t row = ws.present[static_cast<std::size_t>(k)] - 1;
    sizes[row] = ws.localSizes[static_cast<std::size_t>(k)];
    for (std::int32_t c = 0; c < kFeatureLayers; ++c) {
      features[row + regionCount_ * c] = ws.localFeatures[static_cast<std::size_t>(k + nLocal * c)];
    }
    ws.toRegion[static_cast<std::size_t>(row)] = 1;
  }
  return run.moves;
}

std::int64_t PixelWindows::parallelPass(std::int32_t* labels, double* features, double* sizes,
                                        const double* reference) {
  const std::size_t count = windows_.size();
  const std::size_t regions = static_cast<std::size_t>(regionCount_) + 1;
  enum State : std::uint8_t { kWaiting, kRunning, kFinished };
  std::vector<std::uint8_t> state(count, kWaiting);
  // Regions a running window moves pixels between, by the window running.
  std::vector<std::int32_t> holder(regions, -1);
  // For every region, the windows whose crops may hold it by the time they
  // start: those that hold it now, and those next to a finished window that
  // had it. A window that has not started yet can only ever see these.
  std::vector<std::vector<std::int32_t>> mayHold(regions);
  std::vector<std::vector<std::int32_t>> laterOverlapping(count);
  // Earlier overlapping windows not finished yet; at 0 the window's crop is
  // final and it becomes a candidate, with its regions collected once.
  std::vector<std::int32_t> pending(count);
  std::vector<std::vector<std::int32_t>> presentOf(count);
  std::vector<std::int32_t> candidates;  // ascending
  // The dispatcher's own buffers for collecting a crop's regions; the
  // workers' are busy.
  Workspace scratch;
  scratch.seen.assign(regions, 0);
  scratch.present.reserve(regions);
  for (std::size_t k = 0; k < count; ++k) {
    pending[k] = static_cast<std::int32_t>(windows_[k].overlapping.size());
    for (const std::int32_t e : windows_[k].overlapping) laterOverlapping[static_cast<std::size_t>(e)].push_back(static_cast<std::int32_t>(k));
    collectPresent(scratch, labels, windows_[k]);
    for (const std::int32_t l : scratch.present) mayHold[static_cast<std::size_t>(l)].push_back(static_cast<std::int32_t>(k));
    if (pending[k] == 0) candidates.push_back(static_cast<std::int32_t>(k));
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t finished = 0;
  std::size_t idle = 0;
  std::int64_t moves = 0;
  std::exception_ptr failure;
  std::vector<std::uint8_t> collected(count, 0);  // 1 once collected, 2 if the window is settled too

  // Under the lock: window `index` is done.
  const auto finish = [&](std::size_t index) {
    for (const std::int32_t l : presentOf[index]) {
      holder[static_cast<std::size_t>(l)] = -1;
      for (const std::int32_t a : laterOverlapping[index]) {
        if (state[static_cast<std::size_t>(a)] == kWaiting) mayHold[static_cast<std::size_t>(l)].push_back(a);
      }
    }
    state[index] = kFinished;
    ++finished;
    for (const std::int32_t a : laterOverlapping[index]) {
      if (--pending[static_cast<std::size_t>(a)] == 0) {
        candidates.insert(std::lower_bound(candidates.begin(), candidates.end(), a), a);
      }
    }
  };

  // Under the lock: the first candidate that may start now, marked running,
  // or -1. Candidates without regions, and settled ones, are finished on the
  // way.
  const auto take = [&]() -> std::int32_t {
    for (std::size_t c = 0; c < candidates.size();) {
      const std::size_t index = static_cast<std::size_t>(candidates[c]);
      // No window writes into this crop any more: its regions are final.
      if (!collected[index]) {
        collectPresent(scratch, labels, windows_[index]);
        presentOf[index] = scratch.present;
        collected[index] = settled(scratch) ? 2 : 1;
      }
      const std::vector<std::int32_t>& present = presentOf[index];
      // None of its regions is being moved by a running window, or may yet
      // be seen by an earlier window that has not started.
      bool ready = true;
      for (const std::int32_t l : present) {
        if (holder[static_cast<std::size_t>(l)] >= 0) ready = false;
        for (const std::int32_t a : mayHold[static_cast<std::size_t>(l)]) {
          if (static_cast<std::size_t>(a) < index && state[static_cast<std::size_t>(a)] == kWaiting) ready = false;
        }
        if (!ready) break;
      }
      if (!ready) {
        ++c;
        continue;
      }
      candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(c));
      if (present.empty() || collected[index] == 2) {
        if (collected[index] == 2) ++skippedWindows_;
        finish(index);
        c = 0;  // later windows may have become candidates
        continue;
      }
      for (const std::int32_t l : present) holder[static_cast<std::size_t>(l)] = static_cast<std::int32_t>(index);
      state[index] = kRunning;
      return static_cast<std::int32_t>(index);
    }
    return -1;
  };

  // Every thread takes the next window that may start, runs it, and marks
  // it done; it waits only when no window may start yet.
  const auto work = [&](std::size_t k) {
    Workspace& ws = work_[k];
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < count && !failure) {
      const std::int32_t index = take();
      if (index < 0) {
        ++idle;
        changed.wait(lock);
        --idle;
        continue;
      }
      ws.present = presentOf[static_cast<std::size_t>(index)];
      lock.unlock();
      std::int64_t moved = 0;
      try {
        moved = refineWindow(ws, labels, features, sizes, reference, windows_[static_cast<std::size_t>(index)]);
      } catch (...) {
        lock.lock();
        if (!failure) failure = std::current_exception();
        lock.unlock();
      }
      lock.lock();
      moves += moved;
      finish(static_cast<std::size_t>(index));
      if (idle > 0 || finished == count || failure) changed.notify_all();
    }
    changed.notify_all();
  };

  std::vector<std::thread> pool;
  try {
    while (pool.size() + 1 < work_.size()) pool.emplace_back(work, pool.size() + 1);
  } catch (...) {
    // Fewer threads than asked for: the windows go to those that started.
  }
  work(0);
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  return moves;
}

}  // namespace segpipeline
