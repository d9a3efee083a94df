# Installing the run-time libraries as a package: headers below include/qx (so a user includes the
# same paths as the tree does, "Threads/QxThreadedActions.h", with one folder on the include
# path), versioned shared libraries, the tools, a CMake package (find_package(QxThreads)) whose
# imported targets carry their dependencies, and one pkg-config file per library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QX_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/qx")
set(QX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/QxThreads")
set(QX_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# Installed programs find the libraries beside them; installed libraries find their siblings.
set(QX_INSTALL_RPATH_BIN "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set(QX_INSTALL_RPATH_LIB "$ORIGIN")

# qx_runtime_library(<target> <export name>)
# Gives a run-time library its version and SONAME, its include folder for users of the installed
# tree, the alias Qx::<export name> used inside the build, and joins it to the exported package.
# Calls inside the library go straight to their target (and may be inlined) instead of through
# the PLT: nothing in the run time is meant to be replaced by another module's definition. Data
# is still reached through the GOT, so objects shared with programs stay one; exported symbols
# are unchanged.
function(qx_runtime_library target export_name)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${export_name}
    INSTALL_RPATH "${QX_INSTALL_RPATH_LIB}")
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${QX_INSTALL_INCLUDEDIR}>)
  add_library(Qx::${export_name} ALIAS ${target})
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
  install(TARGETS ${target} EXPORT QxThreadsTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# qx_install_program(<target>): a tool that installs into bin.
function(qx_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QX_INSTALL_RPATH_BIN}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# qx_pkgconfig(<name> <file name to link> <description> [REQUIRES <modules...>] [LIBS <flags...>])
function(qx_pkgconfig name file description)
  cmake_parse_arguments(P "" "" "REQUIRES;LIBS" ${ARGN})
  list(JOIN P_REQUIRES ", " QX_PC_REQUIRES)
  list(JOIN P_LIBS " " QX_PC_LIBS_PRIVATE)
  set(QX_PC_NAME ${name})
  set(QX_PC_FILE ${file})
  set(QX_PC_DESCRIPTION ${description})
  file(RELATIVE_PATH QX_PC_PREFIX_FROM_PCDIR "/prefix/${QX_INSTALL_PKGCONFIGDIR}" "/prefix")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qx.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${QX_INSTALL_PKGCONFIGDIR})
endfunction()

# The public headers: each library's face and what it includes. Internal headers of the OS layer
# (Platform/Win beyond its facility faces) and of the threading library stay out.
function(qx_install_public_headers)
  file(GLOB _platform "${PROJECT_SOURCE_DIR}/Platform/*.h")
  # Faces of libraries that link Qt install with those libraries, not with the run time.
  list(FILTER _platform EXCLUDE REGEX "/(QtBridge|Controls)\\.h$")
  install(FILES ${_platform} DESTINATION ${QX_INSTALL_INCLUDEDIR}/Platform)
  set(_win)
  foreach(_f Types Threads Sync CriticalSections Messages Windows Time)
    list(APPEND _win "${PROJECT_SOURCE_DIR}/Platform/Win/${_f}.h")
  endforeach()
  install(FILES ${_win} DESTINATION ${QX_INSTALL_INCLUDEDIR}/Platform/Win)
  file(GLOB _utils "${PROJECT_SOURCE_DIR}/Utils/*.h")
  list(FILTER _utils EXCLUDE REGEX "Internal\\.h$")
  install(FILES ${_utils} DESTINATION ${QX_INSTALL_INCLUDEDIR}/Utils)
  file(GLOB _threads "${PROJECT_SOURCE_DIR}/Threads/*.h")
  list(FILTER _threads EXCLUDE REGEX "Internal\\.h$")
  install(FILES ${_threads} DESTINATION ${QX_INSTALL_INCLUDEDIR}/Threads)
endfunction()

# The package files; call once every exported target exists.
function(qx_install_package)
  install(EXPORT QxThreadsTargets NAMESPACE Qx:: FILE QxThreadsTargets.cmake
    DESTINATION ${QX_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QxThreadsConfig.cmake.in
    ${PROJECT_BINARY_DIR}/QxThreadsConfig.cmake INSTALL_DESTINATION ${QX_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/QxThreadsConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/QxThreadsConfig.cmake
    ${PROJECT_BINARY_DIR}/QxThreadsConfigVersion.cmake DESTINATION ${QX_INSTALL_CMAKEDIR})
  qx_install_public_headers()
endfunction()
