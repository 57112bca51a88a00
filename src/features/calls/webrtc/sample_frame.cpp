/*
 * Copies a GStreamer sample's picture into a Qt video frame that owns its pixels. The caps are
 * checked before the buffer is mapped, and the sample's mapping ends before the return, so the
 * result does not depend on the sample staying alive.
 */
#include "features/calls/webrtc/sample_frame.h"

#include <gst/video/video.h>

#include <cstring>

namespace lumex {

namespace {

constexpr qint64 maxFramePixels = 3840 * 2160;

}  // namespace

std::optional<QVideoFrame> videoFrameFromSample(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
  const int width = GST_VIDEO_INFO_WIDTH(&info);
  const int height = GST_VIDEO_INFO_HEIGHT(&info);
  // The product is taken in 64 bits so that two large dimensions cannot overflow int; 3840 x 2160
  // = 8294400 pixels still passes.
  if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx || width <= 0 || height <= 0 ||
      qint64(width) * height > maxFramePixels)
    return std::nullopt;
  GstVideoFrame source;
  if (!gst_video_frame_map(&source, &info, buffer, GST_MAP_READ)) return std::nullopt;
  std::optional<QVideoFrame> copied;
  QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_BGRX8888));
  if (frame.map(QVideoFrame::WriteOnly)) {
    const auto* from = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&source, 0));
    const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, 0);
    uchar* to = frame.bits(0);
    const int toStride = frame.bytesPerLine(0);
    // Rows are copied one by one because the two strides may differ: 638 pixels are 2552 bytes,
    // whatever padding follows them.
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y)
      std::memcpy(to + size_t(y) * toStride, from + size_t(y) * fromStride, row);
    frame.unmap();
    copied = std::move(frame);
  }
  gst_video_frame_unmap(&source);
  return copied;
}

}  // namespace lumex
