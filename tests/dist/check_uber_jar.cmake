# The one jar merged into an application's own jar, which brings its own
# manifest: the library still loads, checked against its checksum resource;
# with a wrong one, or without it, it is refused with a message that says so.
#   cmake -DJAVA=java -DJAR_TOOL=jar -DJAR=sonorix-1.0.0.jar -DOUT=dir -P check_uber_jar.cmake
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(ARCHIVE_EXTRACT INPUT ${JAR} DESTINATION ${OUT}/merged)
file(REMOVE ${OUT}/merged/META-INF/MANIFEST.MF)
file(WRITE ${OUT}/app.mf "Manifest-Version: 1.0\nMain-Class: voxlane.cli.Main\nImplementation-Title: an application\n")

function(run_merged what expect_rc)
  execute_process(COMMAND ${JAR_TOOL} --create --file ${OUT}/${what}.jar --manifest ${OUT}/app.mf -C ${OUT}/merged .
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "jar: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH XDG_CACHE_HOME=${OUT}/cache-${what}
                          ${JAVA} -Xcheck:jni -cp ${OUT}/${what}.jar voxlane.cli.Main version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

run_merged(uber 0)
if(NOT rc EQUAL 0 OR NOT out MATCHES "interface 30")
  message(FATAL_ERROR "the merged jar: exit ${rc}: ${out}")
endif()
file(GLOB sidecars ${OUT}/merged/voxlane/native/*/*.sha256)
# A checksum resource that does not match the library: refused.
foreach(f IN LISTS sidecars)
  file(WRITE ${f} "0000000000000000000000000000000000000000000000000000000000000000  x\n")
endforeach()
run_merged(wrong-checksum 1)
if(rc EQUAL 0 OR NOT out MATCHES "does not match its checksum")
  message(FATAL_ERROR "the merged jar with wrong checksum resources was not refused: exit ${rc}: ${out}")
endif()
file(REMOVE ${sidecars})
run_merged(no-checksum 1)
if(rc EQUAL 0 OR NOT out MATCHES "must keep that resource")
  message(FATAL_ERROR "the merged jar without checksum resources was not refused as it should be: exit ${rc}: ${out}")
endif()
message(STATUS "a merged jar loads by its checksum resources and is refused without them")
