#pragma once

// Cryptographic primitives of the session and media protocols. The Linux backend is OpenSSL 3.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/bytes.hpp"

namespace tessavue::crypto {

// The library's own failure: a point off the curve, a failed agreement, a tag that does not
// authenticate. Callers treat every such failure alike.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Overwrites memory in a way the compiler cannot elide.
void cleanse(std::span<std::uint8_t> memory);

// Memory for keys, secrets and codes: pages of their own that core dumps leave out, wiped before
// they go back. The process stays dumpable and everything else still reaches a core. Throws
// std::bad_alloc when no such pages can be had.
void* allocateProtected(std::size_t size);
// `size` as it was given to allocateProtected.
void freeProtected(void* memory, std::size_t size) noexcept;

template <typename T>
struct ProtectedAllocator {
  using value_type = T;
  ProtectedAllocator() = default;
  template <typename U>
  ProtectedAllocator(const ProtectedAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocateProtected(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t count) noexcept {
    freeProtected(memory, count * sizeof(T));
  }
  template <typename U>
  bool operator==(const ProtectedAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes that stay out of core dumps and are wiped when dropped: keys, secrets, codes.
class SecretBytes {
 public:
  SecretBytes() = default;
  // Takes the bytes into protected memory and wipes `bytes`, so an ordinary copy handed over by
  // value or moved in is gone.
  explicit SecretBytes(Bytes bytes) : value(bytes.begin(), bytes.end()) { cleanse(bytes); }
  explicit SecretBytes(ByteView bytes) : value(bytes.begin(), bytes.end()) {}
  // `size` zero bytes, to be filled through writableView().
  explicit SecretBytes(std::size_t size) : value(size) {}
  SecretBytes(const SecretBytes& other) = default;
  SecretBytes(SecretBytes&& other) noexcept : value(std::move(other.value)) { other.value.clear(); }
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      cleanse(value);
      value = other.value;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      cleanse(value);
      value = std::move(other.value);
      other.value.clear();
    }
    return *this;
  }
  ~SecretBytes() { cleanse(value); }

  ByteView view() const { return value; }
  std::span<std::uint8_t> writableView() { return value; }
  std::size_t size() const { return value.size(); }
  bool empty() const { return value.empty(); }
  // A copy in ordinary memory, for comparisons; whoever keeps it wipes it.
  Bytes bytes() const { return Bytes(value.begin(), value.end()); }

 private:
  std::vector<std::uint8_t, ProtectedAllocator<std::uint8_t>> value;
};

// Fills `out` from the system's secure generator; false if the generator reports any failure.
bool secureRandom(std::span<std::uint8_t> out);

std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 32> hmacSha256(ByteView key, ByteView data);
// Equal length and equal contents, in time independent of the contents.
bool constantTimeEqual(ByteView a, ByteView b);
// HKDF-SHA256 (RFC 5869) extract-and-expand; throws CryptoError on failure.
SecretBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

constexpr std::size_t aesGcmNonceSize = 12;
constexpr std::size_t aesGcmTagSize = 16;

// AES-256-GCM: returns ciphertext ‖ 16-byte tag. Throws CryptoError on a bad key or nonce size.
Bytes aes256GcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData);
// Opens ciphertext ‖ tag; throws CryptoError when the tag does not authenticate.
Bytes aes256GcmOpen(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                    ByteView associatedData);

// The same without intermediate copies, for callers that frame large messages themselves.
// Seals the concatenation of `plaintextParts` and returns outputPrefix ‖ ciphertext ‖ tag.
Bytes aes256GcmSealParts(ByteView key, ByteView nonce, std::span<const ByteView> plaintextParts,
                         ByteView associatedData, ByteView outputPrefix = {});
// The same appended to `out` (ciphertext ‖ tag after what `out` already holds), so a caller that
// keeps one buffer per stream seals every frame into memory that is already mapped and warm.
void aes256GcmSealPartsInto(ByteView key, ByteView nonce, std::span<const ByteView> plaintextParts,
                            ByteView associatedData, Bytes& out);
// A sequenced frame of both protocols appended to `out`: `sequence` in the clear, then the sealing
// of the one-byte `type` followed by `bodyParts`, sealed in place so a large body is not copied
// first. Nothing stays appended when sealing fails.
void aes256GcmSealTypedFrameInto(ByteView key, ByteView nonce, ByteView associatedData,
                                 ByteView sequence, std::uint8_t type,
                                 std::span<const ByteView> bodyParts, Bytes& out);
// Opens ciphertext ‖ tag into `outputParts` in order; their sizes must add up to the ciphertext's.
// Throws CryptoError, with every output part wiped, when the tag does not authenticate.
void aes256GcmOpenParts(ByteView key, ByteView nonce, ByteView ciphertextAndTag,
                        ByteView associatedData,
                        std::span<const std::span<std::uint8_t>> outputParts);

// AES-256-GCM for a stream of messages: the library's cipher context is made once instead of for
// every message, which for small messages costs more than the cipher itself. The key comes with
// each message, from memory the caller keeps protected; once the message is done the context's
// key schedule is replaced by that of an all-zero key, so between messages it holds no trace of
// the key, of the authentication key or of the data. One context serves one thread at a time.
class AesGcmContext {
 public:
  // Throws CryptoError when the library cannot make the context.
  AesGcmContext();
  AesGcmContext(AesGcmContext&&) noexcept;
  AesGcmContext& operator=(AesGcmContext&&) noexcept;
  ~AesGcmContext();

