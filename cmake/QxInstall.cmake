# Installing the kit: `cmake --install build --prefix P` gives
#   P/lib/       every library of bin/ (they load each other by name from
#                one folder, as in bin/); RPATH $ORIGIN
#   P/bin/       the programs; RPATH $ORIGIN/../lib
#   P/include/qxkit/   the public C headers
#   P/lib/udev/rules.d/60-qxkit.rules, P/lib/tmpfiles.d/qxkit.conf: the
#                units and the lock folder for the group "scanner"
#   P/lib/pkgconfig/qxkit.pc, P/lib/cmake/QxKit/ (find_package(QxKit):
#                QxKit::QxApi and the other libraries as imported targets)
# Both descriptions locate the prefix from their own place, so the copy
# can be installed anywhere.  The simulated units' library goes in the
# component "Simulator" (installed by default; a production package leaves
# it out with --component Runtime --component Development).
include(GNUInstallDirs)

# The libraries a host links carry the major version in their soname
# (libQxApi.so.1), as a system library does, so that a host built today
# refuses a kit whose C interface broke.  The plain name stays beside them
# as a link in the build and in every install: it is the name a host links
# with and the name the kit loads its own libraries by (LoadLibrary "X"
# means libX.so beside the asking library).  The libraries only the kit
# loads by name keep their plain file names.
set(QX_VERSIONED_LIBS QxApi QxPlatform Pixkit)

function(qx_version_libraries)
  foreach(lib IN LISTS QX_VERSIONED_LIBS)
    if(TARGET ${lib})
      set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
  endforeach()
endfunction()

