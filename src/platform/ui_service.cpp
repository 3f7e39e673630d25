#include "platform/ui_service.h"

#include "utilities/debug.h"

#include <QDesktopServices>

namespace corvane {

namespace {

class LogOnlyUi : public UiService {
public:
    void showSnackBar(QObject*, const SnackBar& snackBar) override {
        qCInfo(lcApp).noquote() << "snack bar:" << snackBar.text;
    }
};

UiService*& installed() {
    static LogOnlyUi fallback;
    static UiService* service = &fallback;
    return service;
}

} // namespace

void UiService::openExternal(const QUrl& url) {
    if (!QDesktopServices::openUrl(url))
        qCWarning(lcApp) << "the desktop could not open a link";
}

QCoro::Task<> UiService::showHelp(QObject*, QUrl url) {
    qCInfo(lcApp) << "no window for the help page" << url.path();
    co_return;
}

UiService& ui() { return *installed(); }

void setUi(UiService* service) {
    static LogOnlyUi fallback;
    installed() = service ? service : &fallback;
}

} // namespace corvane
