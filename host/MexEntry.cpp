/*
 * Turns a host call into checked C++ views, runs the module's body on them, and turns whatever the
 * body throws into one host error. runEntry builds an EntryContext over the inputs and an
 * OutputSlots for the results; the body reads through the first and writes through the second.
 * Input checks report by throwing EntryError, so no host error is raised while C++ objects are
 * still alive. Output arrays belong to OutputSlots until handOver passes them to the host, which
 * happens only after the body has returned normally.
 */
#include "MexEntry.hpp"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace mexbridge {

namespace {

std::string formatted(const char* format, va_list args) {
  char buffer[1024];
  // Text beyond 1023 characters is cut off, and the result is still terminated.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

bool isNumericOrLogical(mxClassID id) {
  // Relies on the host's numbering: double (6) to uint64 (15) are contiguous, while logical (3)
  // sits apart below char (4), which must stay excluded.
  return id == mxLOGICAL_CLASS || (id >= mxDOUBLE_CLASS && id <= mxUINT64_CLASS);
}

// Size as the host's creators take it; the 32-bit entry points cannot take
// sizes past 2^31 - 1.
mwSize hostSize(std::size_t size) {
  // Checked before the cast, which would otherwise wrap where mwSize is an int. The exception
  // carries no module name; runEntry puts it in front.
  if (size > kMaxIndexable) throw EntryError("output size exceeds the 32-bit index range");
  return static_cast<mwSize>(size);
}

}  // namespace

const char* className(mxClassID id) {
  switch (id) {
    case mxCELL_CLASS: return "cell";
    case mxSTRUCT_CLASS: return "struct";
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    case mxFUNCTION_CLASS: return "function handle";
    default: return "unknown class";
  }
}

void EntryContext::fail(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  // Never returns normally, so the checks below carry on after a failed condition without a return
  // of their own.
  throw EntryError(std::string(module_) + ": " + text);
}

const mxArray* EntryContext::input(int position) const {
  // Positions are 1-based, prhs_ is 0-based. With two inputs passed, position 3 fails here before
  // prhs_[2] is read.
  if (position > nrhs_ || prhs_ == nullptr || prhs_[position - 1] == nullptr) {
    fail("%s is missing: the call passed %d input%s", label(position).c_str(), nrhs_, nrhs_ == 1 ? "" : "s");
  }
  return prhs_[position - 1];
}

void EntryContext::requireClass(const mxArray* array, mxClassID expected, const std::string& what) const {
  const mxClassID actual = mxGetClassID(array);
  // The class must match exactly, with no conversion, because the callers go on to cast the raw
  // data pointer to the element type.
  if (actual != expected) {
    fail("%s must be %s, got %s", what.c_str(), className(expected), className(actual));
  }
}

void EntryContext::requireCount(const mxArray* array, std::size_t minElements, const std::string& what) const {
  const std::size_t actual = mxGetNumberOfElements(array);
  // Only a lower bound: longer arrays pass, and the spans built afterwards cover their full
  // length.
  if (actual < minElements) {
    fail("%s must have at least %zu elements, got %zu", what.c_str(), minElements, actual);
  }
}

double EntryContext::scalar(int position) const {
  const mxArray* array = input(position);
  const std::string what = label(position);
  const mxClassID id = mxGetClassID(array);
  if (!isNumericOrLogical(id)) fail("%s must be a numeric scalar, got %s", what.c_str(), className(id));
  // Must come before mxGetScalar, which reads the first element. Arrays with more than one element
  // are accepted.
  if (mxGetNumberOfElements(array) < 1) fail("%s must be a numeric scalar, got an empty array", what.c_str());
  return mxGetScalar(array);
}

std::int32_t EntryContext::truncatedScalar(int position) const {
  const double value = scalar(position);
  const double truncated = std::trunc(value);
  // Written as a negated range test so that NaN, for which both comparisons are false, fails too.
  // The cast below is undefined outside this range. Truncating first lets 2147483647.9 pass as
  // 2147483647.
  if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) {
    fail("%s must be a number in the int32 range, got %g", label(position).c_str(), value);
  }
  return static_cast<std::int32_t>(truncated);
}

std::int32_t EntryContext::count(int position) const {
  const std::int32_t value = truncatedScalar(position);
  // Tests the truncated value: -0.5 becomes 0 and passes, -1 fails.
  requireNonNegative(position, value);
  return value;
}

void EntryContext::requireNonNegative(int position, std::int32_t value) const {
  if (value < 0) fail("%s must be 0 or more, got %d", label(position).c_str(), value);
}

