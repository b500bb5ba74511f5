# Debian packages: `cpack -G DEB` in the build folder writes three packages,
#   libarcunpack1      the plug-in, named after its SONAME (libarcunpack.so.1)
#   libarcunpack-dev   the header, the unversioned link, pkg-config and CMake files
#   arcunpack-tools    archost, the host harness
# Library dependencies come from dpkg-shlibdeps; the runtime package declares its
# shared library (shlibs) and runs ldconfig from its maintainer scripts. Installed files
# are stripped of debug information.
set(CPACK_PACKAGE_NAME arcunpack)
set(CPACK_PACKAGE_VENDOR "arcunpack developers")
set(CPACK_PACKAGE_CONTACT "arcunpack developers <arcunpack@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RAR plug-in for anti-malware scanning engines")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # name_version_arch.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libarcunpack${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "RAR plug-in for anti-malware scanning engines\n\
 libarcunpack.so.1 exports fourteen C functions through which a host opens a RAR\n\
 archive (RAR 1.5 to RAR 5, solid, multi-volume, self-extracting, encrypted) from\n\
 a file, memory or its own stream, walks and looks up its members, and extracts\n\
 them into memory or files. Every input is treated as hostile.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libarcunpack-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libarcunpack${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "RAR plug-in for anti-malware scanning engines - development files\n\
 The C header arcunpack.h (records, result codes, the exports and a function-pointer\n\
 type for each), the C++ stream interface abstract_stream.h, pkg-config and CMake\n\
 package files.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME arcunpack-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "libarcunpack${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "RAR plug-in for anti-malware scanning engines - host harness\n\
 archost loads the plug-in with dlopen as a scanning engine does, and lists, scans\n\
 and extracts RAR archives through it.")

include(CPack)
