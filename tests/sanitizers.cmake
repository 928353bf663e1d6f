# SPDX-License-Identifier: GPL-3.0-or-later
# Checking builds of the calculator (all off by default):
#
#   -DQUENTARO_SANITIZE=ON   AddressSanitizer (with LeakSanitizer) and
#                            UndefinedBehaviorSanitizer in the core and both
#                            programs; the first report ends the program.
#   -DQUENTARO_FUZZ=ON       the same, plus the libFuzzer target
#                            tests/fuzz/statement_fuzzer (needs clang).
#
# Included before the core libraries are defined, so that every target gets the
# options.
option(QUENTARO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUENTARO_FUZZ "Build the libFuzzer statement target (clang only)" OFF)

if(QUENTARO_SANITIZE OR QUENTARO_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUENTARO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUENTARO_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
