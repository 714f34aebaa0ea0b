// OpenSSL 3 backend of the cryptographic primitives (EVP, EVP_MAC, EVP_KDF and the EC point API).

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/crypto.hpp"

namespace tessavue::crypto {

namespace {

// Turns an OpenSSL free function into a deleter type. The function is a template argument, so the
// unique_ptr aliases below store no function pointer, and each handle is released by the function
// named in its alias.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Mac = std::unique_ptr<EVP_MAC, Deleter<EVP_MAC_free>>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using BigNumberContext = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
// Every big number here may hold a private scalar, so all of them are wiped when freed.
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;

constexpr const char* curveName = "prime256v1";
constexpr std::size_t p256ScalarSize = 32;
// RFC 5869: HKDF-SHA256 cannot expand beyond 255 blocks of 32 bytes.
constexpr std::size_t hkdfSha256MaximumLength = 255 * 32;
constexpr std::size_t aes256KeySize = 32;
// The EVP update calls take int lengths; larger inputs go through in pieces of this size.
constexpr std::size_t cipherChunkSize = 1 << 30;

// Private keys' numbers are secure big numbers: once the program has a secure heap, OpenSSL keeps
// them in pages that are locked in memory and left out of core dumps. 64 KiB hold a thousand keys
// at once; a connection has one. Set up before main, while the program has a single thread;
// should the system refuse, the numbers live in ordinary memory as before.
constexpr std::size_t secureHeapSize = 64 * 1024;
constexpr std::size_t secureHeapSmallest = 32;
[[maybe_unused]] const bool secureHeapReady =
    CRYPTO_secure_malloc_init(secureHeapSize, secureHeapSmallest) != 0;

// Leaves the thread's OpenSSL error queue empty so one failure never shows up in a later call.
[[noreturn]] void fail(const char* what) {
  ERR_clear_error();
  throw CryptoError(what);
}

template <typename T>
T require(T handle, const char* what) {
  if (!handle) fail(what);
  return handle;
}

// A non-null pointer for OpenSSL calls that treat null as "not given" even when the length is 0.
const unsigned char* dataOrEmpty(ByteView bytes) {
  static const unsigned char empty = 0;
  return bytes.empty() ? &empty : bytes.data();
}

Group p256Group() {
  return Group(require(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), "P-256 is unavailable"));
}

// Decodes and checks an uncompressed point: right length and prefix, on the curve, not infinity.
Point decodePoint(const EC_GROUP* group, ByteView encoded, BN_CTX* context) {
  // The size is tested first, so an empty input does not reach encoded[0]. The prefix 0x04 marks
  // the form with X and Y both written out: 1 + 32 + 32 = 65 bytes.
  if (encoded.size() != p256PublicKeySize || encoded[0] != 0x04) {
    fail("not an uncompressed P-256 public key");
  }
  Point point(require(EC_POINT_new(group), "out of memory"));
  if (EC_POINT_oct2point(group, point.get(), encoded.data(), encoded.size(), context) != 1 ||
      EC_POINT_is_on_curve(group, point.get(), context) != 1 ||
      EC_POINT_is_at_infinity(group, point.get()) == 1) {
    fail("the public key is not a point of P-256");
  }
  return point;
}

Bytes encodePoint(const EC_GROUP* group, const EC_POINT* point, BN_CTX* context) {
  Bytes out(p256PublicKeySize);
  // point2oct returns the number of bytes written, or 0 on failure, so one comparison with the
  // full size catches errors as well as the one-byte encoding of infinity.
  if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                         context) != out.size()) {
    fail("could not encode the public key");
  }
  return out;
}

