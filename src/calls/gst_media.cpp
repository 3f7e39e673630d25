// GLib's headers use "signals" as a name, which Qt makes a keyword: they come
// before any Qt header.
#include "calls/gst_media_p.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include "calls/gst_media.h"

#include "utilities/async.h"
#include "utilities/background.h"
#include "utilities/debug.h"
#include "utilities/environment.h"
#include "utilities/exceptions.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

// GLib leaves a text null when there is none, such as an error without a message or an absent
// debug string. It becomes "" here, so callers pass such pointers on unchecked.
QString fromUtf8(const gchar* text) {
    return QString::fromUtf8(text ? text : "");
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The lambda runs once, at the first call, and its result stays in the static. After a failed
// start every later call throws the same text again without a second attempt.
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

} // namespace

// A pipeline on its way up, shared by the track on the Qt thread, the worker
// that changes its state, its bus and its appsink's pad. Its first sample,
// its first error or a failed state change settles it, once; the track
// wakes when it is settled.
struct PipelineStart {
    // Guards the four fields below it. `wake` is outside its care: it is set before the start is
    // shared with another thread and not changed after that.
    std::mutex mutex;
    bool settled = false;
    QString failure;
    // The worker's state change has returned.
    bool changed = false;
    // The track let the pipeline go before that: the worker stops it and
    // drops the track's reference.
    bool abandoned = false;
    // Wakes the waiting track; callable from any thread.
    std::function<void()> wake;

    // An empty text means success. The first caller decides: when a first buffer settles with ""
    // and a bus error follows, the error finds `settled` true and returns, so `failure` stays
    // empty. The lock is released before `wake` runs, so whatever that calls may take the mutex
    // itself.
    void settle(const QString& text = {}) {
        {
            const std::lock_guard lock(mutex);
            if (settled)
                return;
            settled = true;
            failure = text;
        }
        wake();
    }
};

namespace {

using StartPtr = std::shared_ptr<PipelineStart>;

// C callbacks carry a gpointer, so each of them gets its own heap copy of the shared pointer from
// holdStart, and dropStart is its destroy notify. The start thus lives until the probe, the bus
// handler and the worker have all let it go, even when the track went first.
StartPtr& startOf(gpointer data) { return *static_cast<StartPtr*>(data); }

gpointer holdStart(const StartPtr& start) { return new StartPtr(start); }

void dropStart(gpointer data) { delete static_cast<StartPtr*>(data); }

// Errors are logged and dropped so that none piles up on the bus; the first
// one fails a start still on its way. A sync handler that drops a message
// owns it: each one holds its source, and with it the pipeline.
GstBusSyncReply onTrackBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Messages of other kinds, such as state changes or end of stream, are dropped unread: a start
    // is judged by its first buffer, not by the state the pipeline reports.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const QString text = mediaFailureText(error, fromUtf8(debug));
        qCWarning(lcCalls).noquote() << "[Media]" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << text
                                     << fromUtf8(debug);
        g_clear_error(&error);
        g_free(debug);
        startOf(data)->settle(text);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The first buffer at the appsink: the source has started.
GstPadProbeReturn onFirstBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    // Runs on the pipeline's streaming thread. Removing the probe also runs its dropStart, so
    // later buffers pass without this call.
    startOf(data)->settle();
    return GST_PAD_PROBE_REMOVE;
}

