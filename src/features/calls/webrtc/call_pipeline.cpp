#include "features/calls/webrtc/call_pipeline.h"

#define GST_USE_UNSTABLE_API
#include <dlfcn.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QDir>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/errors/state_error.h"
#include "features/calls/webrtc/sample_frame.h"
#include "features/calls/webrtc/track_feed.h"

namespace lumex {

namespace {

constexpr auto audioRtpCaps = "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000";
constexpr auto videoRtpCaps = "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000";
// At most this many ICE server addresses are given to webrtcbin.
constexpr int maxIceUrls = 16;
// The voice on both sides of the echo canceller: what is played and what
// the microphone gives must share the rate.
constexpr auto voiceCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";
// How much later than its time the peer's voice may reach the playback
// mixer: it joins a branch that runs from the start, behind webrtcbin's
// 200 ms jitter buffer and the decoder.
constexpr quint64 playbackLatencyNs = 300'000'000;

// Each pipeline's echo canceller finds its own probe by a name unique in the
// process.
QString nextEchoProbeName() {
  static std::atomic<quint64> counter{0};
  return QStringLiteral("lumexechoprobe%1").arg(++counter);
}

// What the speaker plays: silence from the start, so that the echo probe
// runs before the microphone branch does, into a mixer that the peer's voice
// joins when it arrives. The probe sees all of it on its way out.
QString playbackDescription(const QString& probeName, const QString& audioSink) {
  return QStringLiteral(
             "audiotestsrc is-live=true wave=silence ! %1 ! audiomixer name=mix latency=%2 ! %1 ! "
             "webrtcechoprobe name=%3 ! audioconvert ! audioresample ! queue ! %4")
      .arg(QString::fromLatin1(voiceCaps))
      .arg(playbackLatencyNs)
      .arg(probeName, audioSink);
}

QString gErrorText(GError* error) {
  const QString text = error ? QString::fromUtf8(error->message) : QString();
  g_clear_error(&error);
  return text;
}

// A feed shared with a GStreamer callback; freed with the callback.
std::shared_ptr<TrackFeed>* feedHandle(std::shared_ptr<TrackFeed> feed) {
  return new std::shared_ptr<TrackFeed>(std::move(feed));
}

void freeFeedHandle(gpointer data) { delete static_cast<std::shared_ptr<TrackFeed>*>(data); }

// Counts a branch's buffers and, while the track is off, replaces what they
// carry by silence (audio) or black (I420 video).
GstPadProbeReturn senderProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const auto& feed = *static_cast<std::shared_ptr<TrackFeed>*>(data);
  feed->countBuffer();
  if (feed->passes()) return GST_PAD_PROBE_OK;
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
  std::memset(map.data, 0, map.size);
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn blackVideoProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  const auto& feed = *static_cast<std::shared_ptr<TrackFeed>*>(data);
  feed->countBuffer();
  if (feed->passes()) return GST_PAD_PROBE_OK;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  GstVideoInfo videoInfo;
  const bool known = caps && gst_video_info_from_caps(&videoInfo, caps);
  if (caps) gst_caps_unref(caps);
  if (!known || GST_VIDEO_INFO_FORMAT(&videoInfo) != GST_VIDEO_FORMAT_I420) return GST_PAD_PROBE_OK;
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
  for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
    const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    std::memset(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane), plane == 0 ? 16 : 128,
                size_t(rows) * size_t(stride));
  }
  gst_video_frame_unmap(&frame);
  return GST_PAD_PROBE_OK;
}

// Decoded BGRx frames to the track's video sinks (a local preview or the
// peer's video).
GstFlowReturn onVideoSample(GstAppSink* sink, gpointer data) {
  const auto& feed = *static_cast<std::shared_ptr<TrackFeed>*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  if (feed->passes()) {
    if (std::optional<QVideoFrame> frame = videoFrameFromSample(sample)) feed->pushFrame(std::move(*frame));
  }
  feed->countBuffer();
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void connectVideoSink(GstElement* bin, const std::shared_ptr<TrackFeed>& feed) {
  GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
  if (!sink) return;
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = onVideoSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, feedHandle(feed), freeFeedHandle);
  gst_object_unref(sink);
}

void addProbe(GstElement* bin, const char* element, const char* pad, GstPadProbeCallback probe,
              const std::shared_ptr<TrackFeed>& feed) {
  GstElement* inner = gst_bin_get_by_name(GST_BIN(bin), element);
  if (!inner) return;
  if (GstPad* target = gst_element_get_static_pad(inner, pad)) {
    gst_pad_add_probe(target, GST_PAD_PROBE_TYPE_BUFFER, probe, feedHandle(feed), freeFeedHandle);
    gst_object_unref(target);
  }
  gst_object_unref(inner);
}

