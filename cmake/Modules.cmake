# Sources are gathered per folder, so a new module needs no build edit.
# Files ending in _main.cpp are program entries and never enter a library.
function(tarvo_collect_sources out)
  set(result "")
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c"
      "${CMAKE_SOURCE_DIR}/${dir}/*.h")
    list(APPEND result ${found})
  endforeach()
  list(FILTER result EXCLUDE REGEX "_main\\.cpp$")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Flat variant: only the files directly inside each folder.
function(tarvo_collect_flat out)
  set(result "")
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS
      "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.h")
    list(APPEND result ${found})
  endforeach()
  list(FILTER result EXCLUDE REGEX "_main\\.cpp$")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Scores and digests of the import engine must be bit-exact on every build.
function(tarvo_exact_float target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()

# One test executable per library; discovery runs before the tests, not at
# build time, so GUI binaries never start without their platform set.
function(tarvo_add_test_executable name main_kind)
  set(sources ${ARGN})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/${main_kind}_test_main.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TARVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TARVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# AUTOMOC runs again only when a known input changes; a newly globbed header
# is not one. When a target's source list changes at configure time, its
# autogen stamp is dropped so that the next build runs moc over it again.
function(tarvo_automoc_tracks_sources target)
  get_target_property(srcs ${target} SOURCES)
  list(SORT srcs)
  string(REPLACE ";" "\n" listing "${srcs}")
  set(stamp ${CMAKE_BINARY_DIR}/automoc-inputs/${target}.txt)
  set(old "")
  if(EXISTS ${stamp})
    file(READ ${stamp} old)
  endif()
  if(NOT old STREQUAL "${listing}\n")
    file(WRITE ${stamp} "${listing}\n")
    get_target_property(bindir ${target} BINARY_DIR)
    file(REMOVE ${bindir}/${target}_autogen/timestamp)
  endif()
endfunction()
