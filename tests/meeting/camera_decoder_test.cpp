// The camera decoder on H.264 streams made here with libx264: size limits on the shown (cropped)
// size, resynchronisation on IDR pictures, rebuilding on new parameter sets, rotation and
// mirroring, the two-frame admission and the key-frame request limit on a fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/meeting/meeting_camera_decoder.hpp"
#include "tests/meeting/h264_test_stream.hpp"

namespace tessavue {
namespace {

using testing::Colour;
using testing::H264StreamOptions;
using testing::makeH264Stream;
using testing::Quadrants;
using testing::testQuadrants;

Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// What the decoder hands out, collected for the test thread.
struct Recorder {
  // Guards both vectors, which the decoder's callback fills together, so frames[i] and
  // timestamps[i] belong to one picture. Tests index them without the lock only after a flush,
  // when no decode is left to call back.
  std::mutex mutex;
  std::vector<std::shared_ptr<const BGRAImage>> frames;
  std::vector<std::uint64_t> timestamps;
  // Atomic rather than under the mutex, because tests compare it directly while a decode may still
  // be in flight.
  std::atomic<int> keyframeRequests{0};

  // The callbacks keep a bare pointer to this recorder, so it has to outlive the decoder's last
  // callback.
  void attach(MeetingCameraDecoder& decoder) {
    decoder.onFrame = [this](std::shared_ptr<const BGRAImage> frame, std::uint64_t timestamp) {
      std::lock_guard guard(mutex);
      frames.push_back(std::move(frame));
      timestamps.push_back(timestamp);
    };
    decoder.onNeedsKeyframe = [this] { ++keyframeRequests; };
  }
  std::size_t count() {
    std::lock_guard guard(mutex);
    return frames.size();
  }
};

// A real decoder that holds each decode until the test opens the gate, so frames stay in flight.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Open from the start: tests that never close the gate decode without any delay.
  bool open = true;
  int waiting = 0;

  void close() {
    std::lock_guard guard(mutex);
    open = false;
  }
  void release() {
    std::lock_guard guard(mutex);
    open = true;
    changed.notify_all();
  }
  void waitForDecoder() {
    std::unique_lock guard(mutex);
    // Waits on the count rather than on the signal alone, so a decode that reached the gate before
    // this call is noticed as well.
    changed.wait(guard, [this] { return waiting > 0; });
  }
  void pass() {
    std::unique_lock guard(mutex);
    // Counted before the wait and announced at once, which is what wakes waitForDecoder. Both
    // sides share one condition variable, hence notify_all everywhere. With the gate open the
    // predicate is already true and the decode goes straight on.
    ++waiting;
    changed.notify_all();
    changed.wait(guard, [this] { return open; });
    --waiting;
  }
};

// Wraps a real decoder and stops at the gate before handing anything to it. A held frame is
// therefore in flight for the camera decoder while the inner decoder has not yet seen it; sample,
// tag and result pass through unchanged.
class GatedDecoder final : public H264Decoder {
 public:
  GatedDecoder(std::unique_ptr<H264Decoder> inner, Gate& gate)
      : inner(std::move(inner)), gate(gate) {}
  std::optional<std::vector<H264Picture>> decode(std::span<const std::uint8_t> sample,
                                                 std::int64_t tag) override {
    gate.pass();
    return inner->decode(sample, tag);
  }

 private:
  std::unique_ptr<H264Decoder> inner;
  Gate& gate;
};

class CameraDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory runs once for each decoder built, so decodersBuilt counts rebuilds; it is raised
    // before the attempt and includes builds that fail. A failure is handed on as null instead of
    // being wrapped, since GatedDecoder calls its inner decoder without checking it.
    decoder = MeetingCameraDecoder::create(clock, [this](auto sps, auto pps) {
      ++decodersBuilt;
      auto real = makeH264Decoder(sps, pps);
      return real ? std::make_unique<GatedDecoder>(std::move(real), gate) : nullptr;
    });
    recorder.attach(*decoder);
  }
  void TearDown() override {
    // The gate has to open before the flush. A test that stops early on a failed ASSERT may leave
    // it closed with a decode parked behind it, and the flush would then wait for that decode
    // forever.
    gate.release();
    decoder->flush();
  }

  // Submits one access unit and waits for its decoding.
  void feed(const Bytes& accessUnit, std::uint8_t flags = 0, std::uint64_t timestamp = 0) {
    // Flushing after every unit means one frame at a time is in the pipeline, so feeding never
    // meets the two-frame admission limit, and the recorder is settled when this returns.
    decoder->submit(accessUnit, flags, timestamp);
    decoder->flush();
  }

  FakeClock clock{0.0};
  Gate gate;
  std::atomic<int> decodersBuilt{0};
  Recorder recorder;
  // Declared last so that it is destroyed first: the factory and the callbacks refer to the clock,
  // gate, counter and recorder above.
  std::shared_ptr<MeetingCameraDecoder> decoder;
};