// On a GStreamer worker: a device may take seconds to open.
void startOnWorker(GstElement* pipeline, gpointer data) {
    const StartPtr& start = startOf(data);
    // May block while the device opens, which is why it is not done on the Qt thread.
    const GstStateChangeReturn started = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    bool abandoned = false;
    {
        // `changed` is set and `abandoned` read under one lock, the counterpart of the check in
        // stopPipeline. Whoever gets the lock second sees the other's flag, so exactly one side
        // stops the pipeline and drops the track's reference.
        const std::lock_guard lock(start->mutex);
        start->changed = true;
        abandoned = start->abandoned;
    }
    if (abandoned) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        // This is the reference the track gave up. The asynchronous call holds one of its own, so
        // the element outlasts this function.
        gst_object_unref(pipeline);
        return;
    }
    // Any other result just means the pipeline is on its way: a live source may report success
    // long before it delivers, so the first buffer or an error decides then.
    if (started == GST_STATE_CHANGE_FAILURE)
        start->settle(QStringLiteral("The media source did not start"));
}

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    // The pulled sample belongs to this function and is lent to the inlet for the call; a consumer
    // that keeps it longer must take its own reference. Null comes at end of stream or when the
    // sink is stopping, and is no error.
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
    // Both ways out return a new reference, so the caller releases the result without knowing
    // whether it is a copy.
    GstBuffer* source = gst_sample_get_buffer(sample);
    if (!source)
        return gst_sample_ref(sample);
    const gsize size = gst_buffer_get_size(source);
    GstBuffer* blank = gst_buffer_new_allocate(nullptr, size, nullptr);
    // Takes over flags and times but not the memory, so a muted track goes on in the same rhythm
    // as before and just its content changes.
    gst_buffer_copy_into(blank, source, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0,
                         gsize(-1));
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoFrame frame;
    // Sound has no video caps, so it fails this test and is zeroed in the else branch, as RGB
    // pictures are.
    const bool planarYuv = caps && gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_IS_YUV(&info) &&
                           GST_VIDEO_INFO_N_PLANES(&info) > 1;
    if (planarYuv && gst_video_frame_map(&frame, &info, blank, GST_MAP_WRITE)) {
        for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
            // Component 1 gives the height of the colour planes. An I420 picture of 640 by 480 has
            // 480 rows in plane 0 and 240 in planes 1 and 2. Multiplying by the stride rather than
            // the width covers the padding at the end of each row too.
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

// Qt calls this when the last copy of the picture goes, on whatever thread that happens. It frees
// the frame that mappedPicture allocated.
void unmapPicture(void* data) {
    auto* frame = static_cast<GstVideoFrame*>(data);
    gst_video_frame_unmap(frame);
    delete frame;
}

// The picture of an RGBx buffer, without a copy: the picture shows the
// buffer's own memory, which stays mapped (and the buffer held) until the
// last copy of the picture goes.
QImage mappedPicture(const GstVideoInfo& info, GstBuffer* buffer) {
    // On the heap because the mapping must outlive this function; unmapPicture deletes it. When
    // mapping fails nothing was taken, so the frame is deleted here and the picture is null.
    auto* frame = new GstVideoFrame;
    if (!gst_video_frame_map(frame, &info, buffer, GST_MAP_READ)) {
        delete frame;
        return {};
    }
    return QImage(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), GST_VIDEO_FRAME_WIDTH(frame),
                  GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), QImage::Format_RGBX8888,
                  unmapPicture, frame);
}

// The element comes back with a floating reference: the bin it is added to takes it over, or
// gst_object_ref_sink does. An element that goes nowhere has to be released by its holder.
GstElement* makeElement(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element)
        throw Exception(QStringLiteral("The GStreamer element %1 is not installed").arg(QLatin1String(factory)));
    return element;
}

// videotestsrc's patterns by name, in the element's own order.
struct Patterns {
    GEnumClass* values;

    // The enum belongs to the videotestsrc plug-in and its type is known once the element's class
    // is loaded, so an element is made just to ask for the property. The class reference keeps the
    // table valid after that element is gone.
    Patterns() {
        GstElement* probe = makeElement("videotestsrc");
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(probe), "pattern");
        values = G_ENUM_CLASS(g_type_class_ref(spec->value_type));
        gst_object_unref(probe);
    }
    ~Patterns() { g_type_class_unref(values); }

    // Gives the position in the table, not the enum's value, so that callers can step from one
    // pattern to the next by adding to it; valueAt turns the position back into a value.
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
    // Positions past the end wrap around. The index must not be negative.
    int valueAt(int index) const { return values->values[index % count()].value; }
};

