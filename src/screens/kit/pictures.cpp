#include "screens/kit/pictures.h"

#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/http.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QFutureWatcher>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QPainter>
#include <QPainterPath>
#include <QQuickTextureFactory>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>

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

// The longest a picture's download may take.
constexpr std::chrono::seconds kPictureWait{10};
// How many pictures are decoded at once: a large one takes a core and tens
// of megabytes while it is decoded.
constexpr int kPictureWorkers = 2;

// The pictures' own workers, apart from the shared ones that parse answers:
// a flood of pictures neither waits behind nor delays them. The decodes
// under way end before the application goes.
QThreadPool& picturePool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(kPictureWorkers);
        qAddPostRoutine([] {
            picturePool().clear();
            picturePool().waitForDone();
        });
        return made;
    }();
    return *pool;
}

// Decodes the bytes that `bytes` gives (it runs on the worker too) within
// the limits of decodePicture, covering `cover`, then scaled down to fit
// within `fit` pixels when `fit` is positive. A decode that was dropped
// before it started does nothing and gives a null image.
QFuture<QImage> decodeOnWorker(std::function<QByteArray()> bytes, QSize cover, int fit, PictureDropped dropped) {
    return QtConcurrent::run(&picturePool(), [bytes = std::move(bytes), cover, fit, dropped]() {
        if (dropped->load())
            return QImage();
        QImage image = decodePicture(bytes(), cover);
        if (fit > 0 && !image.isNull() && (image.width() > fit || image.height() > fit))
            image = image.scaled(fit, fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    });
}

// The bytes of Base64 text; none when it is not Base64.
QByteArray base64Bytes(const QString& text) {
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// Base64 text longer than any picture within the byte limit.
bool tooLong(const QString& base64) { return base64.size() > kPictureMaxBytes / 3 * 4 + 4; }

// A picture that is ready, or the reason why there is none.
class PictureResponse : public QQuickImageResponse {
public:
    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(m_image); }
    QString errorString() const override { return m_error; }
    // The view no longer wants it: a decode that has not started is dropped.
    void cancel() override { m_dropped->store(true); }

    // Ends with `image`, or with `error` when it is null.
    void finish(const QImage& image, const QString& error) {
        m_image = round(image);
        if (m_image.isNull())
            m_error = error;
        emit finished();
    }

    // Decodes what `bytes` gives on the pictures' workers at `requested`,
    // then ends (on this object's thread).
    void decode(std::function<QByteArray()> bytes, const QSize& requested, const QString& error) {
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, error] {
            watcher->deleteLater();
            finish(watcher->result(), error);
        });
        watcher->setFuture(decodeOnWorker(std::move(bytes), requested, 0, m_dropped));
    }

private:
    QImage m_image;
    QString m_error;
    PictureDropped m_dropped = std::make_shared<std::atomic_bool>(false);
};

// A picture's download under way: the reply (it belongs to the network
// access manager) and the body read from it so far.
struct PictureFetch {
    QNetworkReply* reply = nullptr;
    std::shared_ptr<QByteArray> body = std::make_shared<QByteArray>();

    // The whole body, once the reply has finished without an error.
    QByteArray takeBody() const {
        *body += reply->readAll();
        return std::exchange(*body, QByteArray());
    }
};

// Starts fetching `url` on `network` within the limits: a download that
// takes longer than kPictureWait, or that is or says it is larger than the
// byte limit, is aborted (as soon as it is past the limit), and only
// redirects to URLs that may be fetched themselves are followed.
PictureFetch getPicture(QNetworkAccessManager& network, const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    PictureFetch fetch;
    QNetworkReply* reply = fetch.reply = network.get(request);
    QTimer::singleShot(kPictureWait, reply, [reply] { reply->abort(); });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (isPictureUrl(target))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    // The body is taken as it arrives, and the reply holds little of it
    // ahead: the reply's own buffer stops short of its size, so a body
    // left in it would never be seen to pass the limit, and a connection
    // that sends on without end would be held until the time-out.
    reply->setReadBufferSize(std::min<qint64>(kPictureMaxBytes + 1, 256 * 1024));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kPictureMaxBytes)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body = fetch.body] {
        *body += reply->read(kPictureMaxBytes + 1 - body->size());
        if (body->size() > kPictureMaxBytes)
            reply->abort();
    });
    return fetch;
}

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Fetches `url` for the view into `response`.
void fetch(PictureResponse* response, const QUrl& url, const QSize& requested) {
    auto* network = new QNetworkAccessManager(response);
    const PictureFetch picture = getPicture(*network, url);
    QNetworkReply* reply = picture.reply;
    QObject::connect(reply, &QNetworkReply::finished, response, [response, picture, requested] {
        QNetworkReply* done = picture.reply;
        done->deleteLater();
        if (done->error() != QNetworkReply::NoError) {
            response->finish(QImage(), done->errorString());
            return;
        }
        response->decode([bytes = picture.takeBody()] { return bytes; }, requested,
                         QStringLiteral("the picture does not decode"));
    });
}

