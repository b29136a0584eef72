# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DC_COMPILER=... -DCXX_COMPILER=...
#       [-DCONSUMER_FLAGS=...]
#       [-DGENERATOR=...] -P check_install.cmake
#
# Installs BUILD_DIR into WORK_DIR/prefix, checks the installed files, then builds and runs the
# consumers: as a CMake project with find_package(QUVEN) (the C API and the C++ client), and by
# hand with the flags that pkg-config gives for QUVEN.
cmake_minimum_required(VERSION 3.16)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The tools find the library through their RPATH, wherever the prefix lies.
foreach(file include/QUVEN.h include/QUVEN_visatype.h include/quven/supply.h
             include/quven/error.h include/quven/refusal.h lib/libquven_client.a bin/quven bin/quven-sim
             lib/cmake/QUVEN/QUVENConfig.cmake lib/cmake/QUVEN/QUVENConfigVersion.cmake
             lib/pkgconfig/QUVEN.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB libraries ${prefix}/lib/libQUVEN_64.so*)
if(NOT libraries)
  message(FATAL_ERROR "not installed: lib/libQUVEN_64.so")
endif()
run(${prefix}/bin/quven -r TCPIP::127.0.0.1::5025::SOCKET -o Simulate=1 --json attr get
    SPECIFIC_DRIVER_PREFIX)
if(NOT run_output MATCHES "\"QUVEN\"")
  message(FATAL_ERROR "installed quven answered: ${run_output}")
endif()

# 1. find_package(QUVEN)
set(generator_args "")
if(GENERATOR)
  set(generator_args -G ${GENERATOR})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build ${generator_args}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}"
    "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)
message(STATUS "find_package consumer: ${run_output}")
run(${WORK_DIR}/cmake-build/consumer_client)
if(NOT run_output MATCHES "client consumer: QUVEN 2.5")
  message(FATAL_ERROR "the client consumer answered: ${run_output}")
endif()

# 2. pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --cflags --libs QUVEN)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${CONSUMER_FLAGS}")
run(${C_COMPILER} -std=c99 ${extra} ${CONSUMER_DIR}/consumer.c ${pc_flags}
    -o ${WORK_DIR}/consumer-pc)
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(${WORK_DIR}/consumer-pc)
message(STATUS "pkg-config consumer: ${run_output}")
