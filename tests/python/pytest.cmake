# quven_add_pytest(<name> DIR <folder> [ENV VAR=value...] [LABELS ...] [TIMEOUT s] [LOADS_LIBRARY])
#
# One ctest test that runs pytest over a folder, with PYTHONPATH on the binding and the paths of
# the built programs in the environment (QUVEN_SIM, QUVEN_LIB, QUVEN_CLI, QUVEN_HEADER).
#
# LOADS_LIBRARY: the Python process itself loads libQUVEN_64.so. In the ASan build that library
# needs the sanitizer runtime loaded first, which an uninstrumented interpreter does not do: the
# test preloads GCC's libasan and libubsan and turns leak detection off (the interpreter keeps
# memory until exit by design). Without those runtimes (another compiler) the test is not
# registered, with a message; the ThreadSanitizer build runs none of these tests.

find_program(QUVEN_PYTEST NAMES pytest-3 pytest DOC "pytest for the Python, CLI and example tests")
if(NOT QUVEN_PYTEST)
  message(WARNING "pytest not found (Debian: python3-pytest): the Python, CLI and example tests "
                  "are not registered")
endif()

set(quven_pytest_preload "")
if(QUVEN_SANITIZE STREQUAL "asan" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(runtime libasan.so libubsan.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      list(APPEND quven_pytest_preload "${path}")
    endif()
  endforeach()
endif()
list(JOIN quven_pytest_preload ":" quven_pytest_preload)

# The variables above belong to the including directory, so they are set on every inclusion;
# the function is defined once.
include_guard(GLOBAL)

function(quven_add_pytest name)
  cmake_parse_arguments(T "LOADS_LIBRARY" "DIR;TIMEOUT" "ENV;LABELS" ${ARGN})
  if(NOT QUVEN_PYTEST OR NOT TARGET quven-sim)
    return()
  endif()
  set(env
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/python"
    "PYTHONDONTWRITEBYTECODE=1"
    "QUVEN_SIM=$<TARGET_FILE:quven-sim>"
    "QUVEN_LIB=$<TARGET_FILE:QUVEN_64>"
    "QUVEN_HEADER=${PROJECT_SOURCE_DIR}/include/QUVEN.h"
    ${T_ENV})
  if(T_LOADS_LIBRARY AND QUVEN_SANITIZE STREQUAL "asan")
    if(NOT quven_pytest_preload MATCHES "libubsan")
      message(STATUS "${name}: no preloadable ASan/UBSan runtime for this compiler; not registered")
      return()
    endif()
    list(APPEND env "LD_PRELOAD=${quven_pytest_preload}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name}
           COMMAND ${QUVEN_PYTEST} -q -p no:cacheprovider --rootdir=${T_DIR} ${T_DIR}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT}
                       LABELS "${T_LABELS}")
endfunction()
