#include "core/CallMemory.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
constexpr std::size_t kPage = std::size_t{4} << 10;

std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// SEG_HUGE_PAGES=1 in the environment of the process, when the resource is
// first used, asks the system for huge pages. Since freed blocks are kept,
// only the first call of a process pays for fresh pages, and later calls
// run as fast with the hint as without. But on a virtual machine that hands
// freed memory back to its host, a huge page the host has to supply afresh
// costs milliseconds: with the hint, the first call took three to six
// times as long as without it.
bool hugePagesWanted() {
  static const bool wanted = [] {
    const char* setting = std::getenv("SEG_HUGE_PAGES");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
  }();
  return wanted;
}

// Large blocks are whole huge pages at a huge-page boundary, so that the
// system can back all of them with huge pages when asked; the hint changes
// no content.
// Blocks from 128 KB up to 1 MB are mappings of whole 4 KB pages: the C
// library would map them too, or hand back the top of its heap when they
// are freed, and either way the next call would fault their pages in again.
//
// Freed mapped blocks are kept, up to kKeptBytes in all, and handed to the
// next request they can hold. A fresh mapping costs the system a zeroed page
// per fault (on a virtual machine that has given the page back to its host,
// milliseconds per huge page); a call in a row with the last one, or a call
// of the same size later, finds its blocks already backed. Blocks are
// uninitialised by contract, so what a kept block last held reaches no
// result. The kept blocks go back to the system when the module is unloaded.
class LargeBlockResource final : public std::pmr::memory_resource {
 public:
  LargeBlockResource() = default;
  LargeBlockResource(const LargeBlockResource&) = delete;
  LargeBlockResource& operator=(const LargeBlockResource&) = delete;
  ~LargeBlockResource() override {
    for (std::size_t k = 0; k < keptCount_; ++k) munmap(kept_[k].block, kept_[k].length);
  }

 private:
  // About a 1920 x 1080 call's large blocks; what a larger call frees beyond
  // this goes back to the system at once.
  static constexpr std::size_t kKeptBytes = std::size_t{256} << 20;
  static constexpr std::size_t kKeptSlots = 64;

  struct KeptBlock {
    void* block;
    std::size_t length;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes < kMappedBlockBytes || alignment > kHugePage) {
      return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    const bool huge = bytes >= kLargeBlockBytes;
    const std::size_t length = mappedLength(bytes);
    if (void* kept = takeKept(length)) return kept;
    if (!huge) {
      void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      return mapped;
    }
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
    if (bytes < kMappedBlockBytes || alignment > kHugePage) {
      std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
      return;
    }
    const std::size_t length = mappedLength(bytes);
    if (!keep(block, length)) munmap(block, length);
  }

  // Large blocks are whole huge pages; smaller mapped ones whole pages.
  static std::size_t mappedLength(std::size_t bytes) {
    return roundUp(bytes, bytes >= kLargeBlockBytes ? kHugePage : kPage);
  }

  // The smallest kept block of at least `length` bytes, cut to `length`, or
  // null.
  void* takeKept(std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t best = keptCount_;
    for (std::size_t k = 0; k < keptCount_; ++k) {
      if (kept_[k].length >= length && (best == keptCount_ || kept_[k].length < kept_[best].length)) best = k;
    }
    if (best == keptCount_) return nullptr;
    const KeptBlock found = kept_[best];
    kept_[best] = kept_[--keptCount_];
    keptBytes_ -= found.length;
    if (found.length > length) munmap(static_cast<unsigned char*>(found.block) + length, found.length - length);
    return found.block;
  }

  bool keep(void* block, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keptCount_ == kKeptSlots || length > kKeptBytes - keptBytes_) return false;
    kept_[keptCount_++] = {block, length};
    keptBytes_ += length;
    return true;
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex mutex_;
  KeptBlock kept_[kKeptSlots] = {};
  std::size_t keptCount_ = 0;
  std::size_t keptBytes_ = 0;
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
