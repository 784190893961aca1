// Byte layouts and record fields of the four FLV-tag RTMP messages, and the inputs they refuse.
#include "output/rtmp_packets.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies as many bytes as the packet itself claims, so a wrong m_nBodySize shows up as a wrong
// body. The block must not be null; callers check that first.
Bytes BodyOf(const RtmpPacketPtr& block) {
    const auto* body = reinterpret_cast<const uint8_t*>(block->packet.m_body);
    return Bytes(body, body + block->packet.m_nBodySize);
}

// The tests fill this by position, so the order of the members matters: header type, packet type,
// channel, timestamp, body size.
struct Fields {
    int headerType, packetType, channel;
    uint32_t timestamp, bodySize;
};

void ExpectFields(const RtmpPacketPtr& block, const Fields& want) {
    const RTMPPacket& p = block->packet;
    EXPECT_EQ(p.m_headerType, want.headerType);
    EXPECT_EQ(p.m_packetType, want.packetType);
    EXPECT_EQ(p.m_hasAbsTimestamp, 1);
    EXPECT_EQ(p.m_nChannel, want.channel);
    EXPECT_EQ(p.m_nTimeStamp, want.timestamp);
    EXPECT_EQ(p.m_nBodySize, want.bodySize);
    EXPECT_EQ(p.m_nInfoField2, 0) << "the stream id belongs to the sending connection";
    // The library writes the chunk header into the zeroed room right before the body.
    const auto* body = reinterpret_cast<const uint8_t*>(p.m_body);
    const uint8_t* room = body - RTMP_MAX_HEADER_SIZE;
    // The room has to begin after the packet record in the same block; otherwise writing the chunk
    // header backwards from the body would overwrite the record's own fields.
    EXPECT_GE(room, reinterpret_cast<const uint8_t*>(&p) + sizeof(RTMPPacket));
    EXPECT_EQ(Bytes(room, body), Bytes(RTMP_MAX_HEADER_SIZE, 0));
}

// Takes its argument by value, so the prefix goes into a copy.
Bytes WithStartCode(Bytes nal) {
    nal.insert(nal.begin(), {0, 0, 0, 1});
    return nal;
}

}  // namespace

TEST(RtmpPackets, AvcSequenceHeaderCarriesTheParameterSets) {
    Bytes sps = WithStartCode({0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40});
    Bytes pps = WithStartCode({0x68, 0xEB, 0xE3, 0xCB});
    RtmpPacketPtr block =
        MakeAvcSequenceHeader(sps.data(), int(sps.size()), pps.data(), int(pps.size()));
    ASSERT_TRUE(block);
    // The body size is 16 fixed bytes plus both parameter sets without their start codes: 16 + 7 +
    // 4 = 27.
    ExpectFields(block, {RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_VIDEO, 4, 0, 27});
    // The bytes 0x64, 0x00, 0x1F near the front repeat the three that follow the SPS's first byte.
    // Each set is preceded by its length in two bytes, high byte first: 0x00 0x07 and 0x00 0x04.
    EXPECT_EQ(BodyOf(block), (Bytes{0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x64, 0x00, 0x1F,
                                    0xFF, 0xE1, 0x00, 0x07, 0x67, 0x64, 0x00, 0x1F, 0xAC,
                                    0xD9, 0x40, 0x01, 0x00, 0x04, 0x68, 0xEB, 0xE3, 0xCB}));
}

TEST(RtmpPackets, AvcSequenceHeaderRefusesWhatItCannotCarry) {
    Bytes sps = WithStartCode({0x67, 0x64, 0x00, 0x1F, 0xAC});  // 5 bytes after the start code
    struct Case {
        const char* what;
        const uint8_t* sps;
        int spsLength;
        const uint8_t* pps;
        int ppsLength;
        bool built;
    };
    // With the 5 SPS bytes, the PPS may have 491 after its start code, so the vector holds 495.
    // The body is then 16 + 496 = 512 bytes. The first four bytes here are 0x68 too, so the
    // builder has to skip the start code by length, without checking it.
    Bytes big(4 + 496 - 5, 0x68);  // S + P = 496: exactly the room
    Bytes bigger(4 + 497 - 5, 0x68);
    // The refused rows with a null pointer pass a plausible length, so only the pointer can be the
    // reason. An SPS length of 6 leaves two bytes after the start code, too few for the three that
    // are copied into the header.
    Case cases[] = {
        {"fits exactly", sps.data(), int(sps.size()), big.data(), int(big.size()), true},
        {"one byte too many", sps.data(), int(sps.size()), bigger.data(), int(bigger.size()),
         false},
        {"SPS shorter than its start code", sps.data(), 3, big.data(), 8, false},
        {"PPS shorter than its start code", sps.data(), int(sps.size()), big.data(), 3, false},
        {"SPS without profile and level", sps.data(), 6, big.data(), 8, false},
        {"negative length", sps.data(), int(sps.size()), big.data(), -1, false},
        {"no SPS", nullptr, 9, big.data(), 8, false},
        {"no PPS", sps.data(), int(sps.size()), nullptr, 8, false},
    };
    for (const Case& c : cases) {
        RtmpPacketPtr block = MakeAvcSequenceHeader(c.sps, c.spsLength, c.pps, c.ppsLength);
        EXPECT_EQ(bool(block), c.built) << c.what;
        if (block) {
            EXPECT_EQ(block->packet.m_nBodySize, 512u) << c.what;
            // The final byte shows that the PPS was copied right up to the end of the body.
            EXPECT_EQ(BodyOf(block).back(), 0x68) << c.what;
        }
    }
}

