#pragma once

// The licences of what the program is built from, shown by the about
// dialog's "view licenses" page. Entries may be added while the program runs.

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

struct LicenseEntry {
    // What the entry covers (libraries, files).
    QStringList packages;
    // Paragraphs, one per line.
    QString text;
};

class LicenseRegistry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Maps with "packages" (one text, joined by ", ") and "text".
    Q_PROPERTY(QVariantList entries READ entryList NOTIFY entriesChanged)

public:
    static LicenseRegistry* instance();
    static LicenseRegistry* create(QQmlEngine*, QJSEngine*);

    void add(LicenseEntry entry);
    const QList<LicenseEntry>& entries() const { return m_entries; }
    QVariantList entryList() const;

signals:
    void entriesChanged();

private:
    LicenseRegistry();
    QList<LicenseEntry> m_entries;
};

} // namespace corvane
