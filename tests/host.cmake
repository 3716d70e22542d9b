# The host layer: the loader with the real module, the framework's table of open files, and the
# file, buffer and environment services with their fault injection; the application API over the
# real module.
audioprocs_test(host_smoke_test host/SmokeTest.cpp)
audioprocs_test(host_services_test host/HostServicesTest.cpp)
audioprocs_test(host_framework_test host/FrameworkTest.cpp)
audioprocs_test(host_application_test host/ApplicationTest.cpp)
