# Builds the signed update package of the self-update: <out>/varlo-<version>.tar.gz
# whose one top folder holds varlo and ressources/, and its detached signature
# <package>.sig made by varlo-sign with the secret key file given at configure time.
#   cmake -DPROGRAM=... -DRESSOURCES=... -DVERSION=... -DOUT=... -DSIGN=... -DKEY=... -P UpdatePackage.cmake
foreach(var PROGRAM RESSOURCES VERSION OUT SIGN KEY)
  if(NOT ${var})
    message(FATAL_ERROR "UpdatePackage: ${var} is not set (the secret key: -DVARLO_SIGNING_KEY_FILE=<file>)")
  endif()
endforeach()
set(top "varlo-${VERSION}")
set(stage "${OUT}/update-stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${top}")
file(COPY "${PROGRAM}" DESTINATION "${stage}/${top}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY "${RESSOURCES}" DESTINATION "${stage}/${top}")
set(package "${OUT}/${top}.tar.gz")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf "${package}" "${top}" WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "UpdatePackage: tar failed")
endif()
execute_process(COMMAND "${SIGN}" sign "${KEY}" "${package}" RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "UpdatePackage: signing failed")
endif()
file(REMOVE_RECURSE "${stage}")
message(STATUS "Update package: ${package} and ${package}.sig")
