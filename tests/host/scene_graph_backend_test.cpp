// The scene graph the host chooses: Qt Quick's own software renderer where
// OpenGL could only render in software, the default elsewhere, and always
// what the user named.

#include "app/scene_graph_backend.h"

#include <gtest/gtest.h>

namespace lumex {
namespace {

TEST(SceneGraphBackend, SoftwareOnlyWhereOpenGlWouldRenderInSoftware) {
  struct Case {
    const char* situation;
    SceneGraphSituation given;
    bool software;
  };
  const Case cases[] = {
      {"a graphics device", {false, false, true}, false},
      {"no graphics device", {false, false, false}, true},
      {"OpenGL told to render in software", {false, true, true}, true},
      {"the user named a backend, no device", {true, false, false}, false},
      {"the user named a backend, software OpenGL", {true, true, true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(prefersSoftwareSceneGraph(c.given), c.software) << c.situation;
}

TEST(SceneGraphBackend, ReadsTheEnvironment) {
  struct Case {
    const char* variable;
    const char* value;
    bool userChose;
    bool glForcedToSoftware;
  };
  const Case cases[] = {
      {"QT_QUICK_BACKEND", "software", true, false}, {"QSG_RHI_BACKEND", "opengl", true, false},
      {"LIBGL_ALWAYS_SOFTWARE", "1", false, true},   {"LIBGL_ALWAYS_SOFTWARE", "0", false, false},
      {"GALLIUM_DRIVER", "llvmpipe", false, true},   {"GALLIUM_DRIVER", "radeonsi", false, false},
  };
  const QByteArray quickBackend = qgetenv("QT_QUICK_BACKEND");
  for (const Case& c : cases) {
    for (const char* name : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QMLSCENE_DEVICE",
                             "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER"})
      qunsetenv(name);
    qputenv(c.variable, c.value);
    const SceneGraphSituation situation = currentSceneGraphSituation();
    EXPECT_EQ(situation.userChose, c.userChose) << c.variable << "=" << c.value;
    EXPECT_EQ(situation.glForcedToSoftware, c.glForcedToSoftware) << c.variable << "=" << c.value;
    qunsetenv(c.variable);
  }
  // The test run's own choice stays for the tests after this one.
  if (!quickBackend.isEmpty()) qputenv("QT_QUICK_BACKEND", quickBackend);
}

}  // namespace
}  // namespace lumex