// Describes the key as named parameters and lets OpenSSL import them. The point rules are enforced
// earlier, by decodePoint in fromX963.
PKey publicKeyFromEncoded(ByteView encoded) {
  ParamBuilder builder(require(OSSL_PARAM_BLD_new(), "out of memory"));
  // The builder keeps pointers to the name and the encoded bytes until OSSL_PARAM_BLD_to_param
  // copies them, so both must stay alive up to that call. A string length of 0 means it is
  // measured with strlen.
  if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                       encoded.size()) != 1) {
    fail("could not describe the public key");
  }
  Params params(require(OSSL_PARAM_BLD_to_param(builder.get()), "out of memory"));
  PKeyContext context(require(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), "no EC"));
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    fail("could not import the public key");
  }
  return PKey(raw);
}

}  // namespace

void cleanse(std::span<std::uint8_t> memory) {
  if (!memory.empty()) OPENSSL_cleanse(memory.data(), memory.size());
}

// Reports failure by its return value instead of throwing. On false some leading bytes may already
// be written, so the buffer must not be used; an empty span gives true.
bool secureRandom(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length.
  constexpr std::size_t chunk = INT_MAX;
  for (std::size_t offset = 0; offset < out.size(); offset += chunk) {
    const std::size_t count = std::min(chunk, out.size() - offset);
    if (RAND_bytes(out.data() + offset, static_cast<int>(count)) != 1) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

std::array<std::uint8_t, 32> sha256(ByteView data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(dataOrEmpty(data), data.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
          1 ||
      length != digest.size()) {
    fail("SHA-256 failed");
  }
  return digest;
}

// Computes the MAC in three steps: init with key and digest name, one update with the data, then
// final. An empty key still goes in as a non-null pointer, because a null key tells EVP_MAC_init
// to keep one set earlier, and this fresh context has none.
std::array<std::uint8_t, 32> hmacSha256(ByteView key, ByteView data) {
  Mac mac(require(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "HMAC is unavailable"));
  MacContext context(require(EVP_MAC_CTX_new(mac.get()), "out of memory"));
  char digestName[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end()};
  std::array<std::uint8_t, 32> out{};
  std::size_t length = 0;
  if (EVP_MAC_init(context.get(), dataOrEmpty(key), key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), dataOrEmpty(data), data.size()) != 1 ||
      EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1 || length != out.size()) {
    fail("HMAC-SHA256 failed");
  }
  return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
  // The lengths are public (fixed sizes of proofs and tags); only the contents are compared in
  // constant time.
  if (a.size() != b.size()) return false;
  // Returns before the possibly null pointers of two empty views reach CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info,
                       std::size_t length) {
  if (length == 0 || length > hkdfSha256MaximumLength) fail("HKDF output length out of range");
  Kdf kdf(require(EVP_KDF_fetch(nullptr, "HKDF", nullptr), "HKDF is unavailable"));
  KdfContext context(require(EVP_KDF_CTX_new(kdf.get()), "out of memory"));
  char digestName[] = "SHA256";
  // The parameter array only points at the caller's bytes; OpenSSL copies them into the context.
  OSSL_PARAM params[5];
  std::size_t count = 0;
  params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
  params[count++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(dataOrEmpty(inputKeyMaterial)),
      inputKeyMaterial.size());
  // An absent salt means a string of zeros (RFC 5869 2.2), which is also OpenSSL's default.
  if (!salt.empty()) {
    params[count++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[count++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(info.data()), info.size());
  }
  params[count] = OSSL_PARAM_construct_end();
  SecretBytes out(length);
  if (EVP_KDF_derive(context.get(), out.writableView().data(), out.size(), params) != 1) {
    fail("HKDF-SHA256 failed");
  }
  return out;
}

namespace {

void checkGcmParameters(ByteView key, ByteView nonce) {
  if (key.size() != aes256KeySize) fail("AES-256-GCM needs a 32-byte key");
  if (nonce.size() != aesGcmNonceSize) fail("AES-256-GCM needs a 12-byte nonce");
}

// Runs `in` through the cipher context into `out` (same length), in int-sized pieces.
bool cipherUpdate(EVP_CIPHER_CTX* context, const std::uint8_t* in, std::size_t size,
                  std::uint8_t* out) {
  // A size of 0 makes no call at all, so an empty part may carry a null pointer.
  for (std::size_t offset = 0; offset < size; offset += cipherChunkSize) {
    // An input of 2.5 GiB goes through as 1 GiB, 1 GiB and 0.5 GiB, each within int range. GCM
    // works as a stream, so splitting does not change the result, and each piece must come out as
    // long as it went in.
    const int count = static_cast<int>(std::min(cipherChunkSize, size - offset));
    int written = 0;
    if (EVP_CipherUpdate(context, out + offset, &written, in + offset, count) != 1 ||
        written != count) {
      return false;
    }
  }
  return true;
}

// The cipher fetched once for the process: named through EVP_aes_256_gcm(), OpenSSL would look
// its implementation up again at every start, which costs more than sealing a small message.
const EVP_CIPHER* aes256Gcm() {
  static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return fetched ? fetched : EVP_aes_256_gcm();
}

void addAssociatedData(EVP_CIPHER_CTX* context, ByteView associatedData) {
  for (std::size_t offset = 0; offset < associatedData.size(); offset += cipherChunkSize) {
    const int count = static_cast<int>(std::min(cipherChunkSize, associatedData.size() - offset));
    int written = 0;
    if (EVP_CipherUpdate(context, nullptr, &written, associatedData.data() + offset, count) != 1) {
      fail("AES-256-GCM rejected the associated data");
    }
  }
}

CipherContext startGcm(ByteView key, ByteView nonce, ByteView associatedData, bool encrypt) {
  CipherContext context(require(EVP_CIPHER_CTX_new(), "out of memory"));
  const int mode = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(context.get(), aes256Gcm(), nullptr, nullptr, nullptr, mode) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), mode) != 1) {
    fail("could not start AES-256-GCM");
  }
  addAssociatedData(context.get(), associatedData);
  return context;
}

