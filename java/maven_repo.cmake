# Lays out the Maven repository beside the one jar: the jar, its pom, a
# -sources jar (the Java sources) and a -javadoc jar (the generated
# Javadoc), each with its .sha1 and .md5, as a repository manager serves
# them. Run by the sonorix_dist_jar target:
#   cmake -DJAR_TOOL=jar -DREPO=dir -DJAR=sonorix-1.0.0.jar -DPOM=pom.xml
#         -DSOURCES=java/src [-DGENERATED_SOURCES=dir] -DJAVADOC=javadoc -DVERSION=1.0.0 -P maven_repo.cmake
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${REPO})
file(MAKE_DIRECTORY ${REPO})
set(base ${REPO}/sonorix-${VERSION})
file(COPY_FILE ${JAR} ${base}.jar)
file(COPY_FILE ${POM} ${base}.pom)
foreach(kind sources javadoc)
  if(kind STREQUAL sources)
    set(dirs -C ${SOURCES} .)
    if(GENERATED_SOURCES)
      list(APPEND dirs -C ${GENERATED_SOURCES} .)
    endif()
  else()
    set(dirs -C ${JAVADOC} .)
  endif()
  execute_process(COMMAND ${JAR_TOOL} --create --no-manifest --file ${base}-${kind}.jar ${dirs}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "maven_repo: the ${kind} jar failed: ${err}")
  endif()
endforeach()
foreach(f ${base}.jar ${base}.pom ${base}-sources.jar ${base}-javadoc.jar)
  file(SHA1 ${f} sha1)
  file(MD5 ${f} md5)
  file(WRITE ${f}.sha1 "${sha1}")
  file(WRITE ${f}.md5 "${md5}")
endforeach()
