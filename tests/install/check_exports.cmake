# Compares the dynamic symbols that LIBRARY defines (nm -D --defined-only) with EXPECTED, a file
# of function names one per line: every expected name must be a defined function, and nothing
# else may be exported.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${errors}")
endif()

file(STRINGS ${EXPECTED} expected)
list(SORT expected)

set(functions "")
set(others "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)")
    if(CMAKE_MATCH_1 STREQUAL "T")
      list(APPEND functions ${CMAKE_MATCH_2})
    else()
      list(APPEND others "${CMAKE_MATCH_2} (${CMAKE_MATCH_1})")
    endif()
  endif()
endforeach()
list(SORT functions)

set(missing ${expected})
set(extra ${functions})
if(functions)
  list(REMOVE_ITEM missing ${functions})
endif()
if(expected)
  list(REMOVE_ITEM extra ${expected})
endif()
list(LENGTH expected expectedCount)
list(LENGTH functions exportedCount)

if(missing OR extra OR others)
  message(FATAL_ERROR "exports of ${LIBRARY} differ from the public interface:\n"
                      "  missing: ${missing}\n  unexpected functions: ${extra}\n"
                      "  unexpected other symbols: ${others}")
endif()
message(STATUS "${exportedCount} functions exported, as the public interface lists "
               "(${expectedCount})")
