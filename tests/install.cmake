# The installed package: cmake --install into a temporary prefix, the examples (C++ and C) built
# against it with find_package and with pkg-config, the installed tool (also through a link
# elsewhere) and the examples run on a made file.
enable_language(C)
add_test(NAME install.package
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check-install.sh ${PROJECT_BINARY_DIR}
                 ${PROJECT_SOURCE_DIR} ${CMAKE_CXX_COMPILER} ${CMAKE_C_COMPILER}
                 ${CMAKE_INSTALL_PREFIX}/${AUDIOPROCS_MODULE_DIR}/audioprocs.so
                 "${AUDIOPROCS_SANITIZE}")
set_tests_properties(install.package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# A copy of the tool's binary elsewhere runs on the installation it was configured for: a build of
# its own for a temporary prefix (the layout does not depend on the sanitizers, so the plain build
# checks it).
if(NOT AUDIOPROCS_SANITIZE AND TARGET audioprocs_make_tone)
  add_test(NAME install.copied_tool
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check-copied-tool.sh ${PROJECT_SOURCE_DIR}
                   ${CMAKE_CXX_COMPILER} $<TARGET_FILE:audioprocs_make_tone>)
  set_tests_properties(install.copied_tool PROPERTIES TIMEOUT 600)
endif()
