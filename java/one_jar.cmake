# Makes sonorix-VERSION.jar: the classes of sonorix.jar, their sources (for
# the Javadoc in IDEs), and each platform's native library under
# voxlane/native/PLATFORM/ with its SHA-256 in the manifest. Run by the
# sonorix_dist_jar target:
#   cmake -DJAR_TOOL=jar -DCLASSES=sonorix.jar -DSOURCES=java/src [-DGENERATED_SOURCES=dir] -DSTAGE=dir
#         -DOUT=sonorix-1.0.0.jar -DVERSION=1.0.0 -DINTERFACE=30 -DSTRIP=strip
#         -DJAVAC=javac -DMODULE_INFO=java/module/module-info.java
#         "-DLIBS=linux-x86_64=/path/libsonorix.so|windows-x86_64=/path/sonorix.dll"
#         -P one_jar.cmake
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(ARCHIVE_EXTRACT INPUT ${CLASSES} DESTINATION ${STAGE})
file(REMOVE_RECURSE ${STAGE}/META-INF)
file(COPY ${SOURCES}/voxlane DESTINATION ${STAGE} FILES_MATCHING PATTERN "*.java")
if(GENERATED_SOURCES)
  # Sources the build made (the result code table).
  file(COPY ${GENERATED_SOURCES}/voxlane DESTINATION ${STAGE} FILES_MATCHING PATTERN "*.java")
endif()

# module-info.class, exporting voxlane alone: compiled with every source,
# then only it is taken (the classes are sonorix.jar's).
file(REMOVE_RECURSE ${STAGE}.module)
file(GLOB_RECURSE java_sources ${SOURCES}/*.java)
if(GENERATED_SOURCES)
  file(GLOB_RECURSE generated_java ${GENERATED_SOURCES}/*.java)
  list(APPEND java_sources ${generated_java})
endif()
execute_process(COMMAND ${JAVAC} -encoding UTF-8 -Xlint:all -Werror -d ${STAGE}.module ${MODULE_INFO} ${java_sources}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "one_jar: module-info failed: ${err}")
endif()
file(COPY ${STAGE}.module/module-info.class DESTINATION ${STAGE})

set(platforms "")
set(sections "")
string(REPLACE "|" ";" LIBS "${LIBS}")
foreach(pair IN LISTS LIBS)
  string(REGEX MATCH "^([^=]+)=(.+)$" ok "${pair}")
  if(NOT ok)
    message(FATAL_ERROR "one_jar: '${pair}' is not PLATFORM=FILE")
  endif()
  set(platform ${CMAKE_MATCH_1})
  set(lib ${CMAKE_MATCH_2})
  if(NOT EXISTS ${lib})
    message(FATAL_ERROR "one_jar: the ${platform} library ${lib} does not exist")
  endif()
  get_filename_component(name ${lib} NAME)
  set(entry voxlane/native/${platform}/${name})
  file(MAKE_DIRECTORY ${STAGE}/voxlane/native/${platform})
  # The jar ships the library without its debug sections.
  execute_process(COMMAND ${STRIP} --strip-debug -o ${STAGE}/${entry} ${lib} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "one_jar: ${STRIP} failed on ${lib}: ${err}")
  endif()
  file(SHA256 ${STAGE}/${entry} sum)
  # The same checksum in a resource of its own: a jar merged from this one
  # loses this manifest but keeps its resources.
  file(WRITE ${STAGE}/${entry}.sha256 "${sum}  ${name}\n")
  list(APPEND platforms ${platform})
  string(APPEND sections "\nName: ${entry}\nSonorix-SHA-256: ${sum}\n")
endforeach()
list(JOIN platforms " " platforms)

set(manifest ${STAGE}.manifest)
file(WRITE ${manifest}
  "Manifest-Version: 1.0\n"
  "Main-Class: voxlane.cli.Main\n"
  "Implementation-Title: sonorix\n"
  "Implementation-Version: ${VERSION}\n"
  "Sonorix-Release: ${VERSION}\n"
  "Sonorix-Interface: ${INTERFACE}\n"
  "Automatic-Module-Name: voxlane.sonorix\n"
  "Sonorix-Native-Platforms: ${platforms}\n"
  "${sections}")
execute_process(COMMAND ${JAR_TOOL} --create --file ${OUT}.part --manifest ${manifest} -C ${STAGE} .
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "one_jar: jar failed: ${err}")
endif()
file(RENAME ${OUT}.part ${OUT})
message(STATUS "${OUT}: ${platforms}")
