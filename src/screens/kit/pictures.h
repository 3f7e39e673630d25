#pragma once

// Pictures of people and accounts: a picture URL or a PNG in Base64, as the
// account service stores them. Only https URLs (and http to a loopback host,
// which is where local test services live) and Base64 data are loaded, each
// through the "picture" image provider with limits on the bytes and on the
// decoded size; anything else, and anything that does not decode, leaves
// the view to show its packaged fallback.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace corvane {

// The largest picture text or download that is decoded at all.
inline constexpr qsizetype kPictureMaxBytes = 2 * 1024 * 1024;
// The largest width or height a picture may declare.
inline constexpr int kPictureMaxSide = 4096;
// The side of a picture chosen from a file, as it is stored.
inline constexpr int kStoredPictureSide = 80;
// The largest side a held picture is kept at (see HeldPictures): twice the
// largest place a screen shows a person's picture in.
inline constexpr int kHeldPictureSide = 256;

// A URL from which pictures may be fetched.
bool isPictureUrl(const QUrl& url);

// The image source for a picture: the Base64 PNG `data` when not empty, else
// the URL `url` when it may be fetched; empty when there is none (the view
// then shows its fallback).
QString pictureSource(const QString& data, const QString& url);

// Decodes `bytes` within the limits, scaled down to cover `requested` when it
// is valid; a null image when the bytes are too many, declare too large a
// picture, or do not decode.
QImage decodePicture(const QByteArray& bytes, const QSize& requested = QSize());

// The picture to store for an image file's bytes: its centre square scaled
// to 80 by 80 pixels, as PNG in Base64; none when the bytes do not decode.
std::optional<QString> storedPicture(const QByteArray& bytes);

// The pictures of people that a screen shows from peer or server data (a
// conference's participants, a chat's authors, the other end of a call):
// each Base64 text is decoded once, within the limits of decodePicture and
// scaled down to at most kHeldPictureSide, and the image is kept until the
// screen lets it go. The view shows it through its source(), served from
// memory by the "picture" provider, so that neither a rebuild of the rows
// nor a new delegate decodes it again.
class HeldPictures {
public:
    HeldPictures() = default;
    ~HeldPictures();
    HeldPictures(const HeldPictures&) = delete;
    HeldPictures& operator=(const HeldPictures&) = delete;

    // The image source of the Base64 picture `data`: decoded the first time
    // it is asked for, held from then on; "" for no text and for a text
    // that does not decode within the limits (remembered too, so it is not
    // tried again). Marks it as in use.
    QString source(const QString& data);
    // Lets go of every picture not asked for since the last call.
    void releaseUnused();
    // Lets go of every picture.
    void clear();

private:
    struct Held {
        QString source;
        quint64 key = 0;
        bool used = true;
    };
    QHash<QString, Held> m_held;
};

// The image behind a source of HeldPictures while it is held; a null image
// for any other source and after it was let go.
QImage heldPicture(const QString& source);

// The picture text `avatar` (Base64) when it decodes to a picture within the
// pictures' limits; empty otherwise.
QString validAvatar(const QString& avatar);

// The "picture" image provider: ids are "d/" + the Base64 data, or "u/" +
// the picture URL, each Base64url-encoded again so that no character of
// them is read as part of the image URL; "h/" + a number is a held picture.
class PictureProvider : public QQuickAsyncImageProvider {
public:
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
};

// QML's access to the pictures: the first use on an engine installs the
// image provider on it.
class Pictures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Pictures* create(QQmlEngine* engine, QJSEngine*);

    Q_INVOKABLE QString source(const QString& data, const QString& url) const { return pictureSource(data, url); }
    // `held` when it is a source of HeldPictures, else source(data, url).
    Q_INVOKABLE QString sourceOf(const QString& held, const QString& data, const QString& url) const;

private:
    // Made by create() alone, which QML calls only while no public default
    // constructor exists.
    Pictures() = default;
};

} // namespace corvane