TEST(AnnexBSplit, UnitsBetweenStartCodes) {
  struct Case {
    const char* name;
    Bytes payload;
    std::vector<Bytes> units;
  };
  // A payload has to begin with a three- or four-byte start code at offset 0, or it yields no
  // units at all. In the second case four zeros stand before the 1: the last three form the code,
  // and the first stays as the tail of {0x41, 0}.
  const std::vector<Case> cases{
      {"four- and three-byte start codes",
       bytes({0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5}),
       {bytes({0x67, 1, 2}), bytes({0x68, 3}), bytes({0x65, 4, 5})}},
      {"a zero before a four-byte code belongs to it; more stay with the unit",
       bytes({0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x41}),
       {bytes({0x41, 0}), bytes({0x41})}},
      {"empty units are skipped",
       bytes({0, 0, 1, 0, 0, 1, 0x09, 0x10, 0, 0, 1}),
       {bytes({0x09, 0x10})}},
      {"no start code at offset 0", bytes({0x65, 0, 0, 1, 0x65}), {}},
      {"leading zero too many", bytes({0, 0, 0, 0, 1, 0x65}), {}},
      {"no start code at all", bytes({0, 0, 2, 0x65, 7}), {}},
      {"shorter than a start code", bytes({0, 0}), {}},
      {"start code only", bytes({0, 0, 1}), {}},
  };
  for (const auto& c : cases) {
    const auto units = MeetingCameraDecoder::splitAnnexB(c.payload);
    std::vector<Bytes> got;
    // The units are views into the payload and spans have no equality operator, so they are copied
    // out for the comparison.
    for (const auto& unit : units) got.emplace_back(unit.begin(), unit.end());
    EXPECT_EQ(got, c.units) << c.name;
  }
}

TEST(AnnexBSplit, AtMost128StartCodes) {
  const auto repeated = [](int count) {
    Bytes payload;
    for (int i = 0; i < count; ++i) payload.insert(payload.end(), {0, 0, 1, 0x41, 0x80});
    return payload;
  };
  // Each repeat is one start code and one two-byte unit, so codes and units count alike. One code
  // over the limit empties the whole result; the first 128 units are not returned.
  EXPECT_EQ(MeetingCameraDecoder::splitAnnexB(repeated(128)).size(), 128u);
  EXPECT_TRUE(MeetingCameraDecoder::splitAnnexB(repeated(129)).empty());
}

TEST(H264PictureSizeTest, CroppedSizeOfEncodedStreams) {
  // H.264 codes whole 16x16 macroblocks, so each of these sizes needs cropping: 1080 is coded as
  // 1088, 322x242 as 336x256 and 360 as 368. A reader that ignored the cropping fields would fail
  // on every pair.
  for (auto [width, height] : {std::pair{1920, 1080}, {1080, 1920}, {322, 242}, {640, 360}}) {
    const auto stream = makeH264Stream({.width = width, .height = height});
    const auto units = MeetingCameraDecoder::splitAnnexB(stream.at(0));
    ASSERT_FALSE(units.empty());
    std::optional<H264PictureSize> size;
    for (const auto& unit : units) {
      // The low five bits of a unit's first byte are its type; 7 is a sequence parameter set, the
      // one that holds the picture size.
      if ((unit[0] & 0x1F) == 7) size = readH264PictureSize(unit);
    }
    ASSERT_TRUE(size) << width << "x" << height;
    EXPECT_EQ(size->width, width);
    EXPECT_EQ(size->height, height);
  }
  // The first input ends before the level and size fields. The second starts with 0x68, which is
  // type 8, a picture parameter set.
  EXPECT_FALSE(readH264PictureSize(bytes({0x67, 0x42, 0x00})));
  EXPECT_FALSE(readH264PictureSize(bytes({0x68, 0x42, 0x00, 0x1E, 0xFF})));
}

