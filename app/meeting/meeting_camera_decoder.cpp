/*
 * Takes camera payloads through a bounded admission step onto a serial queue, decodes them there
 * and passes on upright pictures. Generation, admission count and sync flag are shared between
 * threads under the lock, while the session, parameter sets and waiting list belong to the queue.
 * A reset changes the generation, which makes frames already queued worthless without having to
 * remove them. Failures while decoding a current frame go through one path that gives back its
 * admission, waits for an IDR and asks for a key frame.
 */
#include "app/meeting/meeting_camera_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "app/session/wire_error.hpp"

namespace tessavue {
namespace {

// The low five bits of a unit's first byte hold its type: 0x67 gives 7, a sequence parameter set.
constexpr std::uint8_t unitTypeMask = 0x1F;
constexpr std::uint8_t nonIdrSlice = 1;
constexpr std::uint8_t idrSlice = 5;
constexpr std::uint8_t enhancementInformation = 6;
constexpr std::uint8_t sequenceParameterSet = 7;
constexpr std::uint8_t pictureParameterSet = 8;
constexpr std::uint8_t accessUnitDelimiter = 9;
// Bits 5-7 of the flags byte are not defined; a payload using them is not ours to interpret.
constexpr std::uint8_t firstUndefinedFlags = 32;
constexpr std::uint8_t mirrorFlag = 0x10;

bool sameBytes(const Bytes& stored, std::span<const std::uint8_t> unit) {
  return stored.size() == unit.size() && std::equal(unit.begin(), unit.end(), stored.begin());
}

}  // namespace

std::shared_ptr<MeetingCameraDecoder> MeetingCameraDecoder::create(const Clock& clock,
                                                                   DecoderFactory factory) {
  // The constructor is private, so std::make_shared can't reach it. Shared ownership is required
  // because queued work finds the decoder through weak_from_this.
  return std::shared_ptr<MeetingCameraDecoder>(new MeetingCameraDecoder(clock, std::move(factory)));
}

MeetingCameraDecoder::MeetingCameraDecoder(const Clock& clock, DecoderFactory factory)
    : clock(clock), factory(std::move(factory)) {}

MeetingCameraDecoder::~MeetingCameraDecoder() = default;

void MeetingCameraDecoder::submit(std::span<const std::uint8_t> payload, std::uint8_t flags,
                                  std::uint64_t timestamp) {
  // Refused before admission, so such a payload neither takes a place nor forces a wait for an
  // IDR.
  if (payload.empty() || payload.size() > maximumPayload || flags >= firstUndefinedFlags ||
      timestamp > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return;
  }
  Uuid frameGeneration;
  {
    std::unique_lock guard(lock);
    frameGeneration = generation;
    if (admitted >= maximumAdmitted) {
      // Later pictures may refer to the one dropped here, so decoding can't simply go on with the
      // next. The lock is released first because requestKeyframe takes it too.
      needsSync = true;
      guard.unlock();
      requestKeyframe();
      return;
    }
    ++admitted;
  }
  std::weak_ptr<MeetingCameraDecoder> weak = weak_from_this();
  // The payload is copied because the caller's span need not outlive this call.
  queue.post(
      [weak, data = Bytes(payload.begin(), payload.end()), flags, timestamp, frameGeneration] {
        if (auto self = weak.lock()) self->decode(data, flags, timestamp, frameGeneration);
      });
}

void MeetingCameraDecoder::requestKeyframe() {
  {
    std::lock_guard guard(lock);
    const double now = clock.uptime();
    // After a request at 10.0 s, one at 11.0 s is still refused and one at 11.1 s passes.
    if (lastSyncRequest && now - *lastSyncRequest <= keyframeInterval) return;
    lastSyncRequest = now;
  }
  if (onNeedsKeyframe) onNeedsKeyframe();
}

void MeetingCameraDecoder::reset() {
  {
    std::lock_guard guard(lock);
    // Takes effect at once, ahead of the queue: frames admitted earlier no longer match, so they
    // are not decoded and can't lower the new count.
    generation = Uuid::random();
    admitted = 0;
    needsSync = true;
  }
  std::weak_ptr<MeetingCameraDecoder> weak = weak_from_this();
  // The session and parameter sets are cleared on the queue, since a decode may be using them now.
  // Frames submitted after this call are queued behind the clearing. The stream must then send
  // both parameter sets again.
  queue.post([weak] {
    if (auto self = weak.lock()) {
      self->discardSession();
      self->sps.clear();
      self->pps.clear();
    }
  });
}

void MeetingCameraDecoder::flush() {
  queue.sync([] {});
}

void MeetingCameraDecoder::releaseAdmission(const Uuid& frameGeneration) {
  std::lock_guard guard(lock);
  if (frameGeneration == generation) admitted = std::max(admitted - 1, 0);
}

void MeetingCameraDecoder::dropFrame(const Uuid& frameGeneration) {
  {
    std::lock_guard guard(lock);
    // A frame from before a reset ends here, so its failure doesn't disturb the new stream or ask
    // for a key frame.
    if (frameGeneration != generation) return;
    admitted = std::max(admitted - 1, 0);
    needsSync = true;
  }
  requestKeyframe();
}

// The spans point into `payload` and are valid only as long as it is. For 00 00 00 01 67 AA 00 00
// 01 68 BB the codes are at 0 (length 4) and 6 (length 3), giving the units 67 AA and 68 BB.
std::vector<std::span<const std::uint8_t>> MeetingCameraDecoder::splitAnnexB(
    std::span<const std::uint8_t> payload) {
  struct StartCode {
    std::size_t offset;
    std::size_t length;
  };
  std::vector<StartCode> codes;
  const std::size_t size = payload.size();
  std::size_t i = 0;
  while (i + 2 < size) {
    std::size_t length = 0;
    if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1) {
      length = 3;
    } else if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 0 && i + 3 < size &&
               payload[i + 3] == 1) {
      length = 4;
    }
    if (length == 0) {
      ++i;
      continue;
    }
    if (codes.size() >= maximumUnits) return {};
    codes.push_back({i, length});
    i += length;
  }
  if (codes.empty() || codes.front().offset != 0) return {};

  std::vector<std::span<const std::uint8_t>> units;
  units.reserve(codes.size());
  for (std::size_t k = 0; k < codes.size(); ++k) {
    const std::size_t begin = codes[k].offset + codes[k].length;
    const std::size_t end = k + 1 < codes.size() ? codes[k + 1].offset : size;
    // Adjacent start codes yield no unit, so decode can read unit[0] without a size check.
    if (end > begin) units.push_back(payload.subspan(begin, end - begin));
  }
  return units;
}

