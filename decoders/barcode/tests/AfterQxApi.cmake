# Tests that need libQxApi.so, made once it exists.
add_qx_test(qx_dvkbarcodelocate_kit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DvkBarcodeLocateKitTest.cpp
  LIBS QxApi DvkBarcodeLocate DvkImageLayer QxPlatform)
target_include_directories(qx_dvkbarcodelocate_kit_tests PRIVATE ${CMAKE_SOURCE_DIR}/sim/include ${QXAPI_PUBLIC_INCLUDE_DIRS})
add_dependencies(qx_dvkbarcodelocate_kit_tests QxSim symbol_corpus)
target_compile_definitions(qx_dvkbarcodelocate_kit_tests PRIVATE QX_SYMBOL_CORPUS="${QX_SYMBOL_CORPUS}")