// Seals the parts through a started context into `out` (ciphertext ‖ tag, exactly their size).
// On a failure `out` is wiped: it may hold ciphertext only, but nothing half done is left.
void sealStarted(EVP_CIPHER_CTX* context, std::span<const ByteView> plaintextParts,
                 std::span<std::uint8_t> out) {
  std::uint8_t* cursor = out.data();
  for (ByteView part : plaintextParts) {
    if (!cipherUpdate(context, part.data(), part.size(), cursor)) {
      cleanse(out);
      fail("AES-256-GCM sealing failed");
    }
    cursor += part.size();
  }
  int finalLength = 0;
  if (EVP_CipherFinal_ex(context, cursor, &finalLength) != 1 || finalLength != 0 ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(aesGcmTagSize), cursor) !=
          1) {
    cleanse(out);
    fail("AES-256-GCM sealing failed");
  }
}

std::size_t totalSize(std::span<const ByteView> parts) {
  std::size_t size = 0;
  for (ByteView part : parts) size += part.size();
  return size;
}

std::size_t totalSize(std::span<const std::span<std::uint8_t>> parts) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  return size;
}

// Opens ciphertext ‖ tag through a started context into the parts; on a failure every part is
// wiped, so unauthenticated plaintext never reaches the caller.
void openStarted(EVP_CIPHER_CTX* context, ByteView ciphertextAndTag,
                 std::span<const std::span<std::uint8_t>> outputParts) {
  const std::size_t size = ciphertextAndTag.size() - aesGcmTagSize;
  // The tag is only read by OpenSSL; the control call just lacks a const parameter.
  auto* tag = const_cast<std::uint8_t*>(ciphertextAndTag.data() + size);
  bool opened =
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(aesGcmTagSize), tag) == 1;
  const std::uint8_t* in = ciphertextAndTag.data();
  for (auto part : outputParts) {
    if (!opened) break;
    opened = cipherUpdate(context, in, part.size(), part.data());
    in += part.size();
  }
  std::uint8_t finalBlock[16];
  int finalLength = 0;
  if (!opened || EVP_CipherFinal_ex(context, finalBlock, &finalLength) != 1 || finalLength != 0) {
    for (auto part : outputParts) cleanse(part);
    fail("the sealed data does not authenticate");
  }
}

