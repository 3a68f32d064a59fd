#pragma once
#include <string>

#include <webkit2/webkit2.h>

namespace kivo {

// Serves the page compiled into the program (a GResource bundle, compressed at build time) on the
// custom scheme, plus "/manifest.json" from `manifest_json`. Every response carries the content security
// policy; unknown paths get 404 and nothing is ever read from disk.
// Thread contract: call once per web context, on the main thread, before its first web view loads.
void register_page_scheme(WebKitWebContext* context, GResource* page, std::string manifest_json);

}  // namespace kivo
