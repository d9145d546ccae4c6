// The one entry template shared by every module.
//
// A module's mexFunction forwards to runEntry with its call description
// (host/CallDescription.hpp) and a body that binds its inputs through an
// EntryContext (which checks class, element count and scalar ranges, and
// throws EntryError naming the input as the description does), creates
// its outputs through OutputSlots, and calls its kernel once.
//
// The host's error call leaves the module by a long jump, skipping C++
// destructors. runEntry therefore raises the error only after the body's
// scope has ended, so every working buffer is released first; outputs created
// before a fault are destroyed by OutputSlots.
//
//   void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
//     mexbridge::runEntry(mexbridge::kModuleName, mycall::kCall, nlhs, plhs, nrhs, prhs, &bindAndRun);
//   }
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <limits>
#include <new>
#include <string>

#include "../core/Views.hpp"
#include "CallDescription.hpp"
#include "MexApi.hpp"

// mingw's "printf" archetype is the system printf's, which lacks %zu; the
// Windows build uses the C99 printf family (__USE_MINGW_ANSI_STDIO).
// Other compilers (the Microsoft one a Windows host may bring) get no check.
#if defined(__MINGW32__)
#define SEG_PRINTF_CHECK(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define SEG_PRINTF_CHECK(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define SEG_PRINTF_CHECK(fmt, args)
#endif

// A module's build names it with SEG_MODULE_NAME, a bare word (add_mex_module,
// compileModules.m); its entry reads the name as kModuleName.
#define SEG_TEXT_OF_(word) #word
#define SEG_TEXT_OF(word) SEG_TEXT_OF_(word)

namespace mexbridge {

#if defined(SEG_MODULE_NAME)
inline constexpr const char* kModuleName = SEG_TEXT_OF(SEG_MODULE_NAME);
#endif

using segcore::ConstSpan;
using segcore::Span;

// A fault found at entry. The message is complete and names the input.
class EntryError : public std::exception {
 public:
  explicit EntryError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Largest element count whose 0-based indices stay in 32-bit signed range.
constexpr std::size_t kMaxIndexable = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

const char* className(mxClassID id);

// Data pointer of a numeric array, read as the class the kernel names.
inline void* hostData(const mxArray* array) {
#if defined(MEX_HOST_OCTAVE)
  return mxGetData(array);
#else
  return mxGetPr(array);
#endif
}

// The inputs of one call, read and checked by position; every message names
// an input as its module's call description does ("input 7 (LabelMap)").
class EntryContext {
 public:
  EntryContext(const char* module, const segcall::Call& call, int nrhs, const mxArray* const* prhs)
      : module_(module), call_(call), nrhs_(nrhs), prhs_(prhs) {}

  const char* module() const { return module_; }

  // "input N (name)" of a 1-based position.
  std::string label(int position) const { return segcall::inputLabel(call_, position); }
  // "output N (name)" of a 0-based slot.
  std::string outputLabel(int slot) const { return segcall::outputLabel(call_, slot); }

  // Throws EntryError with "module: " and the formatted text.
  [[noreturn]] void fail(const char* format, ...) const SEG_PRINTF_CHECK(2, 3);

  // Input at a 1-based position; a missing input is a fault.
  const mxArray* input(int position) const;

  // First element as a double, as the host's scalar read gives it. Any
  // numeric or logical class with at least one element is accepted.
  double scalar(int position) const;

  // A scalar truncated toward zero to int32; NaN or a value outside the
  // int32 range is a fault, since it has no int32 value.
  std::int32_t truncatedScalar(int position) const;

  // A count or size: a truncated scalar of 0 or more.
  std::int32_t count(int position) const;
  // Faults when value, read from the input at position, is negative.
  void requireNonNegative(int position, std::int32_t value) const;

  // Entry `level` (1-based) of a per-level list of counts (an input read
  // with doubles), truncated toward zero: a count from 0 to 2^31 - 1.
  std::int32_t levelCount(int position, ConstSpan<double> counts, std::int32_t level) const;

  // Whole-array reads that check the class and that at least minElements
  // elements are present (arrays longer than needed are fine).
  ConstSpan<double> doubles(int position, std::size_t minElements) const;
  ConstSpan<std::int32_t> int32s(int position, std::size_t minElements) const;
  // 8-bit data: int8, uint8 or logical.
  ConstSpan<std::uint8_t> bytes(int position, std::size_t minElements) const;

  // Checks for arrays that are not inputs themselves (cell elements).
  ConstSpan<double> doublesOf(const mxArray* array, const std::string& what, std::size_t minElements) const;
  ConstSpan<std::int32_t> int32sOf(const mxArray* array, const std::string& what,
                                   std::size_t minElements) const;

  // Element index (0-based) of a cell input; the input must be a cell array
  // with more than index elements, and the element must exist.
  const mxArray* cellElement(int position, std::size_t index) const;
  // Element index (0-based) of a cell input must be a non-empty numeric array.
  void requireNumericElement(int position, std::size_t index) const;

  // Faults when count exceeds the 32-bit index range.
  void requireIndexable(double count, const char* what) const;

 private:
  void requireClass(const mxArray* array, mxClassID expected, const std::string& what) const;
  void requireCount(const mxArray* array, std::size_t minElements, const std::string& what) const;

  const char* module_;
  const segcall::Call& call_;
  int nrhs_;
  const mxArray* const* prhs_;
};

// The outputs of one call. Arrays are created into numbered slots; on
// success they are handed to the host, as many as it has room for (always
// at least the first); the rest, or all of them after a fault, are destroyed.
class OutputSlots {
 public:
  static constexpr int kMaxOutputs = 8;

  OutputSlots() = default;
  OutputSlots(const OutputSlots&) = delete;
  OutputSlots& operator=(const OutputSlots&) = delete;
  ~OutputSlots();

  // Create arrays of the given dimensions; the host fills them with zeros.
  Span<double> createDoubles(int slot, std::initializer_list<std::size_t> dims);
  Span<std::int32_t> createInt32s(int slot, std::initializer_list<std::size_t> dims);
  Span<double> createDoubleMatrix(int slot, std::size_t rows, std::size_t cols);

  void handOver(int nlhs, mxArray** plhs);

 private:
  mxArray* store(int slot, mxArray* array);
  mxArray* createNumeric(int slot, std::initializer_list<std::size_t> dims, mxClassID classId);
  mxArray* arrays_[kMaxOutputs] = {};
};

using EntryBody = void (*)(EntryContext& context, OutputSlots& outputs);

// Runs body; on EntryError or allocation failure raises the host error
// "module:badInput" / "module:outOfMemory" once every C++ object is gone.
void runEntry(const char* module, const segcall::Call& call, int nlhs, mxArray** plhs, int nrhs,
              const mxArray** prhs, EntryBody body);

}  // namespace mexbridge
