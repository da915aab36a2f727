// The handheld's reading of its socket: frames out of bytes that arrive in
// any pieces, and the messages inside them.
#include <gtest/gtest.h>

#include "Framing.h"
#include "rapi/wire.h"

namespace qvhandheld {
namespace {

namespace wire = rapi::wire;

// Checks that FrameReader rebuilds length-prefixed frames from bytes arriving in any pieces,
// refuses an oversized frame from its header, and that readClientMessage accepts each message only
// in its place. The helpers frame and join build the byte streams these tests feed in: frame
// prefixes a body with its four-byte length, and join concatenates such pieces. Each
// readClientMessage call gets a body and whether a hello was already seen, and returns either a
// message variant or a string naming the refusal.
Bytes frame(const Bytes& body) {
  Bytes out;
  // The length goes out least significant byte first: a 300-byte body gets the header 0x2C, 0x01,
  // 0x00, 0x00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
  for (std::uint8_t b : body) out.push_back(b);
  return out;
}

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& part : parts)
    for (std::uint8_t b : part) out.push_back(b);
  return out;
}

TEST(HandheldFraming, FramesComeWholeWhateverPiecesTheBytesArriveIn) {
  // A 300-byte body makes the header's second byte nonzero, so a reader that took only the first
  // byte as the length would fail.
  const Bytes first(300, 0x41), second{0x42};
  // Two frames, an empty one and half a header.
  const Bytes stream = join({frame(first), frame(second), Bytes(4, 0), Bytes{0x09, 0x00}});

  // Byte by byte, and all at once, give the same frames.
  for (std::size_t piece : {std::size_t{1}, stream.size()}) {
    FrameReader reader(1024);
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // The min keeps the last piece inside the stream when its length is not a multiple of piece.
      reader.append(stream.data() + at, std::min(piece, stream.size() - at));
      Bytes body;
      while (reader.next(body) == FrameReader::Status::Frame) frames.push_back(body);
    }
    EXPECT_EQ(frames, (std::vector<Bytes>{first, second, Bytes{}})) << piece;
    // The trailing 0x09, 0x00 is half a header, so exactly those two bytes stay buffered.
    EXPECT_EQ(reader.buffered(), 2u);
  }
}

TEST(HandheldFraming, AFrameOverTheLimitIsRefusedByItsHeaderAlone) {
  FrameReader reader(1000);
  // 0xE9 + 0x03 × 256 = 1001, one over the limit.
  const Bytes header{0xE9, 0x03, 0x00, 0x00};  // 1001 bytes announced, none sent
  reader.append(header.data(), header.size());
  Bytes body;
  EXPECT_EQ(reader.next(body), FrameReader::Status::TooLong);
  EXPECT_EQ(reader.announced(), 1001u);

  // A body of exactly the limit is still accepted.
  FrameReader exact(1000);
  Bytes whole = frame(Bytes(1000, 7));
  exact.append(whole.data(), whole.size());
  EXPECT_EQ(exact.next(body), FrameReader::Status::Frame);
  EXPECT_EQ(body.size(), 1000u);
}

TEST(HandheldFraming, MessagesAreTakenOnlyInTheirPlace) {
  auto hello = [](std::uint8_t channel) { return wire::Writer(wire::MessageType::Hello).u8(channel).take(); };
  auto invoke =
      wire::Writer(wire::MessageType::Invoke).text(u"QVSettings.cpl").text(u"ioctl").bytes({5, 0, 0}).take();
  auto launch = wire::Writer(wire::MessageType::CreateProcess).text(u"QVSPDesktopLink.exe").text(u"t").take();

  auto greeting = readClientMessage(hello(1), false);
  ASSERT_TRUE(std::holds_alternative<HelloMessage>(greeting));
  EXPECT_EQ(std::get<HelloMessage>(greeting).channel, 1);
  auto call = readClientMessage(invoke, true);
  ASSERT_TRUE(std::holds_alternative<InvokeMessage>(call));
  EXPECT_EQ(std::get<InvokeMessage>(call).dll, "QVSettings.cpl");
  EXPECT_EQ(std::get<InvokeMessage>(call).input, (Bytes{5, 0, 0}));
  ASSERT_TRUE(std::holds_alternative<CreateProcessMessage>(readClientMessage(launch, true)));

  Bytes cut = invoke;
  cut.pop_back();
  Bytes longer = hello(0);
  longer.push_back(0);
  struct Case {
    Bytes body;
    bool greeted;
    const char* reason;
  };
  const Case cases[] = {
      {{}, false, "an empty message"},
      {invoke, false, "a message before its hello"},
      {hello(7), false, "a hello for the unknown channel 7"},
      {longer, false, "a malformed hello"},
      {{0x01}, false, "a malformed hello"},
      {hello(1), true, "a second hello"},
      {cut, true, "a malformed invoke"},
      {{0x82, 0, 0, 0, 0}, true, "a message of type 130, which only the handheld sends"},
      {{0x7E}, true, "a message of the unknown type 126"},
  };
  for (const Case& c : cases) {
    auto message = readClientMessage(c.body, c.greeted);
    // Each refusal comes back as a string, compared word for word with the reason.
    ASSERT_TRUE(std::holds_alternative<std::string>(message)) << c.reason;
    EXPECT_EQ(std::get<std::string>(message), c.reason);
  }
}

}  // namespace
}  // namespace qvhandheld