GstElement* parseBin(const QString& description, QString* error) {
  GError* parseError = nullptr;
  GstElement* bin = gst_parse_bin_from_description_full(description.toUtf8().constData(), TRUE, nullptr,
                                                        GST_PARSE_FLAG_FATAL_ERRORS, &parseError);
  if (!bin) {
    const QString text = gErrorText(parseError);
    if (error)
      *error = text;
    else
      qWarning("call media: %s: %s", qUtf8Printable(description), qUtf8Printable(text));
    return nullptr;
  }
  g_clear_error(&parseError);
  return bin;
}

// webrtcbin's form of a TURN address: turn(s)://user:password@host:port?query.
QString turnAddress(const QString& url, const QString& username, const QString& credential) {
  const bool secure = url.startsWith(QStringLiteral("turns:"));
  const QString rest = url.mid(secure ? 6 : 5);
  QString address = secure ? QStringLiteral("turns://") : QStringLiteral("turn://");
  if (!username.isEmpty() || !credential.isEmpty()) {
    address += QString::fromLatin1(QUrl::toPercentEncoding(username)) + QLatin1Char(':') +
               QString::fromLatin1(QUrl::toPercentEncoding(credential)) + QLatin1Char('@');
  }
  return address + rest;
}

// libnice gathers host candidates only on the interfaces it picks itself:
// never loopback, nor the virtual ones (veth*, docker*, ...). Given local
// addresses it uses exactly those. Its functions are reached through the
// library GStreamer's nice plugin already loaded; no libnice headers are
// needed for these four.
struct NiceCalls {
  void* (*newAddress)() = nullptr;
  int (*setFromString)(void*, const char*) = nullptr;
  int (*addLocalAddress)(void*, const void*) = nullptr;
  void (*freeAddress)(void*) = nullptr;
  bool usable() const { return newAddress && setFromString && addLocalAddress && freeAddress; }
};

const NiceCalls& niceCalls() {
  static const NiceCalls calls = [] {
    NiceCalls found;
    void* library = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return found;
    found.newAddress = reinterpret_cast<void* (*)()>(dlsym(library, "nice_address_new"));
    found.setFromString =
        reinterpret_cast<int (*)(void*, const char*)>(dlsym(library, "nice_address_set_from_string"));
    found.addLocalAddress =
        reinterpret_cast<int (*)(void*, const void*)>(dlsym(library, "nice_agent_add_local_address"));
    found.freeAddress = reinterpret_cast<void (*)(void*)>(dlsym(library, "nice_address_free"));
    return found;
  }();
  return calls;
}

// Every address of the interfaces that are up, loopback left out.
QList<QHostAddress> outsideAddresses() {
  QList<QHostAddress> addresses;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
    if (!interface.flags().testFlag(QNetworkInterface::IsUp) ||
        interface.flags().testFlag(QNetworkInterface::IsLoopBack))
      continue;
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) addresses.append(entry.ip());
  }
  return addresses;
}

// The addresses a call on this machine may use: loopback first, then every
// IPv4 address of the interfaces that are up, whatever their names.
QStringList localCandidateAddresses() {
  QStringList addresses{QStringLiteral("127.0.0.1")};
  for (const QHostAddress& ip : outsideAddresses()) {
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) addresses.append(ip.toString());
  }
  return addresses;
}

// True when no interface but loopback is up with a usable address (IPv4, or
// IPv6 beyond link-local): offline, in a sandbox or a network namespace of
// its own. The ICE agent would then gather no candidate at all, and only a
// peer on this machine can be reached anyway.
bool onlyLoopbackIsUp() {
  for (const QHostAddress& ip : outsideAddresses()) {
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) return false;
    if (ip.protocol() == QAbstractSocket::IPv6Protocol && !ip.isLinkLocal()) return false;
  }
  return true;
}

// Lets webrtcbin's ICE agent gather on loopback (and every other interface
// that is up); false when the agent cannot be reached.
bool offerLoopbackCandidates(GstElement* webrtc) {
  const NiceCalls& nice = niceCalls();
  if (!nice.usable()) return false;
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return false;
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
    g_object_get(ice, "agent", &agent, nullptr);
  g_object_unref(ice);
  if (!agent) return false;
  bool added = false;
  for (const QString& text : localCandidateAddresses()) {
    void* address = nice.newAddress();
    if (!address) continue;
    const QByteArray bytes = text.toLatin1();
    if (nice.setFromString(address, bytes.constData()) && nice.addLocalAddress(agent, address)) added = true;
    nice.freeAddress(address);
  }
  g_object_unref(agent);
  return added;
}

}  // namespace

