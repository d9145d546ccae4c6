// The entry template and stand-in host, exercised through a probe module
// loaded from its built file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/support/ModuleHarness.hpp"

namespace {

using harness::CallResult;
using harness::Module;

class BridgeProbe : public ::testing::Test {
 protected:
  Module probe{"bridgeProbe_mex"};
  harness::HostArray values = harness::int32s({1, 3}, {7, 8, 9});
};

TEST_F(BridgeProbe, FillsEveryOutputTheCallerHasRoomFor) {
  // The temporary scalar lives until the end of this full statement, so its borrowed pointer stays
  // valid throughout the call.
  const CallResult r = probe.call(3, {values.get(), harness::scalar(3).get()});
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.outputs.size(), 3u);
  EXPECT_EQ(harness::int32Values(r.outputs[0].get()), (std::vector<std::int32_t>{7, 8, 9}));
  EXPECT_EQ(harness::doubleValues(r.outputs[1].get()), (std::vector<double>{3}));
  EXPECT_EQ(harness::dimsOf(r.outputs[2].get()), (harness::Dims{2, 3, 4}));
  EXPECT_EQ(harness::doubleValues(r.outputs[2].get()), std::vector<double>(24, 0.0));
}

TEST_F(BridgeProbe, FillsOnlyTheSlotsGivenAndLeaksTheRestNot) {
  for (int nlhs : {0, 1, 2}) {
    // The count already includes the fixture's input. The inner scope then destroys the result and
    // its outputs before the second count; without it, live outputs would look like a leak.
    const long before = harness::liveArrays();
    {
      const CallResult r = probe.call(nlhs, {values.get(), harness::scalar(2).get()});
      ASSERT_TRUE(r.ok) << r.message;
      // With nlhs 0 one output still comes back, so 0 and 1 both expect one slot and 2 expects
      // two.
      ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(nlhs < 1 ? 1 : nlhs));
      for (const auto& out : r.outputs) EXPECT_NE(out, nullptr);
    }
    // Only the scalar input built inside the call expression was added and freed.
    EXPECT_EQ(harness::liveArrays(), before) << "nlhs " << nlhs;
  }
}

TEST_F(BridgeProbe, TruncatesFractionalCountsTowardZero) {
  // The input has three elements, so rounding 2.9 up to 3 would also succeed; only the echoed
  // count of 2 shows truncation.
  const CallResult r = probe.call(2, {values.get(), harness::scalar(2.9).get()});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(harness::doubleValues(r.outputs[1].get()), (std::vector<double>{2}));
}

// The inputs come from a function, so each case builds its arrays just before its call. The
// expected text is searched for within the message and may be only its beginning.
struct FaultCase {
  const char* what;
  std::function<std::vector<harness::HostArray>()> inputs;
  const char* expectedText;
};

TEST_F(BridgeProbe, FaultsRaiseTheHostErrorNamingTheInput) {
  const std::vector<FaultCase> cases = {
      {"missing input", [] {
         std::vector<harness::HostArray> in;
         in.push_back(harness::int32s({1, 1}, {1}));
         return in;
       },
       "bridgeProbe_mex: input 2 (count) is missing: the call passed 1 input"},
      {"wrong class", [] {
         std::vector<harness::HostArray> in;
         in.push_back(harness::doubles({1, 1}, {1}));
         in.push_back(harness::scalar(1));
         return in;
       },
       "bridgeProbe_mex: input 1 (values) must be int32, got double"},
      {"too few elements", [] {
         std::vector<harness::HostArray> in;
         // Two elements against a count of 3: both inputs are valid alone, and only their
         // combination fails.
         in.push_back(harness::int32s({1, 2}, {1, 2}));
         in.push_back(harness::scalar(3));
         return in;
       },
       "bridgeProbe_mex: input 1 (values) must have at least 3 elements, got 2"},
      {"NaN count", [] {
         std::vector<harness::HostArray> in;
         // The error must name input 2, so the count has to be rejected before it is used to
         // measure input 1.
         in.push_back(harness::int32s({1, 2}, {1, 2}));
         in.push_back(harness::scalar(std::nan("")));
         return in;
       },
       "bridgeProbe_mex: input 2 (count) must be a number in the int32 range, got nan"},
      {"huge count", [] {
         std::vector<harness::HostArray> in;
         in.push_back(harness::int32s({1, 2}, {1, 2}));
         // 1e12 lies above the int32 maximum of 2147483647. The expected text stops before the
         // value, leaving its printed form open.
         in.push_back(harness::scalar(1e12));
         return in;
       },
       "bridgeProbe_mex: input 2 (count) must be a number in the int32 range"},
      {"empty scalar", [] {
         std::vector<harness::HostArray> in;
         in.push_back(harness::int32s({1, 2}, {1, 2}));
         in.push_back(harness::doubles({0, 0}, {}));
         return in;
       },
       "bridgeProbe_mex: input 2 (count) must be a numeric scalar, got an empty array"},
      {"cell scalar", [] {
         std::vector<harness::HostArray> in;
         in.push_back(harness::int32s({1, 2}, {1, 2}));
         // A 1 x 1 cell is not empty, so the class alone causes the error.
         in.push_back(harness::zeros(mxCELL_CLASS, {1, 1}));
         return in;
       },
       "bridgeProbe_mex: input 2 (count) must be a numeric scalar, got cell"},
  };
  for (const FaultCase& c : cases) {
    const std::vector<harness::HostArray> in = c.inputs();
    // These pointers are borrowed from the arrays in the vector above, which must outlive the
    // call.
    std::vector<const mxArray*> raw;
    for (const auto& a : in) raw.push_back(a.get());
    // Taken after the inputs exist, so they count on both sides. The result is still alive at the
    // final comparison, so a failed call must leave no output behind, not even one held by the
    // result.
    const long before = harness::liveArrays();
    const CallResult r = probe.call(3, raw);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.errorId, "bridgeProbe_mex:badInput") << c.what;
    EXPECT_NE(r.message.find(c.expectedText), std::string::npos) << c.what << ": " << r.message;
    for (const auto& out : r.outputs) EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(harness::liveArrays(), before) << c.what;
  }
}

