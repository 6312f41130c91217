# Writes a C++ source that compiles a page set into the program, and its header.
# Input: LIST (lines "<served path>\t<absolute file>"), FUNCTION (name of the accessor),
# SOURCE and HEADER (outputs). The bytes are pulled in by the assembler's .incbin, so a
# 40 MB video costs the compiler nothing; the size of each file is computed by the
# assembler as well.
file(STRINGS "${LIST}" entries ENCODING UTF-8)

set(assembly "")
set(declarations "")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "\t" tab)
  string(SUBSTRING "${entry}" 0 ${tab} served)
  math(EXPR after "${tab} + 1")
  string(SUBSTRING "${entry}" ${after} -1 absolute)

  string(REPLACE "\\" "\\\\" asm_path "${absolute}")
  string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
  string(REPLACE "\\" "\\\\" cpp_path "${served}")
  string(REPLACE "\"" "\\\"" cpp_path "${cpp_path}")

  set(symbol "${FUNCTION}_${index}")
  string(APPEND assembly
    "  .balign 16\n"
    "  .globl ${symbol}_data\n"
    "  .hidden ${symbol}_data\n"
    "${symbol}_data:\n"
    "  .incbin \"${asm_path}\"\n"
    "${symbol}_end:\n"
    "  .byte 0\n"
    "  .balign 8\n"
    "  .globl ${symbol}_size\n"
    "  .hidden ${symbol}_size\n"
    "${symbol}_size:\n"
    "  .quad ${symbol}_end - ${symbol}_data\n")
  string(APPEND declarations
    "extern const unsigned char ${symbol}_data[];\n"
    "extern const std::uint64_t ${symbol}_size;\n")
  string(APPEND table "      {\"${cpp_path}\", ${symbol}_data, ${symbol}_size},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(body "  return {};\n")
  set(assembly_block "")
  set(declaration_block "")
else()
  set(body "  static const shell::EmbeddedFile files[] = {\n${table}  };\n  return files;\n")
  set(assembly_block
    "__asm__(R\"wrenfall_asm(\n  .pushsection .rodata.${FUNCTION},\"a\",@progbits\n${assembly}  .popsection\n)wrenfall_asm\");\n\n")
  set(declaration_block "extern \"C\" {\n${declarations}}\n\n")
endif()

get_filename_component(header_name "${HEADER}" NAME)
file(WRITE "${SOURCE}.tmp"
  "// Generated from the page files; do not edit.\n"
  "#include \"${header_name}\"\n\n#include <cstdint>\n\n"
  "${assembly_block}${declaration_block}"
  "shell::PageSet ${FUNCTION}() {\n${body}}\n")
file(WRITE "${HEADER}.tmp"
  "// Generated; do not edit.\n#pragma once\n\n#include \"shell/embedded_file.h\"\n\n"
  "// The compiled-in page set.\nshell::PageSet ${FUNCTION}();\n")
file(RENAME "${SOURCE}.tmp" "${SOURCE}")
file(RENAME "${HEADER}.tmp" "${HEADER}")
