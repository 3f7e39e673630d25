#include "screens/kit/pictures.h"

#include "utilities/debug.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QPainter>
#include <QPainterPath>
#include <QQuickTextureFactory>

namespace corvane {

namespace {

const QString kProvider = QStringLiteral("picture");
constexpr auto kIdEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
const QString kHeldPrefix = QStringLiteral("image://picture/h/");

// The held pictures of every screen by key. The provider reads them on the
// view's image loading thread, hence the lock.
struct HeldStore {
    QMutex mutex;
    QHash<quint64, QImage> images;
    quint64 lastKey = 0;
};

HeldStore& heldStore() {
    static HeldStore store;
    return store;
}

quint64 holdImage(const QImage& image) {
    HeldStore& store = heldStore();
    const QMutexLocker lock(&store.mutex);
    const quint64 key = ++store.lastKey;
    store.images.insert(key, image);
    return key;
}

void dropImage(quint64 key) {
    HeldStore& store = heldStore();
    const QMutexLocker lock(&store.mutex);
    store.images.remove(key);
}

QImage heldImage(quint64 key) {
    HeldStore& store = heldStore();
    const QMutexLocker lock(&store.mutex);
    return store.images.value(key);
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString encodedId(const char* kind, const QString& text) {
    return QString::fromLatin1(kind) + QString::fromLatin1(text.toUtf8().toBase64(kIdEncoding));
}

// The centre square of `image` cut to a circle: every picture of a person or
// an account is drawn round.
QImage round(const QImage& image) {
    if (image.isNull())
        return image;
    const int side = std::min(image.width(), image.height());
    QImage circle(side, side, QImage::Format_ARGB32_Premultiplied);
    circle.fill(Qt::transparent);
    QPainter painter(&circle);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addEllipse(0, 0, side, side);
    painter.setClipPath(path);
    painter.drawImage(QPoint(0, 0), image, QRect((image.width() - side) / 2, (image.height() - side) / 2, side, side));
    return circle;
}

// A picture that is ready, or the reason why there is none.
class PictureResponse : public QQuickImageResponse {
public:
    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(m_image); }
    QString errorString() const override { return m_error; }

    // Ends with `image`, or with `error` when it is null.
    void finish(const QImage& image, const QString& error) {
        m_image = round(image);
        if (m_image.isNull())
            m_error = error;
        emit finished();
    }

private:
    QImage m_image;
    QString m_error;
};

// Fetches `url` within the limits, following only redirects to URLs that may
// be fetched themselves.
void fetch(PictureResponse* response, const QUrl& url, const QSize& requested) {
    auto* network = new QNetworkAccessManager(response);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(10000);
    QNetworkReply* reply = network->get(request);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (isPictureUrl(target))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kPictureMaxBytes)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, response, [response, reply, requested] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            response->finish(QImage(), reply->errorString());
            return;
        }
        response->finish(decodePicture(reply->readAll(), requested), QStringLiteral("the picture does not decode"));
    });
}

} // namespace

bool isPictureUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

QString pictureSource(const QString& data, const QString& url) {
    const QString base64 = data.trimmed();
    if (base64.size() > kPictureMaxBytes / 3 * 4 + 4)
        return QString();
    if (!base64.isEmpty())
        return QStringLiteral("image://picture/") + encodedId("d/", base64);
    const QString address = url.trimmed();
    if (!address.isEmpty() && isPictureUrl(QUrl(address, QUrl::StrictMode)))
        return QStringLiteral("image://picture/") + encodedId("u/", address);
    return QString();
}