TEST(StandinHost, CreatesZeroFilledArraysOfEveryClass) {
  for (mxClassID id : {mxDOUBLE_CLASS, mxINT32_CLASS, mxUINT8_CLASS, mxLOGICAL_CLASS}) {
    harness::HostArray a = harness::zeros(id, {3, 4, 2});
    EXPECT_EQ(mxGetNumberOfElements(a.get()), 24u);
    const auto* bytes = static_cast<const unsigned char*>(mxGetData(a.get()));
    // The byte length is 24 elements times the element size: 192 for double, 96 for int32 and 24
    // for the one-byte classes.
    for (std::size_t i = 0; i < 24 * (id == mxDOUBLE_CLASS ? 8 : id == mxINT32_CLASS ? 4 : 1); ++i) {
      ASSERT_EQ(bytes[i], 0);
    }
  }
  // A trailing dimension of 1 is dropped, so 3 x 4 x 1 reads back as 3 x 4.
  harness::HostArray trailing = harness::zeros(mxDOUBLE_CLASS, {3, 4, 1});
  EXPECT_EQ(harness::dimsOf(trailing.get()), (harness::Dims{3, 4}));
}

TEST(StandinHost, ScalarReadConvertsTheFirstElementOfAnyNumericClass) {
  EXPECT_EQ(mxGetScalar(harness::int32s({1, 2}, {-5, 9}).get()), -5.0);
  // 200 does not fit a signed byte, so reading it as signed would give -56.
  EXPECT_EQ(mxGetScalar(harness::uint8s({1, 1}, {200}).get()), 200.0);
  EXPECT_EQ(mxGetScalar(harness::logicals({1, 1}, {1}).get()), 1.0);
  EXPECT_EQ(mxGetScalar(harness::doubles({1, 1}, {2.5}).get()), 2.5);
}

#if defined(_WIN32)
// Windows hosts ask no version query: the entry is the module's only export.
TEST(ModuleFile, ExportsTheEntryAndNoVersionQuery) {
  Module probe("bridgeProbe_mex");
  EXPECT_TRUE(probe.exports("mexFunction"));
  EXPECT_FALSE(probe.exports("mexfilerequiredapiversion"));
}
#else
TEST(ModuleFile, ExportsTheEntryAndTheVersionQuery) {
  Module probe("bridgeProbe_mex");
  EXPECT_TRUE(probe.exports("mexFunction"));
  auto* query = reinterpret_cast<void (*)(std::uint32_t*, std::uint32_t*)>(
      probe.symbol("mexfilerequiredapiversion"));
  ASSERT_NE(query, nullptr);
  // The 99 differs from the expected 0, which shows that the query really writes the second value.
  std::uint32_t release = 0, api = 99;
  query(&release, &api);
  EXPECT_EQ(release, 131450u);
  EXPECT_EQ(api, 0u);
}
#endif

}  // namespace
