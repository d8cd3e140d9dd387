# Shared build rules: compiler launcher, warnings, and helpers that add
# a library per source folder, a test executable per library and benchmarks.

if(KW_USE_CCACHE)
  find_program(KW_CCACHE ccache)
  if(KW_CCACHE)
    # The base dir makes cached objects reusable from a clone in another folder.
    set(_launcher ${CMAKE_COMMAND} -E env
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${KW_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
  endif()
endif()

set(KW_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Options every project target gets.
function(kw_target_defaults target)
  target_compile_options(${target} PRIVATE ${KW_WARNINGS})
  target_compile_definitions(${target} PRIVATE
      QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER QT_NO_CAST_FROM_BYTEARRAY)
endfunction()

# Sources of the calling folder: every *.cpp and *.h in it (not in sub-folders).
function(kw_glob_sources out)
  file(GLOB _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(SORT _src)
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# With Ninja, a target's moc step only re-runs when a file it already knew
# changes: a header with Q_OBJECT added to a folder later would not be moc'ed
# (the link then misses its vtable). When the target's source list changes,
# drop the step's time stamp so that it runs again.
function(kw_refresh_autogen target sources)
  string(SHA1 _hash "${sources}")
  set(_record ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen.sources)
  set(_old "")
  if(EXISTS ${_record})
    file(READ ${_record} _old)
  endif()
  if(NOT _old STREQUAL _hash)
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    file(WRITE ${_record} ${_hash})
  endif()
endfunction()

# kw_add_library(<name> [SOURCES ...] [DEPS ...])
# Creates the static library kw_<name> whose public include root is src/,
# so headers are included as "platform/rtl/Variant.h", "core/kwStringUtils.h".
# Without SOURCES the folder's *.cpp and *.h are taken; a folder without sources
# creates no library yet. A dependency on a library that may not exist yet is
# written $<TARGET_NAME_IF_EXISTS:kw_x>.
function(kw_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    kw_glob_sources(A_SOURCES)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  add_library(kw_${name} STATIC ${A_SOURCES})
  kw_refresh_autogen(kw_${name} "${A_SOURCES}")
  target_include_directories(kw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kw_${name} PUBLIC ${A_DEPS})
  kw_target_defaults(kw_${name})
endfunction()

# kw_add_test(<name> SOURCES ... [DEPS ...] [PROPERTIES ...])
# One GoogleTest executable per library; each test case is registered with CTest
# at test time, so ctest -j spreads them over the cores.
# Without SOURCES the folder's *.cpp and *.h are taken.
function(kw_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  if(NOT A_SOURCES)
    kw_glob_sources(A_SOURCES)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  kw_refresh_autogen(${name} "${A_SOURCES}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} kw_test_support kw_test_main)
  kw_target_defaults(${name})
  target_compile_definitions(${name} PRIVATE
      KW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8" TIMEOUT 300 ${A_PROPERTIES})
endfunction()

# kw_add_bench(<name> SOURCES ... [DEPS ...])
function(kw_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  kw_target_defaults(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_compile_definitions(${name} PRIVATE
      KW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KW_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# Adds every immediate sub-folder of <dir> that has a CMakeLists.txt, in name order.
# New libraries therefore need no edit of a parent CMakeLists.txt.
function(kw_add_subfolders dir)
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()
