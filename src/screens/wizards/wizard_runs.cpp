#include "screens/wizards/wizard_runs.h"

#include "utilities/debug.h"

namespace corvane {

namespace {

// A flow that is not there yet: it says so in the log and leaves the
// wizards screen open.
QCoro::Task<bool> comingRun(QString title) {
    qCDebug(lcShell).noquote() << title + QStringLiteral(": coming");
    co_return false;
}

} // namespace

Wizard::Run wizardRun(WizardFlow, const QString& title) {
    // Not a coroutine itself: the closure holds only the title, which the
    // coroutine takes by value.
    return [title](QObject*) { return comingRun(title); };
}

} // namespace corvane
