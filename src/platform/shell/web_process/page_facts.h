// In the web-process module: the facts the web view asks about its page
// when it decides on a request (platform/shell/page_facts_message.h).
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace zelk::shell::web_process {

// Connects to every page and main document of the web process.
void install_page_facts(WebKitWebExtension* extension);

}  // namespace zelk::shell::web_process
