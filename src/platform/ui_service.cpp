#include "platform/ui_service.h"

#include "utilities/debug.h"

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

UiService& ui() { return *installed(); }

void setUi(UiService* service) {
    static LogOnlyUi fallback;
    installed() = service ? service : &fallback;
}

} // namespace corvane