// State the GStreamer callbacks share with the pipeline object: the events
// and their receiver (cleared by `detach`), and the pipeline they add to.
struct CallPipeline::Shared {
  QMutex mutex;
  QObject* receiver = nullptr;
  CallPipelineEvents events;
  GstElement* pipeline = nullptr;       // not owned
  GstElement* playbackMixer = nullptr;  // not owned; where the peer's voice joins
  GstElement* microphone = nullptr;     // not owned; the capture of the voice sent
  std::atomic<bool> microphoneLostSaid{false};
  // Errors and warnings logged; a failing device repeats its own without end.
  std::atomic<int> logged{0};

  template <typename F>
  void post(F call) {
    QMutexLocker lock(&mutex);
    if (!receiver) return;
    QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
  }
};

namespace {

using PipelineHandle = std::shared_ptr<CallPipeline::Shared>;

PipelineHandle& shared(gpointer data) { return *static_cast<PipelineHandle*>(data); }

void freeShared(gpointer data, GClosure*) { delete static_cast<PipelineHandle*>(data); }

void connectShared(GstElement* element, const char* signal, GCallback callback,
                   const PipelineHandle& handle) {
  g_signal_connect_data(element, signal, callback, new PipelineHandle(handle), freeShared, GConnectFlags(0));
}

void onIceCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer data) {
  if (!candidate || !*candidate) return;
  Json map = Json::object();
  map["candidate"] = candidate;
  map["sdpMid"] = nullptr;
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(webrtc, "local-description", &local, nullptr);
  if (local) {
    if (const GstSDPMedia* media = gst_sdp_message_get_media(local->sdp, mline)) {
      if (const gchar* mid = gst_sdp_media_get_attribute_val(media, "mid")) map["sdpMid"] = mid;
    }
    gst_webrtc_session_description_free(local);
  }
  map["sdpMLineIndex"] = mline;
  PipelineHandle handle = shared(data);
  handle->post([handle, map] {
    if (handle->events.iceCandidate) handle->events.iceCandidate(map);
  });
}

// A state property of webrtcbin changed: hand the new value over.
template <std::function<void(int)> CallPipelineEvents::*event>
void onStateChanged(GstElement* webrtc, GParamSpec* property, gpointer data) {
  gint state = 0;
  g_object_get(webrtc, g_param_spec_get_name(property), &state, nullptr);
  PipelineHandle handle = shared(data);
  handle->post([handle, state] {
    if (handle->events.*event) (handle->events.*event)(state);
  });
}

// The peer's media arrived on a new pad: decode it into a branch of its own.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  PipelineHandle handle = shared(data);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (!transceiver) return;
  GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
  guint mline = 0;
  g_object_get(transceiver, "kind", &kind, "mlineindex", &mline, nullptr);
  gst_object_unref(transceiver);
  if (kind == GST_WEBRTC_KIND_UNKNOWN) {
    // A receive-only transceiver made without a track has no kind yet; its
    // pad's caps tell.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    if (caps) {
      const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
      if (g_strcmp0(media, "audio") == 0)
        kind = GST_WEBRTC_KIND_AUDIO;
      else if (g_strcmp0(media, "video") == 0)
        kind = GST_WEBRTC_KIND_VIDEO;
      gst_caps_unref(caps);
    }
  }
  const bool audio = kind == GST_WEBRTC_KIND_AUDIO;
  if (!audio && kind != GST_WEBRTC_KIND_VIDEO) {
    qWarning("call media: a remote pad of unknown kind is left unlinked");
    return;
  }
  const QString description =
      audio ? QStringLiteral("queue ! rtpopusdepay ! opusdec name=decoded ! audioconvert ! audioresample")
            : QStringLiteral(
                  "queue ! rtpvp8depay ! vp8dec name=decoded ! videoconvert ! video/x-raw,format=BGRx ! "
                  "appsink name=frames sync=false async=false max-buffers=1 drop=true");
  GstElement* bin = parseBin(description, nullptr);
  if (!bin) return;
  auto feed = std::make_shared<TrackFeed>();
  if (audio)
    addProbe(bin, "decoded", "src", senderProbe, feed);
  else
    connectVideoSink(bin, feed);
  gst_bin_add(GST_BIN(handle->pipeline), bin);
  // The peer's voice joins the playback branch that runs from the start.
  GstPad* mixerPad = nullptr;
  if (audio) {
    GstPad* decoded = gst_element_get_static_pad(bin, "src");
    mixerPad = gst_element_request_pad_simple(handle->playbackMixer, "sink_%u");
    // The mixer sits inside the playback bin: the link goes through a ghost
    // pad of it.
    const bool joined = decoded && mixerPad && gst_pad_link_maybe_ghosting(decoded, mixerPad);
    if (decoded) gst_object_unref(decoded);
    if (!joined) {
      if (mixerPad) {
        gst_element_release_request_pad(handle->playbackMixer, mixerPad);
        gst_object_unref(mixerPad);
      }
      gst_bin_remove(GST_BIN(handle->pipeline), bin);
      return;
    }
  }
  gst_element_sync_state_with_parent(bin);
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  if (!sink || gst_pad_link(pad, sink) != GST_PAD_LINK_OK) {
    if (sink) gst_object_unref(sink);
    gst_element_set_state(bin, GST_STATE_NULL);
    if (mixerPad) {
      gst_element_release_request_pad(handle->playbackMixer, mixerPad);
      gst_object_unref(mixerPad);
    }
    gst_bin_remove(GST_BIN(handle->pipeline), bin);
    return;
  }
  gst_object_unref(sink);
  if (mixerPad) gst_object_unref(mixerPad);
  const QString kindText = audio ? QStringLiteral("audio") : QStringLiteral("video");
  const QString trackId = QStringLiteral("remote-%1-%2").arg(kindText).arg(mline);
  handle->post([handle, kindText, trackId, feed] {
    if (handle->events.remoteTrack) handle->events.remoteTrack(kindText, trackId, feed);
  });
}

