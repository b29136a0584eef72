# quven_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <label>] [TSAN] [TIMEOUT <s>])
#
# One GoogleTest executable registered with ctest. TSAN marks a suite that also runs in the
# ThreadSanitizer build (label "tsan"); `make test` builds only those there.
function(quven_add_gtest name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # gtest_discover_tests flattens a list-valued property into its argument list, so each test
  # carries one label: "tsan" for the suites the ThreadSanitizer build runs, else the first given.
  if(T_TSAN)
    set(label tsan)
    set_property(GLOBAL APPEND PROPERTY QUVEN_TSAN_TARGETS ${name})
  elseif(T_LABELS)
    list(GET T_LABELS 0 label)
  else()
    set(label unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Integration suites find the simulator through QUVEN_SIM.
  set(env "QUVEN_TEST_SUITE=${name}")  # never empty, for the same reason as the label
  if(TARGET quven-sim)
    set(env "QUVEN_SIM=$<TARGET_FILE:quven-sim>")
    add_dependencies(${name} quven-sim)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
