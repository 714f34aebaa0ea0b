#pragma once

// Scenes of the window for the screenshot program. A scene file registers its scenes with a
// static SceneRegistration; every scenes_*.cpp in this folder joins the program.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/interface/window_harness.hpp"

namespace tessavue::testing {

struct Scene {
  std::string name;  // the file name: build/screenshots/<name>-light.png and -dark.png
  std::function<void(FakeServices&)> configure;
  QSize size{1100, 780};
  // Brings the window into the scene's state.
  std::function<void(WindowHarness&)> setUp;
};

std::vector<Scene>& sceneRegistry();
// Scenes drawn in a window of their own (see WindowOptions::rootQml), by scene name.
std::map<std::string, QByteArray>& sceneRootRegistry();

struct SceneRegistration {
  explicit SceneRegistration(Scene scene) { sceneRegistry().push_back(std::move(scene)); }
  SceneRegistration(Scene scene, QByteArray rootQml) {
    sceneRootRegistry()[scene.name] = std::move(rootQml);
    sceneRegistry().push_back(std::move(scene));
  }
};

}  // namespace tessavue::testing
