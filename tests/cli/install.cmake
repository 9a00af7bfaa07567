cmake_policy(VERSION 3.25)
# Installs into a fresh prefix, runs the installed launcher and lets another
# CMake project find the package.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT}/prefix RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(f bin/sonorix share/java/sonorix.jar share/java/sonorix-${VERSION}.jar
          share/maven-repo/voxlane/sonorix/${VERSION}/sonorix-${VERSION}.jar
          share/maven-repo/voxlane/sonorix/${VERSION}/sonorix-${VERSION}.pom)
  if(NOT EXISTS ${OUT}/prefix/${f})
    message(FATAL_ERROR "${f} not installed")
  endif()
endforeach()
execute_process(COMMAND ${OUT}/prefix/bin/sonorix version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "interface 30")
  message(FATAL_ERROR "installed launcher: ${rc} ${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${OUT}/consumer -DCMAKE_PREFIX_PATH=${OUT}/prefix
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "find_package(sonorix) failed: ${out}${err}")
endif()
