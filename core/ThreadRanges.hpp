// Spreading the independent ranges of one call over threads that live only
// for that call. Which range a part covers depends on the part count alone,
// never on timing, so a kernel whose ranges write disjoint results gives the
// same bits whatever the thread count.
#pragma once

#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace segcore {

// Calls body(part, first, end) for parts = max(1, min(threads, count))
// contiguous ranges that cover 0 .. count - 1 in order, part 0 on the calling
// thread and every other on a thread of its own; returns when all are done.
// Should a thread fail to start, its range runs on the calling thread.
template <class Body>
void forEachRange(std::int32_t threads, std::int32_t count, const Body& body) {
  const std::int32_t parts = count <= 0 ? 1 : threads < 1 ? 1 : threads < count ? threads : count;
  auto first = [&](std::int32_t part) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(count) * part / parts);
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(parts));
  for (std::int32_t part = 1; part < parts; ++part) {
    try {
      workers.emplace_back([&body, part, from = first(part), to = first(part + 1)] { body(part, from, to); });
    } catch (const std::system_error&) {
      body(part, first(part), first(part + 1));
    }
  }
  body(0, first(0), first(1));
  for (std::thread& worker : workers) worker.join();
}

}  // namespace segcore
