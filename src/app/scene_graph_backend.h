#pragma once
// Which scene graph draws the windows. Qt Quick draws with OpenGL by
// default; on a machine without a graphics device OpenGL is only Mesa's
// software rasteriser, which takes longer to start, holds tens of MB more
// and draws no faster than Qt Quick's own software scene graph.

#include <QString>

namespace lumex {

struct SceneGraphSituation {
  // The user named a backend (QT_QUICK_BACKEND, QSG_RHI_BACKEND): theirs holds.
  bool userChose = false;
  // OpenGL is told to render in software (LIBGL_ALWAYS_SOFTWARE, or a
  // software Gallium driver named in GALLIUM_DRIVER).
  bool glForcedToSoftware = false;
  // A graphics device the OpenGL driver could use (/dev/dri, /dev/nvidia0).
  bool hasGraphicsDevice = true;
};

// True where the software scene graph is the better choice.
bool prefersSoftwareSceneGraph(const SceneGraphSituation& situation);

// The situation of this process (environment and devices; Linux looks at
// /dev, elsewhere a device is assumed).
SceneGraphSituation currentSceneGraphSituation();

// Chooses the backend for every window this process makes; call it after
// the application object and before the first window. Answers the choice
// ("software" or "default").
QString chooseSceneGraphBackend();

}  // namespace lumex
