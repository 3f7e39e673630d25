#pragma once

// The web views (the sign-in window and the help viewer) run on the web
// engine, whose libraries are large: loading and relocating them at start
// would double the program's start-up time and memory. They live in a
// library of their own, libcorvane_web (with the CorvaneWeb QML module),
// which the program loads when the first web view is needed.
//
// What the web engine needs before the application object exists is set by
// prepareWebViews() without loading it: shared OpenGL contexts and the
// OpenGL scene graph. What it needs before its first profile, the URL
// schemes, the loaded library registers itself.

#include "platform/sign_in_window.h"

#include <QString>

#include <memory>

namespace corvane {

// The private address through which a help page calls one of the program's
// JavaScript handlers: window.corvane.callHandler(name) navigates its main
// frame to "corvane-help:" and the handler's name. Only "closeWebView" exists.
inline const QString kHelpHandlerScheme = QStringLiteral("corvane-help");

} // namespace corvane

namespace corvane::platform {

// What libcorvane_web offers the program (its entry point returns it).
struct WebViewsEntry {
    // Registers the callback scheme and the help viewer's schemes with the
    // web engine; before its first profile only.
    void (*registerSchemes)(const QString& callbackScheme);
    // A new sign-in window on the web engine.
    SignInWindow* (*makeSignInWindow)();
};

// The name of libcorvane_web's entry point, an extern "C" function that
// returns its WebViewsEntry.
inline constexpr char kWebViewsEntryName[] = "corvane_web_views";

// Call once, before the QGuiApplication is made.
void prepareWebViews();

// The library file to try before the program's own places; for a test run
// from another folder than the program. Before the first loadWebViews().
void setWebViewsLibrary(const QString& path);

// Loads libcorvane_web once (a program or test that links it finds it in the
// process) and registers its schemes. True when the web views can be made;
// otherwise false, with the reason in `why` and the debug log. Event-loop
// thread only, after the application object exists.
bool loadWebViews(QString* why = nullptr);

// A sign-in window that loads the web views at its first sign-in and then
// hands every sign-in to the web engine's window, which it keeps (with its
// profile) for its own life. Fails like a window without a web view when
// the library cannot be loaded.
std::unique_ptr<SignInWindow> makeDeferredWebSignInWindow();

} // namespace corvane::platform
