# Helpers shared by every area, the tests and the benchmarks.

# Warnings as errors for our own code only.
function(lumex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()

# Precompiled headers: the heavy, stable headers nearly every file includes.
# Test programs add what every test file includes on top (about half of a
# test file's compile time is spent in these headers).
set(LUMEX_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QHash>
  <QtCore/QDateTime> <nlohmann/json.hpp> <memory> <optional> <functional> <vector>)
set(LUMEX_TEST_PCH_HEADERS
  <gtest/gtest.h> <QtTest/QSignalSpy> <qcoro/qcorotask.h> "${CMAKE_SOURCE_DIR}/tests/support/run_task.h")

function(lumex_pch_flags target)
  # clang stamps the header's time into its precompiled form, which keeps
  # ccache from reusing it across worktrees.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# lumex_pch(<target> [EXTRA ...] [SHARED <owner>]): with clang, targets of one
# kind (libraries, test programs, fuzz targets) reuse one precompiled header
# made by <owner> instead of each building its own copy (about ten seconds
# each). clang accepts it when the user's macros differ only by names the
# owner does not define; -O level and the fuzzer's flags must match.
function(lumex_pch target)
  cmake_parse_arguments(P "" "SHARED" "EXTRA" ${ARGN})
  if(P_SHARED AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_precompile_headers(${target} REUSE_FROM ${P_SHARED})
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${LUMEX_PCH_HEADERS} ${P_EXTRA})
  lumex_pch_flags(${target})
endfunction()

# lumex_pch_owner(<owner> [LIBS ...] [INCLUDES_OF ...] [OPTIONS ...] [EXTRA ...]):
# the object library that makes a shared precompiled header, once per
# configure (clang only; other compilers keep one per target). INCLUDES_OF:
# libraries whose headers it needs but whose definitions vary by user
# (Qt6::Test names each user's folders).
function(lumex_pch_owner owner)
  cmake_parse_arguments(O "" "" "LIBS;INCLUDES_OF;OPTIONS;EXTRA" ${ARGN})
  if(TARGET ${owner} OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  set(_source ${CMAKE_BINARY_DIR}/pch/${owner}.cpp)
  file(CONFIGURE OUTPUT ${_source} CONTENT "// Holds the shared precompiled header only.\n")
  add_library(${owner} OBJECT ${_source})
  set_target_properties(${owner} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_link_libraries(${owner} PRIVATE ${O_LIBS})
  foreach(_lib IN LISTS O_INCLUDES_OF)
    target_include_directories(${owner} SYSTEM PRIVATE $<TARGET_PROPERTY:${_lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_options(${owner} PRIVATE ${O_OPTIONS})
  lumex_warnings(${owner})
  target_precompile_headers(${owner} PRIVATE ${LUMEX_PCH_HEADERS} ${O_EXTRA})
  lumex_pch_flags(${owner})
endfunction()

# The sanitized build optimises the code under test; the tests' own code is
# glue, and optimising its coroutines took half of its compile time.
set(LUMEX_TEST_OPTIONS "")
if(LUMEX_SANITIZE)
  set(LUMEX_TEST_OPTIONS -O0)
endif()

# The libraries' precompiled header (static libraries: PIC, the build's own -O).
function(lumex_area_pch target)
  lumex_pch_owner(lumex_area_pch LIBS Qt6::Core nlohmann_json::nlohmann_json)
  lumex_pch(${target} SHARED lumex_area_pch)
endfunction()

# lumex_add_area(<name> SOURCES ... [DEPS ...])
# Creates the static library lumex_<name> and records it for lumex_app.
function(lumex_add_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(target lumex_${name})
  add_library(${target} STATIC ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_DEPS})
  lumex_warnings(${target})
  lumex_area_pch(${target})
  set_property(GLOBAL APPEND PROPERTY LUMEX_AREAS ${target})
endfunction()

# lumex_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [GUI] [SERIAL] [ISOLATED]):
# one GoogleTest program with the Qt event-loop main; each of its suites is
# a CTest test run in a process of its own. ISOLATED: each case is a CTest
# test and a process of its own (flows that start servers and whole apps).
# SERIAL runs each of its tests with no other test beside it.
function(lumex_add_test name)
  cmake_parse_arguments(A "GUI;SERIAL;ISOLATED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_GUI)
    target_link_libraries(${name} PRIVATE lumex_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE lumex_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  lumex_warnings(${name})
  target_compile_options(${name} PRIVATE ${LUMEX_TEST_OPTIONS})
  lumex_pch_owner(lumex_test_pch OPTIONS ${LUMEX_TEST_OPTIONS} EXTRA ${LUMEX_TEST_PCH_HEADERS}
    LIBS GTest::gtest GTest::gmock Qt6::Core QCoro6::Core INCLUDES_OF Qt6::Test)
  lumex_pch(${name} EXTRA ${LUMEX_TEST_PCH_HEADERS} SHARED lumex_test_pch)
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  # One value per property: test discovery splits lists into separate words.
  # (Test main picks the software Quick backend itself.)
  set(_leaks "")
  if(A_GUI AND LUMEX_SANITIZE)
    # Qt's window and QML internals keep some memory to the end; their own
    # suppressions need deeper allocation stacks to name Qt's functions.
    set(_leaks "LSAN_OPTIONS=string_append::fast_unwind_on_malloc=0:malloc_context_size=12:suppressions=${CMAKE_SOURCE_DIR}/tests/lsan-gui.supp")
  endif()
  # Sanitized code runs two to three times slower.
  set(_timeout 120)
  if(LUMEX_SANITIZE)
    set(_timeout 300)
  endif()
  # (An empty value would vanish from the list and shift the pairs after it:
  # RUN_SERIAL always has one.)
  set(_serial FALSE)
  if(A_SERIAL)
    set(_serial TRUE)
  endif()
  set(_isolated FALSE)
  if(A_ISOLATED)
    set(_isolated TRUE)
  endif()
  # CTest lists the program's cases when it starts (cmake/LumexTestDiscovery.cmake):
  # one test per suite, or per case for ISOLATED programs and with
  # LUMEX_TEST_PER_CASE=1 in the environment.
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(LUMEX_TEST_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(LUMEX_TEST_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(LUMEX_TEST_INCLUDE [==[${_include}]==])
set(LUMEX_TEST_FILE_STEM [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_tests]==])
set(LUMEX_TEST_PROPERTIES [==[LABELS;${A_LABELS};ENVIRONMENT;QT_QPA_PLATFORM=offscreen;RUN_SERIAL;${_serial};ENVIRONMENT_MODIFICATION;${_leaks}]==])
set(LUMEX_TEST_TIMEOUT ${_timeout})
set(LUMEX_TEST_ISOLATED ${_isolated})
set(LUMEX_GTEST_ADD_TESTS [==[${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/LumexTestDiscovery.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()

# lumex_add_area_glob(<name> [DEPS ...]): an area made of every .h/.cpp in
# the calling folder and its subfolders (a feature's data/, domain/, sync/),
# so several people can add files without touching CMake. A subfolder with a
# CMakeLists.txt of its own is a library of its own and is left out.
function(lumex_add_area_glob name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE _own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(_list IN LISTS _own_lists)
    get_filename_component(_dir ${_list} DIRECTORY)
    foreach(_source IN LISTS _sources)
      string(FIND "${_source}" "${_dir}/" _at)
      if(_at EQUAL 0)
        list(REMOVE_ITEM _sources ${_source})
      endif()
    endforeach()
  endforeach()
  lumex_add_area(${name} SOURCES ${_sources} DEPS ${A_DEPS})
endfunction()

# lumex_add_test_glob(<name> [LIBS ...] [LABELS ...] [GUI]): one test program
# of every .cpp in the calling folder.
function(lumex_add_test_glob name)
  cmake_parse_arguments(A "GUI" "" "LIBS;LABELS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(_gui)
  if(A_GUI)
    set(_gui GUI)
  endif()
  lumex_add_test(${name} SOURCES ${_sources} LIBS ${A_LIBS} LABELS ${A_LABELS} ${_gui})
endfunction()
