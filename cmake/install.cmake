# Installation: the plug-in with its SONAME, the host headers, pkg-config and a CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(arcunpack PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  PUBLIC_HEADER "${CMAKE_SOURCE_DIR}/plugin/arcunpack.h;${CMAKE_SOURCE_DIR}/stream/abstract_stream.h")
target_include_directories(arcunpack INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/arcunpack>)

# Components: runtime (the library with its SONAME link), development (header, the
# unversioned link, pkg-config and CMake files), tools (archost); see cmake/package.cmake.
install(TARGETS arcunpack EXPORT arcunpackTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/arcunpack COMPONENT development)
install(EXPORT arcunpackTargets NAMESPACE arcunpack::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/arcunpack COMPONENT development)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/arcunpackConfig.cmake.in
  ${CMAKE_BINARY_DIR}/arcunpackConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/arcunpack)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/arcunpackConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/arcunpackConfig.cmake
  ${CMAKE_BINARY_DIR}/arcunpackConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/arcunpack COMPONENT development)

# The .pc file finds its prefix from its own place, so the install is relocatable.
file(RELATIVE_PATH ARCUNPACK_PC_UP "/x/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/x")
configure_file(${CMAKE_SOURCE_DIR}/cmake/arcunpack.pc.in ${CMAKE_BINARY_DIR}/arcunpack.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/arcunpack.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

if(TARGET archost)
  set_target_properties(archost PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS archost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)