// Errors and warnings of a running call go to the log; a pipeline being
// taken down (detached) reports its branches stopping, which is no news.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  bool attached = false;
  {
    PipelineHandle& handle = shared(data);
    QMutexLocker lock(&handle->mutex);
    attached = handle->receiver != nullptr;
  }
  if (attached && GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
    // A branch's latency became known or changed (a source negotiated, the
    // peer's voice joined the playback mixer): the pipeline spreads the new
    // figure, on the UI thread rather than the streaming thread that asked.
    PipelineHandle handle = shared(data);
    std::shared_ptr<GstElement> pipeline(GST_ELEMENT(gst_object_ref(handle->pipeline)),
                                         [](GstElement* element) { gst_object_unref(element); });
    handle->post([pipeline] { gst_bin_recalculate_latency(GST_BIN(pipeline.get())); });
  }
  if (attached && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    PipelineHandle handle = shared(data);
    GstElement* microphone = handle->microphone;
    if (microphone && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(microphone)) &&
        !handle->microphoneLostSaid.exchange(true)) {
      handle->post([handle] {
        if (handle->events.microphoneLost) handle->events.microphoneLost();
      });
    }
  }
  constexpr int maxLogged = 20;
  if (attached &&
      (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) &&
      shared(data)->logged.fetch_add(1) < maxLogged) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
      gst_message_parse_error(message, &error, &debug);
    else
      gst_message_parse_warning(message, &error, &debug);
    qWarning("call media: %s: %s (%s)", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
             error ? error->message : "?", debug ? debug : "");
    g_clear_error(&error);
    g_free(debug);
  }
  // Nothing reads this bus; a dropped message is the handler's to free.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// The reply of a webrtcbin request, read on webrtcbin's thread.
void onPromiseChanged(GstPromise* promise, gpointer data) {
  const auto& pending = *static_cast<std::shared_ptr<PendingCallReply>*>(data);
  CallPipelineReply reply;
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    reply.error = QStringLiteral("webrtcbin request interrupted");
    pending->finish(reply);
    return;
  }
  const GstStructure* structure = gst_promise_get_reply(promise);
  if (structure && gst_structure_has_field(structure, "error")) {
    GError* error = nullptr;
    gst_structure_get(structure, "error", G_TYPE_ERROR, &error, nullptr);
    reply.error = gErrorText(error);
    if (reply.error.isEmpty()) reply.error = QStringLiteral("webrtcbin error");
  }
  for (const char* field : {"offer", "answer"}) {
    if (!structure || !gst_structure_has_field_typed(structure, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION))
      continue;
    GstWebRTCSessionDescription* description = nullptr;
    gst_structure_get(structure, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    if (description) {
      gchar* text = gst_sdp_message_as_text(description->sdp);
      reply.sdp = QString::fromUtf8(text);
      g_free(text);
      gst_webrtc_session_description_free(description);
    }
  }
  pending->finish(reply);
}

void freePending(gpointer data) { delete static_cast<std::shared_ptr<PendingCallReply>*>(data); }

GstPromise* promiseFor(const std::shared_ptr<PendingCallReply>& pending) {
  return gst_promise_new_with_change_func(onPromiseChanged, new std::shared_ptr<PendingCallReply>(pending),
                                          freePending);
}

}  // namespace

