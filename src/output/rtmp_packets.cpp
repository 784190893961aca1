// Byte layouts of the FLV video and audio tag bodies the publisher sends as RTMP messages.
#include "output/rtmp_packets.h"

#include <cstring>

namespace {

constexpr int kStartCodeLength = 4;
// An RTMP message header carries the body length in 24 bits.
constexpr uint32_t kMaxRtmpBodySize = 0xFFFFFF;
// Sound format 10 (AAC), rate index 3, 16-bit, stereo: what players expect of every AAC tag,
// whatever the real rate and channel count are.
constexpr uint8_t kAacTagHeader = 0xAF;

struct PacketFields {
    uint8_t headerType;
    uint8_t packetType;
    int channel;
    uint32_t timestamp;
};

// A zeroed record and header room followed by `bodyRoom` bytes of body.
RtmpPacketPtr AllocateBlock(uint32_t bodyRoom, uint32_t bodySize, const PacketFields& fields) {
    auto* block = static_cast<RtmpPacketBlock*>(std::malloc(sizeof(RtmpPacketBlock) + bodyRoom));
    if (!block) {
        return nullptr;
    }
    std::memset(block, 0, sizeof(RtmpPacketBlock));
    RTMPPacket& packet = block->packet;
    packet.m_headerType = fields.headerType;
    packet.m_packetType = fields.packetType;
    packet.m_hasAbsTimestamp = 1;
    packet.m_nChannel = fields.channel;
    packet.m_nTimeStamp = fields.timestamp;
    packet.m_nBodySize = bodySize;
    packet.m_body = reinterpret_cast<char*>(block + 1);
    return RtmpPacketPtr(block);
}

uint8_t* BodyOf(const RtmpPacketPtr& block) {
    return reinterpret_cast<uint8_t*>(block->packet.m_body);
}

uint8_t* PutBe16(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value >> 8);
    out[1] = uint8_t(value);
    return out + 2;
}

uint8_t* PutBe24(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value >> 16);
    return PutBe16(out + 1, value);
}

uint8_t* PutBe32(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value >> 24);
    return PutBe24(out + 1, value);
}

// `prefixLength` tag bytes followed by `length` bytes of payload, as one message body size.
bool BodyFits(const void* payload, int length, uint32_t prefixLength) {
    return payload && length >= 0 && uint32_t(length) <= kMaxRtmpBodySize - prefixLength;
}

RtmpPacketPtr MakeAacPacket(uint8_t kind, const uint8_t* payload, int length, uint32_t timestamp) {
    if (!BodyFits(payload, length, 2)) {
        return nullptr;
    }
    uint32_t bodySize = 2 + uint32_t(length);
    RtmpPacketPtr block = AllocateBlock(
        bodySize, bodySize,
        {RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_AUDIO, kRtmpAudioChannel, timestamp});
    if (!block) {
        return nullptr;
    }
    uint8_t* body = BodyOf(block);
    body[0] = kAacTagHeader;
    body[1] = kind;
    std::memcpy(body + 2, payload, size_t(length));
    return block;
}

}  // namespace

RtmpPacketPtr MakeAvcSequenceHeader(const uint8_t* sps, int spsLength, const uint8_t* pps,
                                    int ppsLength) {
    constexpr uint32_t kFixedBytes = 16;
    if (!sps || !pps || spsLength < kStartCodeLength || ppsLength < kStartCodeLength) {
        return nullptr;
    }
    const uint8_t* s = sps + kStartCodeLength;
    const uint8_t* p = pps + kStartCodeLength;
    uint32_t sLength = uint32_t(spsLength - kStartCodeLength);
    uint32_t pLength = uint32_t(ppsLength - kStartCodeLength);
    // Profile, compatibility and level are read from the SPS after its NAL header byte.
    if (sLength < 4 || sLength + pLength > kAvcSequenceHeaderRoom - kFixedBytes) {
        return nullptr;
    }
    RtmpPacketPtr block =
        AllocateBlock(kAvcSequenceHeaderRoom, kFixedBytes + sLength + pLength,
                      {RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_VIDEO, kRtmpVideoChannel, 0});
    if (!block) {
        return nullptr;
    }
    uint8_t* out = BodyOf(block);
    *out++ = 0x17;  // key frame, AVC
    *out++ = 0x00;  // sequence header
    out = PutBe24(out, 0);
    *out++ = 0x01;  // configurationVersion
    *out++ = s[1];  // AVCProfileIndication
    *out++ = s[2];  // profile_compatibility
    *out++ = s[3];  // AVCLevelIndication
    *out++ = 0xFF;  // 4-byte NAL lengths
    *out++ = 0xE1;  // one SPS
    out = PutBe16(out, sLength);
    std::memcpy(out, s, sLength);
    out += sLength;
    *out++ = 0x01;  // one PPS
    out = PutBe16(out, pLength);
    std::memcpy(out, p, pLength);
    return block;
}

RtmpPacketPtr MakeAvcNalu(const uint8_t* nal, int length, bool key, uint32_t timestamp,
                          uint32_t compositionOffset) {
    constexpr uint32_t kTagBytes = 9;
    if (!BodyFits(nal, length, kTagBytes)) {
        return nullptr;
    }
    uint32_t bodySize = kTagBytes + uint32_t(length);
    RtmpPacketPtr block = AllocateBlock(
        bodySize, bodySize,
        {RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_VIDEO, kRtmpVideoChannel, timestamp});
    if (!block) {
        return nullptr;
    }
    uint8_t* out = BodyOf(block);
    *out++ = key ? 0x17 : 0x27;
    *out++ = 0x01;  // NAL units
    out = PutBe24(out, compositionOffset & 0xFFFFFF);
    out = PutBe32(out, uint32_t(length));
    std::memcpy(out, nal, size_t(length));
    return block;
}

RtmpPacketPtr MakeAacSequenceHeader(const uint8_t* config, int length) {
    return MakeAacPacket(0x00, config, length, 0);
}

RtmpPacketPtr MakeAacFrame(const uint8_t* frame, int length, uint32_t timestamp) {
    return MakeAacPacket(0x01, frame, length, timestamp);
}

bool IsSequenceHeader(const RtmpPacketBlock& block) {
    const RTMPPacket& packet = block.packet;
    return packet.m_nBodySize >= 2 && packet.m_body[1] == 0x00;
}

bool IsKeyPicture(const RtmpPacketBlock& block) {
    const RTMPPacket& packet = block.packet;
    return packet.m_packetType == RTMP_PACKET_TYPE_VIDEO && packet.m_nBodySize >= 2 &&
           uint8_t(packet.m_body[0]) == 0x17 && packet.m_body[1] == 0x01;
}
