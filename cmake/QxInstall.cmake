# Installing the kit: `cmake --install build --prefix P` gives
#   P/lib/       the three libraries a host links (libQxApi, libQxPlatform,
#                libPixkit): libX.so.1.0.0, its soname link libX.so.1 and,
#                in the component Development, the link libX.so; RPATH $ORIGIN
#   P/lib/qxkit/ the libraries only the kit loads by name (decoders, image
#                helpers, drivers' helpers, the simulated units): libX.so.1
#                and its file, out of the loader's system-wide search;
#                RPATH $ORIGIN and $ORIGIN/.. for the platform library
#   P/bin/       the programs; RPATH $ORIGIN/../lib and $ORIGIN/../lib/qxkit
#   P/include/qxkit/   the public C headers
#   P/lib/udev/rules.d/60-qxkit.rules, P/lib/tmpfiles.d/qxkit.conf: the
#                units and the lock folder for the group "scanner"
#   P/lib/pkgconfig/qxkit.pc, P/lib/cmake/QxKit/ (find_package(QxKit):
#                QxKit::QxApi and every other library as imported targets)
# Both descriptions locate the prefix from their own place, so the copy
# can be installed anywhere; the build folder has its own pair
# (B/pkgconfig/qxkit.pc, B/QxKitConfig.cmake) naming bin/ and the source
# folders of the headers.  The simulated units' library goes in the
# component "Simulator" (installed by default; a production package leaves
# it out with --component Runtime --component Development).
include(GNUInstallDirs)

# Every library carries the major version in its soname (libQxApi.so.1), as
# a system library does, so that a host built today refuses a kit whose C
# interface broke and a packager can split run time from development.  In
# bin/ the plain name stays beside it as a link: the name the kit loads its
# own libraries by ("X.dll" means libX.so beside the asking library; the
# platform's loader also takes libX.so.1 there or in qxkit/).
set(QX_PUBLIC_LIBS QxApi QxPlatform Pixkit)
set(QX_PRIVATE_LIBDIR qxkit)

function(qx_version_libraries libs)
  foreach(lib IN LISTS libs)
    set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endforeach()
  if(TARGET QxPlatform)
    target_compile_definitions(QxPlatform PRIVATE QX_KIT_SOVERSION="${PROJECT_VERSION_MAJOR}")
  endif()
endfunction()

# The file a library is installed under in its folder (the soname for the
# private ones, which have no development link) and whether it is public.
function(qx_installed_file lib out)
  get_target_property(name ${lib} OUTPUT_NAME)
  if(NOT name)
    set(name ${lib})
  endif()
  if(lib IN_LIST QX_PUBLIC_LIBS)
    set(${out} lib${name}.so PARENT_SCOPE)
  else()
    set(${out} ${QX_PRIVATE_LIBDIR}/lib${name}.so.${PROJECT_VERSION_MAJOR} PARENT_SCOPE)
  endif()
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

# Internal include/ folders: libQxApi.so's layers, the simulator's helpers.
set(QX_INTERNAL_INCLUDE_DIRS api/services/include api/usb/include drivers/shared/include sim/micr/include)

# The HTML reference (target "doc", where Doxygen is installed): every
# installed header, and a main page whose first host is the one the
# install test builds.  doc/warnings.txt lists what Doxygen found
# undocumented.
function(qx_doc headers)
  find_program(QX_DOXYGEN doxygen)
  if(NOT QX_DOXYGEN)
    return()
  endif()
  set(QX_DOC_OUTPUT ${CMAKE_BINARY_DIR}/doc)
  set(QX_DOC_MAINPAGE ${CMAKE_SOURCE_DIR}/cmake/install/mainpage.md)
  set(QX_DOC_EXAMPLES ${CMAKE_SOURCE_DIR}/tools/installcheck)
  set(QX_DOC_INPUT "\"${QX_DOC_MAINPAGE}\"")
  foreach(header IN LISTS headers)
    string(APPEND QX_DOC_INPUT " \"${header}\"")
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/Doxyfile.in ${QX_DOC_OUTPUT}/Doxyfile @ONLY)
  add_custom_target(doc
    COMMAND ${CMAKE_COMMAND} -E rm -f ${QX_DOC_OUTPUT}/warnings.txt
    COMMAND ${QX_DOXYGEN} ${QX_DOC_OUTPUT}/Doxyfile
    WORKING_DIRECTORY ${QX_DOC_OUTPUT}
    COMMENT "HTML reference in ${QX_DOC_OUTPUT}/html"
    VERBATIM)
endfunction()

