# The product's own platform: 32-bit x86 Windows, cross-built with Debian's mingw-w64 (the posix threads
# variant, whose libstdc++ has std::thread and std::mutex) and run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KUA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KUA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KUA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KUA_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KUA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthreads go into every binary, so that each needs only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (scripts/wine-run), headless, in a prefix of the build tree's own (see
# scripts/wine-ctest, which starts and stops its server).
get_filename_component(_kua_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_kua_root}/scripts/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
