# The public AIFF and AU suites of other projects, read file by file through the loaded module.
find_package(nlohmann_json 3 REQUIRED)
audioprocs_test(peer_suite_test robust/PeerSuiteTest.cpp)
target_link_libraries(peer_suite_test PRIVATE nlohmann_json::nlohmann_json)
