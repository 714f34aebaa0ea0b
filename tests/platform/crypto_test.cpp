/*
 * Holds the crypto layer to known answers and to its refusals, from hashing and key derivation
 * through AES-256-GCM and P-256 to the memory that keeps secrets. Known-answer tests turn hex into
 * bytes, run an operation and compare the result as hex; refusal tests mostly take a valid input,
 * change one thing and expect CryptoError. The GCM vectors and the RFC key pairs serve several
 * tests, so a change to them reaches all of those. The last tests look at where secrets lie rather
 * than at their values: they must be left out of core dumps while the process itself stays
 * dumpable.
 */
#include "platform/crypto.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/crypto_hex.hpp"
#include "tests/support/core_dump.hpp"

namespace tessavue::crypto {
namespace {

using tessavue::testing::fromHex;
using tessavue::testing::leftOutOfCoreDumps;
using tessavue::testing::toHex;

// ---- hashes, HMAC and HKDF: published test vectors ----

TEST(CryptoDigest, Sha256KnownAnswers) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // The last message is 56 bytes. SHA-256 adds at least one padding byte and an 8-byte length, 65
  // in all, so it no longer fits one 64-byte block and a second one is processed.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(sha256(viewOf(c.input))), c.digest) << c.input;
  }
}

TEST(CryptoDigest, HmacSha256KnownAnswers) {
  // RFC 4231 test cases 1, 2 and 6 (a key longer than the hash block).
  struct Case {
    Bytes key;
    Bytes data;
    std::string mac;
  };
  // HMAC pads the 20-byte and 4-byte keys with zeros up to the 64-byte block, but first hashes the
  // 131-byte key down to 32 bytes.
  const std::vector<Case> cases = {
      {Bytes(20, 0x0b), bytesOf("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(hmacSha256(c.key, c.data)), c.mac);
  }
}

TEST(CryptoDigest, HkdfSha256KnownAnswers) {
  // RFC 5869 test cases 1 and 3 (no salt, no info).
  struct Case {
    Bytes ikm;
    Bytes salt;
    Bytes info;
    std::string okm;
  };
  const std::vector<Case> cases = {
      {Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"), fromHex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {Bytes(22, 0x0b),
       {},
       {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    // 42 bytes are more than one 32-byte hash output, so expansion must run a second round and
    // keep 10 bytes of it.
    EXPECT_EQ(toHex(hkdfSha256(c.ikm, c.salt, c.info, 42).view()), c.okm);
  }
}

TEST(CryptoDigest, HkdfRefusesLengthsOutsideRfc) {
  const Bytes ikm(32, 1);
  // HKDF numbers its output blocks with a single byte, so SHA-256 can give at most 255 * 32 = 8160
  // bytes. The limit itself must work, 8161 must be refused, and a request for nothing counts as
  // an error too.
  EXPECT_THROW(hkdfSha256(ikm, {}, {}, 0), CryptoError);
  EXPECT_THROW(hkdfSha256(ikm, {}, {}, 255 * 32 + 1), CryptoError);
  EXPECT_EQ(hkdfSha256(ikm, {}, {}, 255 * 32).size(), 255u * 32);
}

TEST(CryptoDigest, ConstantTimeEqualComparesLengthAndContents) {
  struct Case {
    Bytes a;
    Bytes b;
    bool equal;
  };
  // Different lengths are unequal even when one input begins with the other, as {1, 2, 3} does
  // with {1, 2}; two empty inputs are equal. The test looks at the answers, not at the time taken.
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {1, 2, 4}, false},
      {{1, 2, 3}, {1, 2}, false},
      {{}, {0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal) << toHex(c.a) << " vs " << toHex(c.b);
  }
}

TEST(CryptoRandom, FillsEveryByteFreshly) {
  Bytes first(64, 0), second(64, 0);
  ASSERT_TRUE(secureRandom(first));
  ASSERT_TRUE(secureRandom(second));
  EXPECT_NE(first, second);
  // Catches a call that reports success without writing. A truly random 64-byte buffer is all zero
  // with a chance of 1 in 2^512.
  EXPECT_NE(first, Bytes(64, 0));
  // An empty buffer counts as success, so callers need no special case for it.
  EXPECT_TRUE(secureRandom({}));
}

// ---- AES-256-GCM ----

struct GcmVector {
  std::string name;
  // All of these are hex. The last 16 bytes of ciphertextAndTag are the tag, so with an empty
  // plaintext the field holds the tag alone, 32 digits.
  std::string key, nonce, plaintext, associatedData, ciphertextAndTag;
};

// The GCM specification's test cases 13, 14 and 16 (256-bit keys).
const std::vector<GcmVector> gcmVectors = {
    {"empty", std::string(64, '0'), std::string(24, '0'), "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one block", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"partial block with associated data",
     "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
     "a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056"
     "828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(CryptoAesGcm, SealsAndOpensKnownAnswers) {
  for (const auto& v : gcmVectors) {
    const Bytes key = fromHex(v.key), nonce = fromHex(v.nonce), aad = fromHex(v.associatedData);
    // Sealing and opening are each compared with the vector, not just with each other, so a
    // mistake made the same way in both directions still shows.
    EXPECT_EQ(toHex(aes256GcmSeal(key, nonce, fromHex(v.plaintext), aad)), v.ciphertextAndTag)
        << v.name;
    EXPECT_EQ(toHex(aes256GcmOpen(key, nonce, fromHex(v.ciphertextAndTag), aad)), v.plaintext)
        << v.name;
  }
}

TEST(CryptoAesGcm, RefusesAnyAlteration) {
  // The last vector must have both ciphertext and associated data, because the cases below flip a
  // byte in each. The other vectors have no associated data, so a vector appended to the list has
  // to keep this true.
  const GcmVector& v = gcmVectors.back();
  const Bytes key = fromHex(v.key), nonce = fromHex(v.nonce), aad = fromHex(v.associatedData);
  const Bytes sealed = fromHex(v.ciphertextAndTag);
  // Takes the bytes by value, so the originals stay intact for the other cases. The index is not
  // checked and must lie inside the buffer.
  auto flipped = [](Bytes bytes, std::size_t index) {
    bytes[index] ^= 0x01;
    return bytes;
  };
  struct Case {
    std::string name;
    Bytes key, nonce, sealed, aad;
  };
  // Indexes 31 and 11 are the last bytes of the 32-byte key and the 12-byte nonce. An input of 15
  // bytes is one short of a tag: a length computed as size minus 16 would wrap around, so the size
  // has to be checked first.
  const std::vector<Case> cases = {
      {"ciphertext byte", key, nonce, flipped(sealed, 0), aad},
      {"tag byte", key, nonce, flipped(sealed, sealed.size() - 1), aad},
      {"associated data", key, nonce, sealed, flipped(aad, 3)},
      {"associated data missing", key, nonce, sealed, {}},
      {"key", flipped(key, 31), nonce, sealed, aad},
      {"nonce", key, flipped(nonce, 11), sealed, aad},
      {"truncated", key, nonce, Bytes(sealed.begin(), sealed.end() - 1), aad},
      {"shorter than a tag", key, nonce, Bytes(15, 0), aad},
      {"empty", key, nonce, {}, aad},
      {"short key", Bytes(16, 0), nonce, sealed, aad},
      {"long nonce", key, Bytes(16, 0), sealed, aad},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(aes256GcmOpen(c.key, c.nonce, c.sealed, c.aad), CryptoError) << c.name;
  }
  // Sealing has the same length rules as opening: a key or nonce one byte short is refused, not
  // padded.
  EXPECT_THROW(aes256GcmSeal(Bytes(31, 0), nonce, {}, {}), CryptoError);
  EXPECT_THROW(aes256GcmSeal(key, Bytes(11, 0), {}, {}), CryptoError);
}

TEST(CryptoAesGcm, PartsMatchTheWholeMessage) {
  const GcmVector& v = gcmVectors.back();
  const Bytes key = fromHex(v.key), nonce = fromHex(v.nonce), aad = fromHex(v.associatedData);
  const Bytes plaintext = fromHex(v.plaintext);
  const Bytes prefix = {0xde, 0xad};
  // The plaintext is 60 bytes. Splits at 0 and 60 leave one part empty, 16 falls on an AES block
  // boundary, and 1 and 59 cut inside a block, where the key stream must carry on in the next part
  // without a restart.
  for (std::size_t split :
       {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{59}, plaintext.size()}) {
    SCOPED_TRACE(split);
    const ByteView whole(plaintext);
    const ByteView parts[] = {whole.first(split), whole.subspan(split)};
    const Bytes sealed = aes256GcmSealParts(key, nonce, parts, aad, prefix);
    // The prefix is placed in front as it is, and the bytes after it equal the plain vector, so it
    // is neither encrypted nor counted in the tag.
    EXPECT_EQ(toHex(sealed), "dead" + v.ciphertextAndTag);

    Bytes head(split), tail(plaintext.size() - split);
    const std::span<std::uint8_t> outputs[] = {head, tail};
    // The prefix has to be cut off first, since the tag would not match with two more bytes in
    // front.
    aes256GcmOpenParts(key, nonce, ByteView(sealed).subspan(prefix.size()), aad, outputs);
    EXPECT_EQ(concatenate(head, tail), plaintext);
  }
  // Room for 59 of 60 bytes: the message must be refused rather than cut short.
  Bytes tooSmall(plaintext.size() - 1);
  const std::span<std::uint8_t> outputs[] = {tooSmall};
  EXPECT_THROW(aes256GcmOpenParts(key, nonce, fromHex(v.ciphertextAndTag), aad, outputs),
               CryptoError);
}

// One kept context for many messages, as a connection uses it: every vector in turn, sealing and
// opening interleaved, with different keys and a refused message in between, gives the same
// bytes as a fresh context; nothing of one message carries into the next.
TEST(CryptoAesGcm, AKeptContextAnswersLikeAFreshOne) {
  AesGcmContext context;
  // The second round meets a context that has already handled every vector and several refusals,
  // so leftovers from the last vector would show in the first.
  for (int round = 0; round < 2; ++round) {
    for (const auto& v : gcmVectors) {
      SCOPED_TRACE(v.name);
      const Bytes key = fromHex(v.key), nonce = fromHex(v.nonce), aad = fromHex(v.associatedData);
      const Bytes plaintext = fromHex(v.plaintext);
      const ByteView whole(plaintext);
      // Rounded down, this gives 0 of 0, 5 of 16 and 20 of 60 bytes: two empty parts for the first
      // vector and a cut inside a block for the others.
      const std::size_t split = plaintext.size() / 3;
      const ByteView parts[] = {whole.first(split), whole.subspan(split)};
      // A buffer that held something else: every byte must be written.
      Bytes sealed(plaintext.size() + aesGcmTagSize, 0xEE);
      context.seal(key, nonce, aad, parts, sealed);
      EXPECT_EQ(toHex(sealed), v.ciphertextAndTag);

      Bytes opened(plaintext.size(), 0xEE);
      const std::span<std::uint8_t> outputs[] = {opened};
      context.open(key, nonce, sealed, aad, outputs);
      EXPECT_EQ(opened, plaintext);

      // A tampered message is refused and wiped, and the context serves the next one unchanged.
      Bytes tampered = sealed;
      tampered.back() ^= 0x01;
      // Starts as 0xEE so that the zeros expected after the refusal can only come from wiping, not
      // from the buffer's first contents.
      Bytes refused(plaintext.size(), 0xEE);
      const std::span<std::uint8_t> refusedOutputs[] = {refused};
      EXPECT_THROW(context.open(key, nonce, tampered, aad, refusedOutputs), CryptoError);
      EXPECT_EQ(refused, Bytes(plaintext.size(), 0));
    }
  }
  const GcmVector& v = gcmVectors.back();
  const Bytes key = fromHex(v.key), nonce = fromHex(v.nonce);
  const Bytes plaintext = fromHex(v.plaintext);
  const ByteView parts[] = {plaintext};
  // One byte less than plaintext plus tag; seal must refuse a buffer that does not fit. The calls
  // after it use the right size, so their refusals come from the 16-byte key and the 16-byte
  // nonce.
  Bytes wrongSize(plaintext.size() + aesGcmTagSize - 1);
  EXPECT_THROW(context.seal(key, nonce, {}, parts, wrongSize), CryptoError);
  Bytes sealed(plaintext.size() + aesGcmTagSize);
  EXPECT_THROW(context.seal(Bytes(16, 0), nonce, {}, parts, sealed), CryptoError);
  EXPECT_THROW(context.seal(key, Bytes(16, 0), {}, parts, sealed), CryptoError);
  // Still usable after the refusals.
  context.seal(key, nonce, fromHex(v.associatedData), parts, sealed);
  EXPECT_EQ(toHex(sealed), v.ciphertextAndTag);
}

// ---- P-256 ----

// RFC 5903, section 8.1: both key pairs and their shared x-coordinate.
const std::string rfcInitiatorScalar =
    "c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433";
// Uncompressed X9.63 form: the byte 04, then X and Y with 32 bytes each, 65 bytes in all.
const std::string rfcInitiatorPublic =
    "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c37725811805271a0461cdb8252d61f1c456f"
    "a3e59ab1f45b33accf5f58389e0577b8990bb3";
const std::string rfcResponderScalar =
    "c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53";
const std::string rfcResponderPublic =
    "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf6356fbf3ca366cc23e8157854c13"
    "c58d6aac23f046ada30f8353e74f33039872ab";
const std::string rfcSharedSecret =
    "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de";

TEST(CryptoP256, AgreesOnRfcKeyExchange) {
  const auto initiator = P256PrivateKey::fromScalar(fromHex(rfcInitiatorScalar));
  const auto responder = P256PrivateKey::fromScalar(fromHex(rfcResponderScalar));
  // The public key is worked out from the scalar alone, so this checks the point multiplication
  // before any agreement relies on it.
  EXPECT_EQ(toHex(initiator.publicKeyX963()), rfcInitiatorPublic);
  EXPECT_EQ(toHex(responder.publicKeyX963()), rfcResponderPublic);
  const auto responderPublic = P256PublicKey::fromX963(fromHex(rfcResponderPublic));
  const auto initiatorPublic = P256PublicKey::fromX963(fromHex(rfcInitiatorPublic));
  EXPECT_EQ(toHex(responderPublic.x963()), rfcResponderPublic);
  // Each side combines its own scalar with the other's public point; both must arrive at the same
  // x-coordinate.
  EXPECT_EQ(toHex(initiator.sharedSecret(responderPublic).view()), rfcSharedSecret);
  EXPECT_EQ(toHex(responder.sharedSecret(initiatorPublic).view()), rfcSharedSecret);

  // A copy shares the key and outlives the original.
  auto original = std::make_unique<P256PrivateKey>(initiator);
  P256PrivateKey copy = *original;
  // The original goes away before the copy is used, so a copy that merely referred to it would
  // fail here.
  original.reset();
  EXPECT_EQ(toHex(copy.sharedSecret(responderPublic).view()), rfcSharedSecret);
}

TEST(CryptoP256, RefusesMalformedPublicKeys) {
  const Bytes valid = fromHex(rfcResponderPublic);
  // Changes one byte in a fresh copy of the valid key, so the length stays 65 and the refusal must
  // come from that byte.
  auto with = [&](std::size_t index, std::uint8_t value) {
    Bytes bytes = valid;
    bytes[index] = value;
    return bytes;
  };
  Bytes offCurve = valid;
  // For a given X the curve has no more than two Y values, Y and p - Y. Flipping the lowest bit
  // gives neither of them here, so the point leaves the curve.
  offCurve.back() ^= 0x01;
  Bytes zeroPoint(65, 0);
  // Length and prefix are right, so only the curve equation can refuse this one: (0, 0) does not
  // satisfy it, as the curve's constant term is not zero.
  zeroPoint[0] = 0x04;
  // X = p, the field prime: not a field element at all.
  Bytes xIsPrime = fromHex(
      "04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"
      "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3");
  struct Case {
    std::string name;
    Bytes encoded;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"identity encoding", {0x00}},
      {"compressed", Bytes(valid.begin(), valid.begin() + 33)},
      {"64 bytes", Bytes(valid.begin(), valid.end() - 1)},
      {"66 bytes", concatenate(valid, Bytes{0})},
      {"compressed prefix", with(0, 0x02)},
      {"hybrid prefix", with(0, 0x06)},
      {"off the curve", offCurve},
      {"all-zero coordinates", zeroPoint},
      {"X not below the prime", xIsPrime},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(P256PublicKey::fromX963(c.encoded), CryptoError) << c.name;
  }
}

TEST(CryptoP256, RefusesScalarsOutsideTheGroup) {
  // The order n of the P-256 group. A private scalar must lie between 1 and n - 1, as n acts like
  // zero and n + 1 like 1.
  const std::string order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  const std::string orderPlusOne =
      "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552";
  // The 31-byte and 33-byte scalars fail on their length; the 32-byte ones have the right length
  // and must fail on their value.
  const std::vector<Bytes> cases = {{},
                                    Bytes(31, 1),
                                    Bytes(33, 1),
                                    Bytes(32, 0),
                                    fromHex(order),
                                    fromHex(orderPlusOne),
                                    Bytes(32, 0xff)};
  for (const auto& scalar : cases) {
    EXPECT_THROW(P256PrivateKey::fromScalar(scalar), CryptoError) << toHex(scalar);
  }
  Bytes orderMinusOne = fromHex(order);
  // The last byte goes from 0x51 to 0x50, so no borrow is needed. The result is the largest scalar
  // allowed, which shows that the upper limit is not set one too low.
  orderMinusOne.back() -= 1;
  EXPECT_EQ(P256PrivateKey::fromScalar(orderMinusOne).publicKeyX963().size(), 65u);
}

// True when the big-endian Y is at most p - Y, the key's compact form.
bool hasCompactForm(ByteView publicKey) {
  const Bytes prime = fromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  Bytes negated(32);
  int borrow = 0;
  // Subtracts Y from p byte by byte, starting at the lowest. A digit below zero takes 256 from the
  // next higher byte: 0x00 - 0x05 gives -5, stored as 251 with a borrow of 1.
  for (int i = 31; i >= 0; --i) {
    // Y starts at offset 33, after the prefix byte and the 32 bytes of X. The key must therefore
    // be 65 bytes long, which the caller asserts first.
    int digit = prime[i] - publicKey[33 + i] - borrow;
    borrow = digit < 0 ? 1 : 0;
    negated[i] = static_cast<std::uint8_t>(digit + 256 * borrow);
  }
  // For big-endian numbers of equal length, byte order is numeric order. Not (p - Y < Y) means Y
  // <= p - Y; the two are never equal because p is odd.
  return !std::lexicographical_compare(negated.begin(), negated.end(), publicKey.begin() + 33,
                                       publicKey.end());
}

TEST(CryptoP256, GeneratesFreshCompactKeysThatAgree) {
  // Half of all random keys lack the compact form, so 16 keys would all pass by luck only once in
  // 65536 runs if generation did not choose it.
  std::vector<Bytes> publicKeys;
  for (int i = 0; i < 16; ++i) {
    const auto key = P256PrivateKey::generate();
    Bytes encoded = key.publicKeyX963();
    ASSERT_EQ(encoded.size(), 65u);
    EXPECT_EQ(encoded[0], 0x04);
    EXPECT_TRUE(hasCompactForm(encoded)) << toHex(encoded);
    EXPECT_NO_THROW(P256PublicKey::fromX963(encoded));
    publicKeys.push_back(std::move(encoded));
  }
  // Sorting brings equal keys next to each other, which adjacent_find needs to notice a repeated
  // key anywhere among the 16.
  std::sort(publicKeys.begin(), publicKeys.end());
  EXPECT_EQ(std::adjacent_find(publicKeys.begin(), publicKeys.end()), publicKeys.end());

  const auto a = P256PrivateKey::generate();
  const auto b = P256PrivateKey::generate();
  const auto ab = a.sharedSecret(P256PublicKey::fromX963(b.publicKeyX963()));
  const auto ba = b.sharedSecret(P256PublicKey::fromX963(a.publicKeyX963()));
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_EQ(ab.bytes(), ba.bytes());
}

// MARK: protected memory

TEST(CryptoSecretBytes, StayOutOfCoreDumpsWhateverTheirSize) {
  // With 4096-byte pages these sizes cover a small part of a page, exactly one page, one byte more
  // than a page, and a run of 18 pages.
  for (const std::size_t size : {std::size_t{1}, std::size_t{32}, std::size_t{4096},
                                 std::size_t{4097}, std::size_t{70000}}) {
    SCOPED_TRACE(size);
    Bytes ordinary(size, 0x42);
    const SecretBytes secret(ordinary);
    EXPECT_TRUE(leftOutOfCoreDumps(secret.view().data()));
    // Being left out of dumps is a property of memory pages, so the last byte is checked too: a
    // long secret could begin in a protected page and end in an ordinary one.
    EXPECT_TRUE(leftOutOfCoreDumps(&secret.view().back()));
    // The check tells ordinary memory apart.
    EXPECT_FALSE(leftOutOfCoreDumps(ordinary.data()));

    // A copy has its own storage, which must be protected afresh.
    const SecretBytes copied = secret;
    EXPECT_TRUE(leftOutOfCoreDumps(copied.view().data()));
    EXPECT_EQ(copied.bytes(), ordinary);
    // This takes the contents of ordinary, so the comparisons that need them come before it and
    // the one below uses secret instead.
    SecretBytes moved(std::move(ordinary));
    EXPECT_TRUE(leftOutOfCoreDumps(moved.view().data()));
    EXPECT_EQ(moved.bytes(), secret.bytes());
    // What was moved in is wiped, not left behind in ordinary memory.
    EXPECT_EQ(std::count(ordinary.begin(), ordinary.end(), 0x42), 0);
  }
}

TEST(CryptoSecretBytes, DerivedKeysAndSharedSecretsAreBornProtected) {
  // 68 bytes take three hash outputs, 32 + 32 + 4, so the result is put together from several
  // blocks and must still end up in protected memory.
  const auto derived = hkdfSha256(Bytes(32, 1), Bytes(32, 2), bytesOf("info"), 68);
  ASSERT_EQ(derived.size(), 68u);
  EXPECT_TRUE(leftOutOfCoreDumps(derived.view().data()));
  const auto a = P256PrivateKey::generate();
  const auto b = P256PrivateKey::generate();
  const auto shared = a.sharedSecret(P256PublicKey::fromX963(b.publicKeyX963()));
  EXPECT_TRUE(leftOutOfCoreDumps(shared.view().data()));
}

// The camera component checks its feeder through /proc/PID/exe, which needs a dumpable process.
TEST(CryptoSecretBytes, TheProcessStaysDumpable) {
  // The secret stays alive through the whole test. Making the process undumpable would also keep
  // secrets out of core dumps, but it would close /proc/PID/exe to other processes of the same
  // user, so protection has to work per memory area.
  const SecretBytes secret(Bytes(32, 7));
  EXPECT_EQ(prctl(PR_GET_DUMPABLE), 1);
  // Taken before the fork, since getpid in the child would give the child's own number.
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(parent) + "/exe";
    // _exit leaves the forked copy at once, without running the test program's exit handlers or
    // flushing its buffers a second time. The exit status carries the answer back: 0 if the link
    // could be read.
    _exit(readlink(link.c_str(), target, sizeof target) > 0 ? 0 : 1);
  }
  int status = -1;
  // Waiting for this very child reaps it and fills status; a child that died from a signal fails
  // the WIFEXITED part below.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tessavue::crypto