// Built at first use. If the constructor throws because the element is not installed, the static
// stays unset and the next call tries again.
const Patterns& patterns() {
    static const Patterns known;
    return known;
}

// A live source makes its pictures at the pace of the clock, as a camera does, instead of as fast
// as it can.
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
    // The limits are ranges, so a smaller source passes at its own size. With 1280, 720 and 30 the
    // text becomes "video/x-raw,format=I420,width=[1,1280],height=[1,720],framerate=[1/1,30/1]"; a
    // limit that is not given adds nothing.
    QString limits = QStringLiteral("video/x-raw,format=I420");
    if (maxWidth)
        limits += QStringLiteral(",width=[1,%1]").arg(*maxWidth);
    if (maxHeight)
        limits += QStringLiteral(",height=[1,%1]").arg(*maxHeight);
    if (maxFrameRate)
        limits += QStringLiteral(",framerate=[1/1,%1/1]").arg(*maxFrameRate);
    const QString tail =
        sourceCaps.isEmpty() ? QString() : QStringLiteral("capsfilter caps=\"%1\" ! ").arg(sourceCaps);
    // switchSource looks the appsink up by the name "sink". With sync=false samples are handed on
    // as they arrive, and with two buffers and drop=true the oldest goes when the reader falls
    // behind, so delay cannot build up.
    return tail + QStringLiteral("videoconvert ! videoscale ! videorate ! %1 ! appsink name=sink sync=false "
                                 "max-buffers=2 drop=true")
                      .arg(limits);
}

// blankCopy depends on this format: zero bytes are silence in signed 16-bit samples.
const QString kAudioTail = QStringLiteral(
    "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! "
    "appsink name=sink sync=false max-buffers=10 drop=true");

struct DevicesUnref {
    void operator()(GList* devices) const { g_list_free_full(devices, gst_object_unref); }
};

// The devices of one class ("Video/Source", "Audio/Source"), as the device
// monitor lists them.
std::vector<GstDevice*> devicesOf(const char* deviceClass, std::unique_ptr<GList, DevicesUnref>& holder) {
    // The monitor is not started, so get_devices probes for the devices during the call. The
    // returned pointers are borrowed from `holder`, which must live as long as they are used; an
    // element made from a device stands on its own.
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    holder.reset(gst_device_monitor_get_devices(monitor));
    gst_object_unref(monitor);
    std::vector<GstDevice*> found;
    for (GList* item = holder.get(); item; item = item->next)
        found.push_back(GST_DEVICE(item->data));
    return found;
}

// The caller owns the error; failWith takes it over. For "camera" the user-facing text ends as
// "NotFoundError: No camera was found".
GError* missingDevice(const char* what) {
    return g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "No %s was found", what);
}

// Takes ownership of the error. The text is made before the error is freed, since it is read from
// it.
[[noreturn]] void failWith(GError* error) {
    const QString text = mediaFailureText(error);
    g_error_free(error);
    throw Exception(text);
}

} // namespace

// The prefixes are the names browsers give such getUserMedia failures. Refusal is tested before
// absence, so a text that mentions both counts as refused.
QString mediaFailureText(const GError* error, const QString& details) {
    const QString message = error ? fromUtf8(error->message) : QStringLiteral("The media source failed");
    const bool resource = error && error->domain == GST_RESOURCE_ERROR;
    // Looks in the debug details as well, because an element may report a general open error and
    // name the cause there. An OPEN_READ error reading "Could not open the camera: Permission
    // denied" has neither of the two codes but still becomes a NotAllowedError. The details are
    // searched, not added to the result.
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
    // The appsink gets its own heap copy of the shared pointer, deleted when its callbacks go. A
    // sample that arrives after the track has let the inlet go therefore still finds a living
    // inlet, with no track bound to it.
    auto inlet = std::make_shared<SampleInlet>();
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::shared_ptr<SampleInlet>(inlet),
                               [](gpointer data) { delete static_cast<std::shared_ptr<SampleInlet>*>(data); });
    return inlet;
}