void MeetingCameraDecoder::decode(const Bytes& payload, std::uint8_t flags, std::uint64_t timestamp,
                                  const Uuid& frameGeneration) {
  {
    std::lock_guard guard(lock);
    if (frameGeneration != generation) return;  // its admission went with the old generation
  }
  const auto units = splitAnnexB(payload);
  if (units.empty()) {
    dropFrame(frameGeneration);
    return;
  }

  bool parametersChanged = false;
  bool hasIdr = false;
  std::vector<std::span<const std::uint8_t>> kept;
  for (const auto& unit : units) {
    const std::uint8_t type = unit[0] & unitTypeMask;
    switch (type) {
      case sequenceParameterSet:
      case pictureParameterSet: {
        if (unit.size() > maximumParameterSet) {
          dropFrame(frameGeneration);
          return;
        }
        Bytes& stored = type == sequenceParameterSet ? sps : pps;
        // Repeated identical sets leave the session alone; a rebuild would make the stream wait
        // for another IDR.
        if (!sameBytes(stored, unit)) {
          stored.assign(unit.begin(), unit.end());
          parametersChanged = true;
        }
        break;
      }
      case idrSlice:
        hasIdr = true;
        kept.push_back(unit);
        break;
      case nonIdrSlice:
      case enhancementInformation:
      case accessUnitDelimiter:
        kept.push_back(unit);
        break;
      default:
        break;
    }
  }

  // Also tried while there is no session, so a failed start is attempted again with the next frame
  // even if the sets stay the same.
  if (parametersChanged || !session) {
    try {
      configure();
    } catch (const WireError&) {
      dropFrame(frameGeneration);
      return;
    }
  }
  // A payload with parameter sets alone is not a failure: its place is given back and no key frame
  // is requested.
  if (kept.empty()) {
    releaseAdmission(frameGeneration);
    return;
  }
  {
    std::unique_lock guard(lock);
    // Checked after configure, which sets needsSync: a payload that changes the parameters must
    // itself contain an IDR or it is dropped.
    if (needsSync && !hasIdr) {
      guard.unlock();
      dropFrame(frameGeneration);
      return;
    }
    if (hasIdr) needsSync = false;
  }
  // Reached when an IDR arrives before both parameter sets are known; dropping it turns needsSync
  // on again.
  if (!session || !format) {
    dropFrame(frameGeneration);
    return;
  }

  // Length-prefixed form: each unit after its length as 4 bytes big-endian, into the buffer of the
  // last frame.
  sample.clear();
  for (const auto& unit : kept) {
    const auto length = static_cast<std::uint32_t>(unit.size());
    // A unit of 300 bytes is preceded by 00 00 01 2C.
    sample.push_back(static_cast<std::uint8_t>(length >> 24));
    sample.push_back(static_cast<std::uint8_t>(length >> 16));
    sample.push_back(static_cast<std::uint8_t>(length >> 8));
    sample.push_back(static_cast<std::uint8_t>(length));
    sample.insert(sample.end(), unit.begin(), unit.end());
  }

  // Each access unit has a tag of its own; its picture may come out later, and in another order,
  // when the stream reorders pictures.
  const std::int64_t tag = nextTag++;
  // Entered before decoding, because the picture may come out of this very call. Past the limit
  // the oldest entry is forgotten, and its picture is skipped below if it still appears.
  waiting.push_back({tag, timestamp, flags});
  if (waiting.size() > maximumWaitingPictures) waiting.pop_front();
  const auto pictures = session->decode(sample, tag);
  if (!pictures) {
    dropFrame(frameGeneration);
    return;
  }
  for (const auto& picture : *pictures) {
    const auto found = std::find_if(waiting.begin(), waiting.end(),
                                    [&](const Waiting& entry) { return entry.tag == picture.tag; });
    if (found == waiting.end()) continue;
    // Flags and timestamp come from the picture's own access unit, which may be an earlier one
    // than this call's.
    const Waiting shown = *found;
    waiting.erase(found);
    {
      std::lock_guard guard(lock);
      // A reset may have come during decoding. It has already zeroed the count, so nothing is
      // released.
      if (frameGeneration != generation) return;
    }
    auto upright = orient(picture.image, shown.flags, &turned);
    if (upright && onFrame) onFrame(std::move(upright), shown.timestamp);
  }
  // The place is held until the pictures are delivered, so a slow onFrame also counts against the
  // admission limit.
  releaseAdmission(frameGeneration);
}

