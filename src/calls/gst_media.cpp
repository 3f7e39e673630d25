// GLib's headers use "signals" as a name, which Qt makes a keyword: they come
// before any Qt header.
#include "calls/gst_media_p.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include "calls/gst_media.h"

#include "utilities/debug.h"
#include "utilities/environment.h"
#include "utilities/exceptions.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

// How long a source may take to deliver its first sample.
constexpr GstClockTime kStartLimit = 5 * GST_SECOND;

QString fromUtf8(const gchar* text) {
    return QString::fromUtf8(text ? text : "");
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void initGstreamer() {
    static const QString failure = [] {
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error))
            return QString();
        const QString text = QStringLiteral("GStreamer could not start: ") + fromUtf8(error ? error->message : nullptr);
        g_clear_error(&error);
        return text;
    }();
    if (!failure.isEmpty())
        throw Exception(failure);
}

// The first error a pipeline reported; messages are logged and dropped so
// that none piles up on the bus.
struct ErrorBox {
    std::mutex mutex;
    QString text;
};

GstBusSyncReply onTrackBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const QString text = mediaFailureText(error, fromUtf8(debug));
        qCWarning(lcCalls).noquote() << "[Media]" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << text
                                     << fromUtf8(debug);
        g_clear_error(&error);
        g_free(debug);
        auto& box = **static_cast<std::shared_ptr<ErrorBox>*>(data);
        const std::lock_guard lock(box.mutex);
        if (box.text.isEmpty())
            box.text = text;
    }
    return GST_BUS_DROP;
}

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    static_cast<std::shared_ptr<SampleInlet>*>(data)->get()->take(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// A sample of the same format whose pictures are black or whose sound is
// silent (S16LE all zero). Black is all zero in RGB; in YUV it is Y 16 with
// U and V at 128 (every plane but the first holds only U and V).
GstSample* blankCopy(GstSample* sample) {
    GstBuffer* source = gst_sample_get_buffer(sample);
    if (!source)
        return gst_sample_ref(sample);
    const gsize size = gst_buffer_get_size(source);
    GstBuffer* blank = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_copy_into(blank, source, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0,
                         gsize(-1));
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoFrame frame;
    const bool planarYuv = caps && gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_IS_YUV(&info) &&
                           GST_VIDEO_INFO_N_PLANES(&info) > 1;
    if (planarYuv && gst_video_frame_map(&frame, &info, blank, GST_MAP_WRITE)) {
        for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
            const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane == 0 ? 0 : 1);
            std::memset(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane), plane == 0 ? 16 : 128,
                        gsize(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane)) * gsize(rows));
        }
        gst_video_frame_unmap(&frame);
    } else {
        gst_buffer_memset(blank, 0, 0, size);
    }
    GstSample* copy = gst_sample_new(blank, caps, gst_sample_get_segment(sample), nullptr);
    gst_buffer_unref(blank);
    return copy;
}

void unmapPicture(void* data) {
    auto* frame = static_cast<GstVideoFrame*>(data);
    gst_video_frame_unmap(frame);
    delete frame;
}

// The picture of an RGBx buffer, without a copy: the picture shows the
// buffer's own memory, which stays mapped (and the buffer held) until the
// last copy of the picture goes.
QImage mappedPicture(const GstVideoInfo& info, GstBuffer* buffer) {
    auto* frame = new GstVideoFrame;
    if (!gst_video_frame_map(frame, &info, buffer, GST_MAP_READ)) {
        delete frame;
        return {};
    }
    return QImage(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), GST_VIDEO_FRAME_WIDTH(frame),
                  GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), QImage::Format_RGBX8888,
                  unmapPicture, frame);
}

GstElement* makeElement(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element)
        throw Exception(QStringLiteral("The GStreamer element %1 is not installed").arg(QLatin1String(factory)));
    return element;
}

// videotestsrc's patterns by name, in the element's own order.
struct Patterns {
    GEnumClass* values;

    Patterns() {
        GstElement* probe = makeElement("videotestsrc");
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(probe), "pattern");
        values = G_ENUM_CLASS(g_type_class_ref(spec->value_type));
        gst_object_unref(probe);
    }
    ~Patterns() { g_type_class_unref(values); }

    int indexOf(const QString& name) const {
        const GEnumValue* value = g_enum_get_value_by_nick(values, name.toUtf8().constData());
        if (!value)
            throw Exception(QStringLiteral("There is no test pattern \"%1\"").arg(name));
        for (guint i = 0; i < values->n_values; ++i) {
            if (values->values[i].value == value->value)
                return int(i);
        }
        return 0;
    }
    int count() const { return int(values->n_values); }
    int valueAt(int index) const { return values->values[index % count()].value; }
};

