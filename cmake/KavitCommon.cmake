# Shared build rules: compiler launcher, warnings, precompiled headers, the
# linker and debug info, and helpers that add a library per source folder, a
# test executable per library and benchmarks.

if(KW_USE_CCACHE)
  find_program(KW_CCACHE ccache)
  if(KW_CCACHE)
    # The base dir makes cached objects reusable from a clone in another folder;
    # the sloppiness lets ccache serve files compiled with a precompiled header.
    # A miss (every step of a cold build) costs ccache's hashing on top of the
    # compile: the inode cache hashes each precompiled header (140-190 MB) once
    # instead of in every step that loads it, and the depend mode takes the
    # headers a file read from the compiler's dependency file instead of running
    # the preprocessor a second time. Together they make a missed step cost what
    # the compile alone costs (an empty file with the test headers, on a loaded
    # machine: 10 s of CPU through ccache without them, 6 s with them, as much as
    # without ccache; 84,000 page faults against 35,000).
    # env(1) starts in a fraction of the time "cmake -E env" takes, once per compile.
    find_program(KW_ENV env)
    if(NOT KW_ENV)
      set(KW_ENV ${CMAKE_COMMAND} -E env)
    endif()
    set(_launcher ${KW_ENV}
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        CCACHE_INODECACHE=1
        CCACHE_DEPEND=1
        ${KW_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
    # clang stamps a precompiled header with the time it was made, and ccache serves no file
    # compiled with a stamped one: every other clone and every new build folder would miss.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
    endif()
  endif()
endif()

# With KW_STEP_CPU every compile and link step appends its CPU time (user and
# system) to step-cpu.tsv in the build folder, which scripts/build-cost then
# reads instead of the steps' wall time from .ninja_log (on a loaded machine the
# wall time of a step is twice its CPU time and more).
option(KW_STEP_CPU "Record each compile and link step's CPU time in step-cpu.tsv" OFF)
if(KW_STEP_CPU)
  set(_step_cpu ${CMAKE_SOURCE_DIR}/cmake/kw-step-cpu ${CMAKE_BINARY_DIR}/step-cpu.tsv)
  set(CMAKE_C_COMPILER_LAUNCHER ${_step_cpu} ${CMAKE_C_COMPILER_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_step_cpu} ${CMAKE_CXX_COMPILER_LAUNCHER})
  set(CMAKE_C_LINKER_LAUNCHER ${_step_cpu})
  set(CMAKE_CXX_LINKER_LAUNCHER ${_step_cpu})
endif()

set(KW_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# A target's moc step waits by default until every library the target links is
# built, though it only reads the target's own headers; without that wait the
# moc steps and compiles of a library run beside those of the libraries below it
# (no library of the project generates headers another one includes).
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# Paths of the source tree as the compiler records them (__FILE__, debug info)
# relative to it, so objects do not depend on the folder of the clone. (ccache still
# misses for a clone in another folder: the unity batch files CMake writes include
# their sources by absolute path, and ccache hashes their text.)
set(KW_PATH_MAP -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Debug info. "lines" (the default) keeps line tables and function names, enough
# for stack traces and addr2line, and compiles about a fifth faster than full
# debug info; "full" is for stepping through code in a debugger (split into
# .dwo files beside the objects, so links stay fast); "none" drops it.
set(KW_DEBUG_INFO lines CACHE STRING "Debug info of builds that have it: lines, full or none")
set_property(CACHE KW_DEBUG_INFO PROPERTY STRINGS lines full none)
set(_kw_debug_lines -g1)
set(_kw_debug_full -g -gsplit-dwarf)
set(_kw_debug_none -g0)
# valgrind 3.19 (Debian 12) gives up on the DWARF 5 debug info clang 14 writes by default
# ("Possibly corrupted debuginfo file"), so clang writes version 4 as g++ 12 does.
# The version goes before the level: clang takes a -gdwarf-N that comes after -g1 as
# a request for full debug info, which made "lines" builds twice their size.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(PREPEND _kw_debug_lines -gdwarf-4)
  list(PREPEND _kw_debug_full -gdwarf-4)
endif()
if(NOT DEFINED _kw_debug_${KW_DEBUG_INFO})
  message(FATAL_ERROR "KW_DEBUG_INFO must be lines, full or none, not '${KW_DEBUG_INFO}'")
endif()

# Optimisation of test code: the test programs and everything that links
# GoogleTest (their fixtures and helper programs). Test code mostly calls the
# libraries, which keep the build type's optimisation; at -Og it compiles about
# a third faster than at -O2 and is still easy to step through. Empty keeps the
# build type's level. Applies to optimised builds only (not Debug).
set(KW_TEST_OPTIMIZE -Og CACHE STRING "Optimisation flag of test code in optimised builds; empty for the build type's")
set(_kw_test_optimize $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo,Release,MinSizeRel>>:${KW_TEST_OPTIMIZE}>)

# Optimisation of window code: the files a library lists under WINDOW_CODE
# (kw_add_library), the code of its windows and dialogs that no benchmark
# measures and that waits for the user anyway. At -O1 such a batch compiles about
# a third faster than at -O2. Everything else of the program keeps the build
# type's level. Empty keeps the build type's level for window code too.
# Applies to optimised builds only (not Debug).
set(KW_WINDOW_OPTIMIZE -O1 CACHE STRING "Optimisation flag of window code (WINDOW_CODE) in optimised builds; empty for the build type's")
set(_kw_window_optimize $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo,Release,MinSizeRel>>:${KW_WINDOW_OPTIMIZE}>)

# A faster linker when one is installed (mold, else lld), the default one otherwise.
option(KW_FAST_LINKER "Link with mold or lld when installed" ON)
set(KW_LINKER default)
if(KW_FAST_LINKER)
  include(CheckLinkerFlag)
  foreach(_ld mold lld)
    check_linker_flag(CXX -fuse-ld=${_ld} KW_HAVE_LINKER_${_ld})
    if(KW_HAVE_LINKER_${_ld})
      add_link_options(-fuse-ld=${_ld})
      set(KW_LINKER ${_ld})
      break()
    endif()
  endforeach()
endif()
message(STATUS "Kavit-WHS: linker ${KW_LINKER}, debug info ${KW_DEBUG_INFO}, test code ${KW_TEST_OPTIMIZE}")

# Precompiled headers. Three shared sets, each compiled once by a small host
# target and reused by every target of its kind: Qt Core and the standard
# library; the same plus Qt Widgets; the same plus GoogleTest for test code.
# A target gets the largest set its link dependencies provide (decided when the
# whole project is configured). Headers go here only when most files of a kind
# include them: every file of that kind loads the whole set, and a bigger set
# costs each of them more. A change of these lists rebuilds everything.
option(KW_USE_PCH "Compile with precompiled headers" ON)
set(KW_PCH_CORE
    <algorithm> <cmath> <cstdint> <cstdio> <cstring> <functional> <limits> <map> <memory>
    <mutex> <optional> <stdexcept> <string> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList>
    <QObject> <QPointer> <QRegularExpression> <QString> <QStringList> <QVariant>)
set(KW_PCH_GUI ${KW_PCH_CORE}
    <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGridLayout> <QHBoxLayout> <QLabel>
    <QLineEdit> <QMainWindow> <QMenu> <QPainter> <QPushButton> <QTimer> <QVBoxLayout> <QWidget>)
set(KW_PCH_TEST ${KW_PCH_GUI} <gtest/gtest.h>)

# Unity builds: the files of a target are compiled in batches, each batch as one
# file, so the headers they share are read and their inline code generated once
# per batch. Names at file level (anonymous namespaces, static functions, file
# macros) must therefore differ between the files of one target; a file that
# cannot follow this is listed under NO_UNITY and compiled on its own.
option(KW_UNITY_BUILD "Compile the files of each target in batches" ON)
set(KW_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a unity build")
# Test files are small and all load the largest header set, so their batches are
# larger: each batch loads the precompiled headers once and instantiates the
# GoogleTest and Qt templates the files share once.
set(KW_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Files per batch of a unity build of a test program")
# A batch also stops growing at this many bytes of source, so that the heaviest
# files do not meet in one step that takes minutes while the other cores idle.
set(KW_UNITY_BATCH_BYTES 160000 CACHE STRING "Bytes of source per batch of a unity build (at least one file)")
set(KW_TEST_UNITY_BATCH_BYTES 160000 CACHE STRING "Bytes of source per batch of a unity build of a test program")

# Files listed under NO_UNITY are compiled on their own, those under NO_PCH on
# their own and without the precompiled headers (a file whose declarations clash
# with a header of the shared sets).
function(_kw_source_exceptions no_unity no_pch)
  if(no_unity)
    set_source_files_properties(${no_unity} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(no_pch)
    set_source_files_properties(${no_pch} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# Files listed under WINDOW_CODE are compiled at KW_WINDOW_OPTIMIZE: in batches
# of their own (see _kw_unity_clashes), or each on its own without unity builds
# or when listed under NO_UNITY too.
function(_kw_window_code files)
  if(NOT files OR NOT KW_WINDOW_OPTIMIZE)
    return()
  endif()
  foreach(_f IN LISTS files)
    get_filename_component(_path ${_f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${_path})
      message(FATAL_ERROR "WINDOW_CODE: no file ${_path}")
    endif()
    set_source_files_properties(${_path} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        PROPERTIES KW_WINDOW_CODE ON)
    get_source_file_property(_alone ${_path} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT KW_UNITY_BUILD OR _alone)
      set_source_files_properties(${_path} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
          PROPERTIES COMPILE_OPTIONS "${_kw_window_optimize}")
    endif()
  endforeach()
endfunction()

# File-level names of one file (see _kw_unity_clashes) in <out_names>, those of
# them that the file defines (the line does not end with ";") in <out_defined>,
# in <out_shared> "name=hash" for names the file only brings in with a
# using-declaration or an alias (hash of the whole line: the same line in two
# files of a batch is a legal repeat),
# TRUE in <out_alone> when it includes X11 headers, in <out_headers> the
# headers it includes with quotes that lie next to it, and in <out_directive>
# the namespaces its using-directives at file level open.
function(_kw_file_level_names path out_names out_defined out_shared out_alone out_headers out_directive)
  set(_id "[A-Za-z_][A-Za-z0-9_]*")
  set(_shared "")
  get_filename_component(_here ${path} DIRECTORY)
  file(STRINGS ${path} _lines REGEX "^([A-Za-z_]|#[ \t]*(define|include))")
  set(_names "")
  set(_defined "")
  set(_headers "")
  set(_alone FALSE)
  set(_directive "")
  foreach(_line IN LISTS _lines)
    set(_name "")
    if(_line MATCHES "^namespace[ \t]")
      # namespace blocks and aliases (an alias may be repeated)
    elseif(_line MATCHES "^#[ \t]*include[ \t]*<X11/")
      set(_alone TRUE)
    elseif(_line MATCHES "^#[ \t]*include[ \t]*\"([^\"]+)\"")
      if(EXISTS "${_here}/${CMAKE_MATCH_1}")
        list(APPEND _headers "${_here}/${CMAKE_MATCH_1}")
      endif()
    elseif(_line MATCHES "^#[ \t]*define[ \t]+(${_id})")
      set(_name "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^(struct|class|union|enum)[ \t]+(class[ \t]+|struct[ \t]+)?(${_id})[^;]*$")
      set(_name "${CMAKE_MATCH_3}")
    elseif(_line MATCHES "^using[ \t]+namespace[ \t]+([A-Za-z0-9_:]+)")
      list(APPEND _directive ${CMAKE_MATCH_1})
    elseif(_line MATCHES "^using[ \t]+[A-Za-z0-9_:]*::(${_id})[ \t]*;[ \t]*$")
      string(MD5 _hash "${_line}")
      list(APPEND _shared "${CMAKE_MATCH_1}=${_hash}")
    elseif(_line MATCHES "^using[ \t]+(${_id})[ \t]*=.*;[ \t]*$")
      string(MD5 _hash "${_line}")
      list(APPEND _shared "${CMAKE_MATCH_1}=${_hash}")
    elseif(_line MATCHES "^using[ \t]+[A-Za-z0-9_:]*::(${_id})[ \t]*;")
      set(_name "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^using[ \t]+(${_id})[ \t]*=")
      set(_name "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>, \t*&]*[ \t*&](${_id})[ \t]*[(=[{]")
      set(_name "${CMAKE_MATCH_1}")
    endif()
    if(_name AND NOT _name MATCHES "^[A-Z0-9_]+$" AND NOT _name STREQUAL "main")
      list(APPEND _names ${_name})
      if(NOT _line MATCHES ";[ \t]*$")
        list(APPEND _defined ${_name})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _names)
  list(REMOVE_DUPLICATES _defined)
  list(REMOVE_DUPLICATES _shared)
  set(${out_names} "${_names}" PARENT_SCOPE)
  set(${out_shared} "${_shared}" PARENT_SCOPE)
  set(${out_defined} "${_defined}" PARENT_SCOPE)
  set(${out_alone} ${_alone} PARENT_SCOPE)
  set(${out_headers} "${_headers}" PARENT_SCOPE)
  set(${out_directive} "${_directive}" PARENT_SCOPE)
endfunction()

# Sorts the files of <target> into unity batches so that no batch holds two
# files that would clash there, found by reading the files when the project is
# configured: a name declared at file level (column 0: types, functions of any
# signature, constants, aliases, macros) in two files of one batch is a
# redefinition. Each file goes into the first batch of its kind that has room
# (at most <batch> files and KW_UNITY_BATCH_BYTES bytes of source) and declares
# none of its names; a file that clashes with every open batch opens a new one.
# Names of the target's own headers (included with quotes from the file's
# folder) count like the file's own: a file that declares a name a header of
# another file in the batch declares goes elsewhere, and so does one whose header
# declares a name of another file there. Only files that include X11 headers
# (macros such as None, Bool, Status) are compiled on their own. Headers shared
# by several files do not clash with themselves, nor does the same
# using-declaration or alias line in several files (a legal repeat at namespace
# level), while the same name brought in by different lines does. Qualified
# definitions (Class::member) and upper-case macro calls (TEST, BENCHMARK) are no
# declarations here. Whatever this reading misses shows as "redefinition of" or
# "ambiguous" in a Unity/unity_<target>_<kind>_<n>_cxx.cxx object and goes under
# NO_UNITY.
# With DIRECTIVES_ALONE (test programs) using-directives at file level count
# too: in a batch a directive reaches the files after it, whose helpers then meet
# the names of the namespace it opens. Files are therefore batched only with
# files that have the same directives (their own and those of the headers next
# to them), each of which already sees what the others open.
function(_kw_unity_clashes target batch)
  cmake_parse_arguments(U "DIRECTIVES_ALONE" "BYTES;SMALLEST" "" ${ARGN})
  if(NOT U_BYTES)
    set(U_BYTES ${KW_UNITY_BATCH_BYTES})
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_kinds "")     # directive kinds met so far
  set(_batches 0)    # batches opened so far; per batch <i>: _b<i>_kind (index
                     # into _kinds), _b<i>_files, _b<i>_bytes, _b<i>_seen (names
                     # of its .cpp files), _b<i>_hnames (names of their headers),
                     # _b<i>_scanned (those headers), _b<i>_shared (name=hash of
                     # using-lines), _b<i>_snames (their names)
  foreach(_src IN LISTS _sources)
    if(NOT _src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(_path ${_src} ABSOLUTE BASE_DIR ${_dir})
    if(NOT EXISTS ${_path})
      continue()
    endif()
    get_source_file_property(_skip ${_path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(_skip)
      continue()
    endif()
    _kw_file_level_names(${_path} _names _defined _shared _alone _headers _directive)
    file(SIZE ${_path} _bytes)
    foreach(_h IN LISTS _headers)
      # A header is read once; its directives and X11 includes count for every
      # file that includes it.
      string(MD5 _hk "${_h}")
      if(NOT DEFINED _hread${_hk})
        _kw_file_level_names(${_h} _hn _hdefined${_hk} _hs _halone${_hk} _hh _hdirective${_hk})
        set(_hread${_hk} TRUE)
      endif()
      if(_halone${_hk})
        set(_alone TRUE)
      endif()
      list(APPEND _directive ${_hdirective${_hk}})
    endforeach()
    if(_alone)
      message(VERBOSE "${target}: ${_path} compiled on its own (X11 macros)")
      set_source_files_properties(${_path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      get_source_file_property(_window ${_path} TARGET_DIRECTORY ${target} KW_WINDOW_CODE)
      if(_window AND KW_WINDOW_OPTIMIZE)
        set_source_files_properties(${_path} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "${_kw_window_optimize}")
      endif()
      continue()
    endif()
    set(_kind_key all)
    if(U_DIRECTIVES_ALONE AND _directive)
      list(REMOVE_DUPLICATES _directive)
      list(SORT _directive)
      string(JOIN "," _kind_key ${_directive})
    endif()
    # Window code (see kw_add_library) is batched apart: its batches are
    # compiled at KW_WINDOW_OPTIMIZE.
    set(_window FALSE)
    if(KW_WINDOW_OPTIMIZE)
      get_source_file_property(_window ${_path} TARGET_DIRECTORY ${target} KW_WINDOW_CODE)
    endif()
    if(_window)
      string(APPEND _kind_key "|window")
    endif()
    list(FIND _kinds "${_kind_key}" _kind)
    if(_kind EQUAL -1)
      list(LENGTH _kinds _kind)
      list(APPEND _kinds "${_kind_key}")
    endif()
    set(_shared_names "")
    foreach(_entry IN LISTS _shared)
      string(REGEX REPLACE "=.*" "" _name "${_entry}")
      list(APPEND _shared_names ${_name})
    endforeach()
    # The first batch of the kind with room where nothing clashes: a name of the
    # file against a declaration of another file, a name of another file's
    # header, or a different using-line for it; a name of the file's headers
    # (those the batch has not read yet) against a declaration of another file.
    set(_chosen -1)
    set(_i 0)
    while(_i LESS _batches)
      set(_b _b${_i})
      math(EXPR _after "${${_b}_bytes} + ${_bytes}")
      if(NOT ${_b}_kind EQUAL _kind OR NOT ${_b}_files LESS batch
         OR (${_b}_files GREATER 0 AND _after GREATER U_BYTES))
        math(EXPR _i "${_i} + 1")
        continue()
      endif()
      set(_clash "")
      foreach(_name IN LISTS _names)
        if(_name IN_LIST ${_b}_seen OR _name IN_LIST ${_b}_hnames OR _name IN_LIST ${_b}_snames)
          set(_clash "${_name}")
          break()
        endif()
      endforeach()
      if(NOT _clash)
        foreach(_entry IN LISTS _shared)
          string(REGEX REPLACE "=.*" "" _name "${_entry}")
          if(_name IN_LIST ${_b}_seen OR _name IN_LIST ${_b}_hnames
             OR (_name IN_LIST ${_b}_snames AND NOT _entry IN_LIST ${_b}_shared))
            set(_clash "${_name}")
            break()
          endif()
        endforeach()
      endif()
      if(NOT _clash)
        foreach(_h IN LISTS _headers)
          if(_h IN_LIST ${_b}_scanned)
            continue()
          endif()
          string(MD5 _hk "${_h}")
          foreach(_name IN LISTS _hdefined${_hk})
            if(_name IN_LIST ${_b}_seen OR _name IN_LIST ${_b}_snames)
              set(_clash "${_name}")
              break()
            endif()
          endforeach()
          if(_clash)
            break()
          endif()
        endforeach()
      endif()
      if(NOT _clash)
        set(_chosen ${_i})
        break()
      endif()
      message(VERBOSE "${target}: ${_path} not in batch ${_i} (\"${_clash}\" is declared there too)")
      math(EXPR _i "${_i} + 1")
    endwhile()
    if(_chosen EQUAL -1)
      set(_chosen ${_batches})
      math(EXPR _batches "${_batches} + 1")
      set(_b _b${_chosen})
      set(${_b}_kind ${_kind})
      set(${_b}_files 0)
      set(${_b}_bytes 0)
      foreach(_list seen hnames scanned shared snames)
        set(${_b}_${_list} "")
      endforeach()
    endif()
    set(_b _b${_chosen})
    foreach(_h IN LISTS _headers)
      if(NOT _h IN_LIST ${_b}_scanned)
        string(MD5 _hk "${_h}")
        list(APPEND ${_b}_hnames ${_hdefined${_hk}})
        list(APPEND ${_b}_scanned ${_h})
      endif()
    endforeach()
    math(EXPR ${_b}_files "${${_b}_files} + 1")
    math(EXPR ${_b}_bytes "${${_b}_bytes} + ${_bytes}")
    list(APPEND ${_b}_seen ${_names})
    list(APPEND ${_b}_shared ${_shared})
    list(APPEND ${_b}_snames ${_shared_names})
    # Batches are named by kind and number (unity_<target>_<kind>_<n>_cxx.cxx).
    set_source_files_properties(${_path} TARGET_DIRECTORY ${target}
        PROPERTIES UNITY_GROUP ${target}_${_kind}_${_chosen})
  endforeach()
  # Batches of window code are compiled at KW_WINDOW_OPTIMIZE.
  get_target_property(_bin ${target} BINARY_DIR)
  set(_i 0)
  while(_i LESS _batches)
    list(GET _kinds ${_b${_i}_kind} _key)
    if(_key MATCHES "\\|window$")
      set_source_files_properties(
          ${_bin}/CMakeFiles/${target}.dir/Unity/unity_${target}_${_b${_i}_kind}_${_i}_cxx.cxx
          TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${_kw_window_optimize}")
    endif()
    math(EXPR _i "${_i} + 1")
  endwhile()
  # The group of the batch with the least source that is no window code (empty
  # without such batches).
  if(U_SMALLEST)
    set(_smallest "")
    set(_least -1)
    set(_i 0)
    while(_i LESS _batches)
      list(GET _kinds ${_b${_i}_kind} _key)
      if(_key MATCHES "\\|window$")
        math(EXPR _i "${_i} + 1")
        continue()
      endif()
      if(_least EQUAL -1 OR _b${_i}_bytes LESS _least)
        set(_least ${_b${_i}_bytes})
        set(_smallest ${target}_${_b${_i}_kind}_${_i})
      endif()
      math(EXPR _i "${_i} + 1")
    endwhile()
    set(${U_SMALLEST} "${_smallest}" PARENT_SCOPE)
  endif()
endfunction()

# Options every project target gets. TEST: a test program, whose files open
# their fixture namespaces with using-directives (see _kw_unity_clashes).
function(kw_target_defaults target)
  cmake_parse_arguments(D "NO_UNITY;TEST" "" "" ${ARGN})
  if(KW_UNITY_BUILD AND NOT D_NO_UNITY)
    set(_batch ${KW_UNITY_BATCH_SIZE})
    set(_bytes ${KW_UNITY_BATCH_BYTES})
    if(D_TEST)
      set(_batch ${KW_TEST_UNITY_BATCH_SIZE})
      set(_bytes ${KW_TEST_UNITY_BATCH_BYTES})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # In a batch every file is an included one, and g++ then warns about each
    # class that holds a type of the file's anonymous namespace.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    set(_directives "")
    if(D_TEST)
      set(_directives DIRECTIVES_ALONE)
    endif()
    _kw_unity_clashes(${target} ${_batch} ${_directives} BYTES ${_bytes} SMALLEST _smallest)
    _kw_moc_batch_in_unity(${target} "${_smallest}")
  endif()
  target_compile_options(${target} PRIVATE ${KW_WARNINGS} ${KW_PATH_MAP}
      $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo,Debug>>:${_kw_debug_${KW_DEBUG_INFO}}>)
  target_compile_definitions(${target} PRIVATE
      QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER QT_NO_CAST_FROM_BYTEARRAY)
  set_property(GLOBAL APPEND PROPERTY KW_TARGETS ${target})
  if(KW_USE_PCH)
    set_property(GLOBAL APPEND PROPERTY KW_PCH_TARGETS ${target})
    get_target_property(_folded ${target} KW_MOC_IN_UNITY)
    if(NOT _folded)
      _kw_moc_batch_without_pch(${target})
    endif()
  endif()
  _kw_light_moc(${target})
endfunction()

# moc runs through cmake/kw-moc.in, which hands it only the include folders of
# the source and build trees (see there): the same output for a fortieth of the
# CPU time. KW_LIGHT_MOC=OFF runs Qt's moc as it is.
option(KW_LIGHT_MOC "Run moc without the include folders of Qt and the system" ON)
function(_kw_light_moc target)
  get_target_property(_automoc ${target} AUTOMOC)
  if(NOT KW_LIGHT_MOC OR NOT _automoc OR NOT TARGET Qt6::moc)
    return()
  endif()
  set(_wrapper ${CMAKE_BINARY_DIR}/kw-moc)
  get_property(_made GLOBAL PROPERTY KW_MOC_WRAPPER_MADE)
  if(NOT _made)
    get_target_property(KW_MOC_REAL Qt6::moc LOCATION)
    set(KW_MOC_SOURCE_DIR ${CMAKE_SOURCE_DIR})
    set(KW_MOC_BINARY_DIR ${CMAKE_BINARY_DIR})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/kw-moc.in ${_wrapper} @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set_property(GLOBAL PROPERTY KW_MOC_WRAPPER_MADE TRUE)
  endif()
  set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${_wrapper})
endfunction()

# The moc batch of a target (mocs_compilation.cpp) is compiled as part of the
# target's smallest unity batch instead of in a step of its own: a small
# generated file of that batch includes it, and the batch itself is no longer
# compiled. Every compile step loads the precompiled headers and instantiates
# the templates their inline code uses again (seconds of CPU per step), and moc
# output needs nothing a unity batch does not have: its names are qualified or
# particular to its class. The moc step of the target still runs before any of
# its files is compiled.
function(_kw_moc_batch_in_unity target group)
  get_target_property(_automoc ${target} AUTOMOC)
  if(NOT _automoc OR NOT group)
    return()
  endif()
  get_target_property(_bin ${target} BINARY_DIR)
  get_target_property(_autogen ${target} AUTOGEN_BUILD_DIR)
  if(NOT _autogen)
    set(_autogen ${_bin}/${target}_autogen)
  endif()
  set(_mocs ${_autogen}/mocs_compilation.cpp)
  set(_host ${_bin}/${target}_mocs.cpp)
  file(CONFIGURE OUTPUT ${_host} CONTENT "// The moc output of ${target}'s headers, compiled in a unity batch.\n#include \"${_mocs}\"\n")
  target_sources(${target} PRIVATE ${_host})
  set_source_files_properties(${_mocs} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties(${_host} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_AUTOGEN ON UNITY_GROUP ${group})
  set_target_properties(${target} PROPERTIES KW_MOC_IN_UNITY ON)
endfunction()

# The moc batch of a target (mocs_compilation.cpp) holds the moc output of the
# target's headers, and is empty when none of them declares a Q_OBJECT, Q_GADGET
# or Q_NAMESPACE (moc output of .cpp files is included by the files themselves).
# An empty batch compiles in a tenth of a second on its own but takes seconds
# with the precompiled headers loaded, so it is compiled without them. Headers
# compile without the shared headers anyway, so a class added later only makes
# that batch a little slower until the next configure.
function(_kw_moc_batch_without_pch target)
  get_target_property(_automoc ${target} AUTOMOC)
  if(NOT _automoc)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(_src IN LISTS _sources)
    if(_src MATCHES "\\.(h|hpp)$")
      get_filename_component(_path ${_src} ABSOLUTE BASE_DIR ${_dir})
      if(EXISTS ${_path})
        file(STRINGS ${_path} _meta REGEX "Q_(OBJECT|GADGET|NAMESPACE)" LIMIT_COUNT 1)
        if(_meta)
          return()
        endif()
      endif()
    endif()
  endforeach()
  get_target_property(_bin ${target} BINARY_DIR)
  set_source_files_properties(${_bin}/${target}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Runs once the whole project is configured: test code (whatever links
# GoogleTest) gets KW_TEST_OPTIMIZE.
function(_kw_apply_test_optimize)
  if(NOT KW_TEST_OPTIMIZE OR NOT TARGET GTest::gtest)
    return()
  endif()
  get_property(_targets GLOBAL PROPERTY KW_TARGETS)
  foreach(_t IN LISTS _targets)
    _kw_links_to(${_t} GTest::gtest _gtest)
    if(_gtest)
      target_compile_options(${_t} PRIVATE ${_kw_test_optimize})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kw_apply_test_optimize)

# True in <out> when <target> links <wanted> directly or through its dependencies.
function(_kw_links_to target wanted out)
  set(_queue ${target})
  set(_seen "")
  while(_queue)
    list(POP_FRONT _queue _t)
    if(_t IN_LIST _seen OR NOT TARGET ${_t})
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_alias ${_t} ALIASED_TARGET)
    if(_alias)
      set(_t ${_alias})
    endif()
    if(_t STREQUAL wanted)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    set(_libs "")
    get_target_property(_imported ${_t} IMPORTED)
    get_target_property(_type ${_t} TYPE)
    if(NOT _imported AND NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_l ${_t} LINK_LIBRARIES)
      if(_l)
        list(APPEND _libs ${_l})
      endif()
    endif()
    get_target_property(_l ${_t} INTERFACE_LINK_LIBRARIES)
    if(_l)
      list(APPEND _libs ${_l})
    endif()
    foreach(_lib IN LISTS _libs)
      # $<TARGET_NAME_IF_EXISTS:x>, $<LINK_ONLY:x>; other expressions are skipped.
      string(REGEX REPLACE "^\\$<(TARGET_NAME_IF_EXISTS|LINK_ONLY):([^$<>]+)>$" "\\2" _lib "${_lib}")
      if(NOT _lib MATCHES "[$<>]" AND TARGET ${_lib})
        list(APPEND _queue ${_lib})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The host target that compiles the header set <kind> once; created on first use.
function(_kw_pch_host kind out)
  set(_host kw_pch_${kind})
  if(NOT TARGET ${_host})
    set(_src ${CMAKE_BINARY_DIR}/kw_pch/${_host}.cpp)
    file(CONFIGURE OUTPUT ${_src} CONTENT "// Host of the shared precompiled headers.\n")
    add_library(${_host} STATIC ${_src})
    set_target_properties(${_host} PROPERTIES AUTOMOC OFF)
    if(kind STREQUAL "core")
      target_link_libraries(${_host} PRIVATE Qt6::Core)
    elseif(kind STREQUAL "gui")
      target_link_libraries(${_host} PRIVATE Qt6::Widgets)
    else()
      # Same optimisation as the test code that loads it.
      target_link_libraries(${_host} PRIVATE Qt6::Widgets GTest::gtest)
      target_compile_options(${_host} PRIVATE ${_kw_test_optimize})
    endif()
    target_compile_options(${_host} PRIVATE ${KW_PATH_MAP}
        $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo,Debug>>:${_kw_debug_${KW_DEBUG_INFO}}>)
    target_compile_definitions(${_host} PRIVATE
        QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER QT_NO_CAST_FROM_BYTEARRAY)
    string(TOUPPER ${kind} _k)
    target_precompile_headers(${_host} PRIVATE ${KW_PCH_${_k}})
  endif()
  set(${out} ${_host} PARENT_SCOPE)
endfunction()

# Runs once the whole project is configured: every registered target reuses the
# largest header set its dependencies provide (none without Qt).
function(_kw_apply_pch)
  get_property(_targets GLOBAL PROPERTY KW_PCH_TARGETS)
  foreach(_t IN LISTS _targets)
    _kw_links_to(${_t} Qt6::Core _core)
    if(NOT _core)
      continue()
    endif()
    # Sanitizer builds define macros the shared headers were not compiled with,
    # so the compiler would ignore them anyway.
    get_target_property(_options ${_t} COMPILE_OPTIONS)
    if(_options MATCHES "-fsanitize")
      continue()
    endif()
    _kw_links_to(${_t} Qt6::Widgets _gui)
    set(_gtest FALSE)
    if(TARGET GTest::gtest)
      _kw_links_to(${_t} GTest::gtest _gtest)
    endif()
    if(_gui AND _gtest)
      _kw_pch_host(test _host)
    elseif(_gui)
      _kw_pch_host(gui _host)
    else()
      _kw_pch_host(core _host)
    endif()
    target_precompile_headers(${_t} REUSE_FROM ${_host})
  endforeach()
endfunction()
if(KW_USE_PCH)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kw_apply_pch)
endif()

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
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;NO_UNITY;NO_PCH;WINDOW_CODE" ${ARGN})
  if(NOT A_SOURCES)
    kw_glob_sources(A_SOURCES)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  add_library(kw_${name} STATIC ${A_SOURCES})
  _kw_source_exceptions("${A_NO_UNITY}" "${A_NO_PCH}")
  _kw_window_code("${A_WINDOW_CODE}")
  kw_refresh_autogen(kw_${name} "${A_SOURCES}")
  target_include_directories(kw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kw_${name} PUBLIC ${A_DEPS})
  kw_target_defaults(kw_${name})
endfunction()

# Time limits of the tests. Every test of the suite has one: KW_TEST_DEFAULT_LIMIT
# seconds, or the larger limit its program's folder names for it where it needs
# more (kw_add_test's LIMIT and LIMITS). Each limit is a little above what the test
# needs on two busy cores (docs/internals/build-and-tests.md, "Time limits"). The
# test process gets its limit in KW_TEST_LIMIT: its watchdog (tests/support/
# Watchdog.h; scripts/bench for the benchmark programs) reports a test still
# running then, with where it stands, and ends it; ctest's own limit, longer by
# KW_TEST_LIMIT_GRACE, ends a test whose watchdog could not.
# Both defaults can be raised for a slower machine, or to measure how long every
# test takes (-DKW_TEST_DEFAULT_LIMIT=900 -DKW_TEST_DB_LIMIT=900); the limits a
# folder names for its tests stay as they are.
set(KW_TEST_DEFAULT_LIMIT 60 CACHE STRING "Time limit of a test, in seconds, unless its folder names another")
# A program with the database fixtures (kw_test_db): whichever of its tests runs
# first in a new build folder, or after a change of db/schema, builds the template
# database (48 s on two busy cores) before its own work.
set(KW_TEST_DB_LIMIT 120 CACHE STRING "Time limit of a test of a program with the database fixtures, in seconds")
set(KW_TEST_LIMIT_GRACE 120)
set(KW_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8")

# kw_discover_tests(<target> [LIMIT <seconds>] [LIMITS <regex> <seconds> ...] [PROPERTIES ...])
# Registers every GoogleTest case of <target> with CTest at test time, each with
# its time limit: the first LIMITS regex that matches the test's name
# ("Suite.Test", "Prefix/Suite.Test/Param") gives it, else LIMIT, else the default
# (KW_TEST_DB_LIMIT for a program that links the database fixtures).
# PROPERTIES are further CTest properties of every case (not ENVIRONMENT or TIMEOUT).
function(kw_discover_tests target)
  cmake_parse_arguments(L "" "LIMIT" "LIMITS;PROPERTIES" ${ARGN})
  if(NOT L_LIMIT)
    get_target_property(_libs ${target} LINK_LIBRARIES)
    if(_libs MATCHES "kw_test_db")
      set(L_LIMIT ${KW_TEST_DB_LIMIT})
    else()
      set(L_LIMIT ${KW_TEST_DEFAULT_LIMIT})
    endif()
  endif()
  # The environment and the limits are set in a file of our own, read after the
  # discovered tests: properties handed to gtest_discover_tests lose the list
  # inside ENVIRONMENT.
  set(_properties "")
  if(L_PROPERTIES)
    set(_properties PROPERTIES ${L_PROPERTIES})
  endif()
  gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${target}_TESTS
      ${_properties})
  set(_choose "  set(_kw_limit ${L_LIMIT})\n")
  set(_else "if")
  list(LENGTH L_LIMITS _n)
  math(EXPR _odd "${_n} % 2")
  if(_odd)
    message(FATAL_ERROR "kw_discover_tests(${target}): LIMITS takes pairs of a regex and seconds")
  endif()
  while(L_LIMITS)
    list(POP_FRONT L_LIMITS _regex _seconds)
    if(NOT _seconds MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "kw_discover_tests(${target}): '${_seconds}' is no number of seconds (for ${_regex})")
    endif()
    string(APPEND _choose "  ${_else}(_kw_test MATCHES [==[${_regex}]==])\n    set(_kw_limit ${_seconds})\n")
    set(_else "elseif")
  endwhile()
  if(_else STREQUAL "elseif")
    string(APPEND _choose "  endif()\n")
  endif()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_limits.cmake)
  file(WRITE ${_file}
      "# The time limits of ${target}'s tests (cmake/KavitCommon.cmake, kw_discover_tests).\n"
      "foreach(_kw_test IN LISTS ${target}_TESTS)\n"
      "${_choose}"
      "  math(EXPR _kw_timeout \"\${_kw_limit} + ${KW_TEST_LIMIT_GRACE}\")\n"
      "  set_tests_properties(\"\${_kw_test}\" PROPERTIES TIMEOUT \${_kw_timeout}\n"
      "      ENVIRONMENT \"${KW_TEST_ENVIRONMENT};KW_TEST_LIMIT=\${_kw_limit}\")\n"
      "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()

# kw_add_test(<name> SOURCES ... [DEPS ...] [PROPERTIES ...] [LIMIT <seconds>] [LIMITS <regex> <seconds> ...])
# One GoogleTest executable per library; each test case is registered with CTest
# at test time, so ctest -j spreads them over the cores, with its time limit
# (kw_discover_tests). PROPERTIES are further CTest properties of every case.
# Without SOURCES the folder's *.cpp and *.h are taken.
function(kw_add_test name)
  cmake_parse_arguments(A "" "LIMIT" "SOURCES;DEPS;PROPERTIES;NO_UNITY;NO_PCH;LIMITS" ${ARGN})
  if(NOT A_SOURCES)
    kw_glob_sources(A_SOURCES)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  _kw_source_exceptions("${A_NO_UNITY}" "${A_NO_PCH}")
  kw_refresh_autogen(${name} "${A_SOURCES}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} kw_test_support kw_test_main)
  kw_target_defaults(${name} TEST)
  # Test sources find the source and build folders through support/TestPaths.h.
  set(_limits "")
  if(A_LIMIT)
    list(APPEND _limits LIMIT ${A_LIMIT})
  endif()
  if(A_LIMITS)
    list(APPEND _limits LIMITS ${A_LIMITS})
  endif()
  kw_discover_tests(${name} ${_limits} PROPERTIES ${A_PROPERTIES})
endfunction()

# kw_add_bench(<name> SOURCES ... [DEPS ...] [LIMIT <seconds>])
# With the tests, every benchmark program is also a test of the suite, BenchQuick.<name>:
# the program run once in the quick mode (its smallest sizes, seconds), which fails when
# it cannot run to its table (scripts/bench --quick). Its time limit is LIMIT, else
# KW_TEST_DEFAULT_LIMIT; scripts/bench is its watchdog.
function(kw_add_bench name)
  cmake_parse_arguments(A "" "LIMIT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  kw_target_defaults(${name})
  # The shared bench support reads headers of src/ (heap tuning) even where the
  # bench links no project library.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench ${PROJECT_SOURCE_DIR}/src)
  if(KW_BUILD_TESTS)
    if(NOT A_LIMIT)
      set(A_LIMIT ${KW_TEST_DEFAULT_LIMIT})
    endif()
    math(EXPR _timeout "${A_LIMIT} + ${KW_TEST_LIMIT_GRACE}")
    add_test(NAME BenchQuick.${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/bench --quick $<TARGET_FILE:${name}>)
    set_tests_properties(BenchQuick.${name} PROPERTIES TIMEOUT ${_timeout}
      ENVIRONMENT "${KW_TEST_ENVIRONMENT};KW_BUILD_DIR=${CMAKE_BINARY_DIR};KW_TEST_LIMIT=${A_LIMIT}")
  endif()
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

# The build's parts, each a target that builds the programs of some top folders
# (found when the whole project is configured, so programs added later belong to
# their part without an edit here):
#   kw_program  the workstation and its tools: the programs (and custom targets)
#               of src/ and tools/; what scripts/build builds
#   kw_tests    the test programs and their helper programs, everything of
#               tests/, kw_program (tests start the program) and kw_benches (the
#               suite runs each benchmark program once in its quick mode); scripts/test
#   kw_benches  the benchmark programs of bench/; scripts/bench
# Libraries come in as dependencies of the programs that link them, so a library
# nothing in a part links is not built for it. "all" (cmake --build with no
# target) still builds every part.
function(_kw_add_parts)
  set(_queue ${CMAKE_SOURCE_DIR})
  set(_program "")
  set(_tests "")
  set(_benches "")
  while(_queue)
    list(POP_FRONT _queue _dir)
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _queue ${_subdirs})
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_dir})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      get_target_property(_excluded ${_t} EXCLUDE_FROM_ALL)
      if(_excluded OR NOT _type MATCHES "^(EXECUTABLE|UTILITY|SHARED_LIBRARY|MODULE_LIBRARY)$")
        continue()
      endif()
      if(_rel MATCHES "^(src|tools)(/|$)")
        list(APPEND _program ${_t})
      elseif(_rel MATCHES "^tests(/|$)")
        list(APPEND _tests ${_t})
      elseif(_rel MATCHES "^bench(/|$)")
        list(APPEND _benches ${_t})
      endif()
    endforeach()
  endwhile()
  add_custom_target(kw_program)
  add_custom_target(kw_tests)
  add_custom_target(kw_benches)
  foreach(_part program tests benches)
    if(_${_part})
      add_dependencies(kw_${_part} ${_${_part}})
    endif()
  endforeach()
  add_dependencies(kw_tests kw_program)
  if(KW_BUILD_TESTS AND KW_BUILD_BENCH)
    add_dependencies(kw_tests kw_benches)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kw_add_parts)
