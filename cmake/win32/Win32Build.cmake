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
  "tests/integration/world=tests of the Linux world"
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

# Once every folder is read: the window system and the terminal are the Windows ones (the Linux
# sources of kxwin and gtq_terminal are swapped for their win32/ forms).
function(_gtq_win32_finish)
  if(TARGET kxwin)
    set_property(TARGET kxwin PROPERTY SOURCES ${PROJECT_SOURCE_DIR}/src/platform/window/kxwin.cpp
                 ${PROJECT_SOURCE_DIR}/src/platform/window/win32/kxwin_win32.cpp)
    target_link_libraries(kxwin PRIVATE user32)
    # Nor the entry the shared part gives the Windows part, which the version script hides on Linux.
    target_link_options(kxwin PRIVATE
      -Wl,--exclude-symbols,_ZN7gtquery12win_internal13ReportFailureENSt15__exception_ptr13exception_ptrE)
  endif()
  # The Linux export controls (version scripts, dynamic lists, --exclude-libs,ALL, which on Windows
  # would also hide a DLL's own objects) give way to the Windows forms: a DLL exports its own
  # functions, never the static layers linked into it; gtquery.dll and the host export by .def file.
  # ELF-only options (-z nodelete) have no PE form and go too.
  set(_static_libs)
  foreach(lib gtq_common gtq_os gtq_app gtq_atmi gtq_localdb gtq_world_wire gtq_log gtq_service gtq_crypto
              gtq_package gtq_gateway gtq_gateway_package gtq_counter gtq_settle gtq_settings gtq_terminal
              gtq_task expat)
    list(APPEND _static_libs lib${lib}.a)
  endforeach()
  string(JOIN ":" _static_libs ${_static_libs})
  foreach(t kxwin kxatmi q7pubfunc mktvault gtquery gtquery-host)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(_opts ${t} LINK_OPTIONS)
    if(_opts)
      list(FILTER _opts EXCLUDE REGEX "exclude-libs|version-script|dynamic-list|-z,nodelete")
      set_property(TARGET ${t} PROPERTY LINK_OPTIONS ${_opts})
    endif()
    set_property(TARGET ${t} PROPERTY LINK_DEPENDS "")
    target_link_options(${t} PRIVATE "-Wl,--exclude-libs,${_static_libs}")
  endforeach()
  if(TARGET gtquery)
    target_sources(gtquery PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtquery.def)
  endif()
  if(TARGET gtquery-host)
    # A .def source is honoured for DLLs only: hand it to the linker directly.
    target_link_options(gtquery-host PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtquery-host.def)
  endif()
  if(TARGET gtq_terminal)
    set_property(TARGET gtq_terminal PROPERTY SOURCES
                 ${PROJECT_SOURCE_DIR}/src/platform/terminal/win32/terminal_win32.cpp)
    target_link_libraries(gtq_terminal PUBLIC gtq_os)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _gtq_win32_finish)
