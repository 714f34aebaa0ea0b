// Renders every registered scene of the window in light and dark to PNG files, as a test per
// scene and scheme: a warning while a scene renders fails it.
//
// screenshots [output folder]  (default build/screenshots)

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <algorithm>
#include <string>

#include "tests/interface/screenshot_scenes.hpp"

namespace tessavue::testing {

// The list lives inside the function because scenes register from static initialisers in other
// files, whose order is not fixed. The first caller creates it, whichever file that is.
std::vector<Scene>& sceneRegistry() {
  static std::vector<Scene> scenes;
  return scenes;
}

std::map<std::string, QByteArray>& sceneRootRegistry() {
  static std::map<std::string, QByteArray> roots;
  return roots;
}

namespace {

QString outputFolder = QStringLiteral("build/screenshots");

class SceneTest final : public ::testing::Test {
 public:
  SceneTest(Scene scene, QString scheme) : scene(std::move(scene)), scheme(std::move(scheme)) {}
  void TestBody() override {
    WindowOptions options;
    options.configure = scene.configure;
    options.size = scene.size;
    options.scheme = scheme;
    const auto& roots = sceneRootRegistry();
    // Looks up with find() because operator[] would add an empty entry for each scene without a
    // root of its own. Those scenes leave rootQml empty and get the main window.
    if (const auto root = roots.find(scene.name); root != roots.end())
      options.rootQml = root->second;
    WindowHarness window(std::move(options));
    if (scene.setUp) scene.setUp(window);
    window.settle();
    const QImage image = window.grab();
    ASSERT_FALSE(image.isNull());
    const QString file =
        QDir(outputFolder).filePath(QString::fromStdString(scene.name) + "-" + scheme + ".png");
    EXPECT_TRUE(image.save(file)) << file.toStdString();
  }

 private:
  Scene scene;
  QString scheme;
};

}  // namespace
}  // namespace tessavue::testing

int main(int argc, char** argv) {
  using namespace tessavue::testing;
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags from argv, so what is left in argv[1] is the
  // folder.
  if (argc > 1) outputFolder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(outputFolder);
  auto& scenes = sceneRegistry();
  // Registration order depends on how the files were initialised; sorting by name before the tests
  // are registered makes the run order steady.
  std::sort(scenes.begin(), scenes.end(),
            [](const Scene& a, const Scene& b) { return a.name < b.name; });
  for (const auto& scene : scenes) {
    // Scene "idle" becomes tests idle_light and idle_dark. The factory captures copies, since it
    // is called only once RUN_ALL_TESTS runs.
    for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
      ::testing::RegisterTest(
          "Screenshot", (scene.name + "_" + scheme.toStdString()).c_str(), nullptr, nullptr,
          __FILE__, __LINE__,
          [scene, scheme]() -> ::testing::Test* { return new SceneTest(scene, scheme); });
    }
  }
  return RUN_ALL_TESTS();
}
