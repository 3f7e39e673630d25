#pragma once

// The flows behind the entries of the wizards catalogue.

#include "models/wizard.h"

namespace corvane {

enum class WizardFlow { ConfigureVpn, MultiHop, SwitchLocations, VacationMode };

// The run of `flow`.
Wizard::Run wizardRun(WizardFlow flow);

// The title of `flow` in the catalogue, as a run's note names it too.
QString wizardTitle(WizardFlow flow);

} // namespace corvane