void SampleInlet::bind(GstMediaTrack* track) {
    // take() holds the same mutex for the whole delivery. bind(nullptr) therefore waits for a
    // sample in progress, and once it returns no further one reaches the track through this inlet;
    // the track's destructor depends on that.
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

// Gives a null picture when the sample has no buffer, no video caps or cannot be mapped. RGBx is
// shown in place; any other format goes through the converter, which is kept between samples.
QImage PictureMaker::pictureOf(GstSample* sample) {
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return {};
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGBx)
        return mappedPicture(info, buffer);
    const std::lock_guard lock(m_mutex);
    // A converter fits one input format and size, so it is made anew when the samples change, for
    // example after a switch to a camera with another resolution.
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
        // The converter is null now, so the next sample comes through the same branch and tries
        // again.
        if (!m_converter)
            return {};
    }
    GstVideoFrame from;
    if (!gst_video_frame_map(&from, &info, buffer, GST_MAP_READ))
        return {};
    // The converter writes straight into the picture's memory.
    QImage picture(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), QImage::Format_RGBX8888);
    // A copy, because `m_to` describes what the converter was made with. Just the row length and
    // size are set to those of the QImage: 1280 by 720 at four bytes a pixel gives rows of 5120
    // bytes and 3686400 in all.
    GstVideoInfo to = m_to;
    GST_VIDEO_INFO_PLANE_STRIDE(&to, 0) = int(picture.bytesPerLine());
    GST_VIDEO_INFO_SIZE(&to) = gsize(picture.sizeInBytes());
    // The buffer wraps the picture's memory without owning it, hence no destroy notify. It has to
    // be released before the picture can go, which happens below.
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

// Unbinds the inlet first of all, so a streaming thread cannot call into a track that is being
// destroyed.
GstMediaTrack::~GstMediaTrack() { stopPipeline(); }

QCoro::Task<> GstMediaTrack::run(GstElement* source, QString tail, std::chrono::milliseconds limit) {
    // Tail and limit are kept because switchSource reads them again whenever a later source takes
    // over; a switched camera so keeps the bounds of the first.
    m_tail = std::move(tail);
    m_startLimit = limit;
    auto switching = switchSource(source);
    co_await std::move(switching);
}

// Replaces whatever the track plays by `source` and completes at its first buffer. The source is
// taken over in every case, also when this throws. The caller must keep the track alive until the
// task is done, since members are read after the wait.
QCoro::Task<> GstMediaTrack::switchSource(GstElement* source) {
    gst_object_ref_sink(source);
    stopPipeline();
    GError* error = nullptr;
    // TRUE gives the bin a ghost pad for the unlinked input of its first element; that is the pad
    // the source is linked to.
    GstElement* rest = gst_parse_bin_from_description(m_tail.toUtf8().constData(), TRUE, &error);
    if (!rest) {
        gst_object_unref(source);
        failWith(error);
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, rest, nullptr);
    gst_object_unref(source); // the pipeline holds it now
    // The lookup returns a reference of its own, so each way out has to release it.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(rest), "sink");
    if (!sink || !gst_element_link(source, rest)) {
        if (sink)
            gst_object_unref(sink);
        gst_object_unref(pipeline);
        throw Exception(QStringLiteral("The media source could not be linked"));
    }
    auto start = std::make_shared<PipelineStart>();
    auto waker = std::make_shared<Waker>();
    // settle() may be called on a streaming thread or a worker, so the wake is posted to the Qt
    // event loop. The weak pointer lets a wake that comes after the wait has ended do nothing.
    start->wake = [weak = std::weak_ptr<Waker>(waker)] {
        QMetaObject::invokeMethod(qApp, [weak] {
            if (const auto waiting = weak.lock())
                waiting->wake();
        }, Qt::QueuedConnection);
    };
    // The probe, the inlet and the bus handler are all in place before the pipeline is started;
    // otherwise its first buffer or an early error could pass unseen and the start would run into
    // its time limit.
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, onFirstBuffer, holdStart(start), dropStart);
    gst_object_unref(sinkPad);
    auto inlet = SampleInlet::attachTo(sink);
    gst_object_unref(sink);
    inlet->bind(this);

    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, onTrackBusMessage, holdStart(start), dropStart);
    gst_object_unref(bus);

    // Set before the worker starts, so that stopPipeline can find and abandon this start from then
    // on.
    m_pipeline = pipeline;
    m_start = start;
    m_inlet = std::move(inlet);
    gst_element_call_async(pipeline, startOnWorker, holdStart(start), dropStart);

    // Ends with the wake or after the limit. A wake is queued to the event loop, so it cannot run
    // before this coroutine has suspended and cannot be missed. Other code runs on this thread
    // meanwhile and may stop the track or switch it again.
    auto waiting = waker->wait(m_startLimit);
    co_await std::move(waiting);
    QString failure;
    bool settled = false;
    {
        const std::lock_guard lock(start->mutex);
        settled = start->settled;
        failure = start->failure;
    }
    // A different or null `m_start` means this start was stopped, or replaced by another, during
    // the wait. The pipeline the track may hold now is not this call's, so it is left alone.
    if (m_start != start)
        throw Exception(QStringLiteral("The media source was stopped while it started"));
    if (settled && failure.isEmpty())
        co_return;
    // `failure` was copied before this call, which settles an unfinished start with a text of its
    // own. An empty copy here therefore still means that the time ran out.
    stopPipeline();
    if (failure.isEmpty())
        failure = QStringLiteral("The media source did not start in time");
    throw Exception(failure);
}