std::int32_t EntryContext::levelCount(int position, ConstSpan<double> counts, std::int32_t level) const {
  // Levels are 1-based, so level 1 reads counts[0]. The caller must already have made sure that
  // counts holds at least `level` elements.
  const double value = counts[static_cast<std::size_t>(level - 1)];
  const double truncated = std::trunc(value);
  if (!(truncated >= 0.0 && truncated <= 2147483647.0)) {
    fail("%s element %d must be a count from 0 to 2^31 - 1, got %g", label(position).c_str(), level, value);
  }
  return static_cast<std::int32_t>(truncated);
}

ConstSpan<double> EntryContext::doublesOf(const mxArray* array, const std::string& what,
                                          std::size_t minElements) const {
  // The class check makes the cast below valid, and the count check lets the caller index up to
  // minElements without further tests.
  requireClass(array, mxDOUBLE_CLASS, what);
  requireCount(array, minElements, what);
  return {static_cast<const double*>(hostData(array)), mxGetNumberOfElements(array)};
}

ConstSpan<std::int32_t> EntryContext::int32sOf(const mxArray* array, const std::string& what,
                                               std::size_t minElements) const {
  requireClass(array, mxINT32_CLASS, what);
  requireCount(array, minElements, what);
  return {static_cast<const std::int32_t*>(hostData(array)), mxGetNumberOfElements(array)};
}

ConstSpan<double> EntryContext::doubles(int position, std::size_t minElements) const {
  return doublesOf(input(position), label(position), minElements);
}

ConstSpan<std::int32_t> EntryContext::int32s(int position, std::size_t minElements) const {
  return int32sOf(input(position), label(position), minElements);
}

ConstSpan<std::uint8_t> EntryContext::bytes(int position, std::size_t minElements) const {
  const mxArray* array = input(position);
  const std::string what = label(position);
  const mxClassID id = mxGetClassID(array);
  if (id != mxUINT8_CLASS && id != mxINT8_CLASS && id != mxLOGICAL_CLASS) {
    fail("%s must be uint8, int8 or logical, got %s", what.c_str(), className(id));
  }
  requireCount(array, minElements, what);
  // All three accepted classes are one byte wide and are viewed as unsigned, so an int8 of -1
  // reads as 255.
  return {static_cast<const std::uint8_t*>(hostData(array)), mxGetNumberOfElements(array)};
}

const mxArray* EntryContext::cellElement(int position, std::size_t index) const {
  const mxArray* array = input(position);
  const std::string what = label(position);
  if (mxGetClassID(array) != mxCELL_CLASS) {
    fail("%s must be a cell array, got %s", what.c_str(), className(mxGetClassID(array)));
  }
  // The index is 0-based, but messages count from 1: index 2 needs three elements and is reported
  // as element 3.
  if (mxGetNumberOfElements(array) <= index) {
    fail("%s must have at least %zu elements, got %zu", what.c_str(), index + 1, mxGetNumberOfElements(array));
  }
  const mxArray* element = mxGetCell(array, static_cast<mwIndex>(index));
  // A cell that was never assigned comes back as a null pointer, not as an empty array.
  if (element == nullptr) fail("%s element %zu is empty", what.c_str(), index + 1);
  return element;
}

void EntryContext::requireNumericElement(int position, std::size_t index) const {
  const mxArray* element = cellElement(position, index);
  const mxClassID id = mxGetClassID(element);
  const bool numeric = isNumericOrLogical(id);
  if (!numeric || mxGetNumberOfElements(element) == 0) {
    // Emptiness is mentioned only when the class is acceptable: an empty double gives "got an
    // empty double", an empty char just "got char".
    fail("%s element %zu must be a non-empty numeric array, got %s%s", label(position).c_str(), index + 1,
         mxGetNumberOfElements(element) == 0 && numeric ? "an empty " : "", className(id));
  }
}

void EntryContext::requireIndexable(double count, const char* what) const {
  // The count is a double so that a product of large extents can arrive here without integer
  // wraparound; the negated test also rejects NaN.
  if (!(count <= static_cast<double>(kMaxIndexable))) {
    fail("%s (%.0f elements) exceeds the 32-bit index range", what, count);
  }
}

// Frees what was not handed over: every array after a failure, or those beyond the requested
// outputs after success.
OutputSlots::~OutputSlots() {
  for (mxArray*& array : arrays_) {
    if (array != nullptr) mxDestroyArray(array);
    array = nullptr;
  }
}

mxArray* OutputSlots::store(int slot, mxArray* array) {
  // A null array becomes bad_alloc, which runEntry reports as outOfMemory.
  if (array == nullptr) throw std::bad_alloc();
  // Filling a slot again destroys its earlier array, so spans made from that array must no longer
  // be used.
  if (arrays_[slot] != nullptr) mxDestroyArray(arrays_[slot]);
  arrays_[slot] = array;
  return array;
}

