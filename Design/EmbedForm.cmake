# Turns a text form file into a C++ source defining qx::internal::<NAME>, the file's text, so a
# library carries its stored form. HEADER, when given, is the header that declares NAME; without
# it the source declares NAME itself.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DNAME=... [-DHEADER=...] -P EmbedForm.cmake
file(READ "${INPUT}" _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " _bytes "${_bytes}")
if(HEADER)
  set(_declare "#include \"${HEADER}\"\n")
  set(_extern "")
else()
  set(_declare "")
  set(_extern "extern const char* const ${NAME};\n")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; edit that file instead.\n"
"${_declare}"
"namespace qx::internal {\n"
"${_extern}"
"namespace {\n"
"const unsigned char kData[] = {\n    ${_bytes}0x00};\n"
"}  // namespace\n"
"const char* const ${NAME} = reinterpret_cast<const char*>(kData);\n"
"}  // namespace qx::internal\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
