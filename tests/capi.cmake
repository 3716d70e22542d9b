# The C API from a program compiled as C99, on the library's installed headers only; the writing
# switches on so that every format is written through the module and read back.
enable_language(C)
add_executable(capi_test capi/CApiTest.c)
set_target_properties(capi_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(capi_test PRIVATE -Wall -Wextra -pedantic -Werror)
target_link_libraries(capi_test PRIVATE audioprocs_app)
add_dependencies(capi_test audioprocs_module)
# The metadata calls from a C99 program: set on files being written, read back.
add_executable(capi_metadata_test capi/MetadataTest.c)
set_target_properties(capi_metadata_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(capi_metadata_test PRIVATE -Wall -Wextra -pedantic -Werror)
target_link_libraries(capi_metadata_test PRIVATE audioprocs_app)
add_test(NAME CApi.MetadataSetWhileWritingReadsBack COMMAND capi_metadata_test)
set_tests_properties(CApi.MetadataSetWhileWritingReadsBack PROPERTIES TIMEOUT 60)
# The module's own C++ path, which the C program compares its reads with.
add_executable(capi_module_reference capi/ModuleReference.cpp)
target_link_libraries(capi_module_reference PRIVATE audioprocs_codecs audioprocs_host audioprocs_warnings)
target_include_directories(capi_module_reference PRIVATE ${PROJECT_SOURCE_DIR}/app/include
                                                         ${PROJECT_BINARY_DIR}/app/include)
# The C header compiled as C++, warnings as errors.
add_library(capi_header_as_cxx OBJECT capi/HeaderAsCxx.cpp)
target_compile_options(capi_header_as_cxx PRIVATE -Wall -Wextra -pedantic -Werror)
target_link_libraries(capi_header_as_cxx PRIVATE audioprocs_app)
add_test(NAME CApi.EveryFormatReadBackAndMisuse
         COMMAND capi_test $<TARGET_FILE:capi_module_reference>)
set_tests_properties(CApi.EveryFormatReadBackAndMisuse PROPERTIES
  ENVIRONMENT "ENABLEIFFWRITE=YES;ENABLEAUWRITE=YES;ENABLEAIFFWRITE=YES" TIMEOUT 120)

# The C example of the README: an AIFF file made with the tool, its info and peak printed.
if(TARGET audioprocs_c_peak AND TARGET audioprocs_make_tone)
  add_test(NAME CApi.ExamplePrintsInfoAndPeak
           COMMAND sh -c [[d=$(mktemp -d) && trap 'rm -rf "$d"' EXIT &&
                           "$1" --bits 8 --rate 8000 --seconds 0.5 "$d/tone.wav" &&
                           ENABLEAIFFWRITE=YES "$2" encode -o "$d/tone.aiff" "$d/tone.wav" &&
                           "$3" "$d/tone.aiff"]]
                   sh $<TARGET_FILE:audioprocs_make_tone> $<TARGET_FILE:audioprocs_tool>
                   $<TARGET_FILE:audioprocs_c_peak>)
  set_tests_properties(CApi.ExamplePrintsInfoAndPeak PROPERTIES PASS_REGULAR_EXPRESSION
    "tone.aiff: aiff, pcm8, 1 channel\\(s\\), 8000 Hz, 4000 frames, peak 0.500")
endif()

# The README's C section shows that example as it is: the program the test above runs.
add_test(NAME CApi.ReadmeShowsTheExample
         COMMAND sh -c [[awk '/^## Use it from C$/ { s = 1; next } /^## / { s = 0 }
                              s && /^```$/ { c = 0 } s && c { print } s && /^```c$/ { c = 1 }' "$1" |
                         diff -u "$2" -]]
                 sh ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/examples/c/peak.c)

# The refusal to write while a module format's switch is off, in a process of its own for each
# way of missing it (the module reads its switches once, when it is loaded).
audioprocs_test(write_switch_test capi/WriteSwitchTest.cpp)
target_link_libraries(write_switch_test PRIVATE audioprocs_app_static)
