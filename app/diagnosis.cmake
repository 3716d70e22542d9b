# The describer of files that the handlers refuse or read with a caveat: a small static library
# of the application layer, built on the public headers and the C++ standard library only.
add_library(audioprocs_diagnosis STATIC ${CMAKE_CURRENT_LIST_DIR}/Diagnosis.cpp)
target_include_directories(audioprocs_diagnosis
  PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}>
  PRIVATE ${PROJECT_SOURCE_DIR}/host/include)
target_link_libraries(audioprocs_diagnosis PRIVATE audioprocs_warnings)
