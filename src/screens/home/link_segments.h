#pragma once

// The reading of a link of the program's own URL form (see deep_links.h for
// the forms accepted).

#include <QStringList>
#include <QUrl>

namespace corvane {

// The segments of `url` that pick an action, each percent-decoded on its own
// (an encoded "/" stays inside its segment); empty for a link of another
// form.
QStringList linkActionSegments(const QUrl& url);

} // namespace corvane