// For a track whose samples come from an appsink outside its own pipeline: it then has an inlet
// but no pipeline to stop.
void GstMediaTrack::listen(std::shared_ptr<SampleInlet> inlet) {
    stopPipeline();
    m_inlet = std::move(inlet);
    m_inlet->bind(this);
}

void GstMediaTrack::stopPipeline() {
    // The inlet is unbound before anything else, so no sample reaches the track while its pipeline
    // goes down.
    if (m_inlet)
        m_inlet->bind(nullptr);
    m_inlet.reset();
    if (!m_pipeline)
        return;
    // The members are cleared first, so a repeated call finds nothing left to stop.
    GstElement* pipeline = std::exchange(m_pipeline, nullptr);
    // settle() locks the start's mutex itself, so it has to come before the lock below. For a
    // start that already succeeded it changes nothing.
    if (const StartPtr start = std::exchange(m_start, nullptr)) {
        // A start still waited for ends now.
        start->settle(QStringLiteral("The media source was stopped while it started"));
        // A device still opening holds the pipeline's state: the worker
        // stops it once it is done, rather than this thread waiting for it.
        const std::lock_guard lock(start->mutex);
        // The return leaves both the state change and the last unref to startOnWorker, which finds
        // `abandoned` set.
        if (!start->changed) {
            start->abandoned = true;
            return;
        }
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

void GstMediaTrack::release() { stopPipeline(); }

// Consumers are called on the thread that delivers the samples, under the consumers' mutex, and
// must take a reference to a sample they want to keep.
int GstMediaTrack::addSampleConsumer(SampleConsumer consumer) {
    const std::lock_guard lock(m_consumersMutex);
    const int id = ++m_nextConsumer;
    m_consumers.emplace(id, std::move(consumer));
    return id;
}

// Waits for a delivery in progress, so the consumer is not called again once this has returned. An
// unknown id is ignored.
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
            // A disabled track goes on sending, black or silent, so the receivers see no gap. One
            // sample is made for all consumers, and both branches give a reference that is
            // released after the loop.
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

// "640x480@15" sets the size and the rate 15, "640x480" leaves the rate as it was, and "0x480" or
// "640x480@" is refused with the options untouched. The digit limits, five for a side and three
// for the rate, keep toInt from overflowing.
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
    // Any other value, the empty one included, means the real devices.
    options.testSources = env.mediaSources == QLatin1String("test");
    options.testCamera = env.testCamera;
    options.testScreen = env.testScreen;
    if (!env.testCameraSize.isEmpty() && !readTestCameraSize(env.testCameraSize, options))
        qCWarning(lcCalls).noquote() << "CORVANE_TEST_CAMERA_SIZE is not WIDTHxHEIGHT[@RATE]; the test camera keeps"
                                     << options.testCameraSize.width() << "by" << options.testCameraSize.height();
    return std::make_unique<GstMediaProvider>(std::move(options));
}

namespace {

// A bin whose opening (from NULL to READY) takes a given time, as a slow
// camera's does.
const char* const kOpeningKey = "corvane-opening-ms";

// The sleep falls on the thread that changes the state, which is the worker of startOnWorker, so
// the Qt thread stays free. g_usleep counts microseconds: 1500 ms become 1500000. Without the key
// the data is null and the sleep is zero.
GstStateChangeReturn openSlowly(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_NULL_TO_READY)
        g_usleep(gulong(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(element), kOpeningKey))) * 1000);
    // The bin's own change_state has to run as well, or the source inside would not change its
    // state.
    auto* parent = GST_ELEMENT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(element)));
    return parent->change_state(element, transition);
}

