# Read by ctest after the discovered window tests: the hundred-launch burst starts a
# hundred programs at once, which on a loaded two-core machine with sanitizers
# takes longer than the usual limit of a window test.
set_tests_properties(HandOverBurstTest.HundredLaunchesAtOnceLoseNoOrder PROPERTIES TIMEOUT 600)
# A list of 100,000 items read, queued for the music library and written again,
# under sanitizers on a loaded machine.
set_tests_properties(MusicLibraryProgramTest.AnswersWhileQueueingAndSigtermEndsIt
  MusicLibraryProgramTest.CtrlQInTheProgressWindowQuits PROPERTIES TIMEOUT 900)
