#pragma once
// A video sink's BGRx sample as a Qt video frame, for the call's pictures
// and the camera's preview alike.

#include <gst/gst.h>

#include <QVideoFrame>
#include <optional>

namespace lumex {

// The sample's picture copied into a frame of its own; none for another
// format, an empty picture or one larger than 4K (a peer's stream says its
// own size).
std::optional<QVideoFrame> videoFrameFromSample(GstSample* sample);

}  // namespace lumex