// A type name can be registered once per process, hence the static.
GType slowOpeningType() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_BIN, "CorvaneSlowOpening", sizeof(GstBinClass),
        [](gpointer elementClass, gpointer) { GST_ELEMENT_CLASS(elementClass)->change_state = openSlowly; },
        sizeof(GstBin), nullptr, GTypeFlags(0));
    return type;
}

// The bin takes the source over and shows its output as its own "src" pad, so switchSource links
// it like a plain source. The result is floating again, as from makeElement.
GstElement* openingSlowly(GstElement* source, std::chrono::milliseconds opening) {
    GstElement* bin = GST_ELEMENT(g_object_new(slowOpeningType(), nullptr));
    g_object_set_data(G_OBJECT(bin), kOpeningKey, GUINT_TO_POINTER(guint(opening.count())));
    gst_bin_add(GST_BIN(bin), source);
    GstPad* pad = gst_element_get_static_pad(source, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);
    return bin;
}

// The source of camera `index` of the provider's cameras; the test cameras
// are the patterns, the chosen one first.
struct CameraChoice {
    GstElement* source = nullptr;
    QString sourceCaps; // test pictures are made at the size asked for
    int index = 0;
};

CameraChoice chooseCamera(const GstMediaProvider::Options& options, int index, const MediaConstraints& constraints) {
    if (options.testSources) {
        // The two simulated failures go through failWith like real ones, so they get the same
        // "NotAllowedError: " and "NotFoundError: " prefixes.
        if (options.testCamera == QLatin1String("refused"))
            failWith(g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                                 "Could not open the camera: Permission denied"));
        if (options.testCamera == QLatin1String("missing"))
            failWith(missingDevice("camera"));
        const int pattern = (patterns().indexOf(options.testCamera) + index) % patterns().count();
        const QSize largest = options.testCameraSize;
        // Each side is limited on its own: a 1280 by 720 test camera with a maxWidth of 640 and no
        // maxHeight gives 640 by 720.
        const int width = std::min(largest.width(), constraints.maxWidth.value_or(largest.width()));
        const int height = std::min(largest.height(), constraints.maxHeight.value_or(largest.height()));
        const int rate = std::min(options.testCameraRate, constraints.maxFrameRate.value_or(options.testCameraRate));
        GstElement* source = testSource(pattern);
        if (options.testCameraOpening.count() > 0)
            source = openingSlowly(source, options.testCameraOpening);
        return {source,
                QStringLiteral("video/x-raw,width=%1,height=%2,framerate=%3/1").arg(width).arg(height).arg(rate), index};
    }
    std::unique_ptr<GList, DevicesUnref> held;
    const std::vector<GstDevice*> cameras = devicesOf("Video/Source", held);
    if (cameras.empty())
        failWith(missingDevice("camera"));
    // Wraps around, so asking for camera 1 where there is one camera gives camera 0, and the step
    // after the last camera leads to the first. The wrapped index is returned, for the next switch
    // to count from.
    const int chosen = index % int(cameras.size());
    GstElement* source = gst_device_create_element(cameras[chosen], nullptr);
    if (!source)
        failWith(missingDevice("usable camera"));
    return {source, QString(), chosen};
}

