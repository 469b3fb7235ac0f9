# Makes the update key pair of the tests at build time (never kept in the source tree):
# <DIR>/update-test.sec for varlo-sign and <DIR>/update-test-key.h, which gives the
# public half to the test builds of the program.
file(REMOVE "${DIR}/update-test.sec" "${DIR}/update-test.pub")
execute_process(COMMAND "${SIGN}" keygen "${DIR}/update-test.sec" "${DIR}/update-test.pub" RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "varlo-sign keygen failed")
endif()
file(STRINGS "${DIR}/update-test.pub" key LIMIT_COUNT 1)
file(WRITE "${DIR}/update-test-key.h" "#define VARLO_UPDATE_PUBLIC_KEY \"${key}\"\n")
