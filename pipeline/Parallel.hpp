// Splitting independent work of one call over a few threads. Each range is
// computed exactly as it would be alone, so results never depend on the
// thread count; the threads live only for the one loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace segpipeline {

// Threads to use for `requested` (0: one per core).
inline std::int32_t resolveThreads(std::int32_t requested) {
  if (requested > 0) return requested;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<std::int32_t>(std::min(cores, 64u));
}

// Calls body(begin, end) over consecutive ranges that cover 0..count, on up
// to `threads` threads, none with fewer than minChunk items. Should a
// thread fail to start, its range runs on the calling thread.
template <class Body>
void parallelFor(std::int32_t threads, std::int64_t count, std::int64_t minChunk, const Body& body) {
  const std::int64_t most = std::max<std::int64_t>(1, count / std::max<std::int64_t>(1, minChunk));
  const std::int64_t parts = std::min<std::int64_t>(threads, most);
  if (parts <= 1) {
    body(std::int64_t{0}, count);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(parts - 1));
  const auto bound = [&](std::int64_t part) { return count * part / parts; };
  for (std::int64_t part = 1; part < parts; ++part) {
    try {
      pool.emplace_back([&body, b = bound(part), e = bound(part + 1)] { body(b, e); });
    } catch (...) {
      body(bound(part), bound(part + 1));
    }
  }
  body(std::int64_t{0}, bound(1));
  for (std::thread& t : pool) t.join();
}

}  // namespace segpipeline