GstElement* chooseMicrophone(const GstMediaProvider::Options& options) {
    if (options.testSources) {
        GstElement* source = makeElement("audiotestsrc");
        // A quiet tone, at a twentieth of full volume.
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

// Drops an element nobody has taken.
void discard(GstElement* element) {
    // A floating reference has to be made a real one before it can be dropped properly.
    gst_object_unref(gst_object_ref_sink(element));
}

// Runs `work` on a worker and completes on the event loop: listing the
// devices probes each of them, which may take its time.
template <typename F> auto onWorker(F work) {
    // safeCompute wants an input, so it gets a 0 that is ignored. `work` runs on another thread
    // and should hold copies of what it reads.
    return safeCompute([work = std::move(work)](const int&) { return work(); }, 0);
}

struct UserDevices {
    CameraChoice camera;
    GstElement* microphone = nullptr;
};

UserDevices chooseUserDevices(const GstMediaProvider::Options& options, int camera,
                              const MediaConstraints& constraints) {
    UserDevices chosen{chooseCamera(options, camera, constraints)};
    try {
        // The camera's element already exists at this point. If no microphone can be had it would
        // belong to nobody, so it is discarded before the error goes on.
        chosen.microphone = chooseMicrophone(options);
    } catch (...) {
        discard(chosen.camera.source);
        throw;
    }
    return chosen;
}

bool hasXDisplay() {
    // Tells that a display is named, not that it can be reached; that shows when the capture
    // starts.
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

QCoro::Task<StreamPtr> GstMediaProvider::getUserMedia(MediaConstraints constraints) {
    // "environment" is the rear camera: the second one, when there is one.
    const int wanted = constraints.facingMode == QLatin1String("environment") ? 1 : 0;
    auto choosing = onWorker([options = m_options, wanted, constraints] {
        return chooseUserDevices(options, wanted, constraints);
    });
    const UserDevices devices = co_await std::move(choosing);
    auto video = std::make_shared<GstMediaTrack>(TrackKind::Video, newId());
    video->setCameraIndex(devices.camera.index);
    auto audio = std::make_shared<GstMediaTrack>(TrackKind::Audio, newId());
    // The camera and the microphone open side by side.
    auto videoStart = video->run(devices.camera.source,
                                 videoTail(devices.camera.sourceCaps, constraints.maxWidth, constraints.maxHeight,
                                           constraints.maxFrameRate),
                                 m_options.startLimit);
    auto audioStart = audio->run(devices.microphone, kAudioTail, m_options.startLimit);
    std::exception_ptr failure;
    // Both starts are awaited even when the first has failed, so neither is still under way when
    // the tracks are stopped below. If both fail, the camera's error is the one reported.
    try {
        co_await std::move(videoStart);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await std::move(audioStart);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure) {
        // One of the two may have started well; stopping both releases its device before the error
        // is passed on.
        video->stop();
        audio->stop();
        std::rethrow_exception(failure);
    }
    auto stream = std::make_shared<MediaStream>(newId());
    stream->addTrack(audio);
    stream->addTrack(video);
    co_return stream;
}

QCoro::Task<QList<ScreenSource>> GstMediaProvider::screenSources() {
    // At most one screen is offered. The number at the end of its id is what getDisplayMedia reads
    // back.
    const bool available = m_options.testSources ? m_options.testScreen != QLatin1String("none") : hasXDisplay();
    if (!available)
        co_return QList<ScreenSource>{};
    co_return QList<ScreenSource>{{QStringLiteral("screen-0"), QStringLiteral("Screen 1")}};
}

QCoro::Task<StreamPtr> GstMediaProvider::getDisplayMedia(ScreenConstraints constraints) {
    auto listing = screenSources();
    const QList<ScreenSource> screens = co_await std::move(listing);
    // An id that is not in the list is refused here, so the number can be cut out of it below
    // without another check.
    const bool known = std::any_of(screens.begin(), screens.end(),
                                   [&](const ScreenSource& screen) { return screen.id == constraints.deviceId; });
    if (!known)
        failWith(missingDevice("screen"));
    // At least one picture a second: 0.5 would be cut to 0, which is no usable rate for the caps.
    const int rate = std::max(1, int(constraints.frameRate));
    auto video = std::make_shared<GstMediaTrack>(TrackKind::Video, newId());
    GstElement* source = nullptr;
    QString tail;
    if (m_options.testSources) {
        source = testSource(patterns().indexOf(m_options.testScreen));
        tail = videoTail(QStringLiteral("video/x-raw,width=1280,height=720,framerate=%1/1").arg(rate), {}, {}, {});
    } else {
        source = makeElement("ximagesrc");
        // "screen-" has seven characters, so "screen-0" gives 0. Without damage tracking each
        // picture is a full capture of the screen.
        g_object_set(source, "screen-num", guint(constraints.deviceId.mid(7).toUInt()), "use-damage", FALSE, nullptr);
        tail = videoTail({}, {}, {}, rate);
    }
    auto starting = video->run(source, std::move(tail), m_options.startLimit);
    co_await std::move(starting);
    auto stream = std::make_shared<MediaStream>(newId());
    stream->addTrack(video);
    co_return stream;
}

QCoro::Task<> GstMediaProvider::switchCamera(TrackPtr track) {
    auto* camera = dynamic_cast<GstMediaTrack*>(track.get());
    // A track that is no camera, or is already stopped, is left as it is without an error.
    if (!camera || !camera->cameraIndex() || camera->stopped())
        co_return;
    const int previous = *camera->cameraIndex();
    const Options options = m_options;
    // Null when there is no other camera to go to.
    auto choosing = onWorker([options, previous]() -> std::optional<CameraChoice> {
        if (!options.testSources) {
            std::unique_ptr<GList, DevicesUnref> held;
            // With fewer than two real cameras the switch would reopen the same one, so nothing is
            // done. Test cameras always have a next pattern.
            if (devicesOf("Video/Source", held).size() < 2)
                return std::nullopt;
        }
        return chooseCamera(options, previous + 1, {});
    });
    const std::optional<CameraChoice> next = co_await std::move(choosing);
    // The track may have been stopped while the devices were listed. The element made for it has
    // no owner yet and is discarded.
    if (!next || camera->stopped()) {
        if (next)
            discard(next->source);
        co_return;
    }
    // A test camera keeps the size it was opened with: the tail's limits
    // still apply to the new pictures.
    std::exception_ptr failure;
    try {
        auto switching = camera->switchSource(next->source);
        co_await std::move(switching);
        // Set after the new camera has delivered, so a failed switch leaves the old index in
        // place.
        camera->setCameraIndex(next->index);
    } catch (...) {
        // Kept for later because a catch block may not contain co_await, and going back to the old
        // camera has to wait.
        failure = std::current_exception();
    }
    // A stop during the switch also arrives as a failure. The track is not wanted any more then,
    // so no camera is opened again.
    if (!failure || camera->stopped())
        co_return;
    // The next camera did not start: the track goes back to the one it had,
    // rather than staying without pictures.
    try {
        auto reopening = onWorker([options, previous] { return chooseCamera(options, previous, {}); });
        const CameraChoice again = co_await std::move(reopening);
        auto switching = camera->switchSource(again.source);
        co_await std::move(switching);
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "The camera could not be opened again:" << failureText(e);
    }
    // Thrown even when the old camera is back, so the caller learns that the switch did not
    // happen. A failure to reopen is logged above and does not replace it.
    std::rethrow_exception(failure);
}

} // namespace corvane
