// The module tests of the region refinement kernel run on both builds:
// refineSegmentMap_mex and refineSegmentMapAlt_mex.
#pragma once

#include "tests/refine/RefineCase.hpp"
#include "tests/support/BothBuilds.hpp"

namespace refinetest {

class RefineBuilds : public harness::BothBuilds {
 protected:
  // A call that must return normally.
  Outcome run(const RefineCase& c) {
    Outcome out = runModule(module, c);
    EXPECT_TRUE(out.ok) << out.message;
    return out;
  }
};

}  // namespace refinetest
