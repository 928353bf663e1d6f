# SPDX-License-Identifier: GPL-3.0-or-later
# Transcript tests: registers every case of transcripts/*.case with CTest, once
# per program, and the runner's own self-test. The cases are listed at configure
# time, so editing or adding a case file re-runs the configuration.
#
#   add_transcript_tests()                  # for quentaro and quentaro87
#   add_transcript_tests(quentaro)          # for the named program targets only
#
# Tests are named transcript/<program>/<file stem>/<case name> and harness/selftest.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(transcript_test_dir ${CMAKE_CURRENT_LIST_DIR})

function(add_transcript_tests)
  set(programs ${ARGN})
  if(NOT programs)
    set(programs quentaro quentaro87)
  endif()
  set(runner ${transcript_test_dir}/run_transcripts.py)

  add_test(NAME harness/selftest
           COMMAND ${Python3_EXECUTABLE} ${transcript_test_dir}/harness_selftest.py)

  file(GLOB case_files CONFIGURE_DEPENDS ${transcript_test_dir}/transcripts/*.case)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${runner} ${case_files})
  # One run of the runner lists the cases of every file, as FILE_STEM/CASE_NAME.
  execute_process(COMMAND ${Python3_EXECUTABLE} ${runner} --list ${case_files}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE problem RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "transcript cases cannot be listed:\n${problem}")
  endif()
  string(REPLACE "\n" ";" case_names "${listing}")
  foreach(case_name IN LISTS case_names)
    if(case_name STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" stem "${case_name}")
    set(case_file ${transcript_test_dir}/transcripts/${stem}.case)
    foreach(program IN LISTS programs)
      add_test(NAME transcript/${program}/${case_name}
               COMMAND ${Python3_EXECUTABLE} ${runner} --program $<TARGET_FILE:${program}>
                       --case ${case_name} ${case_file})
    endforeach()
  endforeach()
endfunction()
