# Run by `cmake --install`: finishes audioprocs.pc for the prefix being installed to and installs
# it. Libs get -Wl,-rpath,${libdir} unless the library directory is one the loader searches by
# itself. Set by the caller: pc_template, pc_staging, pc_libdir, pc_system_dirs, pc_dir.
if(IS_ABSOLUTE "${pc_libdir}")
  set(full_libdir "${pc_libdir}")
else()
  set(full_libdir "${CMAKE_INSTALL_PREFIX}/${pc_libdir}")
endif()
cmake_path(NORMAL_PATH full_libdir)
string(REGEX REPLACE "(.)/$" "\\1" full_libdir "${full_libdir}")

set(AUDIOPROCS_PC_RPATH " -Wl,-rpath,\${libdir}")
foreach(dir IN LISTS pc_system_dirs)
  cmake_path(NORMAL_PATH dir)
  string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")
  if(dir STREQUAL full_libdir)
    set(AUDIOPROCS_PC_RPATH "")
  endif()
endforeach()

# Staged in a folder of the destination's own: installs to two prefixes may run at once.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(pc_staged "${pc_staging}/${destination}/audioprocs.pc")
configure_file("${pc_template}" "${pc_staged}" @ONLY)
if(NOT IS_ABSOLUTE "${pc_dir}")
  set(pc_dir "${CMAKE_INSTALL_PREFIX}/${pc_dir}")
endif()
file(INSTALL DESTINATION "${pc_dir}" TYPE FILE FILES "${pc_staged}")
