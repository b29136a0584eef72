# Installation: the header, the library, the command-line tool and the simulator, a CMake
# package (find_package(QUVEN) gives QUVEN::QUVEN_64 and the C++ client QUVEN::client) and a
# pkg-config file (QUVEN.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUVEN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QUVEN
    CACHE STRING "Where the CMake package files go, below the install prefix")

install(TARGETS QUVEN_64 EXPORT QUVENTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The C++ client library: a second target of the same package, QUVEN::client.
if(TARGET quven_client)
  install(TARGETS quven_client EXPORT QUVENTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/client/include/quven
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
endif()

foreach(tool quven quven-sim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()

install(EXPORT QUVENTargets NAMESPACE QUVEN:: DESTINATION ${QUVEN_INSTALL_CMAKEDIR}
  COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QUVENConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QUVENConfig.cmake
  INSTALL_DESTINATION ${QUVEN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QUVENConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QUVENConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QUVENConfigVersion.cmake
  DESTINATION ${QUVEN_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config paths relative to the prefix, so an installed tree can be moved.
file(RELATIVE_PATH quven_pc_prefix_rel ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" quven_pc_prefix_rel "${quven_pc_prefix_rel}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/QUVEN.pc.in ${CMAKE_CURRENT_BINARY_DIR}/QUVEN.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QUVEN.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