void checkOpenSizes(ByteView ciphertextAndTag,
                    std::span<const std::span<std::uint8_t>> outputParts) {
  if (ciphertextAndTag.size() < aesGcmTagSize) fail("the sealed data is shorter than its tag");
  if (totalSize(outputParts) != ciphertextAndTag.size() - aesGcmTagSize) {
    fail("the output does not fit the sealed data");
  }
}

}  // namespace

void aes256GcmSealPartsInto(ByteView key, ByteView nonce, std::span<const ByteView> plaintextParts,
                            ByteView associatedData, Bytes& out) {
  checkGcmParameters(key, nonce);
  const std::size_t size = totalSize(plaintextParts);
  CipherContext context = startGcm(key, nonce, associatedData, true);
  const std::size_t start = out.size();
  out.resize(start + size + aesGcmTagSize);
  try {
    sealStarted(context.get(), plaintextParts, std::span(out).subspan(start));
  } catch (...) {
    out.resize(start);
    throw;
  }
}

void aes256GcmSealTypedFrameInto(ByteView key, ByteView nonce, ByteView associatedData,
                                 ByteView sequence, std::uint8_t type,
                                 std::span<const ByteView> bodyParts, Bytes& out) {
  const std::uint8_t typeByte[] = {type};
  std::vector<ByteView> plaintext;
  plaintext.reserve(bodyParts.size() + 1);
  plaintext.emplace_back(typeByte);
  plaintext.insert(plaintext.end(), bodyParts.begin(), bodyParts.end());
  const std::size_t start = out.size();
  out.insert(out.end(), sequence.begin(), sequence.end());
  try {
    aes256GcmSealPartsInto(key, nonce, plaintext, associatedData, out);
  } catch (...) {
    out.resize(start);
    throw;
  }
}

Bytes aes256GcmSealParts(ByteView key, ByteView nonce, std::span<const ByteView> plaintextParts,
                         ByteView associatedData, ByteView outputPrefix) {
  std::size_t size = outputPrefix.size() + aesGcmTagSize;
  for (ByteView part : plaintextParts) size += part.size();
  Bytes out;
  out.reserve(size);
  out.assign(outputPrefix.begin(), outputPrefix.end());
  aes256GcmSealPartsInto(key, nonce, plaintextParts, associatedData, out);
  return out;
}

Bytes aes256GcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData) {
  const ByteView parts[] = {plaintext};
  return aes256GcmSealParts(key, nonce, parts, associatedData);
}

void aes256GcmOpenParts(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                        ByteView associatedData,
                        std::span<const std::span<std::uint8_t>> outputParts) {
  checkGcmParameters(key, nonce);
  checkOpenSizes(ciphertextAndTag, outputParts);
  CipherContext context = startGcm(key, nonce, associatedData, false);
  openStarted(context.get(), ciphertextAndTag, outputParts);
}

Bytes aes256GcmOpen(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                    ByteView associatedData) {
  checkGcmParameters(key, nonce);
  // Repeated from aes256GcmOpenParts because the subtraction on the next line is unsigned and
  // would wrap to a huge size for a short input.
  if (ciphertextAndTag.size() < aesGcmTagSize) fail("the sealed data is shorter than its tag");
  Bytes out(ciphertextAndTag.size() - aesGcmTagSize);
  const std::span<std::uint8_t> parts[] = {out};
  aes256GcmOpenParts(key, nonce, ciphertextAndTag, associatedData, parts);
  return out;
}

// ---- AES-256-GCM with a kept context ----

