# Installs the Python package where the configured interpreter imports from for the install
# prefix (run at install time, when the prefix is known): see package_folder.py. A folder named by
# AUDIOPROCS_PYTHON_DIR wins. Writes _location.py with the library's folder relative to the
# package, so the installed tree can be moved as a whole.
#   Input: python, folder_script, package_dir (may be empty), lib_dir, library_name, sources, work
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(on_path TRUE)
if(package_dir)
  if(NOT IS_ABSOLUTE "${package_dir}")
    set(package_dir "${prefix}/${package_dir}")
  endif()
else()
  execute_process(COMMAND "${python}" "${folder_script}" "${prefix}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE answer ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${python} could not say where it imports from under ${prefix}: ${error}")
  endif()
  string(REPLACE "\n" ";" answer "${answer}")
  list(GET answer 0 package_dir)
  list(GET answer 1 state)
  if(NOT state STREQUAL "imported")
    set(on_path FALSE)
  endif()
endif()
if(IS_ABSOLUTE "${lib_dir}")
  set(library_dir "${lib_dir}")
else()
  set(library_dir "${prefix}/${lib_dir}")
endif()
file(RELATIVE_PATH relative "${package_dir}/audioprocs" "${library_dir}")
if(relative STREQUAL "")
  set(relative ".")
endif()
file(WRITE "${work}/_location.py"
"\"\"\"Where the C library lies, relative to this package's folder (written by the install).\"\"\"
LIBRARY_DIR = \"${relative}\"
LIBRARY_NAME = \"${library_name}\"
")
file(INSTALL DESTINATION "${package_dir}/audioprocs" TYPE FILE
     FILES ${sources} "${work}/_location.py")
if(NOT on_path)
  message(STATUS "The Python package is in ${package_dir}, where ${python} does not look: "
                 "set PYTHONPATH=${package_dir} to import it")
endif()
