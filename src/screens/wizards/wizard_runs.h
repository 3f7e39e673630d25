#pragma once

// The flows behind the entries of the wizards catalogue.

#include "models/wizard.h"

#include <QString>

namespace corvane {

enum class WizardFlow { ConfigureVpn, MultiHop, SwitchLocations, VacationMode };

// The run of `flow`, whose catalogue entry is titled `title`.
Wizard::Run wizardRun(WizardFlow flow, const QString& title);

} // namespace corvane
