# Crash safety of the wallet file: kills a saving child process at random
# moments (200 times) and checks the file after each kill. It forks and
# takes about a minute, so it is not a unit test and does not run again
# under the sanitizers.
add_executable(walletdb_crash_test ${CMAKE_CURRENT_SOURCE_DIR}/walletdb_crash_test.cpp)
target_link_libraries(walletdb_crash_test PRIVATE zol_core GTest::gtest GTest::gtest_main)
add_test(NAME walletdb_crash COMMAND walletdb_crash_test)
set_tests_properties(walletdb_crash PROPERTIES LABELS crash TIMEOUT 600)
