#pragma once

// Ed25519 signing keys made by the test: a private key file to sign with and the team's public
// key placed among the trusted keys.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace tessavue::testing {

// Writes `<folder>/<team>.key` (private) and `<trustedFolder>/<team>.pem` (public); returns the
// private key's path, or an empty string on failure.
inline std::string makeSigningKey(const std::string& folder, const std::string& trustedFolder,
                                  const std::string& team) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) return {};
  std::filesystem::create_directories(trustedFolder);
  const auto privatePath = folder + "/" + team + ".key";
  const auto publicPath = trustedFolder + "/" + team + ".pem";
  std::FILE* privateFile = std::fopen(privatePath.c_str(), "w");
  std::FILE* publicFile = std::fopen(publicPath.c_str(), "w");
  bool written =
      privateFile && publicFile &&
      PEM_write_PrivateKey(privateFile, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
      PEM_write_PUBKEY(publicFile, key.get()) == 1;
  if (privateFile) std::fclose(privateFile);
  if (publicFile) std::fclose(publicFile);
  return written ? privatePath : std::string{};
}

}  // namespace tessavue::testing
