# Writes the bytes of INPUT into OUTPUT as the C++ array ARRAY with its length in ARRAY_size,
# in namespace halvora; for texts of any length that the program carries inside it.
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _bytes "${_digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _list "${_hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 _row)
string(REGEX REPLACE "(${_row})" "\\1\n    " _list "${_list}")
file(WRITE ${OUTPUT}.part
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace halvora {\n\n"
  "extern const unsigned char ${ARRAY}[];\n"
  "extern const size_t ${ARRAY}_size;\n"
  "const unsigned char ${ARRAY}[] = {\n    ${_list}0x00\n};\n"
  "const size_t ${ARRAY}_size = ${_bytes};\n\n"
  "}  // namespace halvora\n")
file(RENAME ${OUTPUT}.part ${OUTPUT})
