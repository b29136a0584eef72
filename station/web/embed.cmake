# cmake -DOUTPUT=<file.cpp> "-DASSETS=<url path>=<file>|..." -P embed.cmake
#
# Writes the table behind findWebAsset(): each file becomes a string literal made only of hex
# escapes, so no byte of it (quotes, backslashes, NULs, a stray ")delim") can end the literal early.
cmake_minimum_required(VERSION 3.25)

set(mime_html "text/html; charset=utf-8")
set(mime_js "text/javascript; charset=utf-8")
set(mime_css "text/css; charset=utf-8")
set(mime_svg "image/svg+xml")
set(mime_png "image/png")

set(bodies "")
set(rows "")
set(n 0)
string(REPLACE "|" ";" ASSETS "${ASSETS}")
foreach(asset IN LISTS ASSETS)
  string(FIND "${asset}" "=" eq)
  string(SUBSTRING "${asset}" 0 ${eq} url)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${asset}" ${from} -1 file)
  get_filename_component(ext "${file}" LAST_EXT)
  string(SUBSTRING "${ext}" 1 -1 ext)
  if(NOT DEFINED mime_${ext})
    message(FATAL_ERROR "embed: no content type for ${file}")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # 32 bytes per source line keeps the generated file readable in a diff tool.
  string(REGEX REPLACE "(................................................................)"
         "\\1\"\n    \"" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(APPEND bodies "constexpr char body${n}[] =\n    \"${hex}\";\n")
  string(APPEND rows "    {\"${url}\", \"${mime_${ext}}\", {body${n}, ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()

set(text "// Generated from station/web by embed.cmake; edit the files there.
#include \"web_assets.h\"

#include <algorithm>
#include <iterator>

namespace quven::station {
namespace {

${bodies}
constexpr WebAsset assets[] = {
${rows}};

}  // namespace

const WebAsset *findWebAsset(std::string_view path) {
    if (path == \"/\") path = \"/index.html\";
    auto found = std::find_if(std::begin(assets), std::end(assets),
                              [path](const WebAsset &a) { return a.path == path; });
    return found == std::end(assets) ? nullptr : &*found;
}

}  // namespace quven::station
")
# Rewrite only on a change, so an unchanged page does not rebuild the station.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
