option(GTQUERY_WERROR "Treat warnings as errors" OFF)
option(GTQUERY_BUILD_BENCH "Build the benchmarks" OFF)
set(GTQUERY_SANITIZE "" CACHE STRING "Sanitizers: empty, address (ASan+UBSan) or thread")

add_compile_options(-Wall -Wextra)
# GCC 12 reports "literal" + std::string&& as overlapping copies at -O3 (a known false positive).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(GTQUERY_WERROR)
  add_compile_options(-Werror)
endif()
# clang only: the lock annotations of common/thread_annotations.h checked, a finding failing the build.
option(GTQUERY_THREAD_SAFETY "Check the lock annotations (clang's -Wthread-safety)" OFF)
if(GTQUERY_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "GTQUERY_THREAD_SAFETY needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

# Sources are UTF-8; the system's narrow texts come out as GBK bytes, as on the production host.
# GB18030 is GBK's superset with the same bytes for every GBK character; plain GBK cannot encode
# the micro sign that <chrono> carries, so no file could include it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-finput-charset=UTF-8 -fexec-charset=GB18030)
  set(GTQUERY_GBK_LITERALS ON)
else()
  set(GTQUERY_GBK_LITERALS OFF)
endif()

if(GTQUERY_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(GTQUERY_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Every library a target links by name must be a target of the build: a misspelt or renamed library
# stops the configuration instead of dropping what links it. The toolchain's own libraries are
# linked through gtq_system_library().
set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS ON)

# gtq_system_library(NAME): the toolchain library NAME (ws2_32, user32, ...) as the target system::NAME.
function(gtq_system_library name)
  if(NOT TARGET system::${name})
    add_library(system::${name} INTERFACE IMPORTED GLOBAL)
    set_property(TARGET system::${name} PROPERTY IMPORTED_LIBNAME ${name})
  endif()
endfunction()

# The archives of the tree's static libraries (property ARCHIVES), for the Windows build's export
# control (Win32Build.cmake).
add_library(gtq_static_archives INTERFACE)

# gtq_add_library(NAME [SHARED|INTERFACE] SOURCES... [DEPS ...] [INCLUDES ...]): a library of the tree,
# which sees src/ and include/ and passes them on.
#   (default)  a static, position-independent subsystem library; its DEPS go to whoever links it.
#   SHARED     a library of its own file (the task library, the window system, the stand-ins of the
#              outside libraries): what it links stays inside it (DEPS are private).
#   INTERFACE  no sources: a name for its DEPS.
# INCLUDES: folders only its own sources see.
function(gtq_add_library name)
  cmake_parse_arguments(A "SHARED;INTERFACE" "" "SOURCES;DEPS;INCLUDES" ${ARGN})
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    if(A_DEPS)
      target_link_libraries(${name} INTERFACE ${A_DEPS})
    endif()
    return()
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
    set(scope PRIVATE)
  else()
    add_library(${name} STATIC ${A_SOURCES})
    set_property(TARGET gtq_static_archives APPEND PROPERTY
                 ARCHIVES ${CMAKE_STATIC_LIBRARY_PREFIX}${name}${CMAKE_STATIC_LIBRARY_SUFFIX})
    set(scope PUBLIC)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  if(A_INCLUDES)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
  endif()
  if(A_DEPS)
    target_link_libraries(${name} ${scope} ${A_DEPS})
  endif()
endfunction()

# gtq_add_executable(NAME SOURCES... [DEPS ...] [INCLUDES ...]): a program of the tree; DEPS and
# INCLUDES are its own.
function(gtq_add_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;INCLUDES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_INCLUDES)
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
  endif()
  if(A_DEPS)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  endif()
endfunction()

# gtq_add_test(NAME SOURCES... DEPS ...): one GoogleTest executable registered with CTest.
function(gtq_add_test name)
  # RESOURCE_LOCK: tests sharing something global (the desktop's keyboard focus) run one at a time.
  cmake_parse_arguments(A "" "RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  gtq_add_executable(${name} SOURCES ${A_SOURCES} INCLUDES ${PROJECT_SOURCE_DIR}/tests
    DEPS ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  include(GoogleTest)
  if("threaded" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY GTQ_THREADED_TESTS ${name})
  endif()
  if(A_RESOURCE_LOCK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${A_LABELS}" RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()
