# quven_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TSAN])
#
# One GoogleTest executable registered with ctest. TSAN marks a suite that also runs in the
# ThreadSanitizer build (label "tsan"); `make test` builds only those there.
function(quven_add_gtest name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)  # an empty value would shift the property list below
  endif()
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY QUVEN_TSAN_TARGETS ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Integration suites find the simulator through QUVEN_SIM.
  set(env "")
  if(TARGET quven-sim)
    set(env "QUVEN_SIM=$<TARGET_FILE:quven-sim>")
    add_dependencies(${name} quven-sim)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
