// Stand-in for the host's plug-in library: calls a module's entry the way the
// host does and turns the module's error call into a returned message.
//
// The error call leaves the module by a long jump back to the call site, as
// the host's own error call never returns either; the module must not hold
// live resources when it raises.
#include "StandinHost.hpp"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct ActiveCall {
  std::jmp_buf jump;
  char id[256];
  char message[4096];
};

ActiveCall* g_active = nullptr;

}  // namespace

extern "C" {

STANDIN_EXPORT void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  if (g_active == nullptr) {
    std::fprintf(stderr, "error outside a module call: %s\n", id ? id : "");
    std::abort();
  }
  std::snprintf(g_active->id, sizeof g_active->id, "%s", id ? id : "");
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_active->message, sizeof g_active->message, format, args);
  va_end(args);
  std::longjmp(g_active->jump, 1);
}

STANDIN_EXPORT int standinCallModule(StandinEntry entry, int nlhs, mxArray** plhs, int nrhs,
                                     const mxArray** prhs, char* idOut, std::size_t idSize,
                                     char* messageOut, std::size_t messageSize) {
  ActiveCall call;
  call.id[0] = '\0';
  call.message[0] = '\0';
  ActiveCall* const outer = g_active;
  g_active = &call;
  volatile int failed = 0;
  if (setjmp(call.jump) == 0) {
    entry(nlhs, plhs, nrhs, prhs);
  } else {
    failed = 1;
  }
  g_active = outer;
  if (idOut != nullptr && idSize > 0) std::snprintf(idOut, idSize, "%s", call.id);
  if (messageOut != nullptr && messageSize > 0) std::snprintf(messageOut, messageSize, "%s", call.message);
  return failed;
}

}  // extern "C"