mxArray* OutputSlots::createNumeric(int slot, std::initializer_list<std::size_t> dims, mxClassID classId) {
  mwSize sizes[4];
  if (dims.size() > 4) throw std::logic_error("outputs have at most four dimensions");
  int n = 0;
  // All sizes are converted before the array is created, so an oversized extent throws with
  // nothing to free.
  for (std::size_t d : dims) sizes[n++] = hostSize(d);
  return store(slot, mxCreateNumericArray(static_cast<mwSize>(n), sizes, classId, mxREAL));
}

namespace {

std::size_t elementCount(std::initializer_list<std::size_t> dims) {
  // One zero extent makes the count 0, as in 3 x 0 x 5; an empty list gives 1.
  std::size_t count = 1;
  for (std::size_t d : dims) count *= d;
  return count;
}

}  // namespace

Span<double> OutputSlots::createDoubles(int slot, std::initializer_list<std::size_t> dims) {
  mxArray* array = createNumeric(slot, dims, mxDOUBLE_CLASS);
  // The span only views the array; the slot remains its owner.
  return {static_cast<double*>(hostData(array)), elementCount(dims)};
}

Span<std::int32_t> OutputSlots::createInt32s(int slot, std::initializer_list<std::size_t> dims) {
  mxArray* array = createNumeric(slot, dims, mxINT32_CLASS);
  return {static_cast<std::int32_t*>(hostData(array)), elementCount(dims)};
}

Span<double> OutputSlots::createDoubleMatrix(int slot, std::size_t rows, std::size_t cols) {
  mxArray* array = store(slot, mxCreateDoubleMatrix(hostSize(rows), hostSize(cols), mxREAL));
  return {static_cast<double*>(hostData(array)), rows * cols};
}

void OutputSlots::handOver(int nlhs, mxArray** plhs) {
  // The host always has room for the first output, even when none is asked for.
  const int room = nlhs < 1 ? 1 : nlhs;
  for (int slot = 0; slot < kMaxOutputs; ++slot) {
    if (arrays_[slot] != nullptr && slot < room) {
      plhs[slot] = arrays_[slot];
      // Clearing the slot completes the transfer, otherwise the destructor would free an array the
      // host now holds. With nlhs 2 and three filled slots, slots 0 and 1 go out and slot 2 is
      // destroyed.
      arrays_[slot] = nullptr;
    }
  }
}

void runEntry(const char* module, const segcall::Call& call, int nlhs, mxArray** plhs, int nrhs,
              const mxArray** prhs, EntryBody body) {
  // Plain arrays outside the try block: they outlive the exception whose text they copy, and need
  // no destructor when the host error leaves this function.
  char id[128];
  char message[1200];
  bool failed = false;
  try {
    EntryContext context(module, call, nrhs, prhs);
    OutputSlots outputs;
    body(context, outputs);
    // Comes last, so a body that throws leaves plhs untouched.
    outputs.handOver(nlhs, plhs);
  } catch (const EntryError& error) {
    std::snprintf(id, sizeof id, "%s:badInput", module);
    // Faults found outside the context (the output size check) lack the module's name.
    if (std::strncmp(error.what(), module, std::strlen(module)) == 0) {
      std::snprintf(message, sizeof message, "%s", error.what());
    } else {
      std::snprintf(message, sizeof message, "%s: %s", module, error.what());
    }
    failed = true;
  } catch (const std::bad_alloc&) {
    std::snprintf(id, sizeof id, "%s:outOfMemory", module);
    std::snprintf(message, sizeof message, "%s: not enough memory for the working buffers", module);
    failed = true;
  } catch (const std::exception& error) {
    std::snprintf(id, sizeof id, "%s:internal", module);
    std::snprintf(message, sizeof message, "%s: %s", module, error.what());
    failed = true;
  }
  // The host error is raised only from here on, after context, outputs and the exception are
  // destroyed, because mexErrMsgIdAndTxt does not return and could skip their destructors.
  if (!failed) return;
#if defined(MEX_HOST_OCTAVE)
  // Octave puts the module name in front of the message itself.
  const std::size_t prefix = std::strlen(module) + 2;
  // The prefix counts the name plus ": ", while the comparison covers the name alone. For
  // tileGridSetup_mex that is 17 characters compared and 19 skipped.
  const char* text = std::strncmp(message, module, prefix - 2) == 0 ? message + prefix : message;
  mexErrMsgIdAndTxt(id, "%s", text);
#else
  // Passed through "%s" so that a percent sign in the message is not read as a format directive.
  mexErrMsgIdAndTxt(id, "%s", message);
#endif
}

}  // namespace mexbridge