struct AesGcmContext::Impl {
  CipherContext context;
  // The context has its cipher (keyed with zeros, or not yet keyed): only the key and nonce of
  // each message remain to be set.
  bool prepared = false;
};

namespace {

// What a kept context is keyed with between messages.
constexpr std::uint8_t zeroKey[aes256KeySize] = {};

// Keys a kept context for one message and, however the message ends, keys it with zeros again:
// the schedules of the message's key and of its authentication key are overwritten, and the
// cipher's running state is cleared with them. Should that fail, the library's state is dropped
// instead (it wipes what it frees) and made afresh for the next message.
class MessageKey {
 public:
  MessageKey(EVP_CIPHER_CTX* context, bool& prepared, ByteView key, ByteView nonce, bool encrypt)
      : context(context), prepared(prepared), mode(encrypt ? 1 : 0) {
    if (!prepared) {
      if (EVP_CipherInit_ex(context, aes256Gcm(), nullptr, nullptr, nullptr, mode) != 1) {
        fail("could not start AES-256-GCM");
      }
      prepared = true;
    }
    if (EVP_CipherInit_ex(context, nullptr, nullptr, key.data(), nonce.data(), mode) != 1) {
      forget();
      fail("could not start AES-256-GCM");
    }
  }
  ~MessageKey() { forget(); }
  MessageKey(const MessageKey&) = delete;
  MessageKey& operator=(const MessageKey&) = delete;

 private:
  void forget() {
    if (EVP_CipherInit_ex(context, nullptr, nullptr, zeroKey, nullptr, mode) != 1) {
      EVP_CIPHER_CTX_reset(context);
      prepared = false;
      ERR_clear_error();
    }
  }
  EVP_CIPHER_CTX* context;
  bool& prepared;
  int mode;
};

}  // namespace

AesGcmContext::AesGcmContext() : impl(std::make_unique<Impl>()) {
  impl->context.reset(require(EVP_CIPHER_CTX_new(), "out of memory"));
}
AesGcmContext::AesGcmContext(AesGcmContext&&) noexcept = default;
AesGcmContext& AesGcmContext::operator=(AesGcmContext&&) noexcept = default;
AesGcmContext::~AesGcmContext() = default;

void AesGcmContext::seal(ByteView key, ByteView nonce, ByteView associatedData,
                         std::span<const ByteView> plaintextParts, std::span<std::uint8_t> out) {
  checkGcmParameters(key, nonce);
  if (out.size() != totalSize(plaintextParts) + aesGcmTagSize) {
    fail("the output does not fit the sealed data");
  }
  const MessageKey keyed(impl->context.get(), impl->prepared, key, nonce, true);
  try {
    addAssociatedData(impl->context.get(), associatedData);
  } catch (...) {
    cleanse(out);
    throw;
  }
  sealStarted(impl->context.get(), plaintextParts, out);
}

void AesGcmContext::open(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                         ByteView associatedData,
                         std::span<const std::span<std::uint8_t>> outputParts) {
  checkGcmParameters(key, nonce);
  checkOpenSizes(ciphertextAndTag, outputParts);
  const MessageKey keyed(impl->context.get(), impl->prepared, key, nonce, false);
  addAssociatedData(impl->context.get(), associatedData);
  openStarted(impl->context.get(), ciphertextAndTag, outputParts);
}

// ---- P-256 ----

struct P256PrivateKey::Impl {
  PKey key;
  Bytes publicKey;  // 65 bytes, X9.63 uncompressed
};

struct P256PublicKey::Impl {
  PKey key;
  Bytes encoded;  // 65 bytes, X9.63 uncompressed
};

P256PrivateKey::P256PrivateKey(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to destroy it. A
// moved-from key has a null impl, which publicKeyX963 and sharedSecret test for.
P256PrivateKey::P256PrivateKey(P256PrivateKey&&) noexcept = default;
P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&&) noexcept = default;
P256PrivateKey::~P256PrivateKey() = default;

