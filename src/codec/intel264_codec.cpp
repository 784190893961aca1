// The hardware H.264 encoder: parameters, surfaces, asynchronous submission and slice delivery.
#include "codec/intel264_codec.h"

#include <chrono>
#include <new>
#include <thread>

#include "codec/image_ops.h"

namespace {

// Encodes BGRX pictures to H.264 through a Media SDK session, converting each one to NV12 in a
// surface from a fixed pool. Opening sets the rate control first, then negotiates the parameters,
// allocates surfaces, starts the encoder, reads the stream headers and allocates the output slots.
// Encode submits into the slot at nextToFill; when that slot or every surface is busy, it waits
// for the oldest slot and emits its NAL units. Close drains the slots still in flight in the same
// way before everything is freed.
constexpr mfxU16 kBalancedUsage = MFX_TARGETUSAGE_BALANCED;
constexpr mfxU32 kSyncWaitMs = 60000;
constexpr uint64_t kTicksPerMs = 90;  // the SDK's 90 kHz clock
constexpr uint32_t kPlaneHeightAlignment = 32;
constexpr uint32_t kRateControlPitchAlignment = 16;
constexpr uint32_t kFixedSetupPitchAlignment = 32;

// Rounds up to a multiple of the alignment: 1080 with 16 gives 1095 / 16 = 68, times 16 = 1088. A
// value that is already a multiple stays as it is.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The quality-dependent value of a method for levels 0, 1 and 2; other levels leave it alone.
bool LevelValue(uint16_t level, mfxU16 level0, mfxU16 level1, mfxU16 level2, mfxU16& value) {
    const mfxU16 values[] = {level0, level1, level2};
    if (level > 2) {
        return false;
    }
    value = values[level];
    return true;
}

// Clearing first drops the settings of an earlier open. The id and size in the header are how the
// SDK recognises which extension structure a bare mfxExtBuffer pointer leads to.
template <typename Buffer>
void ClearExtBuffer(Buffer& buffer, mfxU32 id) {
    buffer = Buffer{};
    buffer.Header.BufferId = id;
    buffer.Header.BufferSz = sizeof(Buffer);
}

// Finds the three-byte form 00 00 01. A four-byte start code is therefore found at its second
// byte: in 00 00 00 01 65 the result is offset 1, and the first zero counts as the tail of the
// unit before. Fewer than three remaining bytes give null.
const uint8_t* FindStartCode(const uint8_t* from, const uint8_t* end) {
    for (const uint8_t* p = from; end - p >= 3; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            return p;
        }
    }
    return nullptr;
}

// The encoder's header byte may carry a reference level that does not match the picture; the
// level is derived from the slice type and the picture's frame type instead.
uint8_t RewrittenHeaderByte(uint8_t header, uint16_t frameType) {
    // The low five bits are the unit type and the two above them the reference level. With a frame
    // type of plain B, 0x41 (type 1, level 2) becomes 0x01; with P and REF, 0x61 becomes 0x41.
    const int nalType = header & 0x1f;
    int refIdc = (header >> 5) & 3;
    // Type 5 is a slice of an IDR picture, which later pictures refer to, so it gets the highest
    // level whatever the frame type says.
    if (nalType == 5) {
        refIdc = 3;
    } else if (nalType == 1) {
        // The mask removes the IDR flag and other bits, so that the cases compare only picture
        // kind and reference use.
        switch (frameType &
                (MFX_FRAMETYPE_I | MFX_FRAMETYPE_P | MFX_FRAMETYPE_B | MFX_FRAMETYPE_REF)) {
            case MFX_FRAMETYPE_B:
                refIdc = 0;
                break;
            case MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF:
            case MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF:
                refIdc = 2;
                break;
            case MFX_FRAMETYPE_B | MFX_FRAMETYPE_REF:
                refIdc = 1;
                break;
            default:
                break;
        }
    }
    return uint8_t((refIdc & 3) << 5 | nalType);
}

