// The session host's small parts: the frame reader's limits and the host name.

#include <gtest/gtest.h>

#include <fstream>

#include "app/session/framing.hpp"
#include "app/session/host_name.hpp"
#include "app/session/wire_error.hpp"
#include "common/big_endian.hpp"
#include "common/text.hpp"
#include "tests/support/service_process.hpp"

namespace tessavue {
namespace {

// Every row gets a fresh reader, so a rejected length cannot affect the next row. Both limits are
// inclusive: 4096 and 65536 pass, one more throws, and a zero length is refused in either phase.
TEST(FrameReader, LengthLimitsOfEachPhase) {
  struct Case {
    std::uint32_t length;
    std::size_t limit;
    bool accepted;
  };
  const Case cases[] = {
      {0, maximumPlaintextBodySize, false},   {1, maximumPlaintextBodySize, true},
      {4096, maximumPlaintextBodySize, true}, {4097, maximumPlaintextBodySize, false},
      {0, maximumSealedBodySize, false},      {65536, maximumSealedBodySize, true},
      {65537, maximumSealedBodySize, false},  {0xFFFFFFFF, maximumSealedBodySize, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.length << " within " << test.limit);
    FrameReader reader;
    // Only the prefix: the limit is judged before any of the body arrives.
    reader.append(encodeBigEndianUInt32(test.length));
    if (test.accepted) {
      // A prefix without its body is not an error: next returns nothing and keeps the length for
      // the later append.
      EXPECT_FALSE(reader.next(test.limit));
      reader.append(Bytes(test.length, 0x61));
      const auto body = reader.next(test.limit);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->size(), test.length);
      // Nothing left over means that the prefix was consumed together with the body.
      EXPECT_EQ(reader.buffered(), 0u);
    } else {
      EXPECT_THROW(reader.next(test.limit), WireError);
    }
  }
}

TEST(FrameReader, BodiesComeOutWholeAndInOrderWhateverTheReads) {
  const Bytes stream =
      concatenate(frameMessage(bytesOf("first")), frameMessage(bytesOf("second message")),
                  frameMessage(bytesOf("x")));
  // Chunks of 1 and 3 split even the four-byte prefix, 7 ends the first read inside "first", and
  // the full size delivers all three messages in one append, so the inner loop has to drain
  // several bodies per read.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameReader reader;
    std::vector<std::string> bodies;
    for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
      // The min keeps the last subspan inside the stream when its size is not a multiple of the
      // chunk.
      reader.append(ByteView(stream).subspan(offset, std::min(chunk, stream.size() - offset)));
      while (auto body = reader.next(maximumPlaintextBodySize)) bodies.push_back(stringOf(*body));
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second message", "x"}));
  }
}

TEST(HostName, PrettyNameFromMachineInfo) {
  struct Case {
    const char* label;
    std::string contents;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"double quotes with escapes", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada\\'s \\\"Desk\\\"\"\n",
       "Ada's \"Desk\""},
      {"single quotes keep backslashes", "PRETTY_HOSTNAME='C:\\ Desk'\n", "C:\\ Desk"},
      {"unquoted", "PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"last assignment wins", "PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", "New"},
      {"empty value", "PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"no such key", "# PRETTY_HOSTNAME=Commented\nDEPLOYMENT=lab\n", std::nullopt},
  };
  testing::TemporaryFolder folder;
  const std::string path = folder.path() + "/machine-info";
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    // The temporary stream truncates the file and closes at the end of this statement, so the
    // contents are on disk before prettyHostName opens it.
    std::ofstream(path) << test.contents;
    EXPECT_EQ(prettyHostName(path), test.expected);
  }
  EXPECT_EQ(prettyHostName(folder.path() + "/missing"), std::nullopt);
  // Without a pretty name the system's host name is used.
  std::ofstream(path) << "PRETTY_HOSTNAME=\n";
  // The fallback name depends on the machine running the test, so only its presence can be
  // checked.
  EXPECT_FALSE(readHostName(path).empty());
  std::ofstream(path) << "PRETTY_HOSTNAME=\"Lab \\\"one\\\"\"\n";
  EXPECT_EQ(readHostName(path), "Lab \"one\"");
}

TEST(HostName, CleanedOnceAndCutForDNS) {
  EXPECT_EQ(cleanHostName(""), "My computer");
  // The byte 0xFF never occurs in valid UTF-8; it becomes U+FFFD, which takes three bytes.
  EXPECT_EQ(cleanHostName("Desk\xFF"), "Desk\xEF\xBF\xBD");
  const std::string flags = [] {
    std::string text;
    // A flag is two code points of four bytes each but counts as one character, so a cut at 80
    // code points would leave just 40 flags.
    for (int i = 0; i < 90; ++i) text += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one flag: 8 bytes
    return text;
  }();
  const std::string cut = cleanHostName(flags);
  EXPECT_EQ(characterCount(cut), 80u);
  EXPECT_EQ(cut, flags.substr(0, 80 * 8));
  // A DNS label holds 63 bytes: seven whole flags (56 bytes), never half of the eighth.
  EXPECT_EQ(serviceInstanceName(cut), flags.substr(0, 56));
  EXPECT_EQ(serviceInstanceName("Desk"), "Desk");
}

}  // namespace
}  // namespace tessavue