TEST_F(CameraDecoderTest, SizeLimitsApplyToTheShownPicture) {
  struct Case {
    int width;
    int height;
    bool accepted;
  };
  for (const Case c : {Case{1920, 1080, true}, Case{1080, 1920, true}, Case{2048, 1024, false},
                       Case{1920, 1200, false}}) {
    decoder->reset();
    // The limit of one key-frame request a second outlives a reset, so time has to pass between
    // cases or the second refused size would have its request swallowed.
    clock.advance(5);
    const int before = recorder.keyframeRequests;
    const std::size_t delivered = recorder.count();
    const auto stream = makeH264Stream({.width = c.width, .height = c.height, .frames = 2});
    for (const auto& unit : stream) feed(unit);
    if (c.accepted) {
      ASSERT_EQ(recorder.count(), delivered + 2) << c.width << "x" << c.height;
      EXPECT_EQ(recorder.frames.back()->width, c.width);
      EXPECT_EQ(recorder.frames.back()->height, c.height);
      EXPECT_EQ(recorder.keyframeRequests, before);
    } else {
      EXPECT_EQ(recorder.count(), delivered) << c.width << "x" << c.height;
      // Two frames are refused but only one request is counted, because the fake clock stands
      // still between them.
      EXPECT_EQ(recorder.keyframeRequests, before + 1);
    }
  }
}

TEST_F(CameraDecoderTest, DamagedPayloadsAreDroppedAndAskForAKeyframe) {
  const auto stream = makeH264Stream({.frames = 2});
  // Despite the name this keeps type 8 alone, the picture parameter sets. The damaged sequence
  // parameter set put in front of it below is then the only one in the payload, with no intact one
  // to fall back on.
  const Bytes parameterSets = [&] {
    Bytes out;
    for (const auto& unit : MeetingCameraDecoder::splitAnnexB(stream[0])) {
      if ((unit[0] & 0x1F) == 8) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
      }
    }
    return out;
  }();
  // Collects every type 5 unit, so an IDR picture split into several slices stays complete.
  const Bytes idr = [&] {
    Bytes out;
    for (const auto& unit : MeetingCameraDecoder::splitAnnexB(stream[0])) {
      if ((unit[0] & 0x1F) == 5) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
      }
    }
    return out;
  }();
  Bytes oversizeSps{0, 0, 0, 1, 0x67};
  // Four bytes of start code and 4,097 bytes of unit, header included: one over the limit. The
  // filler has no zeros, so no further start code can arise inside it.
  oversizeSps.resize(4 + 4097, 0x42);
  Bytes garbledSps{0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes manyUnits;
  for (int i = 0; i < 129; ++i) manyUnits.insert(manyUnits.end(), {0, 0, 1, 0x09, 0xF0});

  struct Case {
    const char* name;
    Bytes payload;
  };
  const std::vector<Case> cases{
      {"no start code in front", bytes({0x65, 0x88, 0, 0, 1, 0x65})},
      {"129 start codes", manyUnits},
      {"a parameter set over 4,096 bytes", concatenate(oversizeSps, parameterSets, idr)},
      {"a sequence parameter set that does not parse", concatenate(garbledSps, parameterSets, idr)},
      {"a slice without parameter sets", idr},
      {"a predicted frame before any IDR", stream[1]},
  };
  for (const auto& c : cases) {
    // Drops the parameter sets and decoder of the case before, so each payload is judged from an
    // empty state.
    decoder->reset();
    clock.advance(2);
    const int before = recorder.keyframeRequests;
    feed(c.payload);
    EXPECT_EQ(recorder.keyframeRequests, before + 1) << c.name;
    EXPECT_EQ(recorder.count(), 0u) << c.name;
  }
  // Fed without a reset, so recovery starts from the state the last damaged payload left behind.
  feed(stream[0]);
  EXPECT_EQ(recorder.count(), 1u) << "an intact IDR recovers";
}

