#pragma once

#include "models/server.h"
#include "models/service.h"

#include <QString>

namespace corvane {

// In-memory items of the pickers and lists; they have no JSON form.

// One row of the services list: the network's name (or the service's own name
// for one just created) and the service's description.
struct ServiceItem {
    Ptr<Service> value;
    QString name;
    QString description;
};

// One location of a location picker, grouped by its server's continent.
struct ServerItem {
    Ptr<Server> value;
    QString description;
};

// One kind of service in a picker ("Tunnel", "Relay").
struct ServiceType {
    QString name;
    QString description;
};

} // namespace corvane