# Deliverables are the targets built into bin/: libraries and programs
# that set no output folder of their own (tests, stand-ins for tests and
# benchmarks all do).
function(qx_collect_deliverables dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      get_target_property(out ${t} LIBRARY_OUTPUT_DIRECTORY)
      if(out STREQUAL QX_BIN_DIR)
        set_property(GLOBAL APPEND PROPERTY QX_DELIVERED_LIBS ${t})
      endif()
    elseif(type STREQUAL "EXECUTABLE")
      get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
      if(out STREQUAL QX_BIN_DIR AND NOT t MATCHES "fuzz")
        set_property(GLOBAL APPEND PROPERTY QX_DELIVERED_PROGRAMS ${t})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qx_collect_deliverables(${sub})
  endforeach()
endfunction()

# Folders of public C headers: every include/ folder of the tree but the
# internal ones of libQxApi.so's layers and of the simulator's helpers.
set(QX_INTERNAL_INCLUDE_DIRS api/services/include api/usb/include drivers/shared/include sim/micr/include)

# The HTML reference (target "doc", where Doxygen is installed): every
# export of the headers of libQxApi.so with its arguments and replies.
# doc/warnings.txt lists what Doxygen found undocumented.
function(qx_doc)
  find_program(QX_DOXYGEN doxygen)
  if(NOT QX_DOXYGEN)
    return()
  endif()
  set(QX_DOC_OUTPUT ${CMAKE_BINARY_DIR}/doc)
  set(dirs)
  foreach(dir IN LISTS QXAPI_PUBLIC_INCLUDE_DIRS)
    string(APPEND dirs " \"${dir}\"")
  endforeach()
  set(QX_DOC_INPUT "${dirs}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/Doxyfile.in ${QX_DOC_OUTPUT}/Doxyfile @ONLY)
  add_custom_target(doc
    COMMAND ${CMAKE_COMMAND} -E rm -f ${QX_DOC_OUTPUT}/warnings.txt
    COMMAND ${QX_DOXYGEN} ${QX_DOC_OUTPUT}/Doxyfile
    WORKING_DIRECTORY ${QX_DOC_OUTPUT}
    COMMENT "HTML reference in ${QX_DOC_OUTPUT}/html"
    VERBATIM)
endfunction()

function(qx_install)
  qx_doc()
  qx_version_libraries()
  qx_collect_deliverables(${CMAKE_SOURCE_DIR})
  get_property(libs GLOBAL PROPERTY QX_DELIVERED_LIBS)
  get_property(programs GLOBAL PROPERTY QX_DELIVERED_PROGRAMS)
  set(libdir ${CMAKE_INSTALL_LIBDIR})

  foreach(lib IN LISTS libs)
    set(component Runtime)
    if(lib STREQUAL "QxSim")
      set(component Simulator)
    endif()
    install(TARGETS ${lib} LIBRARY DESTINATION ${libdir} COMPONENT ${component})
  endforeach()
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${libdir})
  foreach(program IN LISTS programs)
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "\$ORIGIN;\$ORIGIN/${bin_to_lib}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endforeach()

  file(GLOB include_dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/*/include ${CMAKE_SOURCE_DIR}/*/*/include ${CMAKE_SOURCE_DIR}/*/*/*/include)
  set(headers)
  foreach(dir IN LISTS include_dirs)
    # Build folders inside the tree are not sources.
    string(REGEX REPLACE "/.*" "" top ${dir})
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} OR EXISTS ${CMAKE_SOURCE_DIR}/${top}/CMakeCache.txt
       OR dir MATCHES "(^|/)tests/" OR dir IN_LIST QX_INTERNAL_INCLUDE_DIRS)
      continue()
    endif()
    file(GLOB found ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    list(APPEND headers ${found})
  endforeach()
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxkit COMPONENT Development)

  # The image-quality stand-in reads its limits beside itself.
  install(FILES ${CMAKE_SOURCE_DIR}/helpers/iqa/DvkIqa.ini DESTINATION ${libdir} COMPONENT Runtime)
  # Members of the group "scanner" open the units (udev) and share the
  # lock folder (made at boot with the group's rights).
  install(FILES ${CMAKE_SOURCE_DIR}/scripts/udev/60-qxkit.rules DESTINATION lib/udev/rules.d COMPONENT Runtime)
  install(FILES ${CMAKE_SOURCE_DIR}/scripts/udev/qxkit-tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME qxkit.conf
          COMPONENT Runtime)

  # pkg-config: the host links QxApi, the platform calls (GlobalLock on the
  # images it is handed) and Pixkit (image files of its own).
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${libdir}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(QX_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(QX_PC_LIBDIR "\${prefix}/${libdir}")
  set(QX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/qxkit.pc.in ${CMAKE_BINARY_DIR}/install/qxkit.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/qxkit.pc DESTINATION ${libdir}/pkgconfig COMPONENT Development)

  # CMake package: imported targets made from the list of libraries.
  set(cmakedir ${libdir}/cmake/QxKit)
  file(RELATIVE_PATH config_to_prefix ${CMAKE_INSTALL_PREFIX}/${cmakedir} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" config_to_prefix "${config_to_prefix}")
  set(QX_CONFIG_TO_PREFIX ${config_to_prefix})
  set(QX_CONFIG_LIBDIR ${libdir})
  set(QX_CONFIG_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qxkit)
  set(QX_CONFIG_LIBS)
  foreach(lib IN LISTS libs)
    set(soname lib${lib}.so)
    if(lib IN_LIST QX_VERSIONED_LIBS)
      set(soname lib${lib}.so.${PROJECT_VERSION_MAJOR})
    endif()
    list(APPEND QX_CONFIG_LIBS "${lib}=${soname}")
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/QxKitConfig.cmake.in ${CMAKE_BINARY_DIR}/install/QxKitConfig.cmake
                 @ONLY)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/QxKitConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/install/QxKitConfig.cmake ${CMAKE_BINARY_DIR}/install/QxKitConfigVersion.cmake
          DESTINATION ${cmakedir} COMPONENT Development)
endfunction()

# The install test: an installed copy in a temporary prefix, a C host built
# against it through pkg-config and through find_package(QxKit), run on a
# simulated QX31.  An instrumented kit needs its sanitizer in the host too.
function(qx_install_test)
  if(NOT QX_TESTS OR NOT TARGET QxApi OR NOT TARGET QxSim)
    return()
  endif()
  set(flags)
  if(QX_SANITIZE)
    set(flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
  elseif(QX_TSAN)
    set(flags "-fsanitize=thread")
  endif()
  add_test(NAME install_host_on_simulated_qx31
    COMMAND ${CMAKE_SOURCE_DIR}/tools/installcheck/run.sh ${CMAKE_BINARY_DIR} ${CMAKE_C_COMPILER} "${flags}")
  set(lockdir ${CMAKE_BINARY_DIR}/locks/install_host_on_simulated_qx31)
  file(MAKE_DIRECTORY ${lockdir})
  set_tests_properties(install_host_on_simulated_qx31 PROPERTIES
    ENVIRONMENT "QX_LOCK_DIR=${lockdir}")
endfunction()
