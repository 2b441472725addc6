# The desktop program's camera layer, compiled into its test against a fake
# video device: Qt's picture classes and JPEG reader, no display, no camera.
find_package(Qt5 REQUIRED COMPONENTS Core Gui)
add_executable(camera_test ${CMAKE_CURRENT_SOURCE_DIR}/camera_test.cpp ${CMAKE_SOURCE_DIR}/desktop/camera.cpp)
target_include_directories(camera_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop)
target_link_libraries(camera_test PRIVATE zol_core Qt5::Core Qt5::Gui GTest::gtest)
gtest_discover_tests(camera_test PROPERTIES LABELS unit TIMEOUT 120
  ENVIRONMENT QT_QPA_PLATFORM=offscreen DISCOVERY_TIMEOUT 60)
