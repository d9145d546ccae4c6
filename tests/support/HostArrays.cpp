/*
 * Builds mx arrays from plain C++ vectors, reads them back, and runs one module entry with its
 * outputs and error text gathered in a CallResult. New arrays are held by a HostArray from the
 * moment they are created, so an exception on the way out still destroys them. The raw pointers
 * from views and the inputs of callEntry are only borrowed, so their owners must outlive the call.
 * elementBytes is the width table that both the filling and the copying of data rely on.
 */
#include "tests/support/HostArrays.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace harness {

namespace {

HostArray numeric(mxClassID classId, const Dims& dims, const void* values, std::size_t count) {
  HostArray array(mxCreateNumericArray(dims.size(), dims.data(), classId, mxREAL));
  // The count is checked before the memcpy, which would otherwise read past values or leave
  // elements unset: dimensions {2, 3} need exactly six values. On a mismatch the throw destroys
  // the new array through its HostArray.
  if (mxGetNumberOfElements(array.get()) != count) {
    throw std::invalid_argument("value count does not match the dimensions");
  }
  // Values are taken in storage order, which for mx arrays is column by column: {1, 1, 2, 2, 1, 2}
  // as a 2 x 3 int32 array is 6 * 4 = 24 bytes and has the rows 1 2 1 and 1 2 2.
  if (count > 0) std::memcpy(mxGetData(array.get()), values, count * elementBytes(classId));
  return array;
}

}  // namespace

HostArray doubles(const Dims& dims, const std::vector<double>& values) {
  return numeric(mxDOUBLE_CLASS, dims, values.data(), values.size());
}

HostArray int32s(const Dims& dims, const std::vector<std::int32_t>& values) {
  return numeric(mxINT32_CLASS, dims, values.data(), values.size());
}

HostArray uint8s(const Dims& dims, const std::vector<std::uint8_t>& values) {
  return numeric(mxUINT8_CLASS, dims, values.data(), values.size());
}

HostArray logicals(const Dims& dims, const std::vector<std::uint8_t>& values) {
  return numeric(mxLOGICAL_CLASS, dims, values.data(), values.size());
}

HostArray scalar(double value) { return doubles({1, 1}, {value}); }

HostArray cell(std::vector<HostArray> elements) {
  const std::size_t dims[2] = {1, elements.size()};
  HostArray array(mxCreateCellArray(2, dims));
  // release gives up each element as the cell takes it, so the element is destroyed once, together
  // with the cell.
  for (std::size_t i = 0; i < elements.size(); ++i) mxSetCell(array.get(), i, elements[i].release());
  return array;
}

HostArray zeros(mxClassID classId, const Dims& dims) {
  if (classId == mxCELL_CLASS) return HostArray(mxCreateCellArray(dims.size(), dims.data()));
  return HostArray(mxCreateNumericArray(dims.size(), dims.data(), classId, mxREAL));
}

HostArray copyOf(const mxArray* array) {
  const mxClassID id = mxGetClassID(array);
  // Classes of width 0 are refused before anything is allocated, since their elements cannot be
  // copied as plain bytes.
  if (elementBytes(id) == 0) throw std::invalid_argument("only numeric and logical arrays are copied");
  const Dims dims = dimsOf(array);
  HostArray copy(mxCreateNumericArray(dims.size(), dims.data(), id, mxREAL));
  const std::size_t bytes = mxGetNumberOfElements(array) * elementBytes(id);
  if (bytes > 0) std::memcpy(mxGetData(copy.get()), mxGetData(array), bytes);
  return copy;
}

std::vector<const mxArray*> views(const std::vector<HostArray>& arrays) {
  std::vector<const mxArray*> raw;
  for (const HostArray& a : arrays) raw.push_back(a.get());
  return raw;
}

std::vector<double> doubleValues(const mxArray* array) {
  // Another class is refused, not converted: the pointer below would read its bytes as doubles.
  if (mxGetClassID(array) != mxDOUBLE_CLASS) throw std::invalid_argument("not a double array");
  const double* data = mxGetPr(array);
  return std::vector<double>(data, data + mxGetNumberOfElements(array));
}

std::vector<std::int32_t> int32Values(const mxArray* array) {
  if (mxGetClassID(array) != mxINT32_CLASS) throw std::invalid_argument("not an int32 array");
  const auto* data = static_cast<const std::int32_t*>(mxGetData(array));
  return std::vector<std::int32_t>(data, data + mxGetNumberOfElements(array));
}

Dims dimsOf(const mxArray* array) {
  const mwSize* dims = mxGetDimensions(array);
  return Dims(dims, dims + mxGetNumberOfDimensions(array));
}

std::size_t elementBytes(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS: case mxUINT8_CLASS: case mxLOGICAL_CLASS: return 1;
    default: return 0;
  }
}

double elementAsDouble(const mxArray* a, std::size_t i) {
  if (a == nullptr || i >= mxGetNumberOfElements(a)) return std::nan("");
  const void* data = mxGetData(a);
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return static_cast<const double*>(data)[i];
    case mxSINGLE_CLASS: return static_cast<const float*>(data)[i];
    case mxINT32_CLASS: return static_cast<const std::int32_t*>(data)[i];
    case mxUINT32_CLASS: return static_cast<const std::uint32_t*>(data)[i];
    case mxINT16_CLASS: return static_cast<const std::int16_t*>(data)[i];
    case mxUINT16_CLASS: return static_cast<const std::uint16_t*>(data)[i];
    case mxINT8_CLASS: return static_cast<const std::int8_t*>(data)[i];
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS: return static_cast<const std::uint8_t*>(data)[i];
    // 64-bit integers beyond 2^53 are rounded to a double: 9007199254740993 comes back as
    // 9007199254740992.
    case mxINT64_CLASS: return static_cast<double>(static_cast<const std::int64_t*>(data)[i]);
    case mxUINT64_CLASS: return static_cast<double>(static_cast<const std::uint64_t*>(data)[i]);
    default: return std::nan("");
  }
}

CallResult callEntry(StandinEntry entry, int nlhs, const std::vector<const mxArray*>& inputs) {
  const int slots = nlhs < 1 ? 1 : nlhs;
  // Slots start as null, which is how an output the entry did not set can be told later. nlhs
  // itself is passed on unchanged, so 0 stays 0 although one slot exists.
  std::vector<mxArray*> plhs(static_cast<std::size_t>(slots), nullptr);
  char id[256];
  char message[4096];
  CallResult result;
  const int failed = standinCallModule(entry, nlhs, plhs.data(), static_cast<int>(inputs.size()),
                                       const_cast<const mxArray**>(inputs.data()), id, sizeof id, message,
                                       sizeof message);
  result.ok = failed == 0;
  // The id and message buffers start uninitialized, so they are read only after a failed call.
  if (!result.ok) {
    result.errorId = id;
    result.message = message;
  }
  // Outputs are taken over after a failure too, so that they get destroyed and checkCall can
  // report one handed over beside an error.
  for (mxArray* output : plhs) result.outputs.emplace_back(output);
  return result;
}

long liveArrays() { return standinLiveArrayCount(); }

}  // namespace harness