PendingCallReply::PendingCallReply() { _promise.start(); }

PendingCallReply::~PendingCallReply() { cancel(); }

void PendingCallReply::finish(CallPipelineReply reply) {
  QMutexLocker lock(&_mutex);
  if (_finished) return;
  _finished = true;
  _reply = std::move(reply);
  _promise.finish();
}

void PendingCallReply::cancel() {
  CallPipelineReply reply;
  reply.cancelled = true;
  finish(reply);
}

CallPipelineReply PendingCallReply::take() {
  QMutexLocker lock(&_mutex);
  CallPipelineReply reply = _reply;
  return reply;
}

bool CallPipeline::ensureGstreamer(QString* error) {
  static std::once_flag once;
  static QString failure;
  std::call_once(once, [] {
    GError* initError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &initError)) {
      failure = QStringLiteral("GStreamer: ") + gErrorText(initError);
      return;
    }
    for (const char* name :
         {"webrtcbin", "nicesrc", "dtlssrtpenc", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "vp8enc",
          "vp8dec", "rtpvp8pay", "rtpvp8depay", "appsink", "webrtcdsp", "webrtcechoprobe", "audiomixer"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (!factory) {
        failure = QString::fromLatin1(name);
        return;
      }
      gst_object_unref(factory);
    }
  });
  if (!failure.isEmpty() && error) *error = failure;
  return failure.isEmpty();
}

void CallPipeline::warmUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!ensureGstreamer(nullptr)) return;
    for (const char* name : {"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "dtlssrtpdec", "srtpenc",
                             "srtpdec", "rtpbin", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay",
                             "webrtcdsp", "webrtcechoprobe", "audiomixer", "audiotestsrc"}) {
      if (GstElementFactory* factory = gst_element_factory_find(name)) {
        if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)))
          gst_object_unref(loaded);
        gst_object_unref(factory);
      }
    }
    // The DTLS plugin makes the process's certificate (an RSA key) with its
    // first element, and every call's transport uses it.
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr))
      gst_object_unref(gst_object_ref_sink(dtls));
  });
}

CaptureBin CallPipeline::openCapture(const QString& description) {
  CaptureBin capture;
  if (description.trimmed().isEmpty()) {
    capture.error = QStringLiteral("no device");
    return capture;
  }
  capture.bin = parseBin(description, &capture.error);
  if (!capture.bin) return capture;
  gst_object_ref_sink(capture.bin);
  if (gst_element_set_state(capture.bin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    capture.error = QStringLiteral("device does not open");
    dropCapture(capture);
  }
  return capture;
}

void CallPipeline::dropCapture(CaptureBin& capture) {
  if (!capture.bin) return;
  gst_element_set_state(capture.bin, GST_STATE_NULL);
  gst_object_unref(capture.bin);
  capture.bin = nullptr;
}

CallPipeline::CallPipeline(QObject* receiver, CallPipelineEvents events, const Json& iceServers,
                           QString audioSink, bool localSetUp)
    : _shared(std::make_shared<Shared>()) {
  _shared->receiver = receiver;
  _shared->events = std::move(events);
  _pipeline = gst_pipeline_new(nullptr);
  gst_object_ref_sink(_pipeline);
  // The pipeline keeps the system's time, never a device's: a sound server
  // would hand it the microphone's clock, which stands still while the
  // microphone delivers nothing, and the peer's voice would stop playing
  // with it.
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(_pipeline), clock);
  gst_object_unref(clock);
  _shared->pipeline = _pipeline;
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_pipeline));
  gst_bus_set_sync_handler(bus, onBusMessage, new PipelineHandle(_shared),
                           [](gpointer data) { delete static_cast<PipelineHandle*>(data); });
  gst_object_unref(bus);

  _echoProbeName = nextEchoProbeName();
  GstElement* playback = parseBin(playbackDescription(_echoProbeName, audioSink), nullptr);
  if (!playback) {
    // A speaker that cannot be made plays nothing; the canceller still has
    // its probe.
    playback = parseBin(
        playbackDescription(_echoProbeName, QStringLiteral("fakesink sync=false async=false")), nullptr);
  }
  if (playback) {
    gst_bin_add(GST_BIN(_pipeline), playback);
    _shared->playbackMixer = gst_bin_get_by_name(GST_BIN(playback), "mix");
    if (_shared->playbackMixer) gst_object_unref(_shared->playbackMixer);  // the pipeline holds it
  }

  _webrtc = gst_element_factory_make("webrtcbin", nullptr);
  // One transport for audio and video (max-bundle); RTCP always travels on
  // the RTP port here, and every transport type is allowed (the default
  // policy "all"). Unified plan is the only SDP form webrtcbin knows, and it
  // gathers candidates when a description is set: there is no candidate pool.
  gst_util_set_object_arg(G_OBJECT(_webrtc), "bundle-policy", "max-bundle");
  gst_util_set_object_arg(G_OBJECT(_webrtc), "ice-transport-policy", "all");
  gst_bin_add(GST_BIN(_pipeline), _webrtc);
  // Whether the server's ICE list came in time must not decide this: where
  // loopback is the only network, it is offered whatever the list.
  if (localSetUp || onlyLoopbackIsUp()) {
    _offersLoopback = offerLoopbackCandidates(_webrtc);
    if (!_offersLoopback) qWarning("call media: the ICE agent does not take loopback addresses");
  }
  // webrtcbin keeps one STUN server: the first in the list; every TURN
  // address is added.
  bool stunSet = false;
  int urls = 0;
  for (const Json& entry : iceServers.is_array() ? iceServers : Json::array()) {
    QStringList list;
    if (const Json* value = member(entry, "urls"); value && value->is_string())
      list.append(textForm(*value));
    else if (value && value->is_array())
      for (const Json& item : *value) list.append(textForm(item));
    const QString username = textOr(entry, "username", QString());
    const QString credential = textOr(entry, "credential", QString());
    for (const QString& url : list) {
      if (++urls > maxIceUrls) break;
      if (url.startsWith(QStringLiteral("stun:")) && !stunSet) {
        stunSet = true;
        const QByteArray address = (QStringLiteral("stun://") + url.mid(5)).toUtf8();
        g_object_set(_webrtc, "stun-server", address.constData(), nullptr);
      } else if (url.startsWith(QStringLiteral("turn:")) || url.startsWith(QStringLiteral("turns:"))) {
        const QByteArray address = turnAddress(url, username, credential).toUtf8();
        gboolean added = FALSE;
        g_signal_emit_by_name(_webrtc, "add-turn-server", address.constData(), &added);
      }
    }
  }
  connectShared(_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), _shared);
  connectShared(_webrtc, "notify::connection-state",
                G_CALLBACK(onStateChanged<&CallPipelineEvents::connectionState>), _shared);
  connectShared(_webrtc, "notify::ice-connection-state",
                G_CALLBACK(onStateChanged<&CallPipelineEvents::iceConnectionState>), _shared);
  connectShared(_webrtc, "pad-added", G_CALLBACK(onPadAdded), _shared);
}

