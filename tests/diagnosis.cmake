# The describer of near misses: crafted files and files sox writes, checked against the real module.
audioprocs_test(diagnosis_test diagnosis/DiagnosisTest.cpp)
target_link_libraries(diagnosis_test PRIVATE audioprocs_diagnosis)
