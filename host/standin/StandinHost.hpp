// Declarations of the stand-in host: the operations modules import, plus the
// few that only a host (our test harness) uses to build arrays and call modules.
#pragma once

#include <cstddef>

#include "../MexApi.hpp"

#if defined(_WIN32)
#define STANDIN_EXPORT __declspec(dllexport)
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

typedef void (*StandinEntry)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

mxArray* mxCreateCellArray(std::size_t ndim, const std::size_t* dims);
void mxSetCell(mxArray* cell, std::size_t index, mxArray* value);
void* mxGetData(const mxArray* array);
long standinLiveArrayCount(void);

// Calls entry; returns 1 when the module raised an error (id and message are
// then filled in), 0 when it returned normally.
int standinCallModule(StandinEntry entry, int nlhs, mxArray** plhs, int nrhs, const mxArray** prhs,
                      char* idOut, std::size_t idSize, char* messageOut, std::size_t messageSize);
}
