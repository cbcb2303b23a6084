# Turns every file below INPUT_DIR into a constant byte array in OUTPUT, a
# C++ source defining glintora::embedded_assets() (src/page/embedded_assets.h).
# Run at build time:  cmake -DINPUT_DIR=... -DOUTPUT=... -P EmbedFiles.cmake
# Files and folders whose names begin with "." are left out.

if(NOT DEFINED INPUT_DIR OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "EmbedFiles.cmake needs INPUT_DIR and OUTPUT")
endif()

set(files "")
if(IS_DIRECTORY "${INPUT_DIR}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${INPUT_DIR}" "${INPUT_DIR}/*")
endif()
list(FILTER files EXCLUDE REGEX "(^|/)\\.")
list(SORT files)

set(arrays "")
set(entries "")
set(index 0)
foreach(relative ${files})
    file(READ "${INPUT_DIR}/${relative}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    if(size EQUAL 0)
        set(bytes "0")
    else()
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        # Line breaks keep compilers and editors comfortable with big files.
        string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
    endif()
    string(APPEND arrays "const std::uint8_t asset_${index}[] = {\n${bytes}\n};\n")
    string(APPEND entries "    {\"/${relative}\", {asset_${index}, ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from ui/ by cmake/EmbedFiles.cmake at build time; do not edit.\n")
string(APPEND content "#include \"page/embedded_assets.h\"\n\nnamespace glintora {\nnamespace {\n\n")
string(APPEND content "${arrays}")
if(index GREATER 0)
    string(APPEND content "\nconst EmbeddedAsset kAssets[] = {\n${entries}};\n\n}  // namespace\n\n")
    string(APPEND content "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n")
else()
    string(APPEND content "}  // namespace\n\n")
    string(APPEND content "std::span<const EmbeddedAsset> embedded_assets() { return {}; }\n")
endif()
string(APPEND content "\n}  // namespace glintora\n")

file(WRITE "${OUTPUT}" "${content}")
