// A module with the faults the robustness checks exist to catch, one per
// value of its first input, so that the tests can show each is caught:
//   1  creates an array, then raises the host error without freeing it
//      (the long jump skips any clean-up that would follow)
//   2  returns its output with the wrong shape
//   3  never returns
//   4  writes into its input
//   5  allocates a working buffer, then raises the host error without
//      freeing it (only a leak checker sees this one)
// Any other value returns the documented 1 x 1 double.
#include <cstring>

#include "host/MexApi.hpp"

void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const int mode = nrhs > 0 ? static_cast<int>(mxGetScalar(prhs[0])) : 0;
  switch (mode) {
    case 1:
      mxCreateDoubleMatrix(3, 3, mxREAL);
      mexErrMsgIdAndTxt("robustnessFaulty_mex:badInput", "robustnessFaulty_mex: fails after creating an array");
      break;
    case 2:
      plhs[0] = mxCreateDoubleMatrix(2, 2, mxREAL);
      return;
    case 3:
      // Spins for ever with defined behaviour: an unsigned counter wraps
      // instead of overflowing, and its volatile stores keep the loop alive,
      // so no sanitizer can end the call before the time bound does.
      for (volatile unsigned spin = 0;; spin = spin + 1u) {
      }
    case 4:
      mxGetPr(prhs[0])[0] = 5;
      break;
    case 5: {
      char* buffer = new char[4096];
      std::memset(buffer, 1, 4096);
      mexErrMsgIdAndTxt("robustnessFaulty_mex:badInput", "robustnessFaulty_mex: fails holding a buffer %d",
                        buffer[0]);
      break;
    }
    default:
      break;
  }
  plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
}
