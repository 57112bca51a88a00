/*
 * Measures an audio file's duration with GStreamer's discoverer. The blocking read does all the
 * work, and the awaitable form only runs it as a background job. A missing file, a framework that
 * does not start, a failed probe or an unknown duration all end in nullopt.
 */
#include "ui/thread/audio_length_probe.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <QFileInfo>

#include "core/crypto/background_worker.h"
#include "ui/thread/thread_log.h"

namespace lumex {

std::optional<qint64> AudioLengthProbe::lengthMsNow(const QString& path) {
  if (!QFileInfo(path).isFile()) return std::nullopt;
  GError* error = nullptr;
  // Unlike gst_init, this reports a failure instead of ending the process, and repeated calls do
  // no harm.
  if (!gst_init_check(nullptr, nullptr, &error)) {
    qCWarning(lumexUiThreadLog) << "no media framework to read an audio file's length:"
                                << (error ? error->message : "");
    g_clear_error(&error);
    return std::nullopt;
  }
  GstDiscoverer* discoverer = gst_discoverer_new(GstClockTime(timeoutSeconds) * GST_SECOND, &error);
  if (!discoverer) {
    qCWarning(lumexUiThreadLog) << "cannot read an audio file's length:" << (error ? error->message : "");
    g_clear_error(&error);
    return std::nullopt;
  }
  gchar* uri = gst_filename_to_uri(QFileInfo(path).absoluteFilePath().toLocal8Bit().constData(), nullptr);
  // Blocks until the probe ends or times out. Without a uri there is neither info nor error, hence
  // the null check in the log below.
  GstDiscovererInfo* info = uri ? gst_discoverer_discover_uri(discoverer, uri, &error) : nullptr;
  std::optional<qint64> length;
  if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
    const GstClockTime duration = gst_discoverer_info_get_duration(info);
    // Nanoseconds become whole milliseconds: 3 500 000 000 ns gives 3500.
    if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0) length = qint64(duration / GST_MSECOND);
  } else {
    qCInfo(lumexUiThreadLog) << "an audio file's length could not be read:" << (error ? error->message : "");
  }
  g_clear_error(&error);
  if (info) g_object_unref(info);
  g_free(uri);
  g_object_unref(discoverer);
  return length;
}

// Not a coroutine: the job takes its own copy of the path.
QCoro::Task<std::optional<qint64>> AudioLengthProbe::lengthMs(QString path) {
  auto job = [path = std::move(path)]() { return lengthMsNow(path); };
  return runInBackground(std::move(job));
}

}  // namespace lumex