TEST(RtmpPackets, NaluTagHeaders) {
    struct Case {
        bool key;
        // Only the low 24 bits are written, high byte first: 80 becomes 00 00 50, -40 becomes FF
        // FF D8, and 0x12345678 loses its top byte and becomes 34 56 78.
        uint32_t compositionOffset;
        Bytes start;
    } cases[] = {
        {true, 80, {0x17, 0x01, 0x00, 0x00, 0x50, 0x00, 0x00, 0x03, 0xE8}},
        {false, 80, {0x27, 0x01, 0x00, 0x00, 0x50, 0x00, 0x00, 0x03, 0xE8}},
        {false, uint32_t(-40), {0x27, 0x01, 0xFF, 0xFF, 0xD8, 0x00, 0x00, 0x03, 0xE8}},
        {true, 0x12345678, {0x17, 0x01, 0x34, 0x56, 0x78, 0x00, 0x00, 0x03, 0xE8}},
    };
    Bytes nal(1000);
    for (size_t i = 0; i < nal.size(); ++i) {
        // Multiplying by 7 gives 256 different values before the pattern repeats, so a payload
        // copied with a small shift would not compare equal.
        nal[i] = uint8_t(i * 7);
    }
    for (const Case& c : cases) {
        RtmpPacketPtr block =
            MakeAvcNalu(nal.data(), int(nal.size()), c.key, 123456, c.compositionOffset);
        ASSERT_TRUE(block);
        // The size is 9 bytes of tag header plus the 1000 of the payload. The last four header
        // bytes, 00 00 03 E8, hold that 1000.
        ExpectFields(block, {RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_VIDEO, 4, 123456, 1009});
        Bytes body = BodyOf(block);
        EXPECT_EQ(Bytes(body.begin(), body.begin() + 9), c.start) << c.compositionOffset;
        EXPECT_EQ(Bytes(body.begin() + 9, body.end()), nal);
    }
}

TEST(RtmpPackets, AacTags) {
    Bytes config{0x12, 0x10};
    Bytes frame{0x21, 0x1B, 0x94, 0x00};
    RtmpPacketPtr header = MakeAacSequenceHeader(config.data(), int(config.size()));
    // This timestamp is 296 below the 32-bit wrap and does not fit a signed int, so it has to stay
    // unsigned all the way into the packet.
    RtmpPacketPtr data = MakeAacFrame(frame.data(), int(frame.size()), 4294967000u);
    ASSERT_TRUE(header && data);
    ExpectFields(header, {RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_AUDIO, 5, 0, 4});
    ExpectFields(data, {RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_AUDIO, 5, 4294967000u, 6});
    // The second byte tells the two kinds apart: 0x00 for the configuration, 0x01 for a frame. The
    // payload follows directly, with no length field.
    EXPECT_EQ(BodyOf(header), (Bytes{0xAF, 0x00, 0x12, 0x10}));
    EXPECT_EQ(BodyOf(data), (Bytes{0xAF, 0x01, 0x21, 0x1B, 0x94, 0x00}));
}

TEST(RtmpPackets, PayloadsThatCannotBeCarriedAreRefused) {
    uint8_t byte = 0;
    EXPECT_FALSE(MakeAvcNalu(nullptr, 10, true, 0, 0));
    EXPECT_FALSE(MakeAvcNalu(&byte, -1, true, 0, 0));
    // An RTMP message length has 24 bits.
    EXPECT_FALSE(MakeAvcNalu(&byte, 0xFFFFFF - 8, true, 0, 0));
    EXPECT_FALSE(MakeAacFrame(nullptr, 4, 0));
    EXPECT_FALSE(MakeAacFrame(&byte, -4, 0));
    EXPECT_FALSE(MakeAacSequenceHeader(nullptr, 2));
    // A length of zero with a valid pointer is not an error; only null pointers and negative
    // lengths are refused for a frame here.
    EXPECT_TRUE(MakeAacFrame(&byte, 0, 0));
}