void MeetingCameraDecoder::configure() {
  if (sps.empty() || pps.empty()) return;
  // The old session goes before the checks, so a refused format leaves none behind. Entries still
  // waiting go with it, as their pictures can no longer come out.
  discardSession();
  const auto size = readH264PictureSize(sps);
  if (!size) throw WireError::invalid("Unsupported phone camera format.");
  // 1920 × 1080 and 1080 × 1920 are exactly at the pixel limit; 1920 × 1088 is refused. The sides
  // are checked first, which keeps the product small.
  if (size->width < 1 || size->width > maximumSide || size->height < 1 ||
      size->height > maximumSide || size->width * size->height > maximumPixels) {
    throw WireError::invalid("Phone camera frame is too large.");
  }
  auto fresh = factory ? factory(sps, pps) : nullptr;
  if (!fresh) throw WireError::invalid("Could not start phone camera decoder.");
  format = size;
  session = std::move(fresh);
  std::lock_guard guard(lock);
  needsSync = true;
}

void MeetingCameraDecoder::discardSession() {
  session.reset();
  format.reset();
  waiting.clear();
}

// Walks the output and looks up the source pixel for each position, so every output pixel is
// written once. Flags 0x14 mean one quarter turn and a mirror: a 4 × 2 picture becomes 2 × 4, and
// output (0, 0) has turnedX 1 and takes source (0, 0). Without the mirror it takes source (0, 1),
// the bottom left.
std::shared_ptr<const BGRAImage> MeetingCameraDecoder::orient(
    std::shared_ptr<const BGRAImage> picture, std::uint8_t flags, BGRAImagePool* pool) {
  const int rotation = (flags >> 2) & 3;
  const bool mirror = (flags & mirrorFlag) != 0;
  if (!picture || (rotation == 0 && !mirror)) return picture;

  const int width = picture->width;
  const int height = picture->height;
  const bool quarterTurn = rotation % 2 == 1;
  const int outWidth = quarterTurn ? height : width;
  const int outHeight = quarterTurn ? width : height;
  auto out = pool ? pool->take(outWidth, outHeight, static_cast<std::size_t>(outWidth) * 4)
                  : std::make_shared<BGRAImage>(BGRAImage::blank(outWidth, outHeight));
  for (int y = 0; y < out->height; ++y) {
    std::uint8_t* row = out->row(y);
    for (int x = 0; x < out->width; ++x) {
      // Flipping the output column before undoing the turn is what makes the mirror apply after
      // turning.
      const int turnedX = mirror ? out->width - 1 - x : x;
      int sourceX = turnedX;
      int sourceY = y;
      switch (rotation) {
        case 1:  // a quarter turn clockwise: the left column becomes the top row
          sourceX = y;
          sourceY = height - 1 - turnedX;
          break;
        case 2:
          sourceX = width - 1 - turnedX;
          sourceY = height - 1 - y;
          break;
        case 3:  // a quarter turn anticlockwise: the right column becomes the top row
          sourceX = width - 1 - y;
          sourceY = turnedX;
          break;
        default:
          break;
      }
      std::memcpy(row + static_cast<std::size_t>(x) * 4,
                  picture->row(sourceY) + static_cast<std::size_t>(sourceX) * 4, 4);
    }
  }
  return out;
}

