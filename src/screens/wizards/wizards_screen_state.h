#pragma once

// The wizards screen: the catalogue of the setup wizards, searchable, open
// to a signed-in user whose account role is not "User". Everyone else sees
// the rows disabled and a snack bar saying why; a signed-out user also gets
// a "login" button. A tap on an enabled row runs its wizard; a run that
// completes with true closes the screen. WizardsScreen.qml draws it.

#include "models/wizard.h"
#include "screens/kit/screen_state.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace corvane {

inline const QUrl kWizardsScreenPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/wizards/WizardsScreen.qml")};

// The UI service's request that shows the wizards screen.
ScreenRequest wizardsScreenRequest();

// The catalogue, made on first use and shared by every wizards screen: the
// screens set the entries' `enabled` flags, so a screen opened later shows
// the flags of the last load until its own load has set them.
QList<Wizard>& wizards();

// The base is named in full: the QML type registry finds it only so.
class WizardsScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The search text; each change filters the rows at once.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY rowsChanged)
    // {index, title, description, icon, enabled} per wizard that passes the
    // search, in catalogue order; `index` is its place in the catalogue.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The "login" button is part of the screen.
    Q_PROPERTY(bool fabShown READ fabShown NOTIFY fabShownChanged)

public:
    explicit WizardsScreenState(QObject* parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QVariantList rows() const;
    bool fabShown() const { return m_fabShown; }

    // The first load, once, started without waiting when the screen is
    // first shown.
    Q_INVOKABLE void start();
    // Pull-to-refresh: the load again, under the pull's indicator.
    Q_INVOKABLE void refresh();
    // A press of the floating button in the state `key`.
    Q_INVOKABLE void fabPressed(const QString& key);
    // A tap on the row of the catalogue entry `index`.
    Q_INVOKABLE void tapWizard(int index);

    // The steps behind them, each awaited to its end (tests await them).
    QCoro::Task<> initializeSettings();
    QCoro::Task<> fabOnPressed(QString key);
    QCoro::Task<> showWizard(int index);

signals:
    void rowsChanged();
    void fabShownChanged();

private:
    QCoro::Task<> reload();
    void setFabShown(bool shown);
    void setAllEnabled(bool enabled);

    QString m_query;
    bool m_fabShown = false;
    bool m_started = false;
};

} // namespace corvane
