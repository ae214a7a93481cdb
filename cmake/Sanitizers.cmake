# Instrumented trees of their own: TARVO_SANITIZE builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, scripts/test.sh
# --sanitize); TARVO_FUZZ adds libFuzzer coverage on top and needs clang
# (build-fuzz/, scripts/fuzz.sh). The normal build uses neither.
option(TARVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TARVO_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)

if(TARVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARVO_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  set(TARVO_SANITIZE ON)
endif()

if(TARVO_SANITIZE)
  # Any report ends the process, so a finding can never pass as a success.
  set(_tarvo_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_tarvo_san})
  add_link_options(${_tarvo_san})
endif()

if(TARVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Runtime defaults of the sanitizers, built into every executable of the tree
# (tests/sanitizer/runtime_defaults.cpp says which and why). Called once all
# targets exist.
function(tarvo_sanitizer_runtime_defaults)
  if(NOT TARVO_SANITIZE)
    return()
  endif()
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(kind ${target} TYPE)
      if(kind STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sanitizer/runtime_defaults.cpp)
      endif()
    endforeach()
  endwhile()
endfunction()