TEST_F(CameraDecoderTest, RotationAndMirroringFollowTheFlags) {
  const auto& [red, green, blue, white] = testQuadrants;
  struct Case {
    std::uint8_t flags;
    Quadrants expected;
  };
  // Bits 2 and 3 count clockwise quarter turns and bit 4 mirrors left to right, with quadrants
  // read row by row. The turn comes first: 0x14 turns red, green, blue, white into blue, red,
  // white, green, and mirroring that gives red, blue, green, white. Mirroring first would give
  // white, green, blue, red.
  const std::vector<Case> cases{
      {0x00, {red, green, blue, white}}, {0x04, {blue, red, white, green}},
      {0x08, {white, blue, green, red}}, {0x0C, {green, white, red, blue}},
      {0x10, {green, red, white, blue}}, {0x14, {red, blue, green, white}},
      {0x03, {red, green, blue, white}},  // bits 0 and 1 are the phone's own
  };
  const auto stream = makeH264Stream({.width = 1280, .height = 720, .frames = 1});
  std::uint64_t timestamp = 1000;
  for (const auto& c : cases) {
    decoder->reset();
    feed(stream.at(0), c.flags, ++timestamp);
    // Each case has a time of its own, so a case that delivers nothing cannot pass on the picture
    // of the case before.
    ASSERT_EQ(recorder.timestamps.back(), timestamp) << int{c.flags};
    const auto& frame = *recorder.frames.back();
    // An odd number of quarter turns swaps width and height: 0x0C is three turns and gives
    // 720x1280, while 0x08 is two and stays 1280x720.
    const bool quarterTurn = ((c.flags >> 2) & 1) != 0;
    EXPECT_EQ(frame.width, quarterTurn ? 720 : 1280) << int{c.flags};
    EXPECT_EQ(frame.height, quarterTurn ? 1280 : 720) << int{c.flags};
    const auto seen = testing::sampleQuadrants(frame);
    for (std::size_t q = 0; q < 4; ++q) {
      EXPECT_TRUE(testing::near(seen[q], c.expected[q]))
          << "flags " << int{c.flags} << " quadrant " << q << ": " << int{seen[q].red} << ","
          << int{seen[q].green} << "," << int{seen[q].blue};
    }
  }
}

TEST_F(CameraDecoderTest, ColoursFollowTheStreamsMatrixAndRange) {
  using testing::ColourMatrix;
  const Quadrants primaries{Colour{255, 0, 0}, Colour{0, 255, 0}, Colour{0, 0, 255},
                            Colour{255, 255, 255}};
  struct Case {
    const char* name;
    ColourMatrix matrix;
    bool fullRange;
    int width;
    int height;
  };
  // A tagged matrix is followed at any size. Only an unspecified one is chosen by height: BT.709
  // at 720 lines, BT.601 at 360.
  const std::vector<Case> cases{
      {"BT.709 at 720 lines", ColourMatrix::bt709, false, 1280, 720},
      {"BT.709 at 1080 lines", ColourMatrix::bt709, false, 1920, 1080},
      {"BT.709 below 720 lines", ColourMatrix::bt709, false, 640, 360},
      {"BT.601 at 720 lines", ColourMatrix::bt601, false, 1280, 720},
      {"BT.601 below 720 lines", ColourMatrix::bt601, false, 640, 360},
      {"untagged at 720 lines: BT.709", ColourMatrix::unspecified, false, 1280, 720},
      {"untagged below 720 lines: BT.601", ColourMatrix::unspecified, false, 640, 360},
      {"BT.709 full range", ColourMatrix::bt709, true, 1280, 720},
      {"BT.601 full range", ColourMatrix::bt601, true, 640, 360},
  };
  // What an exact decode of pure primaries gives after 8-bit YUV 4:2:0: FB0000, 00FD00, 0000FB.
  const Quadrants expected{Colour{0xFB, 0, 0}, Colour{0, 0xFD, 0}, Colour{0, 0, 0xFB},
                           Colour{0xFF, 0xFF, 0xFF}};
  std::uint64_t timestamp = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decoder->reset();
    const auto stream = makeH264Stream({.width = c.width,
                                        .height = c.height,
                                        .quadrants = primaries,
                                        .matrix = c.matrix,
                                        .fullRange = c.fullRange});
    feed(stream.at(0), 0, ++timestamp);
    // The time goes up by one per case and each case delivers one picture, so it doubles as the
    // expected total.
    ASSERT_EQ(recorder.count(), static_cast<std::size_t>(timestamp));
    const auto seen = testing::sampleQuadrants(*recorder.frames.back());
    for (std::size_t q = 0; q < 4; ++q) {
      // A wrong matrix is 20 or more off in some channel (E60000, 12FF07, 0000F0).
      EXPECT_TRUE(testing::near(seen[q], expected[q], 6))
          << "quadrant " << q << ": " << int{seen[q].red} << "," << int{seen[q].green} << ","
          << int{seen[q].blue};
    }
  }
}

