# The describer of files that the handlers refuse or read with a caveat is part of the application
# library (Diagnosis.cpp among its sources); this target hands its header to the tests that call it
# directly.
add_library(audioprocs_diagnosis INTERFACE)
target_include_directories(audioprocs_diagnosis INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(audioprocs_diagnosis INTERFACE audioprocs_app_static)