QImage decodePicture(const QByteArray& bytes, const QSize& requested) {
    if (bytes.isEmpty() || bytes.size() > kPictureMaxBytes)
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // In megabytes: a picture within the side limit, four bytes a pixel.
    reader.setAllocationLimit(kPictureMaxSide * kPictureMaxSide * 4 / (1024 * 1024));
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kPictureMaxSide || size.height() > kPictureMaxSide)
        return QImage();
    if (requested.isValid() && (size.width() > requested.width() || size.height() > requested.height()))
        reader.setScaledSize(size.scaled(requested, Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

std::optional<QString> storedPicture(const QByteArray& bytes) {
    const QImage image = decodePicture(bytes);
    if (image.isNull())
        return std::nullopt;
    const int side = std::min(image.width(), image.height());
    const QImage square = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side)
                              .scaled(kStoredPictureSide, kStoredPictureSide, Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG"))
        return std::nullopt;
    return QString::fromLatin1(png.toBase64());
}

QString validAvatar(const QString& avatar) {
    if (avatar.isEmpty() || avatar.size() > kPictureMaxBytes * 4 / 3 + 4)
        return QString();
    const auto decoded = QByteArray::fromBase64Encoding(avatar.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decodePicture(*decoded).isNull())
        return QString();
    return avatar;
}

HeldPictures::~HeldPictures() { clear(); }

QString HeldPictures::source(const QString& data) {
    if (data.isEmpty())
        return QString();
    const auto found = m_held.find(data);
    if (found != m_held.end()) {
        found->used = true;
        return found->source;
    }
    Held held;
    if (data.size() <= kPictureMaxBytes * 4 / 3 + 4) {
        const auto bytes = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const QImage image = bytes ? decodePicture(*bytes, QSize(kHeldPictureSide, kHeldPictureSide)) : QImage();
        if (!image.isNull()) {
            // Scaled on reading to cover the side; the longer side may still
            // exceed it.
            held.key = holdImage(image.width() > kHeldPictureSide || image.height() > kHeldPictureSide
                                     ? image.scaled(kHeldPictureSide, kHeldPictureSide, Qt::KeepAspectRatio,
                                                    Qt::SmoothTransformation)
                                     : image);
            held.source = kHeldPrefix + QString::number(held.key);
        }
    }
    m_held.insert(data, held);
    return held.source;
}

void HeldPictures::releaseUnused() {
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->used) {
            it->used = false;
            ++it;
            continue;
        }
        if (it->key)
            dropImage(it->key);
        it = m_held.erase(it);
    }
}

void HeldPictures::clear() {
    for (const Held& held : std::as_const(m_held))
        if (held.key)
            dropImage(held.key);
    m_held.clear();
}

QImage heldPicture(const QString& source) {
    if (!source.startsWith(kHeldPrefix))
        return QImage();
    bool ok = false;
    const quint64 key = source.mid(kHeldPrefix.size()).toULongLong(&ok);
    return ok ? heldImage(key) : QImage();
}

QQuickImageResponse* PictureProvider::requestImageResponse(const QString& id, const QSize& requestedSize) {
    auto* response = new PictureResponse;
    const QString kind = id.left(2);
    const QString rest = id.mid(2);
    const QByteArray text = QByteArray::fromBase64(rest.toLatin1(), kIdEncoding);
    // Nothing is read before the view has its response in hand.
    QMetaObject::invokeMethod(
        response,
        [response, kind, rest, text, requestedSize] {
            if (kind == QLatin1String("h/")) {
                // Ids of held pictures are plain numbers.
                QImage image = heldPicture(kHeldPrefix + rest);
                if (!image.isNull() && requestedSize.isValid() &&
                    (image.width() > requestedSize.width() || image.height() > requestedSize.height()))
                    image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                response->finish(image, QStringLiteral("the picture is no longer held"));
            } else if (kind == QLatin1String("d/")) {
                response->finish(decodePicture(QByteArray::fromBase64(text), requestedSize),
                                 QStringLiteral("the picture data does not decode"));
            } else if (kind == QLatin1String("u/") && isPictureUrl(QUrl(QString::fromUtf8(text), QUrl::StrictMode))) {
                fetch(response, QUrl(QString::fromUtf8(text), QUrl::StrictMode), requestedSize);
            } else {
                qCDebug(lcShell) << "Picture refused";
                response->finish(QImage(), QStringLiteral("the picture's address is refused"));
            }
        },
        Qt::QueuedConnection);
    return response;
}

QString Pictures::sourceOf(const QString& held, const QString& data, const QString& url) const {
    return held.startsWith(kHeldPrefix) ? held : pictureSource(data, url);
}

Pictures* Pictures::create(QQmlEngine* engine, QJSEngine*) {
    if (!engine->imageProvider(kProvider))
        engine->addImageProvider(kProvider, new PictureProvider);
    return new Pictures;
}

} // namespace corvane