// The bytes of the picture at `url`, fetched as getPicture does; none when
// the fetch fails or the answer is not a 200.
QCoro::Task<QByteArray> fetchPicture(QUrl url) {
    // Deleted late: the reply may end (and this resume) inside one of its
    // own signals, a redirect's.
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> network(new QNetworkAccessManager);
    const PictureFetch picture = getPicture(*network, url);
    QNetworkReply* reply = picture.reply;
    co_await reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcShell).noquote() << "A picture did not load:" << reply->errorString();
        co_return QByteArray();
    }
    if (status != 200) {
        qCDebug(lcShell) << "A picture's address answered" << status;
        co_return QByteArray();
    }
    co_return picture.takeBody();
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
    if (tooLong(base64))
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

QCoro::Task<QImage> loadPicture(QString data, QUrl url, QSize cover, int fit, PictureDropped dropped) {
    if (!dropped)
        dropped = std::make_shared<std::atomic_bool>(false);
    std::function<QByteArray()> bytes;
    if (!data.isEmpty()) {
        if (tooLong(data))
            co_return QImage();
        bytes = [data] { return base64Bytes(data); };
    } else if (isPictureUrl(url)) {
        auto fetching = fetchPicture(url);
        const QByteArray body = co_await std::move(fetching);
        if (body.isEmpty() || dropped->load())
            co_return QImage();
        bytes = [body] { return body; };
    } else {
        co_return QImage();
    }
    QFuture<QImage> decoding = decodeOnWorker(std::move(bytes), cover, fit, dropped);
    co_return co_await decoding;
}

struct HeldPictures::Picture {
    // What it is made from: Base64 text.
    QString data;
    // "" until it is held, and after it failed.
    QString source;
    quint64 key = 0;
    bool pending = true;
    int users = 0;
    PictureDropped dropped = std::make_shared<std::atomic_bool>(false);
};

namespace {

// Whether `a` and `b` are the same text; at once when they share their
// characters, as the same picture given again mostly does.
bool sameText(const QString& a, const QString& b) {
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

} // namespace

HeldPictures::HeldPictures(int side, QObject* parent) : QObject(parent), m_side(side) {}

HeldPictures::~HeldPictures() { clear(); }

QString HeldPictures::source(const QString& person, const QString& data) {
    // Asked for on every redraw of a view: the same picture given again is
    // neither copied nor hashed.
    const auto found = m_people.find(person);
    if (found != m_people.end() && sameText(found->data, data)) {
        found->used = true;
        return found->picture ? found->picture->source : QString();
    }
    // Nothing when there is none or it is refused before anything is read.
    std::shared_ptr<Picture> picture;
    if (!data.isEmpty() && !tooLong(data))
        picture = use(data);
    // The old picture goes after the new one is taken: it may be the same.
    std::shared_ptr<Picture> before;
    if (found != m_people.end()) {
        before = found->picture;
        *found = Person{data, picture, true};
    } else {
        m_people.insert(person, Person{data, picture, true});
    }
    unuse(before);
    return picture ? picture->source : QString();
}

bool HeldPictures::pending(const QString& person) const {
    const auto found = m_people.constFind(person);
    return found != m_people.cend() && found->picture && found->picture->pending;
}

std::shared_ptr<HeldPictures::Picture> HeldPictures::use(const QString& data) {
    std::shared_ptr<Picture>& picture = m_pictures[data];
    if (!picture) {
        picture = std::make_shared<Picture>();
        picture->data = data;
        detach(load(picture), QStringLiteral("A picture"));
    }
    ++picture->users;
    return picture;
}

void HeldPictures::unuse(const std::shared_ptr<Picture>& picture) {
    if (!picture || --picture->users > 0)
        return;
    m_pictures.remove(picture->data);
    picture->dropped->store(true);
    if (picture->key)
        dropImage(picture->key);
}

QCoro::Task<> HeldPictures::load(std::shared_ptr<Picture> picture) {
    QPointer<HeldPictures> self(this);
    const QSize cover(m_side, m_side);
    auto loading = loadPicture(picture->data, QUrl(), cover, m_side, picture->dropped);
    const QImage image = co_await std::move(loading);
    if (!self || picture->dropped->load())
        co_return;
    picture->pending = false;
    if (!image.isNull()) {
        picture->key = holdImage(image);
        picture->source = kHeldPrefix + QString::number(picture->key);
    }
    // Never inside source(), whose caller may be building rows: a decode
    // can end before the first wait for it. The pictures that settle before
    // the event loop's next turn share one signal, and one rebuild of rows.
    if (m_changePosted)
        co_return;
    m_changePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_changePosted = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

void HeldPictures::releaseUnused() {
    for (auto it = m_people.begin(); it != m_people.end();) {
        if (it->used) {
            it->used = false;
            ++it;
            continue;
        }
        const std::shared_ptr<Picture> picture = it->picture;
        it = m_people.erase(it);
        unuse(picture);
    }
}

void HeldPictures::clear() {
    const QHash<QString, Person> people = std::exchange(m_people, {});
    for (const Person& person : people)
        unuse(person.picture);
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
                response->decode([text] { return QByteArray::fromBase64(text); }, requestedSize,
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