TEST_F(CameraDecoderTest, ReorderedPicturesComeOutInOrderWithTheirOwnTimes) {
  struct Case {
    int bFrames;
    int slices;
  };
  for (const Case c : {Case{2, 1}, Case{1, 4}, Case{0, 1}}) {
    SCOPED_TRACE(c.bFrames);
    decoder->reset();
    clock.advance(5);
    // Cleared so that index i is picture i of this case. The request counter is not cleared, so it
    // is compared with its earlier value.
    recorder.frames.clear();
    recorder.timestamps.clear();
    const int before = recorder.keyframeRequests;
    constexpr int frames = 30;
    const auto units = testing::makeH264AccessUnits(
        {.frames = frames, .keyframeInterval = 15, .bFrames = c.bFrames, .slices = c.slices});
    ASSERT_EQ(units.size(), static_cast<std::size_t>(frames));
    bool reordered = false;
    // Each unit is sent with the time its picture is shown, in the order the encoder sent it; one
    // decoded picture in, at most how far the stream reorders behind.
    std::size_t sent = 0;
    for (const auto& unit : units) {
      // With one B-frame between references the encoder sends pictures 0, 2, 1: the second unit is
      // shown at 2, not 1, which marks the stream as reordered.
      reordered = reordered || unit.shownAt != static_cast<std::int64_t>(sent);
      feed(unit.data, 0, static_cast<std::uint64_t>(unit.shownAt) * 33'333);
      ++sent;
      // One picture of delay is enough: after 0 and 2, picture 2 waits until 1 has come out. After
      // five units at least four pictures must therefore be there.
      EXPECT_GE(recorder.count() + static_cast<std::size_t>(c.bFrames == 0 ? 0 : 1), sent)
          << "held back more than the reordering needs";
      if (c.bFrames == 0) {
        EXPECT_EQ(recorder.count(), sent) << "one in, one out";
      }
    }
    // Makes sure the encoder really reordered; otherwise the order checks below would prove
    // nothing.
    EXPECT_EQ(reordered, c.bFrames > 0);
    EXPECT_EQ(recorder.keyframeRequests, before) << "reordering is no failure";
    // The last held picture comes out with the next unit; the stream's end holds it.
    const std::size_t held = c.bFrames == 0 ? 0 : 1;
    ASSERT_EQ(recorder.count(), frames - held);
    for (std::size_t i = 0; i < recorder.count(); ++i) {
      EXPECT_EQ(recorder.timestamps[i], i * 33'333) << i;
      // The mark's column depends on the frame number, so this ties the picture's content to its
      // time. Sorted times alone would also pass if they were attached to the wrong pictures.
      EXPECT_NEAR(testing::findMarkColumn(*recorder.frames[i]),
                  testing::markColumn(static_cast<int>(i), 320), 1)
          << "picture " << i << " is labelled with another frame's time";
    }
  }
}

TEST_F(CameraDecoderTest, PicturesAreWrittenAgainOnlyOnceLetGo) {
  constexpr int frames = 8;
  // Three runs of eight: frames 0 to 7 are held, 8 to 15 are fed straight and 16 to 23 turned.
  // They run on without a reset because predicted frames need the ones before them.
  const auto stream = makeH264Stream({.frames = 3 * frames});
  // Held pictures are never written again: each still shows its own frame.
  for (int i = 0; i < frames; ++i) feed(stream[static_cast<std::size_t>(i)], 0, i);
  ASSERT_EQ(recorder.count(), static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    EXPECT_NEAR(testing::findMarkColumn(*recorder.frames[static_cast<std::size_t>(i)]),
                testing::markColumn(i, 320), 1)
        << i;
  }
  recorder.frames.clear();
  // Pictures let go of come back, straight and turned alike, instead of a new one per frame.
  for (const std::uint8_t flags : {0x00, 0x04}) {
    std::vector<const std::uint8_t*> buffers;
    for (int i = 0; i < frames; ++i) {
      feed(stream[static_cast<std::size_t>(frames * (flags ? 2 : 1) + i)], flags, i);
      // Only the address is kept, to be compared later and never read through; the picture is let
      // go at once so that the next frame can take its buffer.
      buffers.push_back(recorder.frames.back()->bytes.data());
      recorder.frames.clear();
    }
    // std::unique drops only neighbouring equals, hence the sort. A result of 1 means all eight
    // frames used the same buffer.
    std::sort(buffers.begin(), buffers.end());
    EXPECT_EQ(std::unique(buffers.begin(), buffers.end()) - buffers.begin(), 1) << int{flags};
  }
}

TEST_F(CameraDecoderTest, WaitsForAnIdrAfterADamagedFrame) {
  // A key-frame interval of 4 puts IDR pictures at 0 and 4, so frames 2 and 3 cannot be decoded
  // once something before them is lost.
  const auto stream = makeH264Stream({.frames = 8, .keyframeInterval = 4});
  ASSERT_EQ(stream.size(), 8u);
  feed(stream[0], 0, 0);
  feed(stream[1], 0, 1);
  EXPECT_EQ(recorder.count(), 2u);
  EXPECT_EQ(recorder.keyframeRequests, 0);

  feed(bytes({0x41, 0x9A, 0x00, 0x00, 0x01, 0x41}));  // no start code in front
  EXPECT_EQ(recorder.keyframeRequests, 1);
  feed(stream[2], 0, 2);
  feed(stream[3], 0, 3);
  EXPECT_EQ(recorder.count(), 2u) << "frames without IDR decode against a lost picture";
  EXPECT_EQ(recorder.keyframeRequests, 1) << "at most one request a second";
  clock.advance(1.5);
  // The same frame is refused again, but more than a second has passed, so a decoder still waiting
  // for its IDR asks once more.
  feed(stream[3], 0, 3);
  EXPECT_EQ(recorder.keyframeRequests, 2);

  feed(stream[4], 0, 4);
  feed(stream[5], 0, 5);
  ASSERT_EQ(recorder.count(), 4u);
  EXPECT_EQ(recorder.timestamps[2], 4u);
  EXPECT_EQ(recorder.timestamps[3], 5u);
  EXPECT_EQ(decodersBuilt, 1) << "the same parameter sets with every IDR keep the decoder";
}

// The parameter sets of an access unit as a payload of their own.
Bytes parameterSetsOf(const Bytes& accessUnit) {
  Bytes out;
  for (const auto& unit : MeetingCameraDecoder::splitAnnexB(accessUnit)) {
    const int type = unit[0] & 0x1F;
    if (type == 7 || type == 8) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), unit.begin(), unit.end());
    }
  }
  return out;
}