function(qx_install)
  qx_collect_deliverables(${CMAKE_SOURCE_DIR})
  get_property(libs GLOBAL PROPERTY QX_DELIVERED_LIBS)
  get_property(programs GLOBAL PROPERTY QX_DELIVERED_PROGRAMS)
  qx_version_libraries("${libs}")
  set(libdir ${CMAKE_INSTALL_LIBDIR})
  set(privatedir ${libdir}/${QX_PRIVATE_LIBDIR})

  foreach(lib IN LISTS libs)
    if(lib IN_LIST QX_PUBLIC_LIBS)
      install(TARGETS ${lib} LIBRARY DESTINATION ${libdir} COMPONENT Runtime NAMELINK_COMPONENT Development)
      continue()
    endif()
    set(component Runtime)
    if(lib STREQUAL "QxSim")
      set(component Simulator)
    endif()
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "\$ORIGIN;\$ORIGIN/..")
    install(TARGETS ${lib} LIBRARY DESTINATION ${privatedir} COMPONENT ${component} NAMELINK_SKIP)
  endforeach()
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${libdir})
  foreach(program IN LISTS programs)
    set_target_properties(${program} PROPERTIES
      INSTALL_RPATH "\$ORIGIN;\$ORIGIN/${bin_to_lib};\$ORIGIN/${bin_to_lib}/${QX_PRIVATE_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endforeach()

  # Public headers: every include/ folder of the tree but the internal ones
  # of libQxApi.so's layers and of the simulator's helpers.
  file(GLOB include_dirs CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/*/include ${CMAKE_SOURCE_DIR}/*/*/include ${CMAKE_SOURCE_DIR}/*/*/*/include)
  set(headers)
  set(header_dirs)
  foreach(dir IN LISTS include_dirs)
    # Build folders inside the tree are not sources.
    string(REGEX REPLACE "/.*" "" top ${dir})
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} OR EXISTS ${CMAKE_SOURCE_DIR}/${top}/CMakeCache.txt
       OR dir MATCHES "(^|/)tests/" OR dir IN_LIST QX_INTERNAL_INCLUDE_DIRS)
      continue()
    endif()
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    if(found)
      list(APPEND headers ${found})
      list(APPEND header_dirs ${CMAKE_SOURCE_DIR}/${dir})
    endif()
  endforeach()
  qx_doc("${headers}")
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxkit COMPONENT Development)

  # The image-quality stand-in reads its limits beside itself.
  install(FILES ${CMAKE_SOURCE_DIR}/helpers/iqa/DvkIqa.ini DESTINATION ${privatedir} COMPONENT Runtime)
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
  set(QX_PC_CFLAGS "-I\${includedir}/qxkit")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/qxkit.pc.in ${CMAKE_BINARY_DIR}/install/qxkit.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/qxkit.pc DESTINATION ${libdir}/pkgconfig COMPONENT Development)
  # The build folder's: bin/ and the headers where they lie in the sources.
  set(QX_PC_PREFIX ${CMAKE_BINARY_DIR})
  set(QX_PC_LIBDIR "\${prefix}/bin")
  set(QX_PC_INCLUDEDIR ${CMAKE_SOURCE_DIR})
  list(TRANSFORM header_dirs PREPEND "-I" OUTPUT_VARIABLE cflags)
  list(JOIN cflags " " QX_PC_CFLAGS)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/qxkit.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/qxkit.pc @ONLY)

  # CMake package: imported targets made from the list of libraries, as
  # name=file pairs relative to the prefix.
  set(cmakedir ${libdir}/cmake/QxKit)
  file(RELATIVE_PATH config_to_prefix ${CMAKE_INSTALL_PREFIX}/${cmakedir} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" config_to_prefix "${config_to_prefix}")
  set(QX_CONFIG_TO_PREFIX ${config_to_prefix})
  set(QX_CONFIG_INCLUDE_DIRS "\${_qxkit_prefix}/${CMAKE_INSTALL_INCLUDEDIR}/qxkit")
  set(QX_CONFIG_LIBS)
  set(build_libs)
  foreach(lib IN LISTS libs)
    qx_installed_file(${lib} file)
    list(APPEND QX_CONFIG_LIBS "${lib}=${libdir}/${file}")
    get_filename_component(plain ${file} NAME)
    string(REGEX REPLACE "\\.so\\..*" ".so" plain ${plain})
    list(APPEND build_libs "${lib}=bin/${plain}")
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/QxKitConfig.cmake.in ${CMAKE_BINARY_DIR}/install/QxKitConfig.cmake
                 @ONLY)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/QxKitConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/install/QxKitConfig.cmake ${CMAKE_BINARY_DIR}/install/QxKitConfigVersion.cmake
          DESTINATION ${cmakedir} COMPONENT Development)
  # The build folder's (find_package(QxKit) with CMAKE_PREFIX_PATH=B).
  set(QX_CONFIG_TO_PREFIX .)
  set(QX_CONFIG_INCLUDE_DIRS ${header_dirs})
  set(QX_CONFIG_LIBS ${build_libs})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/QxKitConfig.cmake.in ${CMAKE_BINARY_DIR}/QxKitConfig.cmake @ONLY)
  configure_file(${CMAKE_BINARY_DIR}/install/QxKitConfigVersion.cmake ${CMAKE_BINARY_DIR}/QxKitConfigVersion.cmake
                 COPYONLY)

  # What the install test expects of both packages: every library by name.
  list(JOIN libs "\n" expected)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/install/libraries.txt CONTENT "${expected}\n" @ONLY)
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
