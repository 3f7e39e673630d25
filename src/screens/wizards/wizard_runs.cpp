#include "screens/wizards/wizard_runs.h"

#include "screens/wizards/wizard_flows.h"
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

Wizard::Run wizardRun(WizardFlow flow, const QString& title) {
    switch (flow) {
    case WizardFlow::ConfigureVpn:
        return [](QObject* context) { return createSeamless(context); };
    case WizardFlow::SwitchLocations:
        return [](QObject* context) { return switchSeamless(context); };
    case WizardFlow::VacationMode:
        return [](QObject* context) { return vacationModeWizard(context); };
    case WizardFlow::MultiHop:
        break;
    }
    // Not a coroutine itself: the closure holds only the title, which the
    // coroutine takes by value.
    return [title](QObject*) { return comingRun(title); };
}

} // namespace corvane
