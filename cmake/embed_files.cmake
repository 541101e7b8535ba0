# Compiles files into the program byte for byte, so the executable needs no
# companion files. Include this file to get the function; the build runs the
# same file as a script to write the source.
#
#   orvel_embed_files(<output.cc>
#     HEADER <header>          # declares each NAME, included as `#include "<header>"`
#     NAMESPACE <namespace>    # C++ namespace the names live in
#     FILES <name> <file> [<name> <file> ...])
#
# Each NAME becomes `const std::string_view NAME` over the file's bytes (a
# zero byte follows them, outside the view). NAME may be qualified with an
# inner namespace (`texts::kGreeting`). Add <output.cc> to the sources of a
# target; it is written again whenever an embedded file or this script changes.

function(orvel_embed_files output)
  cmake_parse_arguments(PARSE_ARGV 1 EMBED "" "HEADER;NAMESPACE" "FILES")
  list(LENGTH EMBED_FILES count)
  math(EXPR odd "${count} % 2")
  if(NOT EMBED_HEADER OR NOT EMBED_NAMESPACE OR count EQUAL 0 OR odd)
    message(FATAL_ERROR "orvel_embed_files: needs HEADER, NAMESPACE and FILES name/file pairs")
  endif()
  # The pairs travel to the script as one argument; "|" keeps a list's ";"
  # from being split by the custom command.
  set(pairs "")
  set(inputs "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET EMBED_FILES ${i} name)
    list(GET EMBED_FILES ${j} file)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    string(APPEND pairs "|${name}|${file}")
    list(APPEND inputs ${file})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DHEADER=${EMBED_HEADER}"
            "-DNAMESPACE=${EMBED_NAMESPACE}" "-DPAIRS=${pairs}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${inputs} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding the files of ${output}"
    VERBATIM)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

cmake_policy(VERSION 3.25)
string(SUBSTRING "${PAIRS}" 1 -1 pairs)
string(REPLACE "|" ";" pairs "${pairs}")
list(LENGTH pairs count)
math(EXPR last "${count} - 2")
set(arrays "")
set(views "")
set(sources "")
set(index 0)
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET pairs ${i} name)
  list(GET pairs ${j} file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char kBytes${index}[${size} + 1] = {\n${bytes}0};\n")
  string(APPEND views
         "const std::string_view ${name}(reinterpret_cast<const char*>(kBytes${index}), ${size});\n")
  string(APPEND sources "//   ${file}\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from\n${sources}// Do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\nnamespace {\n${arrays}}  // namespace\n\n${views}\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
