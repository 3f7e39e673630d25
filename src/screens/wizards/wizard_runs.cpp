/*
 * Maps each wizard flow to a callable that launches it and to its catalogue title, in two switches
 * to extend together.
 */
#include "screens/wizards/wizard_runs.h"

#include "screens/wizards/wizard_flows.h"

namespace corvane {

// Nothing starts here: the wizard runs once the caller invokes the returned callable with a
// context.
Wizard::Run wizardRun(WizardFlow flow) {
    switch (flow) {
    case WizardFlow::ConfigureVpn:
        return [](QObject* context) { return createSeamless(context); };
    case WizardFlow::MultiHop:
        return [](QObject* context) { return multihopWizard(context); };
    case WizardFlow::SwitchLocations:
        return [](QObject* context) { return switchSeamless(context); };
    case WizardFlow::VacationMode:
        return [](QObject* context) { return vacationModeWizard(context); };
    }
    // No default label, so compilers can warn when a new flow lacks a case.
    return {};
}

QString wizardTitle(WizardFlow flow) {
    switch (flow) {
    case WizardFlow::ConfigureVpn:
        return QStringLiteral("Configure VPN");
    case WizardFlow::MultiHop:
        return QStringLiteral("Configure Multi-Hop VPN");
    case WizardFlow::SwitchLocations:
        return QStringLiteral("Switch Locations");
    case WizardFlow::VacationMode:
        return QStringLiteral("Vacation Mode");
    }
    // A value outside the enumerators gets a null QString, for which isEmpty() is true.
    return {};
}

} // namespace corvane