CallPipeline::~CallPipeline() { destroy(release()); }

namespace {

// A sender's encoding bin: `chain` up to the payloader, which sends with a
// fixed SSRC that the RTP caps (and so the SDP webrtcbin writes) carry from
// the start; otherwise an offer made before the first packet names another
// SSRC than the one sent, and the peer files the streams under the wrong
// m-line.
GstElement* makeEncoder(const QString& chain, const char* payloader, const char* rtpCaps, QString* fullCaps) {
  const quint32 ssrc = QRandomGenerator::global()->generate() | 1u;
  *fullCaps = QStringLiteral("%1,ssrc=(uint)%2").arg(QString::fromLatin1(rtpCaps)).arg(ssrc);
  return parseBin(QStringLiteral("%1 ! %2 ssrc=%3 ! capsfilter caps=\"%4\"")
                      .arg(chain, QString::fromLatin1(payloader))
                      .arg(ssrc)
                      .arg(*fullCaps),
                  nullptr);
}

// Links a sender's encoding bin to a new webrtcbin sink pad and makes its
// transceiver send and receive the one codec.
void linkSender(GstElement* webrtc, GstElement* encoder, const QString& rtpCaps) {
  GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
  GstPad* source = gst_element_get_static_pad(encoder, "src");
  gst_pad_link(source, sink);
  gst_object_unref(source);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    GstCaps* caps = gst_caps_from_string(rtpCaps.toUtf8().constData());
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences",
                 caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(transceiver);
  }
  gst_object_unref(sink);
}

// Adds the capture (taking it over) and its branches to the pipeline.
void addCapture(GstElement* pipeline, CaptureBin& capture) {
  gst_bin_add(GST_BIN(pipeline), capture.bin);
  gst_object_unref(capture.bin);  // the pipeline holds it now
}

}  // namespace

