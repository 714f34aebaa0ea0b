/*
 * Checks how a trusted device record is created, judged and turned into JSON text and back.
 * Decoding and judging are held apart: fromJSONText refuses text whose structure, types, base64,
 * encoding or date are wrong, while isValid looks at the sizes and the name of a record that
 * already exists. The helpers build byte strings and names of an exact length, so that the tables
 * can sit right on either side of a limit. Failures in the tables print the label of the row that
 * caused them.
 */
#include "app/session/trusted_device.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"

namespace tessavue {
namespace {

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// The fraction .25 has an exact binary form, so the date can be compared for equality after a
// round trip without rounding getting in the way.
TrustedDevice sampleDevice() {
  return {filled(16, 0x11), "Pixel 9", crypto::SecretBytes(filled(32, 0x22)),
          dateFromSecondsSinceReferenceDate(760000000.25)};
}

// count is a number of pieces, not of bytes, which lets a test ask for 80 characters whatever
// their encoded length.
std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(TrustedDevice, CreateMakesFreshRandomIdentityAndSecret) {
  // Read before and after the creation, the clock brackets createdAt without the test having to
  // know the exact time.
  const auto before = std::chrono::system_clock::now();
  const auto first = TrustedDevice::create("Pixel 9");
  const auto second = TrustedDevice::create("Pixel 9");
  EXPECT_TRUE(first.isValid());
  EXPECT_EQ(first.name, "Pixel 9");
  EXPECT_EQ(first.id.size(), 16u);
  EXPECT_EQ(first.secret.size(), 32u);
  // Both devices have the same name, so the id and the secret cannot be derived from it alone.
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(first.secret.bytes(), second.secret.bytes());
  EXPECT_GE(first.createdAt, before);
  EXPECT_LE(first.createdAt, std::chrono::system_clock::now());
}

TEST(TrustedDevice, ValidityCountsSizesAndUserPerceivedCharacters) {
  struct Case {
    const char* what;
    std::size_t idSize;
    std::size_t secretSize;
    std::string name;
    bool valid;
  };
  // Each invalid row departs from the sound record in one field only, so its label tells which
  // rule refused it. The 80 emoji take 640 bytes and 160 code points and must still pass; a count
  // of either would refuse them. The ill-formed name ends in a lead byte with no continuation byte
  // after it.
  const std::vector<Case> cases = {
      {"sound record", 16, 32, "Pixel 9", true},
      {"short id", 15, 32, "Pixel 9", false},
      {"long id", 17, 32, "Pixel 9", false},
      {"short secret", 16, 31, "Pixel 9", false},
      {"long secret", 16, 33, "Pixel 9", false},
      {"empty name", 16, 32, "", false},
      {"80 characters", 16, 32, std::string(80, 'a'), true},
      {"81 characters", 16, 32, std::string(81, 'a'), false},
      // Each thumbs-up with a skin tone is one character of 8 bytes.
      {"80 emoji", 16, 32, repeated("\U0001F44D\U0001F3FD", 80), true},
      {"81 emoji", 16, 32, repeated("\U0001F44D\U0001F3FD", 81), false},
      {"ill-formed UTF-8", 16, 32, "Pixel \xC3", false},
  };
  for (const auto& c : cases) {
    const TrustedDevice device{filled(c.idSize, 1), c.name,
                               crypto::SecretBytes(filled(c.secretSize, 2)),
                               std::chrono::system_clock::now()};
    EXPECT_EQ(device.isValid(), c.valid) << c.what;
  }
}

TEST(TrustedDevice, JSONFormHasTheFourKeysAndRoundTrips) {
  const auto device = sampleDevice();
  const auto object = nlohmann::json::parse(device.jsonText());
  ASSERT_TRUE(object.is_object());
  EXPECT_EQ(object.size(), 4u);
  EXPECT_EQ(object.at("id"), base64Encode(device.id));
  // Padded base64 writes 4 characters for every 3 bytes begun: 16 bytes make 6 groups and 24
  // characters, and the 32 bytes of the secret make 11 groups and 44 characters.
  EXPECT_EQ(object.at("id").get<std::string>().size(), 24u);
  EXPECT_EQ(object.at("secret"), base64Encode(device.secret.view()));
  EXPECT_EQ(object.at("secret").get<std::string>().size(), 44u);
  EXPECT_EQ(object.at("name"), "Pixel 9");
  ASSERT_TRUE(object.at("createdAt").is_number_float());
  EXPECT_DOUBLE_EQ(object.at("createdAt").get<double>(), 760000000.25);

  const auto decoded = TrustedDevice::fromJSONText(device.jsonText());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, device.id);
  EXPECT_EQ(decoded->name, device.name);
  EXPECT_EQ(decoded->secret.bytes(), device.secret.bytes());
  // Compares the time points themselves, so the date must survive the trip through a JSON number
  // exactly.
  EXPECT_EQ(decoded->createdAt, device.createdAt);
}

TEST(TrustedDevice, NamesWithQuotesAndNonASCIIRoundTrip) {
  auto device = sampleDevice();
  // The quotes and the backslash must be escaped in the JSON text, and the name holds characters
  // of two, three and four bytes in UTF-8.
  device.name = "Zoë's \"Pixel\" \\ 9 \u2014 \U0001F44D";
  const auto decoded = TrustedDevice::fromJSONText(device.jsonText());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, device.name);
}