namespace {

class OwnedCameraDecoder final : public MeetingCameraDecoding {
 public:
  explicit OwnedCameraDecoder(std::shared_ptr<MeetingCameraDecoder> decoder)
      : decoder(std::move(decoder)) {
    // The host sets its handlers on this object before the first submit; the decoder's threads
    // read them only after that.
    this->decoder->onFrame = [this](std::shared_ptr<const BGRAImage> frame,
                                    std::uint64_t timestamp) {
      if (onFrame) onFrame(std::move(frame), timestamp);
    };
    this->decoder->onNeedsKeyframe = [this] {
      if (onNeedsKeyframe) onNeedsKeyframe();
    };
  }
  ~OwnedCameraDecoder() override {
    // The order matters. The reset makes queued frames stale so they end early, and the flush
    // waits for a decode that may still be calling the handlers. Only then can they be cleared
    // without racing the queue; they capture `this`, so they must not remain.
    decoder->reset();
    decoder->flush();
    decoder->onFrame = nullptr;
    decoder->onNeedsKeyframe = nullptr;
  }

  void submit(std::span<const std::uint8_t> payload, std::uint8_t flags,
              std::uint64_t timestamp) override {
    decoder->submit(payload, flags, timestamp);
  }
  void reset() override { decoder->reset(); }
  void requestKeyframe() override { decoder->requestKeyframe(); }

 private:
  std::shared_ptr<MeetingCameraDecoder> decoder;
};

}  // namespace

std::unique_ptr<MeetingCameraDecoding> makeOwnedMeetingCameraDecoder() {
  return std::make_unique<OwnedCameraDecoder>(MeetingCameraDecoder::create());
}

}  // namespace tessavue
