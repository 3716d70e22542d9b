# The describer of near misses: crafted files and files sox writes, checked against the real module
# and through the tool, whose messages and exit statuses it gives.
audioprocs_test(diagnosis_test diagnosis/DiagnosisTest.cpp)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(diagnosis_test PRIVATE audioprocs_diagnosis nlohmann_json::nlohmann_json)
