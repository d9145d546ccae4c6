#include "core/CallMemory.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Under the address sanitizer every block comes from the heap, where the
// sanitizer guards its edges; it cannot guard a mapping of our own.
#if defined(__SANITIZE_ADDRESS__)
#define SEG_CALL_MEMORY_MAPS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEG_CALL_MEMORY_MAPS 0
#endif
#endif
#if !defined(SEG_CALL_MEMORY_MAPS)
#if defined(__linux__)
#define SEG_CALL_MEMORY_MAPS 1
#else
#define SEG_CALL_MEMORY_MAPS 0
#endif
#endif

#if SEG_CALL_MEMORY_MAPS
#include <sys/mman.h>
#endif

namespace segcore {

namespace {

#if SEG_CALL_MEMORY_MAPS

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// SEG_HUGE_PAGES=0 in the environment of the process, when the resource is
// first used, leaves the hint out. On a virtual machine that hands freed
// memory back to its host, a huge page the host has to supply afresh costs
// milliseconds, so calls spaced out in time can be several times slower with
// the hint than without; calls in a row are faster with it.
bool hugePagesWanted() {
  static const bool wanted = [] {
    const char* setting = std::getenv("SEG_HUGE_PAGES");
    return setting == nullptr || std::strcmp(setting, "0") != 0;
  }();
  return wanted;
}

// Large blocks are whole huge pages at a huge-page boundary, so that the
// system can back all of them with huge pages; the hint changes no content.
class LargeBlockResource final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes < kLargeBlockBytes || alignment > kHugePage) {
      return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    const std::size_t length = roundUp(bytes, kHugePage);
    void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // Keep the aligned part of the mapping, give back the rest.
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (first + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t end = first + length + kHugePage;
    if (start > first) munmap(mapped, start - first);
    if (end > start + length) munmap(reinterpret_cast<void*>(start + length), end - (start + length));
    void* block = reinterpret_cast<void*>(start);
#if defined(MADV_HUGEPAGE)
    if (hugePagesWanted()) madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    if (bytes < kLargeBlockBytes || alignment > kHugePage) {
      std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
      return;
    }
    munmap(block, roundUp(bytes, kHugePage));
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

#endif

}  // namespace

std::pmr::memory_resource* callMemory() {
#if SEG_CALL_MEMORY_MAPS
  static LargeBlockResource resource;
  return &resource;
#else
  return std::pmr::new_delete_resource();
#endif
}

}  // namespace segcore
