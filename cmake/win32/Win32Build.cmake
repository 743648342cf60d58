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

# ODBC is the system's own on Windows (by path: every library a target links by name is a target).
find_library(GTQ_WIN32_ODBC32 NAMES odbc32 REQUIRED)
set(GTQ_ODBC_LIBRARY ${GTQ_WIN32_ODBC32} CACHE FILEPATH "ODBC driver manager" FORCE)

# A DLL exports its own functions, never the static layers linked into it: a DLL with no .def file
# exports every function of its own objects, and --exclude-libs,ALL would hide those too, so the
# archives of the tree (every gtq_add_library, see Options.cmake, and expat) are named one by one. The
# Linux export controls (version scripts, dynamic lists, --exclude-libs,ALL) and ELF-only options
# (-z nodelete) have no PE form: the areas use this in their place.
set(GTQ_DLL_OWN_EXPORTS
    "-Wl,--exclude-libs,$<JOIN:$<TARGET_PROPERTY:gtq_static_archives,ARCHIVES>,:>")
