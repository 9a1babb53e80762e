# cmake -DGZIP=... -DIN=FILE -DOUT=FILE.gz -P gzip.cmake: compresses as
# Debian wants it, at the highest level and without the name and time stamp.
execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "gzip -9n ${IN} failed: ${status}")
endif()
file(RENAME ${OUT}.part ${OUT})
