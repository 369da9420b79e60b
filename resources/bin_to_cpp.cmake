# Writes the bytes of INPUT as the C++ array ARRAY into OUTPUT; the input must be SIZE bytes.
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _bytes "${_digits} / 2")
if(NOT _bytes EQUAL SIZE)
  message(FATAL_ERROR "${INPUT} holds ${_bytes} bytes, ${SIZE} expected")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _list "${_hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 _row)
string(REGEX REPLACE "(${_row})" "\\1\n    " _list "${_list}")
file(WRITE ${OUTPUT}.part
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"repair/boot_code.h\"\n\n"
  "namespace halvora {\n\n"
  "const uint8_t ${ARRAY}[${SIZE}] = {\n    ${_list}\n};\n\n"
  "}  // namespace halvora\n")
file(RENAME ${OUTPUT}.part ${OUTPUT})
