/*
 * Finds a built module file by name, loads it into the process and looks up its mexFunction, with
 * one implementation for Windows and one for systems with dlopen. Both constructor routes end in
 * the one that takes a path, and a Module that exists therefore has a loaded library and an entry.
 * The Module owns the library handle: the entry and the addresses from symbol may be used only
 * while it lives.
 */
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

// Both kinds of slash are accepted on every platform. "out/modules/tileGridSetup_mex.mexa64" gives
// "tileGridSetup_mex", the name that error ids are checked against.
std::string stemOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.find_last_of('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

}  // namespace

Module::Module(const std::string& name) : Module(FromPath{}, modulePath(name)) {}

Module Module::atPath(const std::string& path) { return Module(FromPath{}, path); }

Module::Module(Module&& other) noexcept
    : name_(std::move(other.name_)), handle_(other.handle_), entry_(other.entry_) {
  // The source gives up its handle, or its destructor would unload the library a second time while
  // this object still uses it.
  other.handle_ = nullptr;
  other.entry_ = nullptr;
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
  // The first round drops the program's name and the second its folder: C:\\b\\bin\\t.exe becomes
  // C:\\b. When no slash is left the result is the current folder.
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
  // This path is returned without a check, so a name that was not built fails in the constructor,
  // with the path in the message.
  return root + "\\modules\\" + name + ".mexw64";
}

Module::Module(FromPath, const std::string& path) : name_(stemOf(path)) {
  handle_ = LoadLibraryA(path.c_str());
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
  }
  void* entry = symbol("mexFunction");
  if (entry == nullptr) throw std::runtime_error(path + " has no mexFunction");
  // The address is copied as bytes because symbol returns a data pointer and entry_ is a function
  // pointer.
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
  // Only existence is tested: a test build that is present but cannot be loaded raises an error
  // and does not fall back to modules/.
  if (access(testBuild.c_str(), F_OK) == 0) return testBuild;
  return std::string(SEG_MODULE_DIR) + "/" + name + ".mexa64";
}

Module::Module(FromPath, const std::string& path) : name_(stemOf(path)) {
  // RTLD_NOW resolves undefined functions at load, so a missing one fails here and not in the
  // middle of a call. RTLD_LOCAL keeps one module's symbols from serving another, which matters as
  // each exports a mexFunction.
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

}  // namespace harness