TEST_F(CameraDecoderTest, NewParameterSetsRebuildAndWaitForAnIdr) {
  const auto small = makeH264Stream({.width = 320, .height = 240, .frames = 3});
  const auto large = makeH264Stream({.width = 640, .height = 360, .frames = 2});
  feed(small[0]);
  feed(small[1]);
  ASSERT_EQ(recorder.count(), 2u);
  EXPECT_EQ(decodersBuilt, 1);

  // The rebuild happens on the parameter sets themselves, before any picture of the new size
  // arrives.
  feed(parameterSetsOf(large[0]));
  EXPECT_EQ(decodersBuilt, 2);
  EXPECT_EQ(recorder.count(), 2u);
  EXPECT_EQ(recorder.keyframeRequests, 0) << "parameter sets alone are no failure";

  // Intact, but it belongs to the old stream and is no IDR, so the new decoder refuses it and asks
  // for one.
  feed(small[2]);
  EXPECT_EQ(recorder.count(), 2u);
  EXPECT_EQ(recorder.keyframeRequests, 1);

  feed(large[0]);
  feed(large[1]);
  ASSERT_EQ(recorder.count(), 4u);
  EXPECT_EQ(recorder.frames.back()->width, 640);
  EXPECT_EQ(recorder.frames.back()->height, 360);
  // large[0] repeats the parameter sets already sent on their own, so it causes no third build.
  EXPECT_EQ(decodersBuilt, 2);
}

