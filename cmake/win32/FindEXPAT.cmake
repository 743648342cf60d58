# Expat for the Windows cross-build: Debian ships no mingw build of it, so the cross-build compiles
# Debian's source package (unpacked by scripts/setup --windows) as a static library.
set(GTQ_WIN32_SOURCES "$ENV{GTQ_WIN32_SOURCES}" CACHE PATH "Unpacked Debian source packages for the Windows build")
if(NOT GTQ_WIN32_SOURCES)
  set(GTQ_WIN32_SOURCES /usr/local/src/gtquery-win32 CACHE PATH "" FORCE)
endif()
file(GLOB _gtq_expat_dirs LIST_DIRECTORIES true ${GTQ_WIN32_SOURCES}/expat-*/expat)
list(SORT _gtq_expat_dirs)
list(POP_BACK _gtq_expat_dirs _gtq_expat_dir)
if(NOT _gtq_expat_dir OR NOT EXISTS ${_gtq_expat_dir}/CMakeLists.txt)
  set(EXPAT_FOUND FALSE)
  if(EXPAT_FIND_REQUIRED)
    message(FATAL_ERROR "expat sources missing under ${GTQ_WIN32_SOURCES} (run scripts/setup --windows)")
  endif()
  return()
endif()
if(NOT TARGET expat)
  foreach(opt EXPAT_BUILD_TOOLS EXPAT_BUILD_EXAMPLES EXPAT_BUILD_TESTS EXPAT_SHARED_LIBS EXPAT_BUILD_DOCS
              EXPAT_BUILD_PKGCONFIG EXPAT_ENABLE_INSTALL EXPAT_DTD)
    set(${opt} OFF CACHE BOOL "" FORCE)
  endforeach()
  # DTD support stays off: the data packets carry none, and the patched sources test XML_DTD == 1,
  # which their own configuration header does not define that way.
  # Expat's own build links the C library's math library by name.
  set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS OFF)
  add_subdirectory(${_gtq_expat_dir} ${CMAKE_BINARY_DIR}/expat EXCLUDE_FROM_ALL)
  set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS ON)
  target_compile_options(expat PRIVATE -w)
  # Linked into the DLLs as one of the static layers (see GTQ_DLL_OWN_EXPORTS).
  set_property(TARGET gtq_static_archives APPEND PROPERTY ARCHIVES libexpat.a)
endif()
if(NOT TARGET EXPAT::EXPAT)
  add_library(EXPAT::EXPAT ALIAS expat)
endif()
set(EXPAT_FOUND TRUE)
set(EXPAT_INCLUDE_DIRS ${_gtq_expat_dir}/lib)
set(EXPAT_LIBRARIES expat)
