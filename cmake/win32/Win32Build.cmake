# Applied right after project() in the Windows cross-build (see toolchain-mingw-i686.cmake).

# The host loads gtquery.dll, q7pubfunc.dll and mktvault.dll by their Windows names: no "lib" prefix.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

# Windows 7 API level; no min/max macros from <windows.h>.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)

# The host, the task library and the in-house stand-ins share one C++ run time (exceptions and
# std::string cross their boundaries): link it as DLLs and put them beside the programs.
set(_gtq_runtime_dlls)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" AND EXISTS /usr/${GTQ_MINGW_TRIPLE}/lib/${dll})
    set(_path /usr/${GTQ_MINGW_TRIPLE}/lib/${dll})
  endif()
  if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
    file(COPY ${_path} DESTINATION ${CMAKE_BINARY_DIR}/bin)
  else()
    message(WARNING "run-time DLL ${dll} not found")
  endif()
endforeach()

# Packages Debian has no mingw build of come from here (FindEXPAT builds Debian's expat sources).
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

# ODBC is the system's own on Windows.
set(GTQ_ODBC_LIBRARY odbc32 CACHE STRING "ODBC driver manager" FORCE)

# What stays on the Linux side or needs a library with no Windows build here. tradesim (and its
# trading database) is a Linux process the Windows side reaches over loopback TCP.
set(GTQ_WIN32_SKIPPED_DIRS
  "sim/world=the simulated world stays a Linux process"
  "sim/server=the simulated world stays a Linux process"
  "sim/services=the simulated world stays a Linux process"
  "tests/unit/world=tests of the Linux world"
  "tests/unit/service=compares with OpenSSL, which has no mingw build in Debian"
  "tests/integration=needs the Linux world started beside the Windows tests"
  "tests/fixtures=the world fixture starts tradesim, a Linux program"
  "bench=benchmarks run on Linux"
  "fuzz=fuzzing runs on Linux")
function(add_subdirectory dir)
  get_filename_component(_abs ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_abs})
  foreach(entry ${GTQ_WIN32_SKIPPED_DIRS})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 skipped)
    list(GET pair 1 why)
    if(_rel STREQUAL skipped OR _rel MATCHES "^${skipped}/")
      message(STATUS "Windows build: ${_rel} skipped: ${why}")
      return()
    endif()
  endforeach()
  _add_subdirectory(${ARGV})
endfunction()
