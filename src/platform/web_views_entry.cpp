// libcorvane_web's entry point: what the program takes from it once loaded
// (platform/web_views.h).

#include "platform/sign_in_window_web.h"
#include "platform/web_views.h"

namespace {

corvane::platform::SignInWindow* makeSignInWindow() {
    return new corvane::platform::WebEngineSignInWindow();
}

const corvane::platform::WebViewsEntry kEntry{&corvane::platform::registerWebSchemes, &makeSignInWindow};

} // namespace

extern "C" Q_DECL_EXPORT const corvane::platform::WebViewsEntry* corvane_web_views() {
    return &kEntry;
}
