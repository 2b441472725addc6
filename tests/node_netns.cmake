# Tests that run the `zol` program itself.
#   node_cli_test   help, version, usage errors and `zol node` on this
#                   machine's port 19191 (hence the resource lock).
#   node_netns_test three and more `zol node` processes, each in its own
#                   network namespace joined by a bridge; needs root (CI runs
#                   as root) and skips otherwise.
if(TARGET zol_cli)
  foreach(name node_cli node_netns)
    add_executable(${name}_test ${name}_test.cpp)
    target_link_libraries(${name}_test PRIVATE zol_core GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE ZOL_EXE="$<TARGET_FILE:zol_cli>")
    add_dependencies(${name}_test zol_cli)
  endforeach()
  gtest_discover_tests(node_cli_test PROPERTIES LABELS "unit" RESOURCE_LOCK port19191 TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(node_netns_test PROPERTIES LABELS "netns" TIMEOUT 300 DISCOVERY_TIMEOUT 60)
endif()