// The microphone's voice processing: echo cancellation against what the
// playback branch's probe saw go to the speaker, noise suppression and
// automatic gain. The canceller lines the two up by their timestamps and the
// latencies GStreamer reports for the speaker and the microphone; its own
// delay estimate instead (delay-agnostic) lost the echo in tests.
void CallPipeline::addAudioSender(CaptureBin& capture, std::shared_ptr<TrackFeed> feed) {
  QString caps;
  const QString dsp =
      _shared->playbackMixer
          ? QStringLiteral("echo-cancel=true probe=%1 delay-agnostic=false extended-filter=true")
                .arg(_echoProbeName)
          : QStringLiteral("echo-cancel=false");
  GstElement* encoder = makeEncoder(QStringLiteral("queue ! audioconvert ! audioresample name=raw ! %1 ! "
                                                   "webrtcdsp %2 noise-suppression=true gain-control=true ! "
                                                   "audioconvert ! opusenc audio-type=voice")
                                        .arg(QString::fromLatin1(voiceCaps), dsp),
                                    "rtpopuspay pt=111", audioRtpCaps, &caps);
  addProbe(encoder, "raw", "src", senderProbe, feed);
  _shared->microphone = capture.bin;
  addCapture(_pipeline, capture);
  gst_bin_add(GST_BIN(_pipeline), encoder);
  gst_element_link(capture.bin, encoder);
  capture.bin = nullptr;
  linkSender(_webrtc, encoder, caps);
}

void CallPipeline::addVideoSender(CaptureBin& capture, std::shared_ptr<TrackFeed> feed) {
  GstElement* tee = gst_element_factory_make("tee", nullptr);
  GstElement* preview =
      parseBin(QStringLiteral("queue leaky=downstream max-size-buffers=2 ! videoconvert ! "
                              "video/x-raw,format=BGRx ! "
                              "appsink name=frames sync=false async=false max-buffers=1 drop=true"),
               nullptr);
  QString caps;
  GstElement* encoder = makeEncoder(
      QStringLiteral("queue leaky=downstream max-size-buffers=2 ! videoconvert ! video/x-raw,format=I420 ! "
                     "videorate name=rate drop-only=true max-rate=30 ! "
                     "vp8enc name=encoder deadline=1 cpu-used=8 target-bitrate=800000 keyframe-max-dist=60"),
      "rtpvp8pay pt=96", videoRtpCaps, &caps);
  connectVideoSink(preview, feed);
  addProbe(encoder, "rate", "sink", blackVideoProbe, feed);
  addCapture(_pipeline, capture);
  gst_bin_add_many(GST_BIN(_pipeline), tee, preview, encoder, nullptr);
  gst_element_link(capture.bin, tee);
  gst_element_link(tee, encoder);
  gst_element_link(tee, preview);
  capture.bin = nullptr;
  linkSender(_webrtc, encoder, caps);
}

void CallPipeline::addVideoReceiver() {
  GstCaps* caps = gst_caps_from_string(videoRtpCaps);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                        &transceiver);
  gst_caps_unref(caps);
  if (transceiver) gst_object_unref(transceiver);
}

GstElement* CallPipeline::reference() const {
  return _pipeline ? GST_ELEMENT(gst_object_ref(_pipeline)) : nullptr;
}

bool CallPipeline::play(GstElement* pipeline) {
  if (!pipeline) return false;
  const bool started = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  gst_object_unref(pipeline);
  return started;
}

std::shared_ptr<PendingCallReply> CallPipeline::track(std::shared_ptr<PendingCallReply> reply) {
  _pending.removeIf([](const std::weak_ptr<PendingCallReply>& item) { return item.expired(); });
  _pending.append(reply);
  return reply;
}

std::shared_ptr<PendingCallReply> CallPipeline::createDescription(bool offer) {
  auto pending = track(std::make_shared<PendingCallReply>());
  if (!_webrtc) {
    pending->cancel();
    return pending;
  }
  GstPromise* promise = promiseFor(pending);
  g_signal_emit_by_name(_webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
  gst_promise_unref(promise);
  return pending;
}

std::shared_ptr<PendingCallReply> CallPipeline::setDescription(bool local, const QString& type,
                                                               const QString& sdp) {
  auto pending = track(std::make_shared<PendingCallReply>());
  const QString operation =
      local ? QStringLiteral("setLocalDescription") : QStringLiteral("setRemoteDescription");
  if (!_webrtc) {
    pending->cancel();
    return pending;
  }
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  const QByteArray bytes = sdp.toUtf8();
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()), guint(bytes.size()),
                                   message) != GST_SDP_OK ||
      gst_sdp_message_medias_len(message) == 0) {
    gst_sdp_message_free(message);
    CallPipelineReply reply;
    reply.error = operation + QStringLiteral(": the SDP does not parse");
    pending->finish(reply);
    return pending;
  }
  const GstWebRTCSDPType sdpType =
      type == QStringLiteral("offer") ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(sdpType, message);
  GstPromise* promise = promiseFor(pending);
  g_signal_emit_by_name(_webrtc, local ? "set-local-description" : "set-remote-description", description,
                        promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(description);
  return pending;
}

