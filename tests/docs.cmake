# The man page and the bash completion: the page renders without warnings, the completion offers
# what a user should be offered under bash (with bash-completion loaded and without it), both keep
# up with the commands and options of the tool itself, and both are installed where man and
# bash-completion look.
set(docs_dir ${CMAKE_CURRENT_SOURCE_DIR}/docs)
add_test(NAME docs.man_page COMMAND ${docs_dir}/check-man-page.sh ${AUDIOPROCS_MAN_PAGE})
foreach(mode IN ITEMS library plain)
  add_test(NAME docs.completion.${mode}
           COMMAND bash ${docs_dir}/completion-test.bash ${AUDIOPROCS_BASH_COMPLETION} ${mode})
endforeach()
add_test(NAME docs.against_tool
         COMMAND ${docs_dir}/check-against-tool.sh ${AUDIOPROCS_MAN_PAGE}
                 ${AUDIOPROCS_BASH_COMPLETION} ${AUDIOPROCS_TOOL_FILE})
add_test(NAME docs.install COMMAND ${docs_dir}/check-installed-docs.sh ${PROJECT_BINARY_DIR})
set_tests_properties(docs.man_page docs.completion.library docs.completion.plain docs.against_tool
                     docs.install PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