bool ValidPicture(const CodecParams& params) {
    // The aligned sizes must fit the SDK's 16-bit fields.
    const int32_t largest = 0xffff - 15;
    // The limit is 65520, itself a multiple of 16, so rounding up to 16 in OpenEncoder stays
    // within 16 bits. The positive frame rate is also needed by NextDecodeTime, which divides by
    // it.
    return params.width > 0 && params.height > 0 && params.width <= largest &&
           params.height <= largest && params.frameRate > 0;
}

}  // namespace

CIntel264Codec::CIntel264Codec() : CIntel264Codec(MakeLibmfxEncodeSession()) {}

CIntel264Codec::CIntel264Codec(std::unique_ptr<CMfxEncodeSession> encodeSession)
    : session(std::move(encodeSession)) {
    name = "Intel264";
    // One control structure serves all requested key pictures. The IDR flag makes the picture a
    // point where a decoder can start, since nothing after it refers to pictures before it.
    keyPictureControl.FrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
}

CIntel264Codec::~CIntel264Codec() {
    Release();
}

int CIntel264Codec::OpenWithRateControl(CodecParams* params, uint16_t method, uint16_t level) {
    if (params == nullptr || opened) {
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    // Must come before the rate control is set: OpenEncoder adds to videoParams without clearing
    // it, so values left by an earlier open would otherwise be negotiated again.
    videoParams = mfxVideoParam{};
    SetRateControl(params->bitrate, method, level);
    return OpenEncoder(*params, kRateControlPitchAlignment);
}

int CIntel264Codec::Open(CodecParams* params) {
    if (params == nullptr || opened) {
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    videoParams = mfxVideoParam{};
    SetFixedRateControl(params->bitrate);
    return OpenEncoder(*params, kFixedSetupPitchAlignment);
}

// Fills only the rate control part of videoParams. Several of these SDK fields are members of
// unions, so a value written for one method replaces that of another: QPP and ICQQuality occupy
// the place of TargetKbps, and QPB that of MaxKbps.
void CIntel264Codec::SetRateControl(int32_t bitrate, uint16_t method, uint16_t level) {
    mfxInfoMFX& mfx = videoParams.mfx;
    mfx.TargetUsage = kBalancedUsage;
    mfx.RateControlMethod = method;
    mfx.TargetKbps = mfxU16(bitrate / 1024);
    mfxU16 value = 0;
    switch (method) {
        case MFX_RATECONTROL_CBR:
        case MFX_RATECONTROL_VBR:
            // The peak is twice the average: a bitrate of 4096000 gives a target of 4000 and a
            // maximum of 8000.
            mfx.MaxKbps = mfxU16(2 * mfx.TargetKbps);
            // Level 0 favours speed and level 2 quality; a level above 2 keeps the balanced usage
            // set above.
            if (LevelValue(level, MFX_TARGETUSAGE_BEST_SPEED, kBalancedUsage,
                           MFX_TARGETUSAGE_BEST_QUALITY, value)) {
                mfx.TargetUsage = value;
            }
            break;
        case MFX_RATECONTROL_CQP:
            // The quantisers share their places with the bit rates.
            if (LevelValue(level, 46, 36, 26, value)) {
                mfx.QPI = mfx.QPP = mfx.QPB = value;
            }
            break;
        case MFX_RATECONTROL_LA:
            ClearExtBuffer(codingOption2, MFX_EXTBUFF_CODING_OPTION2);
            // The look-ahead depth has no field in mfxInfoMFX and travels in an extension buffer.
            // ExtParam holds only pointers, so both the buffer and the pointer array are members
            // that outlive this call and are still there for Query and InitEncoder.
            LevelValue(level, 10, 50, 100, codingOption2.LookAheadDepth);
            rateControlExt[0] = &codingOption2.Header;
            videoParams.ExtParam = rateControlExt;
            videoParams.NumExtParam = 1;
            break;
        case MFX_RATECONTROL_ICQ:
        case MFX_RATECONTROL_LA_ICQ:
            // As with quantisers, a lower number means better quality.
            LevelValue(level, 36, 26, 16, mfx.ICQQuality);
            break;
        case MFX_RATECONTROL_QVBR:
            ClearExtBuffer(codingOption3, MFX_EXTBUFF_CODING_OPTION3);
            // The quality runs from 51, the worst, to 1, the best, and works together with the
            // target bit rate set above.
            LevelValue(level, 51, 26, 1, codingOption3.QVBRQuality);
            rateControlExt[0] = &codingOption3.Header;
            videoParams.ExtParam = rateControlExt;
            videoParams.NumExtParam = 1;
            break;
        default:
            break;
    }
}

void CIntel264Codec::SetFixedRateControl(int32_t bitrate) {
    mfxInfoMFX& mfx = videoParams.mfx;
    mfx.TargetUsage = kBalancedUsage;
    mfx.RateControlMethod = MFX_RATECONTROL_VBR;
    mfx.TargetKbps = mfxU16(bitrate / 1024);
    mfx.MaxKbps = mfxU16(2 * mfx.TargetKbps);
    mfx.NumRefFrame = 2;
}

// The steps depend on each other: Query settles the parameters, QueryIOSurf sizes the surface pool
// from them, and the headers and output buffer size can be read only once the encoder runs. The
// opened flag is set last, so Encode does nothing after a failed step.
int CIntel264Codec::OpenEncoder(const CodecParams& params, uint32_t pitchAlignment) {
    if (!ValidPicture(params)) {
        return MFX_ERR_INVALID_VIDEO_PARAM;
    }
    mfxVersion version{};
    version.Major = 1;
    version.Minor = 0;
    // Hardware only: a software encoder could not keep up with the capture.
    implementation = MFX_IMPL_HARDWARE_ANY;
    // Accepts hardware on any adapter first and falls back to the default device. Positive
    // statuses are warnings and count as success, here and in the steps below.
    if (session->Init(implementation, &version) < MFX_ERR_NONE) {
        implementation = MFX_IMPL_HARDWARE;
        if (session->Init(implementation, &version) < MFX_ERR_NONE) {
            return -1;
        }
    }

    mfxInfoMFX& mfx = videoParams.mfx;
    mfx.CodecId = MFX_CODEC_AVC;
    mfx.CodecProfile = MFX_PROFILE_AVC_HIGH_422;
    mfx.CodecLevel = MFX_LEVEL_AVC_52;
    mfxFrameInfo& frame = mfx.FrameInfo;
    frame.FrameRateExtN = mfxU32(params.frameRate);
    frame.FrameRateExtD = 1;
    frame.FourCC = MFX_FOURCC_NV12;
    frame.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    frame.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    frame.CropX = 0;
    frame.CropY = 0;
    frame.CropW = mfxU16(params.width);
    frame.CropH = mfxU16(params.height);
    // The coded size is whole 16-pixel macroblocks, while the crop keeps the real picture:
    // 1920x1080 is coded as 1920x1088 and shown as 1080 rows.
    frame.Width = mfxU16(AlignUp(uint32_t(params.width), 16));
    frame.Height = mfxU16(AlignUp(uint32_t(params.height), 16));
    videoParams.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    mfx.GopOptFlag = MFX_GOP_CLOSED;
    mfx.NumSlice = 1;
    // Three seconds of pictures per group, 75 at 25 pictures a second.
    mfx.GopPicSize = mfxU16(3 * params.frameRate);
    // Up to nine B pictures may stand between two reference pictures. The encoder must then hold
    // pictures back until a later one arrives, which is why Encode can end without a sync point.
    mfx.GopRefDist = 10;

    // Input and output are the same structure, so the values the SDK adjusts replace the requested
    // ones for all later steps.
    mfxStatus status = session->Query(&videoParams, &videoParams);
    if (status < MFX_ERR_NONE) {
        return status;
    }
    mfxFrameAllocRequest request{};
    status = session->QueryIOSurf(&videoParams, &request);
    if (status < MFX_ERR_NONE) {
        return status;
    }
    if (int result = AllocateSurfaces(request, pitchAlignment); result < 0) {
        return result;
    }
    status = session->InitEncoder(&videoParams);
    if (status < MFX_ERR_NONE) {
        return status;
    }
    // A separate structure, so that attaching the header buffers does not replace the rate control
    // extension in videoParams.
    mfxVideoParam reported{};
    if (int result = ReadStreamHeaders(reported); result < 0) {
        return result;
    }
    if (int result = AllocateSlots(reported); result < 0) {
        return result;
    }
    ResetUnit(kMediaVideo);
    width = params.width;
    height = params.height;
    frameRate = params.frameRate;
    timesWritten = 0;
    unitsDelivered = 0;
    opened = true;
    return 0;
}

int CIntel264Codec::AllocateSurfaces(const mfxFrameAllocRequest& request, uint32_t pitchAlignment) {
    const mfxFrameInfo& frame = videoParams.mfx.FrameInfo;
    const uint32_t pitch = AlignUp(request.Info.Width, pitchAlignment);
    const uint32_t planeHeight = AlignUp(request.Info.Height, kPlaneHeightAlignment);
    // The SDK reads whole Width x Height pictures at this pitch, which has 16 bits.
    if (pitch > 0xffff || pitch < frame.Width || planeHeight < frame.Height) {
        return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
    }
    // NV12 takes 12 bits per pixel: a full luma plane and a chroma plane of half its height. A
    // pitch of 1920 and a plane height of 1088 give 3133440 bytes.
    const size_t pictureBytes = size_t(pitch) * planeHeight * 12 / 8;
    surfaceCount = request.NumFrameSuggested;
    // Cleared once, so that the padding the encoder reads beside the picture is always the same.
    surfacePool.reset(new (std::nothrow) uint8_t[pictureBytes * surfaceCount]());
    surfaces.reset(new (std::nothrow) mfxFrameSurface1[surfaceCount]());
    if (!surfacePool || !surfaces) {
        return MFX_ERR_MEMORY_ALLOC;
    }
    for (uint16_t i = 0; i < surfaceCount; ++i) {
        mfxFrameSurface1& surface = surfaces[i];
        surface.Info = frame;
        surface.Data.Y = surfacePool.get() + i * pictureBytes;
        // Chroma starts after planeHeight rows, not after the picture's own height; both planes
        // share one pitch. V points at the second byte of each interleaved pair.
        surface.Data.UV = surface.Data.Y + size_t(pitch) * planeHeight;
        surface.Data.V = surface.Data.UV + 1;
        surface.Data.Pitch = mfxU16(pitch);
    }
    return 0;
}

int CIntel264Codec::ReadStreamHeaders(mfxVideoParam& reported) {
    ClearExtBuffer(headerBuffers, MFX_EXTBUFF_CODING_OPTION_SPSPPS);
    headerBuffers.SPSBuffer = spsBuffer;
    headerBuffers.PPSBuffer = ppsBuffer;
    // The sizes work both ways: they go in as the capacity of the arrays and come back as the
    // lengths of the parameter sets.
    headerBuffers.SPSBufSize = kHeaderCapacity;
    headerBuffers.PPSBufSize = kHeaderCapacity;
    headerExt[0] = &headerBuffers.Header;
    reported.ExtParam = headerExt;
    reported.NumExtParam = 1;
    mfxStatus status = session->GetVideoParam(&reported);
    if (status < MFX_ERR_NONE) {
        return status;
    }
    // A length beyond the arrays would have the outputs read past them.
    if (headerBuffers.SPSBufSize > kHeaderCapacity || headerBuffers.PPSBufSize > kHeaderCapacity) {
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    }
    return 0;
}

int CIntel264Codec::AllocateSlots(const mfxVideoParam& reported) {
    // An unspecified depth still needs one slot; with one, each picture waits for the one before.
    slotCount = reported.AsyncDepth > 0 ? reported.AsyncDepth : 1;
    slots.reset(new (std::nothrow) OutputSlot[slotCount]);
    if (!slots) {
        return MFX_ERR_MEMORY_ALLOC;
    }
    // The size comes from the running encoder, not from the request, since the SDK chooses how
    // large a coded picture may become.
    const mfxU32 bufferBytes = mfxU32(reported.mfx.BufferSizeInKB) * 1024;
    for (int i = 0; i < slotCount; ++i) {
        OutputSlot& slot = slots[i];
        slot.data.reset(new (std::nothrow) uint8_t[bufferBytes]);
        if (!slot.data) {
            return MFX_ERR_MEMORY_ALLOC;
        }
        slot.bitstream.Data = slot.data.get();
        slot.bitstream.MaxLength = bufferBytes;
    }
    // Equal indices mean either an empty or a full ring; the sync point of the slot they share
    // tells which. Null means empty.
    nextToDeliver = 0;
    nextToFill = 0;
    return 0;
}

// The encoder raises Locked while it still needs a surface, even after the call that submitted it
// has returned. Writing into such a surface would alter a picture not yet coded.
mfxFrameSurface1* CIntel264Codec::FreeSurface() {
    for (uint16_t i = 0; i < surfaceCount; ++i) {
        if (surfaces[i].Data.Locked == 0) {
            return &surfaces[i];
        }
    }
    return nullptr;
}

int CIntel264Codec::Encode(CodecParams* params) {
    if (!opened) {
        return 0;
    }
    // The surfaces were sized at open: a picture of another size would not fit them.
    if (params == nullptr || params->inputData == nullptr || params->width != width ||
        params->height != height) {
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    mfxFrameSurface1* surface = FreeSurface();
    // Each pass completes the oldest picture, which frees its slot and may unlock surfaces. If
    // surfaces are short while no slot is in flight, DeliverNextSlot returns an error, which ends
    // the loop.
    while (slots[nextToFill].sync != nullptr || surface == nullptr) {
        mfxStatus status = DeliverNextSlot(*params);
        if (status < MFX_ERR_NONE) {
            return status;
        }
        surface = FreeSurface();
    }
    mfxFrameData& data = surface->Data;
    // Only the real picture is written, not the rows and columns added by alignment, which keep
    // their initial zeros.
    if (BgrxToNv12(params->inputData, params->inputPitch, data.Y, data.Pitch, data.UV, data.Pitch,
                   width, height) < 0) {
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    // The SDK carries the time through to the bitstream, where DeliverNextSlot divides it back: 40
    // ms becomes 3600 ticks and 40 ms again.
    data.TimeStamp = uint64_t(params->videoPts) * kTicksPerMs;
    // Recorded only after the conversion succeeded, so a refused picture takes no place in the
    // ring that decode times are read from.
    presentationTimes[timesWritten % kTimeRingSize] = params->videoPts;
    ++timesWritten;

    OutputSlot& slot = slots[nextToFill];
    mfxEncodeCtrl* control = params->keyPictureWanted ? &keyPictureControl : nullptr;
    for (;;) {
        // Success, a negative status or a sync point ends the loop; the request for more pictures
        // is a negative status too. A warning without a sync point means the picture was not
        // taken, so the same one is submitted again, after a pause if the device is busy.
        mfxStatus status = session->EncodeFrameAsync(control, surface, &slot.bitstream, &slot.sync);
        if (status <= MFX_ERR_NONE || slot.sync != nullptr) {
            break;
        }
        if (status == MFX_WRN_DEVICE_BUSY) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Without a sync point the encoder kept the picture for later; the slot stays free.
    if (slot.sync != nullptr) {
        nextToFill = (nextToFill + 1) % slotCount;
    }
    return 0;
}

// Waits for the oldest slot, emits its units and only then frees the slot, because the units lie
// in the slot's own buffer. If the wait fails, the slot stays in place and nothing is emitted.
mfxStatus CIntel264Codec::DeliverNextSlot(const CodecParams& params) {
    OutputSlot& slot = slots[nextToDeliver];
    // Nothing is in flight whose completion could free a surface.
    if (slot.sync == nullptr) {
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    }
    mfxStatus status = session->SyncOperation(slot.sync, kSyncWaitMs);
    if (status < MFX_ERR_NONE) {
        return status;
    }
    mfxBitstream& bitstream = slot.bitstream;
    const int64_t pts = int64_t(bitstream.TimeStamp / kTicksPerMs);
    // The low four bits hold the picture kind (I, P or B); the REF and IDR flags lie above them
    // and are cut off. NextDecodeTime advances a counter, so it must be called exactly once per
    // delivered picture.
    BeginVideoPicture(pts, NextDecodeTime(), bitstream.FrameType & 0xf);
    // The offset is tested first so that the unsigned subtraction cannot wrap around.
    const bool inBuffer = bitstream.DataOffset <= bitstream.MaxLength &&
                          bitstream.DataLength <= bitstream.MaxLength - bitstream.DataOffset;
    if (inBuffer) {
        EmitNalUnits(params, bitstream.Data + bitstream.DataOffset, bitstream.DataLength,
                     bitstream.FrameType);
    }
    // The encoder appends behind the data already present, so without this the next picture would
    // follow the old one in the buffer.
    bitstream.DataLength = 0;
    slot.sync = nullptr;
    nextToDeliver = (nextToDeliver + 1) % slotCount;
    return MFX_ERR_NONE;
}

// A unit's decode time is the presentation time of the picture submitted two before it; the
// first two go back by two picture intervals.
int64_t CIntel264Codec::NextDecodeTime() {
    const uint64_t delivered = unitsDelivered++;
    if (delivered >= 2) {
        return presentationTimes[(delivered - 2) % kTimeRingSize];
    }
    const int64_t delta =
        timesWritten >= 3 ? presentationTimes[2] - presentationTimes[0] : 2000 / frameRate;
    return presentationTimes[delivered] - delta;
}

// Splits the data at its start codes and emits each unit with its three-byte code in front. Bytes
// before the first code are skipped, and data without any code emits nothing.
void CIntel264Codec::EmitNalUnits(const CodecParams& params, uint8_t* data, uint32_t length,
                                  uint16_t frameType) {
    const uint8_t* end = data + length;
    const uint8_t* start = FindStartCode(data, end);
    while (start != nullptr) {
        // Searching from behind the current code keeps it from being found again.
        const uint8_t* next = FindStartCode(start + 3, end);
        const uint8_t* unitEnd = next != nullptr ? next : end;
        uint8_t* unit = data + (start - data);
        // A start code at the very end has no header byte to rewrite.
        if (unitEnd - start > 3) {
            unit[3] = RewrittenHeaderByte(unit[3], frameType);
        }
        EmitVideoNal(params, unit, int(unitEnd - start));
        start = next;
    }
}

// Hands out pointers into this object, not copies: they last as long as the codec, and the next
// open overwrites their contents. If any argument is null, none is written.
int CIntel264Codec::GetVideoHeaders(uint8_t** sps, int* spsLength, uint8_t** pps, int* ppsLength) {
    if (sps == nullptr || spsLength == nullptr || pps == nullptr || ppsLength == nullptr) {
        return 0;
    }
    *sps = spsBuffer;
    *spsLength = headerBuffers.SPSBufSize;
    *pps = ppsBuffer;
    *ppsLength = headerBuffers.PPSBufSize;
    return 0;
}

int CIntel264Codec::Close(CodecParams* params) {
    opened = false;
    CodecParams noCallback;
    // Without parameters from the caller, default ones stand in, so the slots are drained all the
    // same.
    const CodecParams& target = params != nullptr ? *params : noCallback;
    // The slots are null if no open got as far as allocating them. The first free slot ends the
    // run, since the slots in use are consecutive.
    while (slots && slots[nextToDeliver].sync != nullptr) {
        mfxStatus status = DeliverNextSlot(target);
        if (status < MFX_ERR_NONE) {
            return status;
        }
    }
    Release();
    return 0;
}

void CIntel264Codec::Release() {
    // The encoder lets go of the surfaces and bitstreams before they are freed.
    session->CloseEncoder();
    slots.reset();
    slotCount = 0;
    surfaces.reset();
    surfacePool.reset();
    // With a count of zero, FreeSurface finds nothing instead of reading the freed array.
    surfaceCount = 0;
}
