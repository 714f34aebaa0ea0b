// Manifests are read from files anyone could have placed beside a component: any bytes as a
// manifest must give a status, never a crash, a hang or a large allocation.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/code_signature.hpp"

namespace {

struct Setup {
  Setup() {
    char pattern[] = "/tmp/tessavue-signature-fuzz-XXXXXX";
    folder = mkdtemp(pattern);
    program = folder + "/program";
    std::ofstream(program) << "program bytes";
    signatures = tessavue::platform::makeManifestCodeSignature(folder + "/trusted");
  }
  ~Setup() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
  std::string program;
  std::unique_ptr<tessavue::platform::CodeSignature> signatures;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  {
    std::ofstream manifest(setup.program + ".signature", std::ios::binary | std::ios::trunc);
    manifest.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  setup.signatures->checkStatic(setup.program, {"com.example", std::nullopt});
  return 0;
}