// Keys are immutable once made, so a copy shares the OpenSSL key by reference count.
P256PrivateKey::P256PrivateKey(const P256PrivateKey& other)
    : impl(other.impl ? std::make_unique<Impl>() : nullptr) {
  if (!other.impl) return;
  // The extra reference is taken before reset adopts the pointer. If that fails, impl->key is
  // still null, so unwinding does not free the key that other owns.
  if (EVP_PKEY_up_ref(other.impl->key.get()) != 1) fail("could not share the key");
  impl->key.reset(other.impl->key.get());
  impl->publicKey = other.impl->publicKey;
}

P256PrivateKey& P256PrivateKey::operator=(const P256PrivateKey& other) {
  // Copies into a temporary and moves that in, so a copy that throws leaves this key as it was.
  if (this != &other) *this = P256PrivateKey(other);
  return *this;
}

// Builds a key pair from a big-endian scalar: range check, public point by multiplication with the
// curve's generator, then import of both halves together. Keys from generate also end up here.
P256PrivateKey P256PrivateKey::fromScalar(ByteView scalar) {
  if (scalar.size() != p256ScalarSize) fail("a P-256 scalar has 32 bytes");
  Group group = p256Group();
  BigNumberContext bnContext(require(BN_CTX_new(), "out of memory"));
  // A secure big number: the parameters built from it keep their copy in the secure block, which
  // OSSL_PARAM_free wipes.
  BigNumber secret(require(BN_secure_new(), "out of memory"));
  if (!BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), secret.get())) {
    fail("out of memory");
  }
  BN_set_flags(secret.get(), BN_FLG_CONSTTIME);
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  // Valid scalars run from 1 to order - 1; 0 or the order itself would give the point at infinity.
  if (BN_is_zero(secret.get()) || BN_cmp(secret.get(), order) >= 0) {
    fail("the scalar is not a valid P-256 private key");
  }
  Point point(require(EC_POINT_new(group.get()), "out of memory"));
  if (EC_POINT_mul(group.get(), point.get(), secret.get(), nullptr, nullptr, bnContext.get()) !=
      1) {
    fail("could not compute the public key");
  }
  Bytes publicKey = encodePoint(group.get(), point.get(), bnContext.get());

  ParamBuilder builder(require(OSSL_PARAM_BLD_new(), "out of memory"));
  // The builder refers to publicKey until to_param runs, so it is moved into the Impl only at the
  // end.
  if (OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) !=
          1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                       publicKey.size()) != 1) {
    fail("could not describe the private key");
  }
  Params params(require(OSSL_PARAM_BLD_to_param(builder.get()), "out of memory"));
  PKeyContext context(require(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), "no EC"));
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    fail("could not import the private key");
  }
  auto impl = std::make_unique<Impl>();
  impl->key.reset(raw);
  impl->publicKey = std::move(publicKey);
  return P256PrivateKey(std::move(impl));
}

