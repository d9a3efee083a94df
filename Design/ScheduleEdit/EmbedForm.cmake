# Turns a text form file into a C++ source defining qx::internal::<NAME>, the file's text, so the
# library carries its stored form; HEADER is the header that declares NAME.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -DHEADER=... -P EmbedForm.cmake
file(READ "${INPUT}" _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; edit that file instead.\n"
"#include \"${HEADER}\"\n"
"namespace qx::internal {\n"
"namespace {\n"
"const unsigned char kData[] = {\n    ${_bytes}0x00};\n"
"}  // namespace\n"
"const char* const ${NAME} = reinterpret_cast<const char*>(kData);\n"
"}  // namespace qx::internal\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
