# Compiler settings shared by every target.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# lld links the test executables against Qt several times faster than the
# system linker, with either compiler.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld CNC_HAVE_LLD)
if(CNC_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Fuzz builds instrument every library for coverage and memory errors, so
# that a bad read inside the codec is caught; the fuzz targets add the driver.
# With the tests on as well, one instrumented build serves both the sanitizer
# test run and the fuzzing (the coverage hooks are no-ops outside a fuzzer).
if(CNC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CNC_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(CNC_SANITIZE OR CNC_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang links the sanitizer runtimes into executables only: a shared
    # library leaves their symbols to the program that loads it, so its own
    # --no-undefined is lifted here (the last of the two options holds).
    string(APPEND CMAKE_CXX_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")
    string(APPEND CMAKE_CXX_CREATE_SHARED_MODULE " -Wl,-z,undefs")
  endif()
endif()

# Exported C functions only: everything else stays hidden.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
