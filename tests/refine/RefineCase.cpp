/*
 * Turns one hand-built case into the two forms its callers need and collects what comes back. For
 * the module, the case becomes host arrays passed by position; for the kernel library, it becomes
 * views onto the case's own vectors. The module's results are copied out of the returned arrays,
 * while the kernel works directly on buffers held in the outcome. Both paths fill the same outcome
 * type, but only the kernel path fills the flags, the internal maxima and the sweep statistics.
 */
#include "tests/refine/RefineCase.hpp"

#include "core/NanPolicy.hpp"

namespace refinetest {

namespace {

using harness::HostArray;

std::size_t u(std::int32_t v) { return static_cast<std::size_t>(v); }

// Borrows the vector's storage, so the vector must outlive the view and must not be resized while
// it is in use.
template <class T>
segcore::ConstSpan<T> view(const std::vector<T>& v) {
  return {v.data(), v.size()};
}

}  // namespace

// The order of the pushes is the module's argument order, so moving one shifts the meaning of
// those after it.
std::vector<HostArray> RefineCase::hostInputs() const {
  const std::size_t h = u(rows), w = u(cols), n = u(regions);
  std::vector<HostArray> in;
  in.push_back(harness::int32s({h, w, 4}, bounds));
  std::vector<HostArray> maps, feats, masses;
  for (int l = 0; l < 5; ++l) {
    maps.push_back(harness::int32s({1, pixelTileMaps[l].size()}, pixelTileMaps[l]));
    feats.push_back(harness::doubles({1, levelTileFeatures[l].size()}, levelTileFeatures[l]));
    masses.push_back(harness::doubles({1, levelTileMasses[l].size()}, levelTileMasses[l]));
  }
  in.push_back(harness::cell(std::move(maps)));
  in.push_back(harness::int32s({h, w}, cellMapRows));
  in.push_back(harness::int32s({h, w}, cellMapCols));
  in.push_back(harness::doubles({1, 5}, levelRows));
  in.push_back(harness::doubles({1, 5}, levelCols));
  in.push_back(harness::int32s({h, w}, labels));
  in.push_back(harness::int32s({h, w}, cellLevels));
  in.push_back(harness::doubles({h, w, 5}, tileFeatures));
  in.push_back(harness::int32s({h, w}, anchors));
  // The direction comes first here and last in the evidence. On a 5 x 7 grid, cell (2, 3) is
  // element 17, so its direction 1 is at 4 * 17 + 1 = 69 here and at 35 + 17 = 52 there.
  in.push_back(harness::doubles({4, h, w}, dissimilarity));
  in.push_back(harness::doubles({h, w, 4}, evidence));
  in.push_back(harness::doubles({1, n}, regionSizes));
  in.push_back(harness::doubles({h, w}, tileMasses));
  in.push_back(harness::doubles({n, 5}, regionFeatures));
  in.push_back(harness::scalar(level));
  in.push_back(harness::cell(std::move(feats)));
  in.push_back(harness::scalar(regions));
  in.push_back(harness::int32s({256, 1}, topology));
  in.push_back(harness::int32s({4096, 1}, ring12));
  in.push_back(harness::int32s({ring20.size(), 1}, ring20));
  in.push_back(harness::cell(std::move(masses)));
  in.push_back(harness::scalar(mapRows));
  in.push_back(harness::scalar(mapCols));
  return in;
}

// Labels, region sizes and region features are left out because the kernel gets them as outputs,
// already holding their starting values.
refine::RefineInputs RefineCase::kernelInputs() const {
  refine::RefineInputs in;
  in.level = level;
  in.grid = {rows, cols};
  in.regionCount = regions;
  in.mapRows = static_cast<std::int32_t>(mapRows);
  in.mapCols = static_cast<std::int32_t>(mapCols);
  in.cellTileBounds = view(bounds);
  in.cellMapRows = view(cellMapRows);
  in.cellMapColumns = view(cellMapCols);
  in.cellLevels = view(cellLevels);
  in.tileAnchors = view(anchors);
  in.tileFeatures = view(tileFeatures);
  in.dissimilarity = view(dissimilarity);
  in.evidence = view(evidence);
  in.tileMasses = view(tileMasses);
  in.topologyLookup = view(topology);
  in.ringLookup12 = view(ring12);
  in.ringLookup20 = view(ring20);
  // Index l stands for level l + 1: a default 5 x 7 case at level 5 has its grid size in levels[4]
  // and 1 x 1 in the others.
  for (int l = 0; l < 5; ++l) {
    in.levels[l].tileRows = static_cast<std::int32_t>(levelRows[u(l)]);
    in.levels[l].tileCols = static_cast<std::int32_t>(levelCols[u(l)]);
    in.levels[l].pixelTileMap = view(pixelTileMaps[l]);
    in.levels[l].tileFeatures = view(levelTileFeatures[l]);
    in.levels[l].tileMasses = view(levelTileMasses[l]);
  }
  return in;
}

Outcome runModule(const harness::Module& module, const RefineCase& c, int nlhs) {
  const std::vector<HostArray> inputs = c.hostInputs();
  // These pointers are borrowed from `inputs`, which has to stay alive until the call returns.
  std::vector<const mxArray*> raw;
  for (const HostArray& a : inputs) raw.push_back(a.get());
  harness::CallResult r = module.call(nlhs, raw);
  Outcome out;
  out.ok = r.ok;
  out.message = r.message;
  if (!r.ok) return out;
  out.labels = harness::int32Values(r.outputs[0].get());
  // With fewer outputs requested, the features or sizes stay empty.
  if (r.outputs.size() > 1) out.features = harness::doubleValues(r.outputs[1].get());
  if (r.outputs.size() > 2) out.sizes = harness::doubleValues(r.outputs[2].get());
  return out;
}

Outcome runKernel(const RefineCase& c, bool replaceNan,
                  const std::function<void(std::vector<std::int32_t>&)>& adjustFlags, bool flagsFromLabels) {
  Outcome out;
  out.ok = true;
  out.labels = c.labels;
  out.features = c.regionFeatures;
  out.sizes = c.regionSizes;
  if (!flagsFromLabels) out.flags.assign(c.labels.size(), 0);
  std::vector<double> internalMax(u(c.regions), 0.0);
  const refine::RefineInputs in = c.kernelInputs();
  // The starting values copied above are updated in place through these spans, so the vectors must
  // keep their length from here on.
  const refine::RefineOutputs outputs{{out.labels.data(), out.labels.size()},
                                      {out.features.data(), out.features.size()},
                                      {out.sizes.data(), out.sizes.size()}};
  const refine::RefineWorkspace work{
      {out.flags.data(), out.flags.size()}, {internalMax.data(), internalMax.size()}, {}, flagsFromLabels};
  if (!flagsFromLabels) refine::initRefineFlags(outputs.labels, in.grid, work.boundaryFlags);
  // Runs after the initialisation so that the edits apply to the initial flags. The callback may
  // change values but not the length, since the workspace already points at this buffer; with
  // flagsFromLabels it receives an empty vector.
  if (adjustFlags) adjustFlags(out.flags);
  // The NaN policy is a template argument, so the runtime choice has to pick between two
  // instantiations.
  out.stats = replaceNan ? refine::runRefineIterations<segcore::ReplaceNanPolicy>(in, outputs, work)
                         : refine::runRefineIterations<segcore::IgnoreNanPolicy>(in, outputs, work);
  out.internalMax = internalMax;
  return out;
}

}  // namespace refinetest
