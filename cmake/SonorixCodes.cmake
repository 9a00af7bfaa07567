# The result codes: support/result_codes.txt made into support/codes.h (for
# the C++ code, under SONORIX_GENERATED_DIR) and voxlane/audio/ResultCodes.java
# (compiled into sonorix.jar) at build time.
set(SONORIX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(SONORIX_CODES_TABLE ${CMAKE_CURRENT_SOURCE_DIR}/support/result_codes.txt)
set(SONORIX_CODES_HEADER ${SONORIX_GENERATED_DIR}/support/codes.h)
set(SONORIX_GENERATED_JAVA_DIR ${SONORIX_GENERATED_DIR}/java)
set(SONORIX_CODES_JAVA ${SONORIX_GENERATED_JAVA_DIR}/voxlane/audio/ResultCodes.java)
add_custom_command(
  OUTPUT ${SONORIX_CODES_HEADER} ${SONORIX_CODES_JAVA}
  COMMAND ${CMAKE_COMMAND} -DTABLE=${SONORIX_CODES_TABLE} -DHEADER=${SONORIX_CODES_HEADER}
          -DJAVA=${SONORIX_CODES_JAVA} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/result_codes.cmake
  DEPENDS ${SONORIX_CODES_TABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/result_codes.cmake
  COMMENT "Making the result codes from support/result_codes.txt"
  VERBATIM)
add_custom_target(sonorix_codes DEPENDS ${SONORIX_CODES_HEADER} ${SONORIX_CODES_JAVA})
