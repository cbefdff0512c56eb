# Build identity baked into the executable. Each value can be set from the command line.
set(KELVARIN_TRUSTED_ISSUERS "" CACHE STRING
    "Comma-separated issuer URLs that replace the default trusted set (empty keeps the defaults)")
set(KELVARIN_BUILT_BY "cmake" CACHE STRING "Name of the builder recorded in the executable")

if(NOT DEFINED KELVARIN_COMMIT)
  execute_process(COMMAND git rev-parse HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE KELVARIN_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
endif()
if(NOT KELVARIN_COMMIT MATCHES "^[0-9a-f]+$")
  set(KELVARIN_COMMIT "0000000000000000000000000000000000000000")
endif()
if(NOT DEFINED KELVARIN_BUILD_DATE)
  string(TIMESTAMP KELVARIN_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()
