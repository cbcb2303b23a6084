// The host of a build without the WebView2 SDK: opening the window fails
// with a clear error, and the program goes on without it.
#include "win/window/webview_host.h"

namespace glintora::win {

Result<std::unique_ptr<WebViewHost>> create_webview_host(const WebViewHostSetup&) {
    return Error{
        "this build has no WebView2 support (it was built without the WebView2 SDK; see "
        "GLINTORA_WEBVIEW2_SDK in the README)"};
}

}  // namespace glintora::win
