# The C API from a program compiled as C99, on the library's installed headers only; the writing
# switches on so that every format is written through the module and read back.
enable_language(C)
add_executable(capi_test capi/CApiTest.c)
set_target_properties(capi_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(capi_test PRIVATE -Wall -Wextra -pedantic -Werror)
target_link_libraries(capi_test PRIVATE audioprocs_app)
add_dependencies(capi_test audioprocs_module)
add_test(NAME CApi.EveryFormatReadBackAndMisuse COMMAND capi_test)
set_tests_properties(CApi.EveryFormatReadBackAndMisuse PROPERTIES
  ENVIRONMENT "ENABLEIFFWRITE=YES;ENABLEAUWRITE=YES;ENABLEAIFFWRITE=YES" TIMEOUT 120)
