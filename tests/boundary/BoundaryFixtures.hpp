// Offset tables and small builders shared by the boundary module tests.
#pragma once

#include <cstdint>
#include <vector>

namespace boundarytest {

// The table that lists window slots 1 to 24 in order: row offsets -3, -2, -1
// with column offsets -3..3 each, then (0, -3), (0, -2), (0, -1).
inline std::vector<double> standardRowOffsets() {
  std::vector<double> rows;
  for (int dr = -3; dr <= -1; ++dr)
    for (int dc = -3; dc <= 3; ++dc) rows.push_back(dr);
  for (int dc = -3; dc <= -1; ++dc) rows.push_back(0);
  return rows;
}

inline std::vector<double> standardColOffsets() {
  std::vector<double> cols;
  for (int dr = -3; dr <= -1; ++dr)
    for (int dc = -3; dc <= 3; ++dc) cols.push_back(dc);
  for (int dc = -3; dc <= -1; ++dc) cols.push_back(dc);
  return cols;
}

inline std::vector<std::int32_t> toInt32(const std::vector<double>& values) {
  return std::vector<std::int32_t>(values.begin(), values.end());
}

// An offset table in which only the listed 1-based entries take part; every
// other entry points far outside any patch or image and is skipped.
struct SparseOffsets {
  std::vector<double> rows = std::vector<double>(24, -50);
  std::vector<double> cols = std::vector<double>(24, -50);
  SparseOffsets& set(int entry, double dr, double dc) {
    rows[entry - 1] = dr;
    cols[entry - 1] = dc;
    return *this;
  }
};

// Deterministic small pseudo-random numbers for the randomised cross-checks.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint32_t state_;
};

}  // namespace boundarytest
