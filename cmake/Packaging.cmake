# Install tree: bin/audioprocs, lib/libaudioprocs.so* (the C API), lib/libaudioprocs-host.so*,
# lib/audioprocs/audioprocs.so, include/audioprocs/, lib/pkgconfig/audioprocs.pc and
# lib/cmake/audioprocs/. Everything finds its neighbours relative to itself, so the tree can be
# moved as a whole.
include(CMakePackageConfigHelpers)

set(AUDIOPROCS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/audioprocs)
set(AUDIOPROCS_MODULE_FILE_NAME audioprocs.so)

# A path below the prefix, relative to another path below the prefix (absolute ones stay).
function(audioprocs_relative out from to)
  if(IS_ABSOLUTE "${to}")
    set(${out} "${to}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH rel /prefix/${from} /prefix/${to})
    if(rel STREQUAL "")
      set(rel .)
    endif()
    string(REGEX REPLACE "/$" "" rel "${rel}")
    set(${out} "${rel}" PARENT_SCOPE)
  endif()
endfunction()

# The library folders the loader searches by itself.
set(pc_system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})

# Run-time search paths of the installed tool and of the module: the host layer's library, which
# the module links and so shares with every program that loads it. The tool carries the
# application library inside (linked statically) and looks for the host library beside itself
# ($ORIGIN/../lib, symbolic links resolved) and then in the library folder of the prefix it was
# installed into: a copy of it put elsewhere (~/bin) runs on the installation it came from, where
# it also finds the module (beside the host library). That prefix is known only when
# `cmake --install --prefix` runs, so the run path is written then: the one set at build time holds
# the configured library folder behind enough slashes to leave room for a longer prefix (a path
# with repeated slashes names the same folder), and the install step puts the prefix in its place.
audioprocs_relative(bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
audioprocs_relative(module_to_lib ${AUDIOPROCS_MODULE_DIR} ${CMAKE_INSTALL_LIBDIR})
set(AUDIOPROCS_RPATH_ROOM 1024 CACHE STRING
    "Characters kept in the installed tool's run path for the prefix given at install time")
if(TARGET audioprocs_tool)
  set(tool_rpath_origin "$ORIGIN/${bin_to_lib}")
  string(LENGTH "${CMAKE_INSTALL_FULL_LIBDIR}" libdir_length)
  math(EXPR padding "${AUDIOPROCS_RPATH_ROOM} - ${libdir_length}")
  set(tool_rpath_prefix "${CMAKE_INSTALL_FULL_LIBDIR}")
  if(padding GREATER 0)
    string(REPEAT "/" ${padding} slashes)
    set(tool_rpath_prefix "${slashes}${CMAKE_INSTALL_FULL_LIBDIR}")
  endif()
  set_target_properties(audioprocs_tool PROPERTIES
    INSTALL_RPATH "${tool_rpath_origin};${tool_rpath_prefix}")
  # Runs after the tool is installed (the install rules of a folder run in the order they were
  # declared, and this file is included after tools/).
  get_target_property(tool_name audioprocs_tool OUTPUT_NAME)
  set(AUDIOPROCS_TOOL_INSTALLED "${CMAKE_INSTALL_BINDIR}/${tool_name}${CMAKE_EXECUTABLE_SUFFIX}")
  set(AUDIOPROCS_TOOL_RPATH_ORIGIN "${tool_rpath_origin}")
  set(AUDIOPROCS_TOOL_RPATH_PREFIX "${tool_rpath_prefix}")
  set(AUDIOPROCS_SYSTEM_LIBDIRS "${pc_system_dirs}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ToolRunPath.cmake.in
                 ${PROJECT_BINARY_DIR}/package/ToolRunPath.cmake @ONLY)
  install(SCRIPT ${PROJECT_BINARY_DIR}/package/ToolRunPath.cmake COMPONENT Runtime)
endif()
set_target_properties(audioprocs_module PROPERTIES INSTALL_RPATH "$ORIGIN/${module_to_lib}")

# CMake package: find_package(audioprocs) gives audioprocs::audioprocs (the application library
# and its C API), audioprocs::host and audioprocs::module.
install(EXPORT audioprocsTargets NAMESPACE audioprocs:: DESTINATION ${AUDIOPROCS_CMAKE_DIR}
        COMPONENT Development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/audioprocsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/audioprocsConfig.cmake
  INSTALL_DESTINATION ${AUDIOPROCS_CMAKE_DIR}
  PATH_VARS AUDIOPROCS_MODULE_DIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/audioprocsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/audioprocsConfig.cmake
              ${PROJECT_BINARY_DIR}/package/audioprocsConfigVersion.cmake
        DESTINATION ${AUDIOPROCS_CMAKE_DIR} COMPONENT Development)

# pkg-config: paths relative to the .pc file's own folder.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH AUDIOPROCS_PC_TO_PREFIX /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" AUDIOPROCS_PC_TO_PREFIX "${AUDIOPROCS_PC_TO_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR MODULEDIR)
  if(kind STREQUAL "MODULEDIR")
    set(dir ${AUDIOPROCS_MODULE_DIR})
  else()
    set(dir ${CMAKE_INSTALL_${kind}})
  endif()
  if(IS_ABSOLUTE "${dir}")
    set(AUDIOPROCS_PC_${kind} "${dir}")
  else()
    set(AUDIOPROCS_PC_${kind} "\${prefix}/${dir}")
  endif()
endforeach()
# Libs carry a run-time search path to the library directory unless the loader searches it by
# itself (a prefix of /usr): a program built with the flags alone then runs from any prefix. Which
# it is depends on the prefix that `cmake --install --prefix` names, so the file is finished then.
set(AUDIOPROCS_PC_RPATH "@AUDIOPROCS_PC_RPATH@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/audioprocs.pc.in
               ${PROJECT_BINARY_DIR}/package/audioprocs.pc.in @ONLY)
file(WRITE ${PROJECT_BINARY_DIR}/package/install-pc.cmake
  "set(pc_template [=[${PROJECT_BINARY_DIR}/package/audioprocs.pc.in]=])\n"
  "set(pc_staging [=[${PROJECT_BINARY_DIR}/package/installed]=])\n"
  "set(pc_libdir [=[${CMAKE_INSTALL_LIBDIR}]=])\n"
  "set(pc_dir [=[${pc_dir}]=])\n"
  "set(pc_system_dirs [=[${pc_system_dirs}]=])\n"
  "include([=[${CMAKE_CURRENT_LIST_DIR}/InstallPkgConfig.cmake]=])\n")
install(SCRIPT ${PROJECT_BINARY_DIR}/package/install-pc.cmake COMPONENT Development)
