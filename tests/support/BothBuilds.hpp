// The fixture of module tests that must hold for both builds of a kernel:
// the module of a name and its twin with the other NaN policy (modules.txt).
// For numbers the two compute the same bits, so one test checks both.
//
//   class RefineBuilds : public harness::BothBuilds {};
//   INSTANTIATE_TEST_SUITE_P(Refine, RefineBuilds, harness::bothBuildsOf("refineSegmentMap_mex"),
//                            harness::moduleName);
//   TEST_P(RefineBuilds, ...) { module.call(...); }
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/ModuleContract.hpp"
#include "tests/support/ModuleHarness.hpp"

namespace harness {

class BothBuilds : public ::testing::TestWithParam<std::string> {
 protected:
  const std::string& moduleName() const { return GetParam(); }
  Module module{GetParam()};
};

// The module and its twin, as test parameters.
inline ::testing::internal::ParamGenerator<std::string> bothBuildsOf(const std::string& module) {
  const std::string twin = twinOf(module);
  if (twin.empty()) throw std::invalid_argument(module + " has no twin in modules.txt");
  return ::testing::Values(module, twin);
}

// Test names that carry the module's name.
inline std::string moduleName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace harness
