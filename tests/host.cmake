audioprocs_test(host_smoke_test host/SmokeTest.cpp)