  // Seals the concatenation of `plaintextParts` into `out`, which must be exactly the parts' size
  // plus the tag: ciphertext ‖ tag, every byte of `out` written. Throws CryptoError on a bad key,
  // nonce or output size, or when sealing fails (then `out` holds no plaintext).
  void seal(ByteView key, ByteView nonce, ByteView associatedData,
            std::span<const ByteView> plaintextParts, std::span<std::uint8_t> out);
  // As aes256GcmOpenParts.
  void open(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView associatedData,
            std::span<const std::span<std::uint8_t>> outputParts);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

constexpr std::size_t p256PublicKeySize = 65;  // X9.63 uncompressed: 0x04 ‖ X ‖ Y
constexpr std::size_t p256SharedSecretSize = 32;

class P256PublicKey;

// A P-256 key-agreement private key; never stored.
class P256PrivateKey {
 public:
  // A fresh key whose public Y is the smaller of Y and p - Y, so it also has a compact (X-only)
  // form. Throws CryptoError when no key could be made.
  static P256PrivateKey generate();
  // For known-answer tests: a key from its 32-byte big-endian scalar. Throws CryptoError.
  static P256PrivateKey fromScalar(ByteView scalar);

  P256PrivateKey(P256PrivateKey&&) noexcept;
  P256PrivateKey& operator=(P256PrivateKey&&) noexcept;
  P256PrivateKey(const P256PrivateKey&);
  P256PrivateKey& operator=(const P256PrivateKey&);
  ~P256PrivateKey();

  // 65 bytes, X9.63 uncompressed.
  Bytes publicKeyX963() const;
  // ECDH: the raw 32-byte x-coordinate of the shared point. Throws CryptoError.
  SecretBytes sharedSecret(const P256PublicKey& peer) const;

 private:
  struct Impl;
  explicit P256PrivateKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl;
};

class P256PublicKey {
 public:
  // Rejects a wrong length, a prefix other than 0x04, a point off the curve and the identity;
  // throws CryptoError.
  static P256PublicKey fromX963(ByteView encoded);

  P256PublicKey(P256PublicKey&&) noexcept;
  P256PublicKey& operator=(P256PublicKey&&) noexcept;
  ~P256PublicKey();

  Bytes x963() const;

 private:
  friend class P256PrivateKey;
  struct Impl;
  explicit P256PublicKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl;
};

}  // namespace tessavue::crypto
