# The layering of libQxApi.so, checked by the build and by CTest.
#
#   api/services, api/usb   kit services          (platform)
#   imaging/...             image code            (services)
#   drivers/...             model drivers         (services, image code)
#   api                     export frame/families (everything above)
#
# A layer's objects link on their own with what lies below them, so an
# upward call fails the build; a layer's include paths hold no header of a
# layer above it, so an upward include fails to compile (qx_layer_includes).

set(QX_LAYER_SERVICES qx_services qx_api_usb)
set(QX_LAYER_IMAGING ${QX_LAYER_SERVICES} qx_imaging qx_imaging_deskew qx_imaging_signature qx_imaging_tasks)
set(QX_LAYER_DRIVERS ${QX_LAYER_IMAGING} qx_drv_shared qx_drv_run qx_drv_qx31 qx_drv_qx31_front qx_drv_qx31_raw
    qx_drv_qx31_loop qx_drv_qx170_link qx_drv_qx170
    qx_drv_qx6xx qx_drv_qx6xx_front
    qx_drv_qx120 qx_drv_qx120_front
    qx_drv_qx900 qx_drv_qx900_front)
# The network clients sit between the drivers and the export layer.
set(QX_LAYER_NETWORK ${QX_LAYER_DRIVERS} qx_net_common qx_net_netpod qx_net_share)

# A shared object of the layer's parts linked with --no-undefined, never
# installed: it exists only to fail the build on an upward call.
function(qx_layer_link_check name)
  set(objs)
  foreach(part IN LISTS ARGN)
    if(TARGET ${part})
      list(APPEND objs $<TARGET_OBJECTS:${part}>)
    endif()
  endforeach()
  add_library(qx_layer_${name} SHARED ${objs})
  get_property(deps GLOBAL PROPERTY QXAPI_LINK_LIBS)
  target_link_libraries(qx_layer_${name} PRIVATE QxPlatform PkgConfig::LIBUSB Threads::Threads ${CMAKE_DL_LIBS} ${deps})
  # Fuzzer-instrumented code calls the sanitizer and coverage runtimes that
  # only the fuzzer program carries; the plain builds make the check.
  if(NOT QX_FUZZERS)
    target_link_options(qx_layer_${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(qx_layer_${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
endfunction()

function(qx_layer_checks)
  if(NOT TARGET qx_services OR NOT TARGET qx_api_core)
    return()
  endif()
  qx_layer_link_check(services ${QX_LAYER_SERVICES})
  qx_layer_link_check(imaging ${QX_LAYER_IMAGING})
  qx_layer_link_check(drivers ${QX_LAYER_DRIVERS})
  qx_layer_link_check(network ${QX_LAYER_NETWORK})
  # The whole library, the kit's wiring with it: every table and hook that
  # the wiring names must be in the parts.
  get_property(kit GLOBAL PROPERTY QXAPI_PARTS)
  list(PREPEND kit ${QX_LAYER_NETWORK})
  list(REMOVE_DUPLICATES kit)
  qx_layer_link_check(kit ${kit})
  if(NOT QX_TESTS)
    return()
  endif()
  # The export check itself: a library built without a version script
  # leaks the C++ runtime's instantiations, and the check must say so.
  add_library(qx_export_leak SHARED ${CMAKE_SOURCE_DIR}/tools/tests/ExportLeak.cpp)
  set_target_properties(qx_export_leak PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
  add_test(NAME exports_check_sees_runtime_leaks
    COMMAND ${QX_EXPORT_CHECK} $<TARGET_FILE:qx_export_leak> ${CMAKE_SOURCE_DIR}/tools/tests/ExportLeak.exports)
  set_tests_properties(exports_check_sees_runtime_leaks PROPERTIES
    PASS_REGULAR_EXPRESSION "\\+_Z.*differ from the list")
  # What each layer must not reach: the export layer's headers, the
  # services' headers by their bare names (which only the export layer's own
  # folder could have answered), and the private headers of the layers
  # above (the image code's Dib.h, the QX31 driver's Qx31Defs.h).
  set(exports "QxFrame.h|QxConnect.h|QxConnectionTable.h|QxDocExports.h|QxAutoDoc.h|QxIdentify.h")
  set(bare "QxTrace.h|QxSettings.h|QxDriverTable.h")
  set(allowed "services/QxTrace.h|services/QxSettings.h|services/QxDriverTable.h|QxApi.h")
  set(forbidden_services "${exports}|${bare}|Dib.h|Qx31Defs.h")
  set(forbidden_imaging "${exports}|${bare}|Qx31Defs.h")
  set(forbidden_drivers "${exports}|${bare}")
  set(forbidden_network "${exports}|${bare}")
  foreach(entry IN ITEMS services:qx_services services:qx_api_usb imaging:qx_imaging imaging:qx_imaging_deskew
                         imaging:qx_imaging_tasks drivers:qx_drv_run drivers:qx_drv_qx31 drivers:qx_drv_qx31_front
                         drivers:qx_drv_qx31_loop
                         drivers:qx_drv_qx170_link drivers:qx_drv_qx170
                         drivers:qx_drv_qx6xx drivers:qx_drv_qx6xx_front
                         drivers:qx_drv_qx120 drivers:qx_drv_qx120_front
                         drivers:qx_drv_qx900 drivers:qx_drv_qx900_front
                         network:qx_net_common network:qx_net_netpod network:qx_net_share)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 layer)
    list(GET entry 1 target)
    if(NOT TARGET ${target})
      continue()
    endif()
    add_test(NAME layer_includes_${target}
      COMMAND ${CMAKE_COMMAND}
        -DCXX=${CMAKE_CXX_COMPILER}
        "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,|>"
        "-DFORBIDDEN=${forbidden_${layer}}" "-DALLOWED=${allowed}"
        -DWORK=${CMAKE_BINARY_DIR}/layers/${target}
        -P ${CMAKE_SOURCE_DIR}/cmake/QxLayerProbe.cmake)
  endforeach()
endfunction()