const Patterns& patterns() {
    static const Patterns known;
    return known;
}

GstElement* testSource(int pattern) {
    GstElement* source = makeElement("videotestsrc");
    g_object_set(source, "is-live", TRUE, "pattern", patterns().valueAt(pattern), nullptr);
    return source;
}

// The tail every picture source ends in, bounded as asked: I420, what the
// encoder takes (a test source makes it at once); the screen's pictures are
// converted only when they are shown.
QString videoTail(const QString& sourceCaps, std::optional<int> maxWidth, std::optional<int> maxHeight,
                  std::optional<int> maxFrameRate) {
    QString limits = QStringLiteral("video/x-raw,format=I420");
    if (maxWidth)
        limits += QStringLiteral(",width=[1,%1]").arg(*maxWidth);
    if (maxHeight)
        limits += QStringLiteral(",height=[1,%1]").arg(*maxHeight);
    if (maxFrameRate)
        limits += QStringLiteral(",framerate=[1/1,%1/1]").arg(*maxFrameRate);
    const QString tail =
        sourceCaps.isEmpty() ? QString() : QStringLiteral("capsfilter caps=\"%1\" ! ").arg(sourceCaps);
    return tail + QStringLiteral("videoconvert ! videoscale ! videorate ! %1 ! appsink name=sink sync=false "
                                 "max-buffers=2 drop=true")
                      .arg(limits);
}

const QString kAudioTail = QStringLiteral(
    "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! "
    "appsink name=sink sync=false max-buffers=10 drop=true");

struct DevicesUnref {
    void operator()(GList* devices) const { g_list_free_full(devices, gst_object_unref); }
};

// The devices of one class ("Video/Source", "Audio/Source"), as the device
// monitor lists them.
std::vector<GstDevice*> devicesOf(const char* deviceClass, std::unique_ptr<GList, DevicesUnref>& holder) {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    holder.reset(gst_device_monitor_get_devices(monitor));
    gst_object_unref(monitor);
    std::vector<GstDevice*> found;
    for (GList* item = holder.get(); item; item = item->next)
        found.push_back(GST_DEVICE(item->data));
    return found;
}

GError* missingDevice(const char* what) {
    return g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "No %s was found", what);
}

[[noreturn]] void failWith(GError* error) {
    const QString text = mediaFailureText(error);
    g_error_free(error);
    throw Exception(text);
}

} // namespace

QString mediaFailureText(const GError* error, const QString& details) {
    const QString message = error ? fromUtf8(error->message) : QStringLiteral("The media source failed");
    const bool resource = error && error->domain == GST_RESOURCE_ERROR;
    const auto mentions = [&](const char* words) {
        return message.contains(QLatin1String(words), Qt::CaseInsensitive) ||
               details.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if ((resource && error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED) || mentions("permission denied") ||
        mentions("access denied"))
        return QStringLiteral("NotAllowedError: ") + message;
    if ((resource && error->code == GST_RESOURCE_ERROR_NOT_FOUND) || mentions("no such file or directory") ||
        mentions("no such device"))
        return QStringLiteral("NotFoundError: ") + message;
    return message;
}

// --- The inlet.

std::shared_ptr<SampleInlet> SampleInlet::attachTo(GstElement* appsink) {
    auto inlet = std::make_shared<SampleInlet>();
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::shared_ptr<SampleInlet>(inlet),
                               [](gpointer data) { delete static_cast<std::shared_ptr<SampleInlet>*>(data); });
    return inlet;
}

void SampleInlet::bind(GstMediaTrack* track) {
    const std::lock_guard lock(m_mutex);
    m_track = track;
}

void SampleInlet::take(GstSample* sample) {
    const std::lock_guard lock(m_mutex);
    if (m_track)
        m_track->take(sample);
}

// --- Pictures for the screen.

PictureMaker::~PictureMaker() {
    if (m_converter)
        gst_video_converter_free(m_converter);
}

