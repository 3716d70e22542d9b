# view: pictures drawn by the tool and read back with Cairo, the terminal's view through script,
# batches and failures. The pictures of the five sounds are kept in test-output/view/ of the build
# tree, for a person to look at.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VIEW_CAIRO REQUIRED IMPORTED_TARGET cairo)
audioprocs_test(view_test view/ViewTest.cpp)
target_link_libraries(view_test PRIVATE PkgConfig::VIEW_CAIRO audioprocs_app_static)
target_include_directories(view_test PRIVATE ${PROJECT_SOURCE_DIR}/app/include ${PROJECT_BINARY_DIR}/app/include)
target_compile_definitions(view_test PRIVATE
  AUDIOPROCS_VIEW_OUTPUT_DIR="${PROJECT_BINARY_DIR}/test-output/view")
