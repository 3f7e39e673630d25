#pragma once

// Pictures of people and accounts: a picture URL or a PNG in Base64, as the
// account service, peers and conference servers send them. Only https URLs
// (and http to a loopback host, which is where local test services live)
// and Base64 data are loaded; the bytes and the size a picture declares are
// checked before it is decoded, and every decode runs on the pictures' own
// workers, never on the event loop. Screens that show people hold their
// pictures (HeldPictures); the rows of account records, which the view
// loads only as they come into sight, name theirs through pictureSource and
// the "picture" image provider. Anything else, and anything that does not
// decode, leaves the view to show its stand-in.

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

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

// Set when a picture is no longer wanted: a decode of it that has not
// started is dropped.
using PictureDropped = std::shared_ptr<std::atomic_bool>;

// Loads a picture off the event loop: the Base64 `data` when it is not
// empty, else the picture at `url` when it may be fetched (within the byte
// limit and ten seconds, following only redirects to URLs that may be
// fetched). It is decoded on the pictures' own workers within the limits of
// decodePicture, scaled down to cover `cover`, then to fit within `fit`
// pixels when `fit` is positive. A null image for none and for one that
// fails, and when `dropped` was set before the decode started.
QCoro::Task<QImage> loadPicture(QString data, QUrl url, QSize cover, int fit = 0, PictureDropped dropped = {});

// The pictures of people that a screen shows from peer or server data (a
// conference's participants, a chat's authors, the caller): each picture
// is decoded off the event loop, on the pictures' own workers, within the
// limits of decodePicture and scaled down to at most `side`, and the image
// is kept until the screen lets it go. The view shows it through its
// source(), served from memory by the "picture" provider, so that neither a
// rebuild of the rows nor a new delegate decodes it again.
//
// One picture is held per person: a person's new picture takes the place of
// the old one at once, and a decode of the old one that has not started is
// dropped. People showing the same picture share one decode.
class HeldPictures : public QObject {
    Q_OBJECT

public:
    explicit HeldPictures(int side = kHeldPictureSide, QObject* parent = nullptr);
    ~HeldPictures() override;

    // The image source of `person`'s picture, the Base64 `data`. "" while
    // it is decoded, for none, and for a picture that fails (the view then
    // shows its stand-in); a failure is remembered for as long as the person
    // keeps that picture. Marks the person as in use.
    QString source(const QString& person, const QString& data);
    // Whether `person`'s picture is still being decoded.
    bool pending(const QString& person) const;
    // Lets go of the pictures of every person not asked for since the last
    // call.
    void releaseUnused();
    // Lets go of every picture.
    void clear();

signals:
    // Pictures have settled: some source may have changed. Once for all
    // that settle before the event loop's next turn.
    void changed();

private:
    struct Picture;
    struct Person {
        // What source() was last given for the person.
        QString data;
        // None when there is no picture or it is refused before anything is
        // read.
        std::shared_ptr<Picture> picture;
        bool used = true;
    };
    std::shared_ptr<Picture> use(const QString& data);
    void unuse(const std::shared_ptr<Picture>& picture);
    QCoro::Task<> load(std::shared_ptr<Picture> picture);

    int m_side;
    // By their Base64 text.
    QHash<QString, std::shared_ptr<Picture>> m_pictures;
    QHash<QString, Person> m_people;
    // A `changed` is on its way.
    bool m_changePosted = false;
};

// The image behind a source of HeldPictures while it is held; a null image
// for any other source and after it was let go.
QImage heldPicture(const QString& source);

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
