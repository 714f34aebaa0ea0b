#pragma once

// The floor a sealed frame is measured against: AES-256-GCM through OpenSSL alone, sealing into
// and opening into buffers that stay mapped from one call to the next, with a fresh cipher context
// per call as the protocols' own code uses.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace tessavue::bench {

inline bool aesGcm(bool encrypt, const std::uint8_t* key, const std::uint8_t* nonce,
                   const std::uint8_t* associatedData, int associatedSize, const std::uint8_t* in,
                   int size, std::uint8_t* out, std::uint8_t* tag) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  const int mode = encrypt ? 1 : 0;
  bool ok = context &&
            EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce, mode) == 1 &&
            EVP_CipherUpdate(context, nullptr, &written, associatedData, associatedSize) == 1;
  if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
  ok = ok && EVP_CipherUpdate(context, out, &written, in, size) == 1 &&
       EVP_CipherFinal_ex(context, out + written, &written) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(context);
  return ok;
}

}  // namespace tessavue::bench
