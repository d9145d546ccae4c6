// Working memory of one kernel or pipeline call.
//
// A call touches tens of megabytes of fresh memory (a segmentation about 300
// bytes per pixel), and the system hands it out a page at a time: with 4 KB
// pages the page faults cost more than some of the stages that fill it. Blocks
// of 128 KB or more therefore get their own mappings (from 1 MB, whole huge
// pages, which the system can be asked to back with huge pages); smaller ones
// come from the usual heap. Every
// block is freed by the vector that holds it, within the call. As the C
// library's allocator does with its heap, the resource keeps freed mapped
// blocks (a bounded amount) for the next call, so that calls in a row do not pay the system
// for zeroed pages again; no result depends on what a block held before.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <type_traits>
#include <vector>

namespace segcore {

// The shared resource; one instance serves every call and thread. The only
// thing it keeps between calls is freed memory.
std::pmr::memory_resource* callMemory();

// A vector whose large buffers come from callMemory().
template <class T>
class CallVector : public std::pmr::vector<T> {
 public:
  CallVector() : std::pmr::vector<T>(callMemory()) {}
  explicit CallVector(std::size_t count) : std::pmr::vector<T>(count, callMemory()) {}
  CallVector(std::size_t count, const T& value) : std::pmr::vector<T>(count, value, callMemory()) {}
  template <class It>
  CallVector(It first, It last) : std::pmr::vector<T>(first, last, callMemory()) {}
};

// Uninitialised bytes from callMemory(), for memory its user fills first.
class CallBlock {
 public:
  CallBlock() = default;
  explicit CallBlock(std::size_t bytes)
      : bytes_(bytes), data_(bytes > 0 ? static_cast<unsigned char*>(callMemory()->allocate(bytes, kAlignment)) : nullptr) {}
  CallBlock(const CallBlock&) = delete;
  CallBlock& operator=(const CallBlock&) = delete;
  CallBlock(CallBlock&& other) noexcept : bytes_(other.bytes_), data_(other.data_) {
    other.bytes_ = 0;
    other.data_ = nullptr;
  }
  CallBlock& operator=(CallBlock&& other) noexcept {
    if (this != &other) {
      release();
      bytes_ = other.bytes_;
      data_ = other.data_;
      other.bytes_ = 0;
      other.data_ = nullptr;
    }
    return *this;
  }
  ~CallBlock() { release(); }

  unsigned char* data() const { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  static constexpr std::size_t kAlignment = 64;
  void release() {
    if (data_) callMemory()->deallocate(data_, bytes_, kAlignment);
    data_ = nullptr;
    bytes_ = 0;
  }
  std::size_t bytes_ = 0;
  unsigned char* data_ = nullptr;
};

// An uninitialised array of `count` values of a trivial type from
// callMemory(), for buffers their user writes in full before reading: large
// ones would otherwise be cleared only to be overwritten.
template <class T>
class CallArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                "CallArray holds plain values");

 public:
  explicit CallArray(std::size_t count) : block_(count * sizeof(T)), count_(count) {}

  T* data() const { return reinterpret_cast<T*>(block_.data()); }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t k) const { return data()[k]; }
  T* begin() const { return data(); }
  T* end() const { return data() + count_; }

 private:
  CallBlock block_;
  std::size_t count_;
};

// Bytes from which a block gets its own mapping, and from which that
// mapping is made of huge pages.
constexpr std::size_t kMappedBlockBytes = std::size_t{128} << 10;
constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;

}  // namespace segcore
