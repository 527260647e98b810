# Writes the bytes of IN as a C++ array named NAME into the header OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexLength)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUT} "// Generated at build time; do not edit.\n#pragma once\n\ninline constexpr unsigned char ${NAME}[] = {\n  ${bytes}\n};\n")
