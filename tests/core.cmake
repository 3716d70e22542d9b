# The common handler through the message path over a small test format and in-memory files, and
# the expansion tables against a reference decoder; the handler classes and their per-file objects.
audioprocs_test(core_handler_test core/HandlerTest.cpp)
audioprocs_test(core_g711_test core/G711TablesTest.cpp)
audioprocs_test(core_handler_family_test core/HandlerFamilyTest.cpp)
