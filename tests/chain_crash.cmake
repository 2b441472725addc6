# Kills a child node process at random moments while it seals blocks and
# saves its state, and reopens the chain after every kill.
add_executable(chain_crash_test chain_crash_test.cpp)
target_link_libraries(chain_crash_test PRIVATE zol_core GTest::gtest GTest::gtest_main)
gtest_discover_tests(chain_crash_test PROPERTIES LABELS "crash" TIMEOUT 900 DISCOVERY_TIMEOUT 60)
