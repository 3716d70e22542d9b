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

# pip from a fresh copy of the sources: the package with the library, the module and the tool
# inside, a wheel, and the uninstall. It builds the library again (release, no tests), so it is
# given four processors and a high cost (ctest starts it first, beside the others) and a generous
# time; its steps are bounded one by one. The release build alone runs it: the sanitizers change
# nothing that it checks.
if(NOT AUDIOPROCS_SANITIZE)
  add_test(NAME install.pip COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check-pip.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(install.pip PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800 PROCESSORS 4 COST 10000
                       ENVIRONMENT CMAKE_BUILD_PARALLEL_LEVEL=4)
endif()