TEST_F(CameraDecoderTest, AdmitsTwoFramesAndDropsTheThird) {
  const auto stream = makeH264Stream({.frames = 4});
  gate.close();
  decoder->submit(stream[0], 0, 0);
  // Makes sure the first frame is inside the decoder and holds one of the two places before the
  // others are submitted.
  gate.waitForDecoder();
  // Payloads that are ignored take no place in the pipeline.
  decoder->submit(stream[1], 0x20, 1);
  // An unknown flag 0x20, an empty payload and a time with its top bit set are ignored without a
  // request. Had any of them taken the second place, the next valid frame would be refused.
  decoder->submit({}, 0, 1);
  decoder->submit(stream[1], 0, std::uint64_t{1} << 63);
  EXPECT_EQ(recorder.keyframeRequests, 0);
  decoder->submit(stream[1], 0, 1);
  decoder->submit(stream[2], 0, 2);
  // Checked while the gate is still closed, so the request comes from refusing the third frame and
  // not from a decode.
  EXPECT_EQ(recorder.keyframeRequests, 1);
  gate.release();
  decoder->flush();
  // The refused frame left a gap, so the admitted frame after the IDR waits for the next IDR too.
  EXPECT_EQ(recorder.timestamps, (std::vector<std::uint64_t>{0}));
  feed(stream[3], 0, 3);
  EXPECT_EQ(recorder.count(), 1u);
  EXPECT_EQ(recorder.keyframeRequests, 1) << "the drops fall within the same second";
  feed(stream[0], 0, 4);
  EXPECT_EQ(recorder.timestamps, (std::vector<std::uint64_t>{0, 4}));
}

TEST_F(CameraDecoderTest, ResetDiscardsFramesInFlight) {
  const auto stream = makeH264Stream({.frames = 2});
  gate.close();
  decoder->submit(stream[0], 0, 0);
  gate.waitForDecoder();
  decoder->submit(stream[1], 0, 1);
  // Comes while one frame is parked in the decoder and another is admitted behind it. Both end
  // only after the gate opens, when their results belong to a discarded generation.
  decoder->reset();
  gate.release();
  decoder->flush();
  EXPECT_EQ(recorder.count(), 0u);
  EXPECT_EQ(recorder.keyframeRequests, 0) << "the old generation's ends change nothing";

  gate.close();
  decoder->submit(stream[0], 0, 10);
  gate.waitForDecoder();
  decoder->submit(stream[1], 0, 11);
  // If the two frames from before the reset still counted as admitted, these would be refused and
  // a request would show here.
  EXPECT_EQ(recorder.keyframeRequests, 0) << "admissions count from 0 again";
  gate.release();
  decoder->flush();
  EXPECT_EQ(recorder.timestamps, (std::vector<std::uint64_t>{10, 11}));
  EXPECT_EQ(decodersBuilt, 2) << "reset discards the decoder and the parameter sets";
}

TEST_F(CameraDecoderTest, KeyframeRequestsAtMostOnceASecond) {
  // The clock starts at 0: the first request must pass even within the first second of uptime.
  struct Step {
    double uptime;
    bool reset;
    int requests;
  };
  // The gap must exceed one second: 1.0 is still refused and 1.01 passes. It is measured from the
  // last request sent, not the last attempt, and a reset at 1.5 does not shorten it; 2.02 is 1.01
  // after the second request.
  for (const Step s : {Step{0.0, false, 1}, Step{0.5, false, 1}, Step{1.0, false, 1},
                       Step{1.01, false, 2}, Step{1.5, true, 2}, Step{2.02, false, 3}}) {
    clock.set(s.uptime);
    if (s.reset) decoder->reset();
    decoder->requestKeyframe();
    EXPECT_EQ(recorder.keyframeRequests, s.requests) << "at " << s.uptime;
  }
}

}  // namespace
}  // namespace tessavue
