// The byte format in which a fuzz input describes one call of a module, and
// its decoder and writer.
//
// An input is read front to back; bytes past the end read as zero, so every
// byte string is a call. Layout:
//
//   call   := nlhs:u8 nrhs:u8 array{nrhs}
//   array  := class:u8 ndims:u8 extent{ndims} body
//   extent := u8 below 0x80 (taken mod 32) | LEB128 starting with a byte >= 0x80
//   body   := array{element count}           (cell arrays)
//           | fill                           (numeric and logical arrays)
//   fill   := 0                              all zeros
//           | 1 count:varint value{count}    the values, repeated cyclically
//           | 2 start:value step:value       start + step * index
//   value  := tag:u8 [payload]
//
// Value tags: 0..159 the integers -32..127; 160..223 a table of values that
// matter (NaN, +-Inf, +-1e300, the edges of the int32 range, sizes around
// the look-up tables, fractions that truncate); 224..239 an int8 that
// follows plus (tag - 224) / 16; 240..255 a little-endian double that follows.
//
// Class (mod 7): double, int32, uint8, logical, cell, int8, single. Numbers
// go into integer and logical classes saturated and truncated toward zero
// (NaN gives 0), as a host conversion would. Sizes are capped so that a call
// stays small enough to run in milliseconds; the writer is the inverse of
// the decoder for calls within the caps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/HostArrays.hpp"

namespace segfuzz {

using harness::ArrayDeleter;
using harness::HostArray;

constexpr int kMaxOutputs = 8;
constexpr int kMaxInputs = 31;
constexpr int kMaxDims = 4;

// Caps on the element counts of the decoded arrays. Each module's fuzzer
// takes the smallest that still holds its largest documented input (the
// refinement kernel's 2^20-entry ring table), since building and checking
// big inputs costs more than most calls.
struct DecodeLimits {
  std::size_t maxArrayElements = std::size_t{1} << 16;
  std::size_t maxTotalElements = std::size_t{1} << 18;
  // One input (0-based position, -1 for none) may hold up to this many.
  int largeInput = -1;
  std::size_t largeInputElements = 0;
};
// The caps for a module whose one large input (0-based position, -1 for
// none) holds up to largeElements.
inline DecodeLimits limitsFor(int largeInput, std::size_t largeElements) {
  DecodeLimits limits;
  if (largeInput >= 0) {
    limits.maxTotalElements = largeElements + (std::size_t{1} << 18);
    limits.largeInput = largeInput;
    limits.largeInputElements = largeElements;
  }
  return limits;
}
constexpr std::size_t kMaxCellElements = 16;
constexpr int kMaxCellDepth = 2;

enum class FuzzClass : std::uint8_t { kDouble = 0, kInt32, kUint8, kLogical, kCell, kInt8, kSingle, kCount };

// The inputs of one call and the number of outputs asked for. Inputs of
// 2^16 elements or more may be shared with earlier calls whose bytes were the
// same (a module must not change its inputs, which the checks verify).
struct DecodedCall {
  int nlhs = 0;
  std::vector<std::shared_ptr<mxArray>> inputs;

  std::vector<const mxArray*> views() const;
};

DecodedCall decodeCall(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits = {});

// Drops the big inputs kept for later calls (before counting live arrays).
void releaseCachedInputs();

// Where one field of a call lies in its bytes, and which input it belongs to
// (-1 for the counts of the call itself).
enum class FieldKind : std::uint8_t { kOutputCount, kInputCount, kClass, kRank, kExtent, kFill, kValue };
struct CallField {
  FieldKind kind;
  int input;
  std::size_t offset;
  std::size_t length;
};

// The fields of a call, found by decoding it without building arrays.
std::vector<CallField> fieldsOf(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits = {});

// Rewrites one to three fields of the call in data (size bytes, room for
// maxSize) with values that matter to the kernels: a value's neighbours, 0,
// N and N + 1, NaN and the infinities, huge and negative numbers; an
// extent's neighbours, 0 and 1; another class; one input more or fewer.
// Returns the new size. The call stays well-formed, so mutations reach the
// kernels instead of breaking the layout.
std::size_t mutateCall(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed,
                       const DecodeLimits& limits = {});

// Host class of a fuzz class.
mxClassID hostClass(FuzzClass c);

// Builds the bytes of a call in the format above.
class CallWriter {
 public:
  CallWriter(int nlhs, int nrhs);

  // A numeric or logical array holding exactly these values (cyclic fill).
  CallWriter& numeric(FuzzClass c, const std::vector<std::size_t>& dims, const std::vector<double>& values);
  CallWriter& doubles(const std::vector<std::size_t>& dims, const std::vector<double>& values) {
    return numeric(FuzzClass::kDouble, dims, values);
  }
  CallWriter& int32s(const std::vector<std::size_t>& dims, const std::vector<double>& values) {
    return numeric(FuzzClass::kInt32, dims, values);
  }
  CallWriter& scalar(double value) { return numeric(FuzzClass::kDouble, {1, 1}, {value}); }
  // An array whose element i is start + step * i.
  CallWriter& ramp(FuzzClass c, const std::vector<std::size_t>& dims, double start, double step);
  CallWriter& zeros(FuzzClass c, const std::vector<std::size_t>& dims);
  // A 1 x count cell array; the next count arrays written are its elements.
  CallWriter& cell(std::size_t count);
  // A copy of a host array (numeric, logical or cell), its values written as
  // their shortest cycle.
  CallWriter& array(const mxArray* array);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void header(FuzzClass c, const std::vector<std::size_t>& dims);

  std::vector<std::uint8_t> bytes_;
};

// The bytes of a call with these inputs (host arrays, as a test fixture
// builds them) and room for nlhs outputs.
std::vector<std::uint8_t> writeCall(int nlhs, const std::vector<const mxArray*>& inputs);

// Bytes of a file, and writing them.
std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace segfuzz
