// The FLV-tag RTMP messages the publisher sends: the packet block and the builders of its four
// kinds.
#pragma once

#include <librtmp/rtmp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

// One malloc'd block: librtmp's packet record, then room for the chunk header the library writes
// in front of the body (so it never copies the body), then the body, at which m_body points.
struct RtmpPacketBlock {
    RTMPPacket packet;
    char headerRoom[RTMP_MAX_HEADER_SIZE];
};

struct RtmpPacketBlockFree {
    void operator()(RtmpPacketBlock* block) const { std::free(block); }
};
using RtmpPacketPtr = std::unique_ptr<RtmpPacketBlock, RtmpPacketBlockFree>;

// Chunk streams of the two media.
constexpr int kRtmpVideoChannel = 4;
constexpr int kRtmpAudioChannel = 5;
// The body room of a sequence header: the parameter sets without start codes may take 496 bytes.
constexpr uint32_t kAvcSequenceHeaderRoom = 512;

// Each builder returns null when the block cannot be allocated or the input cannot be carried;
// the caller then queues nothing.

// An AVCDecoderConfigurationRecord from one SPS and one PPS, each given with its 4-byte start code.
RtmpPacketPtr MakeAvcSequenceHeader(const uint8_t* sps, int spsLength, const uint8_t* pps,
                                    int ppsLength);
// One NAL unit without its start code; the composition offset is written as its low 24 bits.
RtmpPacketPtr MakeAvcNalu(const uint8_t* nal, int length, bool key, uint32_t timestamp,
                          uint32_t compositionOffset);
// The AudioSpecificConfig bytes.
RtmpPacketPtr MakeAacSequenceHeader(const uint8_t* config, int length);
// One raw AAC frame (no ADTS header).
RtmpPacketPtr MakeAacFrame(const uint8_t* frame, int length, uint32_t timestamp);

// A decoder configuration (AVC or AAC sequence header) rather than coded media.
bool IsSequenceHeader(const RtmpPacketBlock& block);
// A video NAL unit of a key picture: where a decoder can start.
bool IsKeyPicture(const RtmpPacketBlock& block);
