#pragma once

// The flows behind the entries of the wizards catalogue.

#include "models/wizard.h"

namespace corvane {

enum class WizardFlow { ConfigureVpn, MultiHop, SwitchLocations, VacationMode };

// The run of `flow`.
Wizard::Run wizardRun(WizardFlow flow);

} // namespace corvane
