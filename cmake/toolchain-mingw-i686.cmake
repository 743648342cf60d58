# Cross-build for the 32-bit Windows host with Debian's mingw-w64 (posix thread model, so std::thread
# and std::mutex exist). Use: cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(GTQ_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${GTQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GTQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GTQ_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${GTQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Windows-only settings of the tree (library names, GoogleTest from Debian's sources, run-time DLLs)
# are applied right after project().
set(CMAKE_PROJECT_gtquery_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/win32/Win32Build.cmake)
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/win32 CACHE PATH "GoogleTest built from Debian's sources")
