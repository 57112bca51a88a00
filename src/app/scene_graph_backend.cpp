/*
 * Picks the drawing backend in three steps: environment variables and device nodes are read into a
 * plain struct, a function without side effects decides from that struct, and the choice is
 * applied to Qt Quick. Keeping the decision apart lets it run on made-up situations.
 */
#include "app/scene_graph_backend.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace lumex {

namespace {

bool isSoftwareGalliumDriver(const QByteArray& name) {
  // Case and outer spaces do not matter: " LLVMpipe " matches as "llvmpipe".
  const QByteArray driver = name.trimmed().toLower();
  return driver == "llvmpipe" || driver == "softpipe" || driver == "swrast" || driver == "lavapipe";
}

bool hasGraphicsDevice() {
#ifdef Q_OS_LINUX
  // Mesa renders in hardware through a DRM device; the proprietary NVIDIA
  // driver through its own.
  const QDir dri(QStringLiteral("/dev/dri"));
  // Device nodes are neither regular files nor directories, so without the System filter they
  // would not be listed.
  if (!dri.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System).isEmpty())
    return true;
  return QFileInfo::exists(QStringLiteral("/dev/nvidia0"));
#else
  return true;
#endif
}

}  // namespace

bool prefersSoftwareSceneGraph(const SceneGraphSituation& situation) {
  if (situation.userChose) return false;
  return situation.glForcedToSoftware || !situation.hasGraphicsDevice;
}

SceneGraphSituation currentSceneGraphSituation() {
  SceneGraphSituation situation;
  // A variable set to an empty text counts as not set.
  situation.userChose = !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
                        !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND") ||
                        !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE");
  const QByteArray alwaysSoftware = qgetenv("LIBGL_ALWAYS_SOFTWARE").trimmed();
  // "1" forces software, while "0", "False" or only spaces do not; the driver name can still force
  // it.
  situation.glForcedToSoftware =
      (!alwaysSoftware.isEmpty() && alwaysSoftware != "0" && alwaysSoftware.toLower() != "false") ||
      isSoftwareGalliumDriver(qgetenv("GALLIUM_DRIVER"));
  situation.hasGraphicsDevice = hasGraphicsDevice();
  return situation;
}

QString chooseSceneGraphBackend() {
  if (!prefersSoftwareSceneGraph(currentSceneGraphSituation())) return QStringLiteral("default");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return QStringLiteral("software");
}

}  // namespace lumex