QImage PictureMaker::pictureOf(GstSample* sample) {
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return {};
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGBx)
        return mappedPicture(info, buffer);
    const std::lock_guard lock(m_mutex);
    if (!m_converter || !gst_video_info_is_equal(&info, &m_from)) {
        if (m_converter)
            gst_video_converter_free(m_converter);
        m_from = info;
        gst_video_info_set_format(&m_to, GST_VIDEO_FORMAT_RGBx, GST_VIDEO_INFO_WIDTH(&info),
                                  GST_VIDEO_INFO_HEIGHT(&info));
        // The converter changes neither the rate nor the pixels' shape.
        GST_VIDEO_INFO_FPS_N(&m_to) = GST_VIDEO_INFO_FPS_N(&info);
        GST_VIDEO_INFO_FPS_D(&m_to) = GST_VIDEO_INFO_FPS_D(&info);
        GST_VIDEO_INFO_PAR_N(&m_to) = GST_VIDEO_INFO_PAR_N(&info);
        GST_VIDEO_INFO_PAR_D(&m_to) = GST_VIDEO_INFO_PAR_D(&info);
        m_converter = gst_video_converter_new(&m_from, &m_to, nullptr);
        if (!m_converter)
            return {};
    }
    GstVideoFrame from;
    if (!gst_video_frame_map(&from, &info, buffer, GST_MAP_READ))
        return {};
    // The converter writes straight into the picture's memory.
    QImage picture(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), QImage::Format_RGBX8888);
    GstVideoInfo to = m_to;
    GST_VIDEO_INFO_PLANE_STRIDE(&to, 0) = int(picture.bytesPerLine());
    GST_VIDEO_INFO_SIZE(&to) = gsize(picture.sizeInBytes());
    GstBuffer* target = gst_buffer_new_wrapped_full(GstMemoryFlags(0), picture.bits(), gsize(picture.sizeInBytes()), 0,
                                                    gsize(picture.sizeInBytes()), nullptr, nullptr);
    GstVideoFrame into;
    const bool mapped = gst_video_frame_map(&into, &to, target, GST_MAP_WRITE);
    if (mapped) {
        gst_video_converter_frame(m_converter, &from, &into);
        gst_video_frame_unmap(&into);
    }
    gst_buffer_unref(target);
    gst_video_frame_unmap(&from);
    return mapped ? picture : QImage();
}

// --- Tracks.

GstMediaTrack::GstMediaTrack(TrackKind kind, QString id) : MediaTrack(kind, std::move(id)) {}

GstMediaTrack::~GstMediaTrack() { stopPipeline(); }

void GstMediaTrack::run(GstElement* source, const QString& tail) {
    m_tail = tail;
    switchSource(source);
}

void GstMediaTrack::switchSource(GstElement* source) {
    gst_object_ref_sink(source);
    stopPipeline();
    GError* error = nullptr;
    GstElement* rest = gst_parse_bin_from_description(m_tail.toUtf8().constData(), TRUE, &error);
    if (!rest) {
        gst_object_unref(source);
        failWith(error);
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, rest, nullptr);
    gst_object_unref(source); // the pipeline holds it now
    GstElement* sink = gst_bin_get_by_name(GST_BIN(rest), "sink");
    if (!sink || !gst_element_link(source, rest)) {
        if (sink)
            gst_object_unref(sink);
        gst_object_unref(pipeline);
        throw Exception(QStringLiteral("The media source could not be linked"));
    }
    auto inlet = SampleInlet::attachTo(sink);
    gst_object_unref(sink);
    inlet->bind(this);

    auto errors = std::make_shared<ErrorBox>();
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, onTrackBusMessage, new std::shared_ptr<ErrorBox>(errors),
                             [](gpointer data) { delete static_cast<std::shared_ptr<ErrorBox>*>(data); });
    gst_object_unref(bus);

    m_pipeline = pipeline;
    m_inlet = std::move(inlet);
    GstStateChangeReturn started = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (started != GST_STATE_CHANGE_FAILURE)
        started = gst_element_get_state(pipeline, nullptr, nullptr, kStartLimit);
    if (started == GST_STATE_CHANGE_SUCCESS || started == GST_STATE_CHANGE_NO_PREROLL)
        return;
    stopPipeline();
    QString failure;
    {
        const std::lock_guard lock(errors->mutex);
        failure = errors->text;
    }
    if (failure.isEmpty())
        failure = started == GST_STATE_CHANGE_ASYNC ? QStringLiteral("The media source did not start in time")
                                                    : QStringLiteral("The media source did not start");
    throw Exception(failure);
}

