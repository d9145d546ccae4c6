// Stand-in for the host's array library, for tests and benchmarks on machines
// without the host. It holds numeric, logical and cell arrays, creates them
// zero-filled as the host does, and counts live arrays so tests can check
// that a call leaks nothing.
#include "StandinHost.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

struct mxArray_tag {
  mxClassID classId = mxUNKNOWN_CLASS;
  std::vector<std::size_t> dims;
  std::vector<int> dims32;          // the same, for the 32-bit entry points
  std::size_t count = 0;
  void* data = nullptr;             // numeric payload, zero-filled
  std::vector<mxArray*> cells;      // cell payload, owned
};

namespace {

long g_liveArrays = 0;

std::size_t elementBytes(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS:
      return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS:
      return 1;
    default:
      return 0;
  }
}

mxArray* newArray(mxClassID id, std::size_t ndim, const std::size_t* dims) {
  auto* a = new mxArray_tag;
  a->classId = id;
  a->dims.assign(dims, dims + ndim);
  while (a->dims.size() < 2) a->dims.push_back(a->dims.empty() ? 0 : 1);
  // Trailing singleton dimensions beyond the second are dropped, as the host does.
  while (a->dims.size() > 2 && a->dims.back() == 1) a->dims.pop_back();
  a->count = 1;
  for (std::size_t d : a->dims) a->count *= d;
  for (std::size_t d : a->dims) a->dims32.push_back(static_cast<int>(d));
  if (id == mxCELL_CLASS) {
    a->cells.assign(a->count, nullptr);
  } else {
    // One spare element so that an empty array still has a valid data pointer.
    a->data = std::calloc(a->count + 1, elementBytes(id));
    if (a->data == nullptr) {
      delete a;
      throw std::bad_alloc();
    }
  }
  ++g_liveArrays;
  return a;
}

template <class T>
double firstAs(const mxArray* a) {
  return static_cast<double>(*static_cast<const T*>(a->data));
}

}  // namespace

extern "C" {

STANDIN_EXPORT mxArray* mxCreateNumericArray(std::size_t ndim, const std::size_t* dims,
                                             mxClassID classid, mxComplexity) {
  return newArray(classid, ndim, dims);
}

STANDIN_EXPORT mxArray* mxCreateDoubleMatrix(std::size_t m, std::size_t n, mxComplexity) {
  const std::size_t dims[2] = {m, n};
  return newArray(mxDOUBLE_CLASS, 2, dims);
}

STANDIN_EXPORT mxArray* mxCreateCellArray(std::size_t ndim, const std::size_t* dims) {
  return newArray(mxCELL_CLASS, ndim, dims);
}

STANDIN_EXPORT mxArray* mxGetCell(const mxArray* cell, std::size_t index) {
  if (cell == nullptr || cell->classId != mxCELL_CLASS || index >= cell->cells.size()) return nullptr;
  return cell->cells[index];
}

STANDIN_EXPORT void mxSetCell(mxArray* cell, std::size_t index, mxArray* value) {
  if (cell == nullptr || cell->classId != mxCELL_CLASS || index >= cell->cells.size()) return;
  mxDestroyArray(cell->cells[index]);
  cell->cells[index] = value;
}

STANDIN_EXPORT const std::size_t* mxGetDimensions(const mxArray* a) { return a->dims.data(); }

STANDIN_EXPORT std::size_t mxGetNumberOfDimensions(const mxArray* a) { return a->dims.size(); }

STANDIN_EXPORT double* mxGetPr(const mxArray* a) {
  return a->classId == mxCELL_CLASS ? nullptr : static_cast<double*>(a->data);
}

STANDIN_EXPORT void* mxGetData(const mxArray* a) { return a->data; }

STANDIN_EXPORT double mxGetScalar(const mxArray* a) {
  if (a == nullptr || a->count == 0 || a->data == nullptr) return 0.0;
  switch (a->classId) {
    case mxDOUBLE_CLASS: return firstAs<double>(a);
    case mxSINGLE_CLASS: return firstAs<float>(a);
    case mxINT8_CLASS: return firstAs<std::int8_t>(a);
    case mxUINT8_CLASS: return firstAs<std::uint8_t>(a);
    case mxLOGICAL_CLASS: return firstAs<std::uint8_t>(a);
    case mxINT16_CLASS: return firstAs<std::int16_t>(a);
    case mxUINT16_CLASS: return firstAs<std::uint16_t>(a);
    case mxCHAR_CLASS: return firstAs<std::uint16_t>(a);
    case mxINT32_CLASS: return firstAs<std::int32_t>(a);
    case mxUINT32_CLASS: return firstAs<std::uint32_t>(a);
    case mxINT64_CLASS: return firstAs<std::int64_t>(a);
    case mxUINT64_CLASS: return firstAs<std::uint64_t>(a);
    default: return 0.0;
  }
}

STANDIN_EXPORT mxClassID mxGetClassID(const mxArray* a) { return a->classId; }

STANDIN_EXPORT std::size_t mxGetNumberOfElements(const mxArray* a) { return a->count; }

STANDIN_EXPORT void mxDestroyArray(mxArray* a) {
  if (a == nullptr) return;
  for (mxArray* c : a->cells) mxDestroyArray(c);
  std::free(a->data);
  delete a;
  --g_liveArrays;
}

STANDIN_EXPORT long standinLiveArrayCount(void) { return g_liveArrays; }

#if defined(_WIN32)
// The compatibility entry points with 32-bit sizes that Windows modules call.
// A negative size is a caller's fault; it creates an empty array.
STANDIN_EXPORT mxArray* mxCreateNumericArray_700(int ndim, const int* dims, mxClassID classid,
                                                 mxComplexity flag) {
  std::vector<std::size_t> wide;
  for (int i = 0; i < ndim; ++i) wide.push_back(dims[i] < 0 ? 0 : static_cast<std::size_t>(dims[i]));
  return mxCreateNumericArray(wide.size(), wide.data(), classid, flag);
}

STANDIN_EXPORT mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag) {
  return mxCreateDoubleMatrix(m < 0 ? 0 : static_cast<std::size_t>(m), n < 0 ? 0 : static_cast<std::size_t>(n), flag);
}

STANDIN_EXPORT mxArray* mxGetCell_700(const mxArray* cell, int index) {
  return index < 0 ? nullptr : mxGetCell(cell, static_cast<std::size_t>(index));
}

STANDIN_EXPORT const int* mxGetDimensions_700(const mxArray* a) { return a->dims32.data(); }

STANDIN_EXPORT int mxGetNumberOfDimensions_700(const mxArray* a) { return static_cast<int>(a->dims32.size()); }
#endif

}  // extern "C"
