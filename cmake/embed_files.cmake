# Writes OUTPUT, a C++ source with the bytes of every file in FOLDER and
# FindPageFile() over them by name:
#   cmake -DOUTPUT=page_files.cpp -DFOLDER=sim/web -P embed_files.cmake
file(GLOB FILES "${FOLDER}/*")
set(entries "")
set(arrays "")
set(index 0)
list(SORT FILES)
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${name}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from sim/web/ by cmake/embed_files.cmake; do not edit.
#include \"page_files.h\"

#include <cstring>

namespace tqsim
{
namespace
{
${arrays}
const PageFile kFiles[] = {
${entries}};

} // namespace

const PageFile *FindPageFile(const char *name)
{
    for (const PageFile &file : kFiles) {
        if (std::strcmp(file.name, name) == 0)
            return &file;
    }
    return nullptr;
}

} // namespace tqsim
")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY) # rewritten only when it differs
file(REMOVE "${OUTPUT}.tmp")
