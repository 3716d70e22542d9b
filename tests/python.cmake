# The Python package under Debian's interpreter with pytest: one test a file of tests/python, run
# against the package in the build tree (build/<preset>/python). Under AddressSanitizer the
# sanitizer's run-time is preloaded into the interpreter; under ThreadSanitizer they are skipped.
set(python_tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/python)
set(python_environment
  PYTHONPATH=${PROJECT_BINARY_DIR}/python
  AUDIOPROCS_TOOL=$<TARGET_FILE:audioprocs_tool>
  PYTHONDONTWRITEBYTECODE=1)
set(python_skip "")
if(AUDIOPROCS_SANITIZE MATCHES "thread")
  set(python_skip "the interpreter cannot load a library built with ThreadSanitizer")
elseif(AUDIOPROCS_SANITIZE MATCHES "address")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(asan_runtime libclang_rt.asan-x86_64.so)
  else()
    set(asan_runtime libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${asan_runtime}
                  OUTPUT_VARIABLE asan_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${asan_path}" AND EXISTS "${asan_path}")
    # The interpreter and NumPy keep memory until exit by design: leaks are checked in C tests.
    list(APPEND python_environment LD_PRELOAD=${asan_path}
         ASAN_OPTIONS=detect_leaks=0:abort_on_error=1)
  else()
    set(python_skip "no ${asan_runtime} to preload into the interpreter")
  endif()
endif()

file(GLOB python_test_files CONFIGURE_DEPENDS ${python_tests_dir}/test_*.py)
foreach(test_file IN LISTS python_test_files)
  get_filename_component(test_name ${test_file} NAME_WE)
  string(REGEX REPLACE "^test_" "" test_name ${test_name})
  if(python_skip OR NOT EXISTS ${AUDIOPROCS_PYTHON})
    set(reason "${python_skip}")
    if(NOT reason)
      set(reason "no ${AUDIOPROCS_PYTHON}")
    endif()
    add_test(NAME python.${test_name} COMMAND sh -c "echo 'SKIP: ${reason}'; exit 77")
  else()
    add_test(NAME python.${test_name}
             COMMAND ${AUDIOPROCS_PYTHON} -m pytest -q -p no:cacheprovider -rs ${test_file})
  endif()
  set_tests_properties(python.${test_name} PROPERTIES
    ENVIRONMENT "${python_environment}" SKIP_RETURN_CODE 77 TIMEOUT 900
    ENVIRONMENT_MODIFICATION "AUDIOPROCS_LIBRARY=unset:;AUDIOPROCS_MODULE=unset:"
    WORKING_DIRECTORY ${python_tests_dir})
endforeach()
