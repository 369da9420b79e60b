# Fails when the object file OBJECT needs any symbol from outside itself (nm -u lists one).
execute_process(COMMAND ${NM} -u ${OBJECT} OUTPUT_VARIABLE _undefined RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "nm could not read ${OBJECT}")
endif()
if(_undefined)
  message(FATAL_ERROR "${OBJECT} needs symbols a freestanding 16-bit program does not have:\n${_undefined}")
endif()
