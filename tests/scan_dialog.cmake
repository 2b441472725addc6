# The desktop's scanning dialog against a fake video device and image files
# it writes itself, on Qt's offscreen platform: no camera, no display. It
# saves screenshots of the dialog into <build>/screenshots.
if(TARGET zol_desktop)
  add_executable(scan_dialog_test ${CMAKE_CURRENT_SOURCE_DIR}/scan_dialog_test.cpp)
  target_link_libraries(scan_dialog_test PRIVATE zol_desktop GTest::gtest)
  target_compile_definitions(scan_dialog_test PRIVATE ZOL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(scan_dialog_test PROPERTIES LABELS desktop TIMEOUT 300
    ENVIRONMENT QT_QPA_PLATFORM=offscreen DISCOVERY_TIMEOUT 60)
endif()
