// Declarations of the host operations the modules use.
//
// The Linux MATLAB build uses 64-bit sizes; a build with MEX_COMPAT_32
// (the Windows host) calls the compatibility entry points with 32-bit sizes,
// which behave the same. The Octave build takes Octave's own declarations.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(MEX_HOST_OCTAVE)
#include <mex.h>
#define MEX_MODULE_EXPORT __attribute__((visibility("default")))
extern "C" MEX_MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
#else

#if defined(_WIN32)
#define MEX_MODULE_EXPORT __declspec(dllexport)
#else
#define MEX_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

typedef struct mxArray_tag mxArray;

#if defined(MEX_COMPAT_32)
typedef int mwSize;
typedef int mwIndex;
#else
typedef std::size_t mwSize;
typedef std::size_t mwIndex;
#endif

// Class ids as the host numbers them.
typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxLOGICAL_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxVOID_CLASS = 5,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15,
  mxFUNCTION_CLASS = 16
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#if defined(MEX_COMPAT_32)
#define mxCreateNumericArray mxCreateNumericArray_700
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
#define mxGetCell mxGetCell_700
#define mxGetDimensions mxGetDimensions_700
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_700
#endif

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid,
                              mxComplexity flag);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
mxArray* mxGetCell(const mxArray* cell, mwIndex index);
const mwSize* mxGetDimensions(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);

double* mxGetPr(const mxArray* array);
double mxGetScalar(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
std::size_t mxGetNumberOfElements(const mxArray* array);
void mxDestroyArray(mxArray* array);

// Raises an error in the host; does not return to the caller.
void mexErrMsgIdAndTxt(const char* id, const char* format, ...);

MEX_MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // extern "C"

#endif
