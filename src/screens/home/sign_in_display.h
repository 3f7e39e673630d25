#pragma once

// What the drawer shows of the sign-in: its header's two lines, which other
// parts of the program update, and the pictures it shows.

#include <QImage>
#include <QObject>
#include <QString>

namespace corvane {

// A text whose changes are announced.
class ObservableText : public QObject {
    Q_OBJECT

public:
    const QString& value() const { return m_value; }
    void set(const QString& value) {
        if (value == m_value)
            return;
        m_value = value;
        emit changed();
    }

signals:
    void changed();

private:
    QString m_value;
};

// The drawer header's greeting and e-mail line; "" at start.
ObservableText& welcomeNotifier();
ObservableText& emailNotifier();

// The side of the drawer's picture, in pixels.
inline constexpr int kAvatarSize = 80;

// The program's logo ("assets/corvane-logo-120.png") decoded at 80 by 80.
QImage logoImage();
// `image` at 80 by 80 (a null image stays null).
QImage avatarSized(const QImage& image);
// The standard Base64 text of `image` as PNG bytes at its size; "" for a
// null image or when encoding fails.
QString imageToBase64(const QImage& image);
// `image` inside a circle, transparent outside it.
QImage circleCropped(const QImage& image);
// `image` as a data URL of a PNG, for the view; "" for a null image.
QString pngDataUrl(const QImage& image);

} // namespace corvane
