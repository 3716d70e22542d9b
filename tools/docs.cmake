# The man page and the bash completion: both filled in from the format table by a small generator,
# so the formats they name are the table's rows, and both installed with the tool.
add_executable(audioprocs_docgen DocsGenerator.cpp)
# The format list is all it needs of the library: its rows, with the codecs they name.
target_link_libraries(audioprocs_docgen PRIVATE audioprocs_codecs audioprocs_warnings)

set(AUDIOPROCS_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/audioprocs.1)
set(AUDIOPROCS_BASH_COMPLETION ${CMAKE_CURRENT_BINARY_DIR}/audioprocs.bash)
foreach(pair IN ITEMS "audioprocs.1.in;${AUDIOPROCS_MAN_PAGE}"
                      "audioprocs.bash.in;${AUDIOPROCS_BASH_COMPLETION}")
  list(GET pair 0 template)
  list(GET pair 1 output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND audioprocs_docgen ${CMAKE_CURRENT_SOURCE_DIR}/${template} ${output} ${PROJECT_VERSION}
    DEPENDS audioprocs_docgen ${CMAKE_CURRENT_SOURCE_DIR}/${template}
    COMMENT "Filling in ${template} from the format table"
    VERBATIM)
endforeach()
add_custom_target(audioprocs_docs ALL DEPENDS ${AUDIOPROCS_MAN_PAGE} ${AUDIOPROCS_BASH_COMPLETION})

# The tests find the generated files through these.
set(AUDIOPROCS_MAN_PAGE ${AUDIOPROCS_MAN_PAGE} PARENT_SCOPE)
set(AUDIOPROCS_BASH_COMPLETION ${AUDIOPROCS_BASH_COMPLETION} PARENT_SCOPE)

install(FILES ${AUDIOPROCS_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${AUDIOPROCS_BASH_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME audioprocs)
