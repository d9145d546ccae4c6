// Which vector width the array functions of the colour and evidence stages
// run at. Every width computes the same bits; only the number of values in
// flight differs.
#pragma once

namespace segpipeline {

// The width to run for a requested one: 2, 4 or 8, or 0 for the widest this
// processor has (8 with AVX-512, 4 with AVX2, else 2). Returns 0 when the
// requested width cannot run here.
inline int laneWidthFor(int requested) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool has8 = __builtin_cpu_supports("avx512f");
  const bool has4 = __builtin_cpu_supports("avx2");
  if (requested == 0) return has8 ? 8 : has4 ? 4 : 2;
  if (requested == 8) return has8 ? 8 : 0;
  if (requested == 4) return has4 ? 4 : 0;
#else
  if (requested == 0) return 2;
#endif
  return requested == 2 ? 2 : 0;
}

}  // namespace segpipeline
