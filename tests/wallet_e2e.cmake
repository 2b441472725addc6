# The wallet end to end through the C interface against a real `zol node`
# child process on port 19191, so it never runs beside another test that
# binds that port.
if(TARGET zol_cli)
  add_executable(wallet_e2e_test wallet_e2e_test.cpp)
  target_link_libraries(wallet_e2e_test PRIVATE zol_core GTest::gtest GTest::gtest_main)
  target_compile_definitions(wallet_e2e_test PRIVATE ZOL_CLI="$<TARGET_FILE:zol_cli>")
  add_dependencies(wallet_e2e_test zol_cli)
  gtest_discover_tests(wallet_e2e_test PROPERTIES LABELS e2e RESOURCE_LOCK port19191 TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endif()
