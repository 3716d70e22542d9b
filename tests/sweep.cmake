# Every host call of the sequences a host runs, failing or coming short in turn, through the
# loaded module, for each format.
audioprocs_test(robust_failure_sweep_test robust/FailureSweepTest.cpp)
