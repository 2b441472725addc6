# The desktop window, built from the same sources as the program and run on
# Qt's offscreen platform, so it needs no display. It saves a screenshot of
# every page into <build>/screenshots.
if(TARGET zol_desktop)
  find_package(Qt5 REQUIRED COMPONENTS Test)
  add_executable(desktop_test ${CMAKE_CURRENT_SOURCE_DIR}/desktop_test.cpp)
  set_target_properties(desktop_test PROPERTIES AUTOMOC ON)
  target_link_libraries(desktop_test PRIVATE zol_desktop Qt5::Test)
  target_compile_definitions(desktop_test PRIVATE ZOL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME desktop COMMAND desktop_test)
  set_tests_properties(desktop PROPERTIES LABELS desktop TIMEOUT 300
    ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
