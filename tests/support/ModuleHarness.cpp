#include "ModuleHarness.hpp"

#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef SEG_MODULE_DIR
#error "SEG_MODULE_DIR must name the folder of the built modules"
#endif

namespace harness {

namespace {

HostArray numeric(mxClassID classId, const Dims& dims, const void* values, std::size_t count,
                  std::size_t elementBytes) {
  HostArray array(mxCreateNumericArray(dims.size(), dims.data(), classId, mxREAL));
  if (mxGetNumberOfElements(array.get()) != count) {
    throw std::invalid_argument("value count does not match the dimensions");
  }
  if (count > 0) std::memcpy(mxGetData(array.get()), values, count * elementBytes);
  return array;
}

}  // namespace

HostArray doubles(const Dims& dims, const std::vector<double>& values) {
  return numeric(mxDOUBLE_CLASS, dims, values.data(), values.size(), sizeof(double));
}

HostArray int32s(const Dims& dims, const std::vector<std::int32_t>& values) {
  return numeric(mxINT32_CLASS, dims, values.data(), values.size(), sizeof(std::int32_t));
}

HostArray uint8s(const Dims& dims, const std::vector<std::uint8_t>& values) {
  return numeric(mxUINT8_CLASS, dims, values.data(), values.size(), 1);
}

HostArray logicals(const Dims& dims, const std::vector<std::uint8_t>& values) {
  return numeric(mxLOGICAL_CLASS, dims, values.data(), values.size(), 1);
}

HostArray scalar(double value) { return doubles({1, 1}, {value}); }

HostArray cell(std::vector<HostArray> elements) {
  const std::size_t dims[2] = {1, elements.size()};
  HostArray array(mxCreateCellArray(2, dims));
  for (std::size_t i = 0; i < elements.size(); ++i) mxSetCell(array.get(), i, elements[i].release());
  return array;
}

HostArray zeros(mxClassID classId, const Dims& dims) {
  if (classId == mxCELL_CLASS) return HostArray(mxCreateCellArray(dims.size(), dims.data()));
  return HostArray(mxCreateNumericArray(dims.size(), dims.data(), classId, mxREAL));
}

std::vector<double> doubleValues(const mxArray* array) {
  if (mxGetClassID(array) != mxDOUBLE_CLASS) throw std::invalid_argument("not a double array");
  const double* data = mxGetPr(array);
  return std::vector<double>(data, data + mxGetNumberOfElements(array));
}

std::vector<std::int32_t> int32Values(const mxArray* array) {
  if (mxGetClassID(array) != mxINT32_CLASS) throw std::invalid_argument("not an int32 array");
  const auto* data = static_cast<const std::int32_t*>(mxGetData(array));
  return std::vector<std::int32_t>(data, data + mxGetNumberOfElements(array));
}

Dims dimsOf(const mxArray* array) {
  const std::size_t* dims = mxGetDimensions(array);
  return Dims(dims, dims + mxGetNumberOfDimensions(array));
}

#if defined(_WIN32)

// A Windows tree keeps its programs in bin/, the shipped modules in modules/
// and the test builds in test-modules/ beside it; a test build of a name is
// the one the tests mean (it has the NaN policy the Linux build of that name
// has), so it is taken first.
namespace {

std::string buildFolder() {
  char exe[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string path(exe, n);
  for (int up = 0; up < 2; ++up) {
    const std::size_t slash = path.find_last_of("\\/");
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  }
  return path;
}

bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

std::string modulePath(const std::string& name) {
  const std::string root = buildFolder();
  const std::string testBuild = root + "\\test-modules\\" + name + ".mexw64";
  if (fileExists(testBuild)) return testBuild;
  return root + "\\modules\\" + name + ".mexw64";
}

Module::Module(const std::string& name) {
  const std::string path = modulePath(name);
  handle_ = LoadLibraryA(path.c_str());
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
  }
  void* entry = symbol("mexFunction");
  if (entry == nullptr) throw std::runtime_error(path + " has no mexFunction");
  std::memcpy(&entry_, &entry, sizeof entry_);
}

Module::~Module() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Module::symbol(const std::string& name) const {
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
  void* result;
  static_assert(sizeof result == sizeof address, "code and data addresses differ in size");
  std::memcpy(&result, &address, sizeof result);
  return result;
}

#else

// The shipped modules sit in modules/, the test builds in test-modules/.
std::string modulePath(const std::string& name) {
  const std::string testBuild = std::string(SEG_TEST_MODULE_DIR) + "/" + name + ".mexa64";
  if (access(testBuild.c_str(), F_OK) == 0) return testBuild;
  return std::string(SEG_MODULE_DIR) + "/" + name + ".mexa64";
}

Module::Module(const std::string& name) {
  const std::string path = modulePath(name);
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  entry_ = reinterpret_cast<StandinEntry>(dlsym(handle_, "mexFunction"));
  if (entry_ == nullptr) throw std::runtime_error(path + " has no mexFunction");
}

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* Module::symbol(const std::string& name) const { return dlsym(handle_, name.c_str()); }

#endif

CallResult Module::call(int nlhs, const std::vector<const mxArray*>& inputs) const {
  const int slots = nlhs < 1 ? 1 : nlhs;
  std::vector<mxArray*> plhs(static_cast<std::size_t>(slots), nullptr);
  char id[256];
  char message[4096];
  CallResult result;
  const int failed = standinCallModule(entry_, nlhs, plhs.data(), static_cast<int>(inputs.size()),
                                       const_cast<const mxArray**>(inputs.data()), id, sizeof id, message,
                                       sizeof message);
  result.ok = failed == 0;
  if (!result.ok) {
    result.errorId = id;
    result.message = message;
  }
  for (mxArray* output : plhs) result.outputs.emplace_back(output);
  return result;
}

long liveArrays() { return standinLiveArrayCount(); }

}  // namespace harness
