# The one jar on the module path: module voxlane.sonorix exports the voxlane
# and voxlane.audio packages (never the tool's), and the library loads from
# it there.
#   cmake -DJAVA=java -DJAR_TOOL=jar -DJAR=sonorix-1.0.0.jar -DOUT=dir -P check_module.cmake
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${JAR_TOOL} --describe-module --file ${JAR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^voxlane\\.sonorix ")
  message(FATAL_ERROR "the jar is no module voxlane.sonorix: ${out}${err}")
endif()
string(REGEX MATCHALL "\nexports [^\n]+" exports "${out}")
list(SORT exports)
if(NOT exports STREQUAL "\nexports voxlane;\nexports voxlane.audio")
  message(FATAL_ERROR "the module exports${exports}; voxlane and voxlane.audio alone should be exported:\n${out}")
endif()
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH XDG_CACHE_HOME=${OUT}/cache
                        ${JAVA} -Xcheck:jni -p ${JAR} -m voxlane.sonorix/voxlane.cli.Main version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "interface 30")
  message(FATAL_ERROR "on the module path: exit ${rc}: ${out}${err}")
endif()
message(STATUS "module voxlane.sonorix exports voxlane and voxlane.audio and loads its library")
