# Writes OUTPUT: a C++ source holding every file of WEB_DIR as a raw string literal.
file(GLOB files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
list(SORT files)
set(entries "")
foreach(name ${files})
  file(READ ${WEB_DIR}/${name} content)
  if(content MATCHES "\\)twweb\"")
    message(FATAL_ERROR "${name} holds the literal's delimiter")
  endif()
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "no content type for ${name}")
  endif()
  string(APPEND entries "    { \"/${name}\", \"${type}\", R\"twweb(${content})twweb\" },\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from settings-host/web by embed_web.cmake.
#include \"settings-host/web_assets.h\"

namespace tw::host {

namespace {
const WebAsset kAssets[] = {
${entries}};
} // namespace

const WebAsset* findWebAsset(std::string_view path)
{
    for (const WebAsset& asset : kAssets)
        if (asset.path == path)
            return &asset;
    return nullptr;
}

} // namespace tw::host
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
