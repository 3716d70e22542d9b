# The module's entry points, switches and exports, through the real module and the host's loader.
audioprocs_test(module_entry_test module/EntryPointTest.cpp)
audioprocs_test(module_exports_test module/ExportsTest.cpp)
target_compile_definitions(module_exports_test PRIVATE
  AUDIOPROCS_EXPORTS_MAP="${PROJECT_SOURCE_DIR}/module/exports.map")
audioprocs_test(module_new_file_test module/NewFileTest.cpp)
