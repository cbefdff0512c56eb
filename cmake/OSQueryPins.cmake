# The osquery pins the build settles: the digest of the Windows x86-64 release asset, which the
# agent needs before it downloads anything, and for test builds a stand-in archive served on the
# loopback address in place of the release of the build's own platform.
set(KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256 "" CACHE STRING
    "SHA-256 the osquery project publishes for osquery-5.19.0.windows_x86_64.zip (64 lower-case hex digits); without it the agent refuses to install osquery on Windows x86-64")
set(KELVARIN_OSQUERY_STAND_IN_URL "" CACHE STRING
    "Test builds only: the URL at which the tests serve a zip of the stand-in osquery; the pin of this build's own platform points there")
option(KELVARIN_REQUIRE_OSQUERY_DIGEST
       "Refuse to configure without KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256 (release builds)" OFF)

if(KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256 AND
   NOT KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256 MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256 must be 64 lower-case hexadecimal digits")
endif()
if(KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256)
  string(LENGTH "${KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256}" digest_length)
  if(NOT digest_length EQUAL 64)
    message(FATAL_ERROR "KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256 must be 64 lower-case hexadecimal digits")
  endif()
endif()
if(KELVARIN_REQUIRE_OSQUERY_DIGEST)
  if(NOT KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256)
    message(FATAL_ERROR "A release build needs the published SHA-256 of "
            "osquery-5.19.0.windows_x86_64.zip: configure with "
            "-DKELVARIN_OSQUERY_WINDOWS_AMD64_SHA256=<digest>")
  endif()
  if(KELVARIN_OSQUERY_STAND_IN_URL)
    message(FATAL_ERROR "A release build cannot carry the stand-in osquery pin")
  endif()
endif()

set(KELVARIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(KELVARIN_BUILD_PINS_HEADER ${KELVARIN_GENERATED_DIR}/installer/build_pins.hpp)
set(KELVARIN_STAND_IN_ZIP ${CMAKE_BINARY_DIR}/tests/osquery-stand-in.zip)
set(build_pins_args -DHEADER=${KELVARIN_BUILD_PINS_HEADER}
    -DWINDOWS_SHA256=${KELVARIN_OSQUERY_WINDOWS_AMD64_SHA256}
    -DSTAND_IN_URL=${KELVARIN_OSQUERY_STAND_IN_URL})
if(KELVARIN_OSQUERY_STAND_IN_URL)
  # fake_osqueryi (tests/) links only kelvarin_foundation, so the core may depend on its zip.
  add_custom_command(
    OUTPUT ${KELVARIN_BUILD_PINS_HEADER} ${KELVARIN_STAND_IN_ZIP}
    COMMAND ${CMAKE_COMMAND} ${build_pins_args} -DSTAND_IN=$<TARGET_FILE:fake_osqueryi>
            -DZIP=${KELVARIN_STAND_IN_ZIP} -P ${PROJECT_SOURCE_DIR}/cmake/BuildPins.cmake
    DEPENDS fake_osqueryi ${PROJECT_SOURCE_DIR}/cmake/BuildPins.cmake
    COMMENT "Zipping the stand-in osquery for the test pin")
else()
  execute_process(COMMAND ${CMAKE_COMMAND} ${build_pins_args}
                          -P ${PROJECT_SOURCE_DIR}/cmake/BuildPins.cmake
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
