// The media viewer's and video player's tests play into GStreamer's null
// audio sink, in real time: autoaudiosink picks the highest-ranked audio
// sink, which this makes the null one. GStreamer's device providers (sound
// server, cameras, GPUs) are left out: these tests use no device, and with
// the libraries those load LeakSanitizer's check at exit now and then
// crashes reading their thread-local data. Set before main(), so before
// GStreamer starts; a variable set by the caller wins.
#include <QByteArray>
#include <QtGlobal>

namespace {

[[maybe_unused]] const bool gMediaEnvironment = [] {
  if (!qEnvironmentVariableIsSet("GST_PLUGIN_FEATURE_RANK"))
    qputenv("GST_PLUGIN_FEATURE_RANK",
            "fakeaudiosink:MAX,pulsedeviceprovider:NONE,v4l2deviceprovider:NONE,uvch264deviceprovider:NONE,"
            "decklinkdeviceprovider:NONE,vulkandeviceprovider:NONE");
  return true;
}();

}  // namespace
