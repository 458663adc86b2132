# Runs LayerCheck.cmake over a small tree with known faults and compares its report with
# the faults it must find, no more and no fewer.
#   cmake -DCHECK=<LayerCheck.cmake> -DFIXTURE=<fixture folder> -P LayerCheckSelfTest.cmake
cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with layering faults:\n${out}${err}")
endif()

string(REGEX MATCHALL "LAYER VIOLATION [^\n]*" found "${err}")
list(SORT found)
set(expected
  "LAYER VIOLATION discovery/CMakeLists.txt: links Qt Widgets"
  "LAYER VIOLATION firmware/Flash.cpp: includes discovery/Upper.h"
  "LAYER VIOLATION link/CMakeLists.txt: links zv_discovery"
  "LAYER VIOLATION link/Core.cpp: names TUpperThing of discovery/"
  "LAYER VIOLATION link/Core.cpp: names TUpperThingList of discovery/"
  "LAYER VIOLATION link/Core.h: includes discovery/Upper.h"
)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found_text "${found}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  message(FATAL_ERROR "report differs\nfound:\n  ${found_text}\nexpected:\n  ${expected_text}")
endif()
message("the check found every fault of the fixture and nothing else")