// Records written by another encoder: other key order, escaped slashes, white space, whole
// seconds, extra keys.
TEST(TrustedDevice, DecodesRecordsOfOtherEncoders) {
  const std::string id = base64Encode(filled(16, 0xAB));
  const std::string secret = base64Encode(filled(32, 0xCD));
  const std::string text = "{ \"createdAt\" : 700000000, \"secret\" : \"" + secret +
                           "\",\n \"name\" : \"Pixel\\/9 \\u00e9\", \"extra\": [1, {}],"
                           " \"id\" : \"" +
                           id + "\" }";
  const auto decoded = TrustedDevice::fromJSONText(text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, filled(16, 0xAB));
  EXPECT_EQ(decoded->secret.bytes(), filled(32, 0xCD));
  EXPECT_EQ(decoded->name, "Pixel/9 \u00e9");
  EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(decoded->createdAt), 700000000.0);
}

TEST(TrustedDevice, RefusesMalformedRecords) {
  const std::string id = "\"" + base64Encode(filled(16, 1)) + "\"";
  const std::string secret = "\"" + base64Encode(filled(32, 2)) + "\"";
  // Takes each value as finished JSON text, quotes included, so a case can put a number, a null or
  // an array where a string belongs. An empty string leaves the key out altogether.
  auto record = [&](const std::string& idValue, const std::string& nameValue,
                    const std::string& secretValue, const std::string& createdValue) {
    std::string text = "{";
    auto add = [&](const char* key, const std::string& value) {
      if (value.empty()) return;
      // A length above 1 means that a member already follows the brace. When the id is left out,
      // the name comes first and gets no comma.
      if (text.size() > 1) text += ",";
      text += "\"" + std::string(key) + "\":" + value;
    };
    add("id", idValue);
    add("name", nameValue);
    add("secret", secretValue);
    add("createdAt", createdValue);
    return text + "}";
  };
  struct Case {
    const char* what;
    std::string text;
  };
  // The truncated text is cut at 30 characters: 7 lead up to the id and 23 of its 24 characters
  // follow, so it ends inside a string. For the secret with white space, substr(1) drops the
  // opening quote, and a quote and a blank take its place. 1e300 and -1e12 are sound JSON numbers,
  // so those two rows test the range of the date and not its type.
  const std::vector<Case> cases = {
      {"not JSON", "Pixel 9"},
      {"truncated", record(id, "\"Pixel\"", secret, "1").substr(0, 30)},
      {"an array", "[" + id + "]"},
      {"no id", record("", "\"Pixel\"", secret, "1")},
      {"no name", record(id, "", secret, "1")},
      {"no secret", record(id, "\"Pixel\"", "", "1")},
      {"no date", record(id, "\"Pixel\"", secret, "")},
      {"id a number", record("12", "\"Pixel\"", secret, "1")},
      {"name null", record(id, "null", secret, "1")},
      {"secret an array", record(id, "\"Pixel\"", "[1,2]", "1")},
      {"id not base64", record("\"not base64!\"", "\"Pixel\"", secret, "1")},
      {"secret with white space", record(id, "\"Pixel\"", "\" " + secret.substr(1), "1")},
      {"date a string", record(id, "\"Pixel\"", secret, "\"1\"")},
      {"date a Boolean", record(id, "\"Pixel\"", secret, "true")},
      {"date null", record(id, "\"Pixel\"", secret, "null")},
      {"date beyond what a clock holds", record(id, "\"Pixel\"", secret, "1e300")},
      {"date far in the past", record(id, "\"Pixel\"", secret, "-1e12")},
      {"ill-formed UTF-8", record(id, "\"Pixel \xC3\"", secret, "1")},
  };
  for (const auto& c : cases) EXPECT_FALSE(TrustedDevice::fromJSONText(c.text)) << c.what;
  // The builder itself makes sound records.
  EXPECT_TRUE(TrustedDevice::fromJSONText(record(id, "\"Pixel\"", secret, "1")));
}

// Decoding keeps what the bytes say; judging the record is isValid's work.
TEST(TrustedDevice, DecodingKeepsInvalidSizesForTheCallerToJudge) {
  // The id has 15 bytes and the name is empty, while the types and the base64 are right. The
  // record must therefore decode and then fail isValid.
  const std::string text = "{\"id\":\"" + base64Encode(filled(15, 1)) +
                           "\",\"name\":\"\",\"secret\":\"" + base64Encode(filled(32, 2)) +
                           "\",\"createdAt\":1}";
  const auto decoded = TrustedDevice::fromJSONText(text);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->isValid());
}

}  // namespace
}  // namespace tessavue