void GstMediaTrack::listen(std::shared_ptr<SampleInlet> inlet) {
    stopPipeline();
    m_inlet = std::move(inlet);
    m_inlet->bind(this);
}

void GstMediaTrack::stopPipeline() {
    if (m_inlet)
        m_inlet->bind(nullptr);
    m_inlet.reset();
    if (!m_pipeline)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
}

void GstMediaTrack::release() { stopPipeline(); }

int GstMediaTrack::addSampleConsumer(SampleConsumer consumer) {
    const std::lock_guard lock(m_consumersMutex);
    const int id = ++m_nextConsumer;
    m_consumers.emplace(id, std::move(consumer));
    return id;
}

void GstMediaTrack::removeSampleConsumer(int id) {
    const std::lock_guard lock(m_consumersMutex);
    m_consumers.erase(id);
}

void GstMediaTrack::take(GstSample* sample) {
    if (stopped())
        return;
    {
        const std::lock_guard lock(m_consumersMutex);
        if (!m_consumers.empty()) {
            GstSample* sent = enabled() ? gst_sample_ref(sample) : blankCopy(sample);
            for (const auto& [id, consumer] : m_consumers)
                consumer(sent);
            gst_sample_unref(sent);
        }
    }
    // deliver() blacks the pictures of a disabled track out itself.
    if (isVideo() && hasFrameSinks())
        deliver(m_pictures.pictureOf(sample));
}

// --- The provider.

GstMediaProvider::GstMediaProvider(Options options) : m_options(std::move(options)) { initGstreamer(); }

bool GstMediaProvider::readTestCameraSize(const QString& text, Options& options) {
    static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{0,4})x([1-9][0-9]{0,4})(?:@([1-9][0-9]{0,2}))?$"));
    const QRegularExpressionMatch read = form.match(text.trimmed());
    if (!read.hasMatch())
        return false;
    options.testCameraSize = QSize(read.captured(1).toInt(), read.captured(2).toInt());
    if (read.hasCaptured(3))
        options.testCameraRate = read.captured(3).toInt();
    return true;
}

std::unique_ptr<GstMediaProvider> GstMediaProvider::fromEnvironment() {
    const Environment& env = environment();
    Options options;
    options.testSources = env.mediaSources == QLatin1String("test");
    options.testCamera = env.testCamera;
    options.testScreen = env.testScreen;
    if (!env.testCameraSize.isEmpty() && !readTestCameraSize(env.testCameraSize, options))
        qCWarning(lcCalls).noquote() << "CORVANE_TEST_CAMERA_SIZE is not WIDTHxHEIGHT[@RATE]; the test camera keeps"
                                     << options.testCameraSize.width() << "by" << options.testCameraSize.height();
    return std::make_unique<GstMediaProvider>(std::move(options));
}

namespace {

// The source of camera `index` of the provider's cameras; the test cameras
// are the patterns, the chosen one first.
struct CameraChoice {
    GstElement* source = nullptr;
    QString sourceCaps; // test pictures are made at the size asked for
    int index = 0;
};

CameraChoice chooseCamera(const GstMediaProvider::Options& options, int index, const MediaConstraints& constraints) {
    if (options.testSources) {
        if (options.testCamera == QLatin1String("refused"))
            failWith(g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                                 "Could not open the camera: Permission denied"));
        if (options.testCamera == QLatin1String("missing"))
            failWith(missingDevice("camera"));
        const int pattern = (patterns().indexOf(options.testCamera) + index) % patterns().count();
        const QSize largest = options.testCameraSize;
        const int width = std::min(largest.width(), constraints.maxWidth.value_or(largest.width()));
        const int height = std::min(largest.height(), constraints.maxHeight.value_or(largest.height()));
        const int rate = std::min(options.testCameraRate, constraints.maxFrameRate.value_or(options.testCameraRate));
        return {testSource(pattern),
                QStringLiteral("video/x-raw,width=%1,height=%2,framerate=%3/1").arg(width).arg(height).arg(rate), index};
    }
    std::unique_ptr<GList, DevicesUnref> held;
    const std::vector<GstDevice*> cameras = devicesOf("Video/Source", held);
    if (cameras.empty())
        failWith(missingDevice("camera"));
    const int chosen = index % int(cameras.size());
    GstElement* source = gst_device_create_element(cameras[chosen], nullptr);
    if (!source)
        failWith(missingDevice("usable camera"));
    return {source, QString(), chosen};
}

