#pragma once

// The device settings screen: this device's identity as the settings file
// keeps it (friendly name, description, account-service server, ez-code
// while unregistered, device id and API key). "save" registers or updates
// the device and saves the settings file; "delete" removes this device from
// the computer and ends the program. SettingsScreen.qml draws it.

#include "models/message.h"
#include "screens/kit/screen_state.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace corvane {

inline const QUrl kSettingsScreenPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/settings/SettingsScreen.qml")};
inline const QUrl kSettingsDeleteDialogPage{
    QStringLiteral("qrc:/qt/qml/Corvane/screens/settings/SettingsDeleteDialog.qml")};

// The UI service's request that shows the device settings screen.
ScreenRequest settingsScreenRequest();

// What is wrong with `text` as an account-service address; empty when
// nothing is. Device keys and sign-ins go there, so only https (http to a
// loopback host) with a host and without user info will do.
QString serverUrlError(const QString& text);

// The base is named in full: the QML type registry finds it only so.
class SettingsScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The load has ended: the fields hold this device's values.
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    // The device was registered when loaded; while not, the ez-code field shows.
    Q_PROPERTY(bool deviceRegistered READ deviceRegistered NOTIFY loadedChanged)
    Q_PROPERTY(QString name MEMBER m_name NOTIFY fieldsChanged)
    Q_PROPERTY(QString description MEMBER m_description NOTIFY fieldsChanged)
    Q_PROPERTY(QString server READ server WRITE setServer NOTIFY fieldsChanged)
    Q_PROPERTY(QString ezCode MEMBER m_ezCode NOTIFY fieldsChanged)
    Q_PROPERTY(QString deviceId MEMBER m_deviceId NOTIFY fieldsChanged)
    Q_PROPERTY(QString apiKey MEMBER m_apiKey NOTIFY fieldsChanged)
    // The server field's check; empty when it holds.
    Q_PROPERTY(QString serverError READ serverError NOTIFY fieldsChanged)
    Q_PROPERTY(bool deleteDeviceOnServer READ deleteDeviceOnServer WRITE setDeleteDeviceOnServer NOTIFY
                   deleteChoicesChanged)
    Q_PROPERTY(bool deleteAccountOnServer READ deleteAccountOnServer WRITE setDeleteAccountOnServer NOTIFY
                   deleteChoicesChanged)

public:
    explicit SettingsScreenState(QObject* parent = nullptr);

    bool loaded() const { return m_msg != nullptr; }
    bool deviceRegistered() const { return m_deviceRegistered; }
    QString server() const { return m_server; }
    void setServer(const QString& server);
    QString serverError() const { return serverUrlError(m_server); }
    bool deleteDeviceOnServer() const { return m_deleteDeviceOnServer; }
    // Clearing it also clears deleteAccountOnServer.
    void setDeleteDeviceOnServer(bool on);
    bool deleteAccountOnServer() const { return m_deleteAccountOnServer; }
    // Taken only while deleteDeviceOnServer is set.
    void setDeleteAccountOnServer(bool on);
    const Ptr<Message>& msg() const { return m_msg; }

    // The load, once: started without waiting when the screen is first shown.
    Q_INVOKABLE void start();
    // "save", "cancel" and "delete".
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void deleteDevice();

    // The steps behind them, each awaited to its end (tests await them).
    QCoro::Task<> load();
    QCoro::Task<> saveSettings();
    QCoro::Task<> onDeleteDevice();

    // How long after the delete the program ends (tests shorten it).
    static inline std::chrono::milliseconds exitDelay{1000};

signals:
    void loadedChanged();
    void fieldsChanged();
    void deleteChoicesChanged();

private:
    QCoro::Task<bool> askDelete();
    // The failure of a save, shown; the screen stays open.
    void saveFailed(const QString& text);

    Ptr<Message> m_msg;
    bool m_started = false;
    bool m_saving = false;
    bool m_deleting = false;
    bool m_deviceRegistered = false;
    QString m_name;
    QString m_description;
    QString m_server;
    QString m_ezCode;
    QString m_deviceId;
    QString m_apiKey;
    bool m_deleteDeviceOnServer = false;
    bool m_deleteAccountOnServer = false;
};

// The state of the delete dialog "confirm delete": its two boxes are the
// settings screen's, so they keep their values from one opening to the next.
class SettingsDeleteDialogState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings screen")
    Q_PROPERTY(corvane::SettingsScreenState* screen READ screen CONSTANT)

public:
    explicit SettingsDeleteDialogState(SettingsScreenState* screen, QObject* parent = nullptr)
        : ScreenState(parent), m_screen(screen) {}

    SettingsScreenState* screen() const { return m_screen; }
    // "delete": closes the dialog with "delete".
    Q_INVOKABLE void confirm() { close(QStringLiteral("delete")); }

private:
    QPointer<SettingsScreenState> m_screen;
};

} // namespace corvane
