# Many threads on real files of every format at once, racing first calls of the entry points,
# and files at the 2 GiB limit of 32-bit positions, all through the loaded module.
audioprocs_test(thread_stress_test robust/ThreadStressTest.cpp)
find_package(Threads REQUIRED)
target_link_libraries(thread_stress_test PRIVATE Threads::Threads)
audioprocs_test(large_file_test robust/LargeFileTest.cpp)
