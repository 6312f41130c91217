# Writes INPUT as a C++ raw string constant into OUTPUT.
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}.tmp" "#pragma once\ninline constexpr const char kCompiledConfigJson[] = R\"wrenfall_json(${content})wrenfall_json\";\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
