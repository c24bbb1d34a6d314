# Tests that need libQxApi.so, made once it exists.
add_qx_test(qx_dvkdatamatrix_kit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DvkDataMatrixKitTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DmSymbols.cpp
  LIBS QxApi SymbolFixtures DvkImageLayer QxPlatform)
target_include_directories(qx_dvkdatamatrix_kit_tests PRIVATE ${CMAKE_SOURCE_DIR}/sim/include ${QXAPI_PUBLIC_INCLUDE_DIRS}
  ${CMAKE_CURRENT_LIST_DIR}/../include)
add_dependencies(qx_dvkdatamatrix_kit_tests QxSim DvkDataMatrix DvkRS DvkBarcodeLocate)