// Draws a key pair, keeps whichever of the scalar and order - scalar has the smaller public Y, and
// rebuilds the key through fromScalar so that the public half is computed from the scalar finally
// chosen.
P256PrivateKey P256PrivateKey::generate() {
  PKey generated(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveName));
  if (!generated) fail("could not generate a P-256 key");

  // Keep only keys whose public Y is the smaller of Y and p - Y, so the key also has a compact
  // (X-only) form. Negating the scalar gives the point with the other Y, so there is no retry.
  BIGNUM* rawScalar = nullptr;
  // The call allocates the number because rawScalar is null; the BigNumber below takes it over and
  // wipes it.
  if (EVP_PKEY_get_bn_param(generated.get(), OSSL_PKEY_PARAM_PRIV_KEY, &rawScalar) != 1) {
    fail("could not read the generated key");
  }
  BigNumber scalar(rawScalar);
  BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
  // Dropped because the scalar may be negated below, after which this pair would no longer match
  // it.
  generated.reset();

  Group group = p256Group();
  BigNumberContext bnContext(require(BN_CTX_new(), "out of memory"));
  Point point(require(EC_POINT_new(group.get()), "out of memory"));
  BigNumber x(require(BN_new(), "out of memory"));
  BigNumber y(require(BN_new(), "out of memory"));
  BigNumber prime(require(BN_new(), "out of memory"));
  BigNumber otherY(require(BN_new(), "out of memory"));
  if (EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bnContext.get()) !=
          1 ||
      EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(),
                                      bnContext.get()) != 1 ||
      EC_GROUP_get_curve(group.get(), prime.get(), nullptr, nullptr, bnContext.get()) != 1 ||
      BN_sub(otherY.get(), prime.get(), y.get()) != 1) {
    fail("could not inspect the generated key");
  }
  // In a toy field with p = 23, y = 15 gives otherY = 8, so the scalar becomes order - scalar; y =
  // 8 gives 15 and the scalar stays. p is odd, so the two cannot be equal, and the new scalar
  // remains between 1 and order - 1.
  if (BN_cmp(y.get(), otherY.get()) > 0 &&
      BN_sub(scalar.get(), EC_GROUP_get0_order(group.get()), scalar.get()) != 1) {
    fail("could not adjust the generated key");
  }

  std::array<std::uint8_t, p256ScalarSize> scalarBytes{};
  // Pads with leading zeros to the 32 bytes fromScalar insists on; a scalar of 1 becomes 31 zero
  // bytes and then 0x01.
  if (BN_bn2binpad(scalar.get(), scalarBytes.data(), static_cast<int>(scalarBytes.size())) !=
      static_cast<int>(scalarBytes.size())) {
    fail("could not export the generated key");
  }
  // The destructor runs on return and also when fromScalar throws, so the exported scalar is wiped
  // on both paths.
  struct Wipe {
    std::span<std::uint8_t> bytes;
    ~Wipe() { cleanse(bytes); }
  } wipe{scalarBytes};
  return fromScalar(scalarBytes);
}

Bytes P256PrivateKey::publicKeyX963() const {
  if (!impl) fail("the key was moved away");
  return impl->publicKey;
}

SecretBytes P256PrivateKey::sharedSecret(const P256PublicKey& peer) const {
  if (!impl || !peer.impl) fail("the key was moved away");
  PKeyContext context(
      require(EVP_PKEY_CTX_new_from_pkey(nullptr, impl->key.get(), nullptr), "out of memory"));
  std::size_t length = 0;
  if (EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.impl->key.get()) != 1 ||
      EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length != p256SharedSecretSize) {
    fail("the key agreement failed");
  }
  SecretBytes out(length);
  if (EVP_PKEY_derive(context.get(), out.writableView().data(), &length) != 1 ||
      length != out.size()) {
    fail("the key agreement failed");
  }
  return out;
}

P256PublicKey::P256PublicKey(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}
P256PublicKey::P256PublicKey(P256PublicKey&&) noexcept = default;
P256PublicKey& P256PublicKey::operator=(P256PublicKey&&) noexcept = default;
P256PublicKey::~P256PublicKey() = default;

P256PublicKey P256PublicKey::fromX963(ByteView encoded) {
  // Check the point ourselves first, so the rules do not depend on what the import tolerates.
  Group group = p256Group();
  BigNumberContext bnContext(require(BN_CTX_new(), "out of memory"));
  // Called for its throw on a bad point; the decoded point is dropped, and the import below starts
  // again from the encoded bytes.
  decodePoint(group.get(), encoded, bnContext.get());
  auto impl = std::make_unique<Impl>();
  impl->key = publicKeyFromEncoded(encoded);
  impl->encoded.assign(encoded.begin(), encoded.end());
  return P256PublicKey(std::move(impl));
}

Bytes P256PublicKey::x963() const {
  if (!impl) fail("the key was moved away");
  return impl->encoded;
}

}  // namespace tessavue::crypto
