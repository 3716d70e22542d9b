# The installed package: cmake --install into a temporary prefix, the examples built against it
# with find_package and with pkg-config, the installed tool and the examples run on a made file.
add_test(NAME install.package
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check-install.sh ${PROJECT_BINARY_DIR}
                 ${PROJECT_SOURCE_DIR} ${CMAKE_CXX_COMPILER} "${AUDIOPROCS_SANITIZE}")
set_tests_properties(install.package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
