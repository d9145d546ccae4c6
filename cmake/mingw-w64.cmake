# Cross-builds the 64-bit Windows modules with Debian's mingw-w64 toolchain
# (package g++-mingw-w64-x86-64):
#
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The modules come out as NAME.mexw64. Everything is linked with -static, so
# the modules and test programs need only the host's libmx.dll / libmex.dll
# and Windows system DLLs; no mingw runtime DLL has to be shipped. Tests run
# under Wine (package wine64) through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SEG_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix-threads flavour: GoogleTest needs std::mutex, which the win32
# flavour lacks. Only the test programs use threads; the modules do not.
find_program(CMAKE_C_COMPILER NAMES ${SEG_MINGW_TRIPLET}-gcc-posix ${SEG_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${SEG_MINGW_TRIPLET}-g++-posix ${SEG_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SEG_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SEG_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C99 printf family (%zu and friends) rather than the system's.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

# libgcc, libstdc++ and winpthread go into each binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Wine with its own prefix inside the build tree, quiet, and without the
# optional .NET and HTML engines it would otherwise offer to install.
find_program(SEG_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(SEG_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=" "${SEG_WINE}")
endif()
