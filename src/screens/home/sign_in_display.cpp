/*
 * Holds the drawer header's two shared texts, each created on first call, and prepares pictures
 * for display: scaled, cropped to a circle, or encoded as PNG text; a null image stays null or
 * gives an empty text.
 */
#include "screens/home/sign_in_display.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

namespace corvane {

ObservableText& welcomeNotifier() {
    static ObservableText text;
    return text;
}

ObservableText& emailNotifier() {
    static ObservableText text;
    return text;
}

QImage logoImage() { return avatarSized(QImage(QStringLiteral(":/assets/corvane-logo-120.png"))); }

QImage avatarSized(const QImage& image) {
    if (image.isNull())
        return image;
    if (image.width() == kAvatarSize && image.height() == kAvatarSize)
        return image;
    // Stretches rather than crops: a 160 by 80 picture is squeezed to half its width.
    return image.scaled(kAvatarSize, kAvatarSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage circleCropped(const QImage& image) {
    if (image.isNull())
        return image;
    QImage round(image.size(), QImage::Format_ARGB32_Premultiplied);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    // A picture that is not square gets an ellipse; at 80 by 80 it is a true circle.
    circle.addEllipse(QRectF(0, 0, image.width(), image.height()));
    painter.setClipPath(circle);
    painter.drawImage(0, 0, image);
    // The painter must let go of the image before it is returned.
    painter.end();
    return round;
}

namespace {

QByteArray pngBytes(const QImage& image) {
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

} // namespace

QString imageToBase64(const QImage& image) { return QString::fromLatin1(pngBytes(image).toBase64()); }

QString pngDataUrl(const QImage& image) {
    const QByteArray bytes = pngBytes(image);
    if (bytes.isEmpty())
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

} // namespace corvane