GstElement* chooseMicrophone(const GstMediaProvider::Options& options) {
    if (options.testSources) {
        GstElement* source = makeElement("audiotestsrc");
        g_object_set(source, "is-live", TRUE, "volume", 0.05, nullptr);
        return source;
    }
    std::unique_ptr<GList, DevicesUnref> held;
    const std::vector<GstDevice*> microphones = devicesOf("Audio/Source", held);
    GstElement* source = microphones.empty() ? nullptr : gst_device_create_element(microphones.front(), nullptr);
    if (!source)
        failWith(missingDevice("microphone"));
    return source;
}

bool hasXDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

QCoro::Task<StreamPtr> GstMediaProvider::getUserMedia(MediaConstraints constraints) {
    // "environment" is the rear camera: the second one, when there is one.
    const int wanted = constraints.facingMode == QLatin1String("environment") ? 1 : 0;
    const CameraChoice camera = chooseCamera(m_options, wanted, constraints);
    auto video = std::make_shared<GstMediaTrack>(TrackKind::Video, newId());
    video->setCameraIndex(camera.index);
    video->run(camera.source, videoTail(camera.sourceCaps, constraints.maxWidth, constraints.maxHeight,
                                        constraints.maxFrameRate));
    auto audio = std::make_shared<GstMediaTrack>(TrackKind::Audio, newId());
    audio->run(chooseMicrophone(m_options), kAudioTail);
    auto stream = std::make_shared<MediaStream>(newId());
    stream->addTrack(audio);
    stream->addTrack(video);
    co_return stream;
}

QCoro::Task<QList<ScreenSource>> GstMediaProvider::screenSources() {
    const bool available = m_options.testSources ? m_options.testScreen != QLatin1String("none") : hasXDisplay();
    if (!available)
        co_return QList<ScreenSource>{};
    co_return QList<ScreenSource>{{QStringLiteral("screen-0"), QStringLiteral("Screen 1")}};
}

QCoro::Task<StreamPtr> GstMediaProvider::getDisplayMedia(ScreenConstraints constraints) {
    auto listing = screenSources();
    const QList<ScreenSource> screens = co_await std::move(listing);
    const bool known = std::any_of(screens.begin(), screens.end(),
                                   [&](const ScreenSource& screen) { return screen.id == constraints.deviceId; });
    if (!known)
        failWith(missingDevice("screen"));
    const int rate = std::max(1, int(constraints.frameRate));
    auto video = std::make_shared<GstMediaTrack>(TrackKind::Video, newId());
    if (m_options.testSources) {
        video->run(testSource(patterns().indexOf(m_options.testScreen)),
                   videoTail(QStringLiteral("video/x-raw,width=1280,height=720,framerate=%1/1").arg(rate), {}, {}, {}));
    } else {
        GstElement* source = makeElement("ximagesrc");
        g_object_set(source, "screen-num", guint(constraints.deviceId.mid(7).toUInt()), "use-damage", FALSE, nullptr);
        video->run(source, videoTail({}, {}, {}, rate));
    }
    auto stream = std::make_shared<MediaStream>(newId());
    stream->addTrack(video);
    co_return stream;
}

QCoro::Task<> GstMediaProvider::switchCamera(TrackPtr track) {
    auto* camera = dynamic_cast<GstMediaTrack*>(track.get());
    if (!camera || !camera->cameraIndex() || camera->stopped())
        co_return;
    if (!m_options.testSources) {
        std::unique_ptr<GList, DevicesUnref> held;
        if (devicesOf("Video/Source", held).size() < 2)
            co_return;
    }
    const int previous = *camera->cameraIndex();
    CameraChoice next = chooseCamera(m_options, previous + 1, {});
    // A test camera keeps the size it was opened with: the tail's limits
    // still apply to the new pictures.
    std::exception_ptr failure;
    try {
        camera->switchSource(next.source);
        camera->setCameraIndex(next.index);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The next camera did not start: the track goes back to the one it had,
    // rather than staying without pictures.
    try {
        camera->switchSource(chooseCamera(m_options, previous, {}).source);
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "The camera could not be opened again:" << failureText(e);
    }
    std::rethrow_exception(failure);
}

} // namespace corvane
