/*
 * Checks that integers are written most significant byte first and read back unchanged, and that
 * the length prefix on a message uses the same byte order.
 */
#include "common/big_endian.hpp"

#include <gtest/gtest.h>

namespace tessavue {
namespace {

TEST(BigEndian, RoundTripsSixtyFourBitValues) {
  EXPECT_EQ(encodeBigEndianUInt64(0x0102030405060708ull),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  for (std::uint64_t value : {0ull, 1ull, 0xFFull, 0x100ull, 0x7FFFFFFFFFFFFFFEull,
                              0xFFFFFFFFFFFFFFFFull}) {
    EXPECT_EQ(decodeBigEndianUInt64(encodeBigEndianUInt64(value)), value);
  }
}

TEST(BigEndian, DecodesOnlyTheFirstEightBytesOrFewer) {
  EXPECT_EQ(decodeBigEndianUInt64(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}), 0x0102030405060708ull);
  // Short input fills the low end of the value: 1 * 256 + 2 = 258, with no zero padding on the
  // right.
  EXPECT_EQ(decodeBigEndianUInt64(Bytes{1, 2}), 0x0102ull);
  EXPECT_EQ(decodeBigEndianUInt64(Bytes{}), 0ull);
}

TEST(BigEndian, LengthPrefixedPutsFourByteLengthFirst) {
  EXPECT_EQ(MeetingWire::lengthPrefixed(Bytes{}), (Bytes{0, 0, 0, 0}));
  // 300 needs two length bytes (0, 0, 1, 44), so a swapped order would show.
  const Bytes body(300, 7);
  const Bytes framed = MeetingWire::lengthPrefixed(body);
  ASSERT_EQ(framed.size(), 304u);
  EXPECT_EQ(decodeBigEndianUInt32(framed), 300u);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), framed.begin() + 4));
}

}  // namespace
}  // namespace tessavue
