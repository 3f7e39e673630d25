#pragma once

// The line protocol of the instance socket: a later instance sends "show" or
// "link <url>", one per line.

#include <QByteArray>
#include <QUrl>

namespace corvane::platform {

struct InstanceLine {
    enum class Kind {
        Other,       // nothing this side acts on
        Show,        // raise the window
        Link,        // hand over `link`
        ForeignLink, // a link of another scheme, ignored
    };
    Kind kind = Kind::Other;
    QUrl link;
};

// Reads one received line (its bytes as UTF-8, blanks around it ignored). A
// link counts only in the program's own forms: scheme "corvane", or "https".
InstanceLine readInstanceLine(const QByteArray& line);

} // namespace corvane::platform
