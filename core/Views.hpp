// Host-independent views of column-major array data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace segcore {

// A pointer and an element count; kernels index it, the glue checks counts.
template <class T>
struct Span {
  T* ptr = nullptr;
  std::size_t size = 0;

  T& operator[](std::size_t i) const { return ptr[i]; }
  T* data() const { return ptr; }
  T* begin() const { return ptr; }
  T* end() const { return ptr + size; }
  operator Span<const T>() const { return {ptr, size}; }
};

template <class T>
using ConstSpan = Span<const T>;

// An H x W grid: element (i, j), 0-based, lies at i + H*j. Index arithmetic
// is 32-bit; the glue guarantees H*W (times the layer count) fits.
struct GridShape {
  std::int32_t rows = 0;
  std::int32_t cols = 0;

  std::int32_t count() const { return rows * cols; }
  std::int32_t index(std::int32_t i, std::int32_t j) const { return i + rows * j; }
  bool contains(std::int32_t i, std::int32_t j) const { return i >= 0 && j >= 0 && i < rows && j < cols; }
};

}  // namespace segcore