std::optional<std::pair<QString, QString>> CallPipeline::localDescription() const {
  if (!_webrtc) return std::nullopt;
  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(_webrtc, "local-description", &local, nullptr);
  if (!local) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(local->sdp);
  std::pair<QString, QString> result{QString::fromUtf8(gst_webrtc_sdp_type_to_string(local->type)),
                                     QString::fromUtf8(text)};
  g_free(text);
  gst_webrtc_session_description_free(local);
  return result;
}

QStringList CallPipeline::remoteMids() const {
  QStringList mids;
  if (!_webrtc) return mids;
  GstWebRTCSessionDescription* remote = nullptr;
  g_object_get(_webrtc, "remote-description", &remote, nullptr);
  if (!remote) return mids;
  for (guint i = 0; i < gst_sdp_message_medias_len(remote->sdp); ++i) {
    const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(remote->sdp, i), "mid");
    mids.append(QString::fromUtf8(mid));
  }
  gst_webrtc_session_description_free(remote);
  return mids;
}

void CallPipeline::addIceCandidate(uint mlineIndex, const QString& candidate) {
  if (!_webrtc) return;
  const QByteArray line = candidate.toUtf8();
  g_signal_emit_by_name(_webrtc, "add-ice-candidate", mlineIndex, line.constData());
}

bool CallPipeline::setVideoQuality(int bitrate, int maxFrameRate) {
  if (!_pipeline) return false;
  // Finds it inside the sender's bin too.
  GstElement* encoder = gst_bin_get_by_name(GST_BIN(_pipeline), "encoder");
  if (!encoder) return false;
  g_object_set(encoder, "target-bitrate", bitrate, nullptr);
  if (GstObject* parent = gst_object_get_parent(GST_OBJECT(encoder))) {
    if (GstElement* rate = gst_bin_get_by_name(GST_BIN(parent), "rate")) {
      g_object_set(rate, "max-rate", maxFrameRate, nullptr);
      gst_object_unref(rate);
    }
    gst_object_unref(parent);
  }
  gst_object_unref(encoder);
  return true;
}

void CallPipeline::switchCamera() {
  if (!_pipeline) return;
  GstElement* camera = nullptr;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(_pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!camera && factory && g_strcmp0(GST_OBJECT_NAME(factory), "v4l2src") == 0)
      camera = GST_ELEMENT(gst_object_ref(element));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  if (!camera) return;
  gchar* current = nullptr;
  g_object_get(camera, "device", &current, nullptr);
  const QString currentDevice = QString::fromUtf8(current ? current : "/dev/video0");
  g_free(current);
  QStringList devices;
  for (const QString& name :
       QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System, QDir::Name))
    devices.append(QStringLiteral("/dev/") + name);
  const qsizetype at = devices.indexOf(currentDevice);
  bool moved = false;
  for (qsizetype step = 1; step < devices.size() && !moved; ++step) {
    const QByteArray next = devices.at((at + step + devices.size()) % devices.size()).toUtf8();
    gst_element_set_state(camera, GST_STATE_NULL);
    g_object_set(camera, "device", next.constData(), nullptr);
    moved = gst_element_set_state(camera, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  }
  if (!moved && devices.size() > 1) {
    const QByteArray back = currentDevice.toUtf8();
    gst_element_set_state(camera, GST_STATE_NULL);
    g_object_set(camera, "device", back.constData(), nullptr);
  }
  const bool running = gst_element_sync_state_with_parent(camera);
  gst_object_unref(camera);
  if (!running) throw StateError(QStringLiteral("Не удалось переключить камеру"));
}

void CallPipeline::detach() {
  {
    QMutexLocker lock(&_shared->mutex);
    _shared->receiver = nullptr;
  }
  for (const std::weak_ptr<PendingCallReply>& item : std::as_const(_pending)) {
    if (auto pending = item.lock()) pending->cancel();
  }
  _pending.clear();
}

GstElement* CallPipeline::release() {
  detach();
  _webrtc = nullptr;
  return std::exchange(_pipeline, nullptr);
}

void CallPipeline::destroy(GstElement* pipeline) {
  if (!pipeline) return;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
#ifdef __GLIBC__
  // A call's streaming, ICE and DTLS threads allocate from arenas of their
  // own, and glibc keeps what they freed: without handing it back, the
  // resident size climbed by about 12 MB over the first 20 calls and kept
  // growing after. The app's own heap is jemalloc's (cmake/LumexHeap.cmake),
  // which hands pages back itself; this serves a process on glibc's.
  malloc_trim(0);
#endif
}

}  // namespace lumex
