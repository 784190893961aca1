// The hardware H.264 encoder against a double of the SDK session: parameters, surfaces, slot
// delivery, decode times and the slices it emits.
#include "codec/intel264_codec.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/image_ops.h"
#include "video_units.h"

namespace {

using namespace video_units;

// What the encoder answers to one submitted picture.
struct Answer {
    // Returned as it stands once the picture is taken. A warning still comes with output; only
    // MFX_ERR_MORE_DATA holds it back.
    mfxStatus status = MFX_ERR_NONE;  // MFX_ERR_MORE_DATA: it keeps the picture, no output
    int busyAnswers = 0;              // MFX_WRN_DEVICE_BUSY before it takes the picture
    uint16_t frameType = MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
    Bytes payload = {};  // empty: one slice naming the picture
};

// One slice whose data is the number of the picture it codes.
Bytes SliceNaming(int picture) {
    // The picture number goes into one byte, so it would repeat from picture 256 on.
    Bytes slice = {0, 0, 0, 1, 0x21, 0};
    slice.back() = uint8_t(picture);
    return slice;
}

// A picture as the encoder saw it when it was submitted.
struct Submission {
    // The codec reuses its surfaces, so the contents are copied at submission; the pointers serve
    // only to compare addresses and must not be read later.
    const mfxFrameSurface1* surface;
    mfxFrameInfo info;
    const uint8_t* y;
    const uint8_t* uv;
    const uint8_t* v;
    uint16_t pitch;
    uint64_t timeStamp;
    uint32_t bitstreamCapacity;
    Bytes luma, chroma;         // the picture's rows read at the surface pitch
    uint16_t controlFrameType;  // the frame type the per-picture control asked for; 0 without one
};

// Holds pictures in submission order and hands back the oldest one whenever it answers with
// output; a picture's surface stays locked until the output carrying it is synchronised.
class FakeSession : public CMfxEncodeSession {
  public:
    std::map<mfxIMPL, mfxStatus> initStatus;  // implementations not listed succeed
    mfxStatus queryStatus = MFX_ERR_NONE;
    mfxStatus ioSurfStatus = MFX_ERR_NONE;
    mfxStatus initEncoderStatus = MFX_ERR_NONE;
    mfxStatus videoParamStatus = MFX_ERR_NONE;
    mfxStatus syncStatus = MFX_ERR_NONE;
    mfxU16 suggestedSurfaces = 8;
    mfxU16 requestWidth = 0, requestHeight = 0;  // 0: the parameters' own
    // What GetVideoParam reports, whatever the codec asked for; the codec derives its number of
    // output slots from it.
    mfxU16 asyncDepth = 3;
    mfxU16 bufferSizeInKB = 16;
    Bytes sps = {0, 0, 0, 1, 0x67, 0x7a, 0x00, 0x34, 0xac};
    Bytes pps = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
    // Reports an SPS length other than the true one, to exercise the codec's length check; the
    // bytes copied stay those of sps.
    std::optional<mfxU16> reportedSpsSize;
    std::deque<Answer> answers;  // used up in order; afterwards every picture gives output

    std::vector<mfxIMPL> initTried;
    mfxVersion version{};
    // Empty until Query and InitEncoder are called, which lets a test see how far an open got.
    // GetVideoParam reads initialised, so InitEncoder must come first.
    std::optional<mfxVideoParam> queried, initialised;
    // Copies of the extension buffers. The pointers inside queried belong to the caller and may no
    // longer be valid when a test looks at them.
    mfxExtCodingOption2 queriedOption2{};
    mfxExtCodingOption3 queriedOption3{};
    std::vector<Submission> submissions;
    // Counts busy answers as well, unlike submissions, which grows only when a picture is taken.
    int encodeCalls = 0;

    mfxStatus Init(mfxIMPL impl, mfxVersion* requested) override {
        initTried.push_back(impl);
        version = *requested;
        auto found = initStatus.find(impl);
        return found == initStatus.end() ? MFX_ERR_NONE : found->second;
    }
    mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) override {
        queried = *in;
        for (int i = 0; i < in->NumExtParam; ++i) {
            mfxExtBuffer* ext = in->ExtParam[i];
            // Both the id and the size must match before the cast, so a buffer with a wrong header
            // leaves the copy at zero and the test's check fails.
            if (ext->BufferId == MFX_EXTBUFF_CODING_OPTION2 &&
                ext->BufferSz == sizeof(queriedOption2)) {
                queriedOption2 = *reinterpret_cast<mfxExtCodingOption2*>(ext);
            }
            if (ext->BufferId == MFX_EXTBUFF_CODING_OPTION3 &&
                ext->BufferSz == sizeof(queriedOption3)) {
                queriedOption3 = *reinterpret_cast<mfxExtCodingOption3*>(ext);
            }
        }
        *out = *in;
        return queryStatus;
    }
    mfxStatus QueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) override {
        *request = mfxFrameAllocRequest{};
        request->Info = params->mfx.FrameInfo;
        // Replaces the aligned size from the parameters, as an encoder wanting larger surfaces
        // would. The width decides for both, so a test must set the two together.
        if (requestWidth != 0) {
            request->Info.Width = requestWidth;
            request->Info.Height = requestHeight;
        }
        request->NumFrameMin = suggestedSurfaces;
        request->NumFrameSuggested = suggestedSurfaces;
        return ioSurfStatus;
    }
    mfxStatus InitEncoder(mfxVideoParam* params) override {
        initialised = *params;
        return initEncoderStatus;
    }
    // Answers with the parameters given to InitEncoder, then overrides what the test controls. The
    // caller's list of extension buffers is saved first, because the assignment replaces it with
    // the list from InitEncoder and the headers would not reach the caller.
    mfxStatus GetVideoParam(mfxVideoParam* params) override {
        mfxExtBuffer** ext = params->ExtParam;
        mfxU16 extCount = params->NumExtParam;
        *params = *initialised;
        params->ExtParam = ext;
        params->NumExtParam = extCount;
        params->AsyncDepth = asyncDepth;
        params->mfx.BufferSizeInKB = bufferSizeInKB;
        for (int i = 0; i < extCount; ++i) {
            if (ext[i]->BufferId != MFX_EXTBUFF_CODING_OPTION_SPSPPS) {
                continue;
            }
            auto* headers = reinterpret_cast<mfxExtCodingOptionSPSPPS*>(ext[i]);
            std::copy(sps.begin(), sps.end(), headers->SPSBuffer);
            std::copy(pps.begin(), pps.end(), headers->PPSBuffer);
            // The reported length may exceed what was copied; a codec that trusts it would read
            // past the header.
            headers->SPSBufSize = reportedSpsSize.value_or(mfxU16(sps.size()));
            headers->PPSBufSize = mfxU16(pps.size());
        }
        return videoParamStatus;
    }
    // Takes one answer per accepted picture. The submitted picture joins the held ones, and an
    // answer with output codes the oldest of them, so after one MFX_ERR_MORE_DATA the output runs
    // one picture behind the input.
    mfxStatus EncodeFrameAsync(mfxEncodeCtrl* control, mfxFrameSurface1* surface,
                               mfxBitstream* bitstream, mfxSyncPoint* sync) override {
        ++encodeCalls;
        if (answers.empty()) {
            answers.push_back({});
        }
        // A reference, so that the countdown stays in the queue between calls. With busyAnswers at
        // 2 the first two calls are refused and the third takes the picture.
        Answer& answer = answers.front();
        if (answer.busyAnswers > 0) {
            --answer.busyAnswers;
            return MFX_WRN_DEVICE_BUSY;
        }
        // Copied because pop_front destroys the entry the reference points to.
        const Answer taken = answer;
        answers.pop_front();
        // Must come before the picture is held: its index is the position of the record just
        // added.
        Record(*surface, *bitstream, control);
        // Tells the codec that the surface is in use. The count drops again in SyncOperation, so
        // reusing the surface earlier would overwrite a picture still being coded.
        ++surface->Data.Locked;
        held.push_back({surface, int(submissions.size()) - 1});
        if (taken.status == MFX_ERR_MORE_DATA) {
            return MFX_ERR_MORE_DATA;
        }
        const HeldPicture oldest = held.front();
        held.pop_front();
        const Bytes payload = taken.payload.empty() ? SliceNaming(oldest.index) : taken.payload;
        // Output is appended after what the bitstream already holds, so a slot the codec failed to
        // empty would show up as extra units.
        const uint32_t at = bitstream->DataOffset + bitstream->DataLength;
        if (at + payload.size() > bitstream->MaxLength) {
            return MFX_ERR_NOT_ENOUGH_BUFFER;
        }
        std::copy(payload.begin(), payload.end(), bitstream->Data + at);
        bitstream->DataLength += uint32_t(payload.size());
        bitstream->FrameType = taken.frameType;
        // The time belongs to the picture coded, which need not be the one submitted by this call.
        bitstream->TimeStamp = submissions[size_t(oldest.index)].timeStamp;
        *sync = reinterpret_cast<mfxSyncPoint>(uintptr_t(++lastSync));
        // Sync points count up from 1, so none is null and each stands for a single output.
        pending[*sync] = oldest.surface;
        return taken.status;
    }
    mfxStatus SyncOperation(mfxSyncPoint sync, mfxU32 waitMs) override {
        EXPECT_EQ(waitMs, 60000u);
        // A failure leaves the sync point pending and the surface locked, so the same point can be
        // synchronised later with success.
        if (syncStatus < MFX_ERR_NONE) {
            return syncStatus;
        }
        auto found = pending.find(sync);
        if (found == pending.end()) {
            // Reached for a point never handed out or already synchronised: each can be redeemed
            // once.
            return MFX_ERR_NULL_PTR;
        }
        --found->second->Data.Locked;
        pending.erase(found);
        return MFX_ERR_NONE;
    }
    mfxStatus CloseEncoder() override { return MFX_ERR_NONE; }

  private:
    struct HeldPicture {
        mfxFrameSurface1* surface;
        int index;  // into submissions
    };

    void Record(const mfxFrameSurface1& surface, const mfxBitstream& bitstream,
                const mfxEncodeCtrl* control) {
        const mfxFrameData& d = surface.Data;
        Submission s{&surface,
                     surface.Info,
                     d.Y,
                     d.UV,
                     d.V,
                     d.Pitch,
                     d.TimeStamp,
                     bitstream.MaxLength,
                     {},
                     {},
                     control ? control->FrameType : mfxU16(0)};
        // Only the cropped picture is copied, row by row at the pitch, so alignment padding does
        // not enter the comparison.
        const int width = surface.Info.CropW, height = surface.Info.CropH;
        for (int row = 0; row < height; ++row) {
            s.luma.insert(s.luma.end(), d.Y + row * d.Pitch, d.Y + row * d.Pitch + width);
        }
        // Interleaved 4:2:0 chroma has half the rows, rounded up, and a byte pair for each two
        // columns: 75 by 41 gives 21 rows of 76 bytes.
        for (int row = 0; row < (height + 1) / 2; ++row) {
            s.chroma.insert(s.chroma.end(), d.UV + row * d.Pitch,
                            d.UV + row * d.Pitch + (width + 1) / 2 * 2);
        }
        submissions.push_back(std::move(s));
    }

    // A surface passes from held to pending when its output is handed back and leaves pending when
    // that is synchronised; it stays locked in both.
    std::deque<HeldPicture> held;
    std::map<mfxSyncPoint, mfxFrameSurface1*> pending;
    uintptr_t lastSync = 0;
};

// Every row and column different, so that misplaced rows show; rows padded past the picture, as
// a grabbed image's may be.
int BgrxPitch(int width) {
    return width * 4 + 12;
}

Bytes PatternBgrx(int width, int height) {
    // The fill reaches the fourth bytes and the row padding, which the loops below do not
    // overwrite.
    Bytes bgrx(size_t(BgrxPitch(width)) * height, 0xee);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bgrx[size_t(y) * BgrxPitch(width) + x * 4];
            p[0] = uint8_t(x * 7 + y * 13);
            // Green jumps between even and odd columns, so chroma averaged over the wrong pair of
            // columns gives a different value.
            p[1] = uint8_t(x % 2 == 0 ? y * 5 + x : 255 - y * 3);
            p[2] = uint8_t(x * y);
        }
    }
    return bgrx;
}

// Fixed opens through Open, RateControl through OpenWithRateControl with a method and a level.
enum class OpenKind { RateControl, Fixed };

// One encoder over the double; the double stays owned by the encoder.
struct Harness {
    explicit Harness(int width = 64, int height = 48, int frameRate = 25) {
        auto owned = std::make_unique<FakeSession>();
        // The plain pointer is taken before ownership moves to the codec, and stays valid only as
        // long as the codec keeps the session.
        fake = owned.get();
        codec = std::make_unique<CIntel264Codec>(std::move(owned));
        params.width = width;
        params.height = height;
        params.frameRate = frameRate;
        // The rate tests expect this divided by 1024: 2944000 / 1024 = 2875 for the target, and
        // twice that, 5750, for the maximum.
        params.bitrate = 2944000;
        params.callback = Collect;
        // The codec's callback gets the address of a member, so a Harness must stay where it was
        // built while the codec can deliver.
        params.callbackUserData = &received;
    }
    int Open(OpenKind kind = OpenKind::RateControl, uint16_t method = 3, uint16_t level = 1) {
        return kind == OpenKind::Fixed ? codec->Open(&params)
                                       : codec->OpenWithRateControl(&params, method, level);
    }
    int EncodeAt(uint32_t pts) {
        // The picture is kept between calls and rebuilt only when its byte count no longer fits
        // the parameters, which spares long runs the drawing.
        if (picture.size() != size_t(BgrxPitch(params.width)) * params.height) {
            picture = PatternBgrx(params.width, params.height);
        }
        params.inputData = picture.data();
        params.inputPitch = BgrxPitch(params.width);
        params.videoPts = params.videoDts = pts;
        return codec->Encode(&params);
    }
    // Presentation times in the order the units arrived, not sorted, so a swap in delivery is
    // visible.
    std::vector<int64_t> Pts() const {
        std::vector<int64_t> pts;
        for (const Unit& unit : received.units) {
            pts.push_back(unit.pts);
        }
        return pts;
    }

    FakeSession* fake;
    std::unique_ptr<CIntel264Codec> codec;
    CodecParams params;
    Received received;
    Bytes picture;
};

}  // namespace

// MFX_IMPL_HARDWARE_ANY is tried first and MFX_IMPL_HARDWARE only when that fails. A
// partial-acceleration warning counts as success and ends the search; with both refused the open
// gives -1 and no other implementation is tried.
TEST(Intel264Codec, UsesOnlyAHardwareSession) {
    struct Case {
        const char* what;
        mfxStatus any, hardware;
        std::vector<mfxIMPL> tried;
        int result;
    } cases[] = {
        {"any hardware", MFX_ERR_NONE, MFX_ERR_NONE, {MFX_IMPL_HARDWARE_ANY}, 0},
        {"partial acceleration",
         MFX_WRN_PARTIAL_ACCELERATION,
         MFX_ERR_NONE,
         {MFX_IMPL_HARDWARE_ANY},
         0},
        {"default device",
         MFX_ERR_UNSUPPORTED,
         MFX_ERR_NONE,
         {MFX_IMPL_HARDWARE_ANY, MFX_IMPL_HARDWARE},
         0},
        {"none",
         MFX_ERR_UNSUPPORTED,
         MFX_ERR_UNSUPPORTED,
         {MFX_IMPL_HARDWARE_ANY, MFX_IMPL_HARDWARE},
         -1},
    };
    for (const Case& c : cases) {
        Harness h;
        h.fake->initStatus = {{MFX_IMPL_HARDWARE_ANY, c.any}, {MFX_IMPL_HARDWARE, c.hardware}};
        EXPECT_EQ(h.Open(), c.result) << c.what;
        EXPECT_EQ(h.fake->initTried, c.tried) << c.what;
        EXPECT_EQ(h.fake->version.Major, 1) << c.what;
        EXPECT_EQ(h.fake->version.Minor, 0) << c.what;
        // Query is reached only with a session, so an empty value shows that the failed open
        // stopped there.
        EXPECT_EQ(h.fake->queried.has_value(), c.result == 0) << c.what;
        // After a failed open, Encode still returns 0 but hands nothing to the session, as the
        // next check confirms.
        EXPECT_EQ(h.EncodeAt(0), 0) << c.what;
        EXPECT_EQ(h.fake->submissions.size(), c.result == 0 ? 1u : 0u) << c.what;
        EXPECT_EQ(h.codec->Close(&h.params), 0) << c.what;
    }
}

// The three rate fields share their places with the quantisers and quality values: slot I is
// InitialDelayInKB / QPI, slot P TargetKbps / QPP / ICQQuality, slot B MaxKbps / QPB.
TEST(Intel264Codec, RateControlFollowsMethodAndLevel) {
    enum Ext { kNone, kOption2, kOption3 };
    struct Case {
        uint16_t method;
        // Indexed by level. Level 3 carries no quality value: methods 3, 9 and 11 fall back to the
        // bitrate of 2875 in slot P, and methods 8 and 14 leave their extension value at 0.
        mfxU16 usage[4], slotI[4], slotP[4], slotB[4];
        Ext ext;
        mfxU16 extValue[4];  // LookAheadDepth or QVBRQuality
    } cases[] = {
        {1,
         {7, 4, 1, 4},
         {0, 0, 0, 0},
         {2875, 2875, 2875, 2875},
         {5750, 5750, 5750, 5750},
         kNone,
         {}},
        {2,
         {7, 4, 1, 4},
         {0, 0, 0, 0},
         {2875, 2875, 2875, 2875},
         {5750, 5750, 5750, 5750},
         kNone,
         {}},
        {3, {4, 4, 4, 4}, {46, 36, 26, 0}, {46, 36, 26, 2875}, {46, 36, 26, 0}, kNone, {}},
        {8,
         {4, 4, 4, 4},
         {0, 0, 0, 0},
         {2875, 2875, 2875, 2875},
         {0, 0, 0, 0},
         kOption2,
         {10, 50, 100, 0}},
        {9, {4, 4, 4, 4}, {0, 0, 0, 0}, {36, 26, 16, 2875}, {0, 0, 0, 0}, kNone, {}},
        {11, {4, 4, 4, 4}, {0, 0, 0, 0}, {36, 26, 16, 2875}, {0, 0, 0, 0}, kNone, {}},
        {14,
         {4, 4, 4, 4},
         {0, 0, 0, 0},
         {2875, 2875, 2875, 2875},
         {0, 0, 0, 0},
         kOption3,
         {51, 26, 1, 0}},
        {4, {4, 4, 4, 4}, {0, 0, 0, 0}, {2875, 2875, 2875, 2875}, {0, 0, 0, 0}, kNone, {}},
    };
    for (const Case& c : cases) {
        for (uint16_t level = 0; level < 4; ++level) {
            const std::string what =
                "method " + std::to_string(c.method) + " level " + std::to_string(level);
            Harness h(1366, 768);
            ASSERT_EQ(h.Open(OpenKind::RateControl, c.method, level), 0) << what;
            // The structure is the copy made in Query. Its ExtParam pointers are not followed
            // here; the extension values are read from the session's own copies.
            const mfxVideoParam& p = *h.fake->queried;
            EXPECT_EQ(p.mfx.RateControlMethod, c.method) << what;
            EXPECT_EQ(p.mfx.TargetUsage, c.usage[level]) << what;
            EXPECT_EQ(p.mfx.QPI, c.slotI[level]) << what;
            // Read under one name for all methods: with method 3 and level 0 this field holds the
            // quantiser 46, since QPP shares its place.
            EXPECT_EQ(p.mfx.TargetKbps, c.slotP[level]) << what;
            EXPECT_EQ(p.mfx.MaxKbps, c.slotB[level]) << what;
            EXPECT_EQ(p.mfx.NumRefFrame, 0) << what;
            EXPECT_EQ(p.NumExtParam, c.ext == kNone ? 0 : 1) << what;
            if (c.ext == kOption2) {
                EXPECT_EQ(h.fake->queriedOption2.LookAheadDepth, c.extValue[level]) << what;
            }
            if (c.ext == kOption3) {
                EXPECT_EQ(h.fake->queriedOption3.QVBRQuality, c.extValue[level]) << what;
            }
            // The method must reach InitEncoder too, not just the Query before it.
            EXPECT_EQ(h.fake->initialised->mfx.RateControlMethod, c.method) << what;
        }
    }
}

// Both ways of opening must agree on codec, profile, picture group and frame format; the first
// block checks what only the fixed set-up fixes, such as its two reference frames.
TEST(Intel264Codec, FixedSetupAndSharedParameters) {
    for (OpenKind kind : {OpenKind::RateControl, OpenKind::Fixed}) {
        const bool fixed = kind == OpenKind::Fixed;
        SCOPED_TRACE(fixed ? "fixed" : "method 3 level 1");
        Harness h(1366, 768, 30);
        ASSERT_EQ(h.Open(kind), 0);
        const mfxVideoParam& p = *h.fake->queried;
        if (fixed) {
            EXPECT_EQ(p.mfx.RateControlMethod, MFX_RATECONTROL_VBR);
            EXPECT_EQ(p.mfx.TargetUsage, 4);
            EXPECT_EQ(p.mfx.TargetKbps, 2875);
            EXPECT_EQ(p.mfx.MaxKbps, 5750);
            EXPECT_EQ(p.mfx.NumRefFrame, 2);
            EXPECT_EQ(p.NumExtParam, 0);
        }
        EXPECT_EQ(p.mfx.CodecId, MFX_CODEC_AVC);
        EXPECT_EQ(p.mfx.CodecProfile, 122);
        EXPECT_EQ(p.mfx.CodecLevel, 52);
        EXPECT_EQ(p.mfx.GopOptFlag, MFX_GOP_CLOSED);
        EXPECT_EQ(p.mfx.NumSlice, 1);
        // 90 pictures at 30 a second make a group of three seconds.
        EXPECT_EQ(p.mfx.GopPicSize, 90);
        EXPECT_EQ(p.mfx.GopRefDist, 10);
        // Surfaces in system memory are plain pointers, which is also what lets the double read
        // the pictures directly.
        EXPECT_EQ(p.IOPattern, MFX_IOPATTERN_IN_SYSTEM_MEMORY);
        const mfxFrameInfo& f = p.mfx.FrameInfo;
        EXPECT_EQ(f.FrameRateExtN, 30u);
        EXPECT_EQ(f.FrameRateExtD, 1u);
        EXPECT_EQ(f.FourCC, uint32_t(MFX_FOURCC_NV12));
        EXPECT_EQ(f.PicStruct, MFX_PICSTRUCT_PROGRESSIVE);
        EXPECT_EQ(f.ChromaFormat, MFX_CHROMAFORMAT_YUV420);
        EXPECT_EQ(f.CropX, 0);
        EXPECT_EQ(f.CropY, 0);
    }
}

// Sizes rounded up to 16, the pitch to 16 (32 for the fixed set-up) and the plane height to 32,
// from the encoder's surface request; the picture written straight into the surface.
TEST(Intel264Codec, SurfacesHoldThePictureAtTheirPitch) {
    // The aligned size follows the picture, while pitch and plane height follow the request.
    // Asking for 1930 by 1100 keeps 1920 by 1088 in the frame info but gives a pitch of 1936 and
    // planes of 35 * 32 = 1120 rows.
    struct Case {
        OpenKind kind;
        int width, height;
        mfxU16 requestWidth, requestHeight;  // 0: as asked
        mfxU16 alignedWidth, alignedHeight;
        uint32_t pitch, planeHeight;
    } cases[] = {
        {OpenKind::RateControl, 1366, 768, 0, 0, 1376, 768, 1376, 768},
        {OpenKind::RateControl, 1920, 1080, 0, 0, 1920, 1088, 1920, 1088},
        {OpenKind::RateControl, 1000, 600, 0, 0, 1008, 608, 1008, 608},
        {OpenKind::Fixed, 1000, 600, 0, 0, 1008, 608, 1024, 608},
        {OpenKind::RateControl, 1920, 1080, 1930, 1100, 1920, 1088, 1936, 1120},
        {OpenKind::RateControl, 75, 41, 0, 0, 80, 48, 80, 64},
    };
    // The width of 1000 separates the two pitch rules: rounded to 16 it is 1008, rounded to 32 it
    // is 1024.
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 (c.kind == OpenKind::Fixed ? " fixed" : "");
        Harness h(c.width, c.height);
        h.fake->requestWidth = c.requestWidth;
        h.fake->requestHeight = c.requestHeight;
        ASSERT_EQ(h.Open(c.kind), 0) << what;
        ASSERT_EQ(h.EncodeAt(0), 0) << what;
        ASSERT_EQ(h.EncodeAt(40), 0) << what;
        ASSERT_EQ(h.fake->submissions.size(), 2u) << what;

        // The surface holds what the 24-bit picture's way through YUY2 gives.
        const Bytes bgrx = PatternBgrx(c.width, c.height);
        Bytes bgr(size_t(c.width) * 3 * c.height), yuy2(size_t(c.width) * 2 * c.height);
        ASSERT_EQ(CopyDropAlpha(bgrx.data(), BgrxPitch(c.width), bgr.data(), c.width * 3, c.width,
                                c.height),
                  0);
        ASSERT_EQ(BgrToYuy2(bgr.data(), c.width * 3, yuy2.data(), c.width * 2, c.width, c.height),
                  0);
        // Bytes in a chroma row, a pair for each two columns with an odd last one counted: 75
        // gives 76.
        const int chromaWidth = (c.width + 1) / 2 * 2;
        Bytes luma(size_t(c.width) * c.height), chroma(size_t(chromaWidth) * ((c.height + 1) / 2));
        ASSERT_EQ(Yuy2ToNv12(yuy2.data(), c.width * 2, luma.data(), c.width, chroma.data(),
                             chromaWidth, c.width, c.height),
                  0);
        // A full luma plane and a chroma plane of half its height: 1376 * 768 * 3 / 2 = 1585152
        // bytes.
        const size_t pictureBytes = size_t(c.pitch) * c.planeHeight * 3 / 2;
        for (const Submission& s : h.fake->submissions) {
            EXPECT_EQ(s.info.Width, c.alignedWidth) << what;
            EXPECT_EQ(s.info.Height, c.alignedHeight) << what;
            EXPECT_EQ(s.info.CropW, c.width) << what;
            EXPECT_EQ(s.info.CropH, c.height) << what;
            EXPECT_EQ(s.pitch, c.pitch) << what;
            EXPECT_EQ(s.uv, s.y + size_t(c.pitch) * c.planeHeight) << what;
            EXPECT_EQ(s.v, s.uv + 1) << what;
            EXPECT_TRUE(s.luma == luma) << what;
            EXPECT_TRUE(s.chroma == chroma) << what;
        }
        // One pool: the second picture went to the next surface.
        EXPECT_EQ(h.fake->submissions[1].y, h.fake->submissions[0].y + pictureBytes) << what;
        EXPECT_EQ(h.fake->submissions[0].timeStamp, 0u) << what;
        // Surface times count in units of 1/90000 second, so 40 ms become 3600.
        EXPECT_EQ(h.fake->submissions[1].timeStamp, 40u * 90) << what;
    }
}

// Up to one picture per output slot is in flight; a picture's units come out when its slot is
// needed again, the rest at Close.
TEST(Intel264Codec, OutputWaitsForItsSlot) {
    // A reported depth of 0 must still give one slot, or no picture could be delivered.
    struct Case {
        mfxU16 asyncDepth;
        int slots;
    } cases[] = {{3, 3}, {1, 1}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("AsyncDepth " + std::to_string(c.asyncDepth));
        Harness h;
        h.fake->asyncDepth = c.asyncDepth;
        h.fake->bufferSizeInKB = 5;
        ASSERT_EQ(h.Open(), 0);
        const int pictures = 6;
        for (int i = 0; i < pictures; ++i) {
            ASSERT_EQ(h.EncodeAt(uint32_t(i * 40)), 0);
            // With three slots the first three calls deliver nothing, and the fourth needs the
            // first slot again and brings out picture 0; with one slot this already happens on the
            // second call.
            EXPECT_EQ(int(h.received.units.size()), std::max(0, i + 1 - c.slots)) << i;
        }
        EXPECT_EQ(h.codec->Close(&h.params), 0);
        EXPECT_EQ(h.Pts(), (std::vector<int64_t>{0, 40, 80, 120, 160, 200}));
        EXPECT_TRUE(h.received.wellFormed);
        // The buffer size is reported in units of 1024 bytes, so 5 must give each slot 5120 bytes.
        EXPECT_EQ(h.fake->submissions[0].bitstreamCapacity, 5u * 1024);
    }
}

// A unit's decode time is the presentation time of the picture submitted two before it; the first
// two go back by the distance between the first and third submitted times when three were
// submitted at delivery, else by two frame intervals.
TEST(Intel264Codec, DecodeTimeTrailsByTwoPictures) {
    struct Case {
        mfxU16 asyncDepth;
        int frameRate;
        std::vector<uint32_t> pts;
        std::vector<int64_t> dts;
    } cases[] = {
        {3, 25, {0, 50, 120, 130, 170}, {-120, -70, 0, 50, 120}},
        {1, 25, {0, 50, 120, 130, 170}, {-80, -30, 0, 50, 120}},
        {1, 30, {1000, 1050, 1120}, {934, 984, 1000}},
        {2, 25, {0, 50, 120, 130}, {-80, -70, 0, 50}},
    };
    // In the first case three pictures are in when the first unit leaves, so it goes back by 120 -
    // 0 = 120. With one slot only one picture is in, and two intervals of 40 are used. With two
    // slots the first unit goes back by 80 and the second by 120, giving 50 - 120 = -70. At 30
    // frames a second the interval is a whole 33 ms: 1000 - 66 = 934.
    for (const Case& c : cases) {
        SCOPED_TRACE("AsyncDepth " + std::to_string(c.asyncDepth) + " at " +
                     std::to_string(c.frameRate));
        Harness h(64, 48, c.frameRate);
        h.fake->asyncDepth = c.asyncDepth;
        ASSERT_EQ(h.Open(), 0);
        for (uint32_t pts : c.pts) {
            ASSERT_EQ(h.EncodeAt(pts), 0);
        }
        ASSERT_EQ(h.codec->Close(&h.params), 0);
        ASSERT_EQ(h.received.units.size(), c.pts.size());
        for (size_t i = 0; i < c.pts.size(); ++i) {
            EXPECT_EQ(h.received.units[i].pts, c.pts[i]) << i;
            EXPECT_EQ(h.received.units[i].dts, c.dts[i]) << i;
        }
    }

    // Past the 100 entries of the time ring.
    Harness h;
    h.fake->asyncDepth = 1;
    ASSERT_EQ(h.Open(), 0);
    std::vector<uint32_t> pts;
    for (uint32_t i = 0; i < 230; ++i) {
        // The i % 3 makes the spacing uneven, so a time worked out from the frame rate, or left in
        // the ring from an earlier round, would not match.
        pts.push_back(i * 40 + i % 3);
        ASSERT_EQ(h.EncodeAt(pts.back()), 0);
    }
    ASSERT_EQ(h.codec->Close(&h.params), 0);
    ASSERT_EQ(h.received.units.size(), pts.size());
    // The first two units have no picture two before them and follow the other rule.
    for (size_t i = 2; i < pts.size(); ++i) {
        EXPECT_EQ(h.received.units[i].dts, pts[i - 2]) << i;
    }
}

// Units start at each 00 00 01 and end at the next; slices are emitted with their header byte
// rewritten from the slice type and the picture's frame type.
TEST(Intel264Codec, SplitsSlicesAndRewritesTheirHeaderByte) {
    constexpr uint16_t I = MFX_FRAMETYPE_I, P = MFX_FRAMETYPE_P, B = MFX_FRAMETYPE_B,
                       REF = MFX_FRAMETYPE_REF, IDR = MFX_FRAMETYPE_IDR;
    struct Case {
        const char* what;
        uint16_t frameType;
        Bytes payload;
        std::vector<Bytes> units;
        int unitFrameType;
    } cases[] = {
        {"IDR with parameter sets and two slices",
         I | REF | IDR,
         {0,    0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1,    0x67, 0x64, 0, 0, 0, 1,    0x68,
          0xee, 0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x25, 0x88, 0,    0, 0, 1, 0x05, 0x99},
         {{0, 0, 1, 0x65, 0x88, 0}, {0, 0, 1, 0x65, 0x99}},
         1},
        {"reference P after stray bytes",
         P | REF,
         {0xab, 0xcd, 0, 0, 1, 0x01, 0x11, 0x22},
         {{0, 0, 1, 0x41, 0x11, 0x22}},
         2},
        {"non-reference B",
         B,
         {0, 0, 1, 0x61, 0x33, 0, 0, 1, 0x41, 0x44},
         {{0, 0, 1, 0x01, 0x33}, {0, 0, 1, 0x01, 0x44}},
         4},
        {"reference B", B | REF, {0, 0, 1, 0x01, 0x55}, {{0, 0, 1, 0x21, 0x55}}, 4},
        {"reference I", I | REF, {0, 0, 1, 0x01, 0x66}, {{0, 0, 1, 0x41, 0x66}}, 1},
        {"other frame type keeps its level", P, {0, 0, 1, 0xa1, 0x77}, {{0, 0, 1, 0x21, 0x77}}, 2},
        {"start code at the very end",
         P | REF,
         {0, 0, 1, 0x41, 0x01, 0, 0, 1},
         {{0, 0, 1, 0x41, 0x01}},
         2},
        {"nothing but a parameter set", I | REF | IDR, {0, 0, 0, 1, 0x67, 0x64}, {}, 1},
    };
    // Only slices are passed on; parameter sets and other units are dropped, and a start code with
    // nothing after it yields no unit. A zero byte in front of a three-byte start code stays at
    // the end of the unit before it, as in the first case.
    for (const Case& c : cases) {
        Harness h;
        h.fake->asyncDepth = 1;
        h.fake->answers = {{.frameType = c.frameType, .payload = c.payload}};
        ASSERT_EQ(h.Open(), 0) << c.what;
        ASSERT_EQ(h.EncodeAt(400), 0) << c.what;
        ASSERT_EQ(h.codec->Close(&h.params), 0) << c.what;
        EXPECT_TRUE(h.received.wellFormed) << c.what;
        ASSERT_EQ(h.received.units.size(), c.units.size()) << c.what;
        for (size_t i = 0; i < c.units.size(); ++i) {
            const Unit& unit = h.received.units[i];
            EXPECT_EQ(unit.bytes, c.units[i]) << c.what << ", unit " << i;
            // The header length covers the start code alone, without the header byte.
            EXPECT_EQ(unit.headerLength, 3) << c.what;
            EXPECT_EQ(unit.frameType, c.unitFrameType) << c.what;
            EXPECT_EQ(unit.pts, 400) << c.what;
            // A single picture was submitted, so two frame intervals are taken off: 400 - 2 * 40 =
            // 320.
            EXPECT_EQ(unit.dts, 320) << c.what;
        }
    }
}

// A busy device is asked again; a picture kept without output does not use up a slot.
TEST(Intel264Codec, SubmitsAgainWhileBusyAndKeepsHeldPicturesOutOfSlots) {
    // Three busy answers and four pictures make seven calls. With the first picture held, output
    // runs one behind: the fourth call frees only the unit of time 0, and the picture of time 120
    // is still with the encoder at Close.
    struct Case {
        const char* what;
        std::deque<Answer> answers;
        int encodeCalls;
        std::vector<int64_t> afterFourth;  // units out after the fourth picture
        std::vector<int64_t> atClose;
    } cases[] = {
        {"busy three times", {{.busyAnswers = 3}}, 7, {0, 40}, {0, 40, 80, 120}},
        {"warning with output",
         {{.status = MFX_WRN_INCOMPATIBLE_VIDEO_PARAM}},
         4,
         {0, 40},
         {0, 40, 80, 120}},
        {"first picture held", {{.status = MFX_ERR_MORE_DATA}}, 4, {0}, {0, 40, 80}},
    };
    for (const Case& c : cases) {
        Harness h;
        h.fake->asyncDepth = 2;
        // Only the first picture is scripted; the following ones get the double's normal answer.
        h.fake->answers = c.answers;
        ASSERT_EQ(h.Open(), 0) << c.what;
        for (uint32_t pts : {0, 40, 80, 120}) {
            ASSERT_EQ(h.EncodeAt(pts), 0) << c.what;
        }
        EXPECT_EQ(h.fake->encodeCalls, c.encodeCalls) << c.what;
        EXPECT_EQ(h.Pts(), c.afterFourth) << c.what;
        ASSERT_EQ(h.codec->Close(&h.params), 0) << c.what;
        EXPECT_EQ(h.Pts(), c.atClose) << c.what;
    }
}

// With pictures held by the encoder, surfaces run out before slots do. Slots are still filled
// in the order they are delivered, so output keeps its order and the encoder never waits on a
// slot that holds nothing.
TEST(Intel264Codec, KeepsOrderWhenSurfacesRunOutFirst) {
    // Pictures 0 and 1 fill two slots and picture 2 is held, so all three surfaces are locked
    // while the third slot is empty. Picture 3 can get a surface only after slot 0 is delivered,
    // and the output it brings belongs in the empty third slot, not in the one just freed.
    Harness h;
    h.fake->asyncDepth = 3;
    h.fake->suggestedSurfaces = 3;
    h.fake->answers = {{}, {}, {.status = MFX_ERR_MORE_DATA}};
    ASSERT_EQ(h.Open(), 0);
    std::vector<int64_t> expected;
    for (uint32_t i = 0; i < 12; ++i) {
        ASSERT_EQ(h.EncodeAt(i * 40), 0) << i;
        expected.push_back(i * 40);
    }
    ASSERT_EQ(h.codec->Close(&h.params), 0);
    // The encoder still holds the last picture.
    expected.pop_back();
    // Output has run one picture behind since the held one, so twelve pictures give eleven units.
    EXPECT_EQ(h.Pts(), expected);
}

TEST(Intel264Codec, FailedStepEndsTheOpen) {
    struct Case {
        const char* what;
        // Runs between building the harness and opening it, so it can spoil either the session's
        // answers or the codec's parameters. The lambdas capture nothing and therefore convert to
        // this plain function pointer.
        void (*arrange)(FakeSession&, CodecParams&);
        int result;
    } cases[] = {
        {"query", [](FakeSession& f, CodecParams&) { f.queryStatus = MFX_ERR_INVALID_VIDEO_PARAM; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"query warning",
         [](FakeSession& f, CodecParams&) { f.queryStatus = MFX_WRN_INCOMPATIBLE_VIDEO_PARAM; }, 0},
        {"surface request",
         [](FakeSession& f, CodecParams&) { f.ioSurfStatus = MFX_ERR_UNSUPPORTED; },
         MFX_ERR_UNSUPPORTED},
        {"encoder init",
         [](FakeSession& f, CodecParams&) {
             f.initEncoderStatus = MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
         },
         MFX_ERR_INCOMPATIBLE_VIDEO_PARAM},
        {"video parameters",
         [](FakeSession& f, CodecParams&) { f.videoParamStatus = MFX_ERR_UNKNOWN; },
         MFX_ERR_UNKNOWN},
        {"surfaces smaller than the picture",
         [](FakeSession& f, CodecParams&) {
             // Half the picture's width of 64. The codec must refuse, since rows written into such
             // a surface would run over each other.
             f.requestWidth = 32;
             f.requestHeight = 48;
         },
         MFX_ERR_INCOMPATIBLE_VIDEO_PARAM},
        {"header longer than its buffer",
         [](FakeSession& f, CodecParams&) { f.reportedSpsSize = 65; }, MFX_ERR_NOT_ENOUGH_BUFFER},
        {"no width", [](FakeSession&, CodecParams& p) { p.width = 0; },
         MFX_ERR_INVALID_VIDEO_PARAM},
        {"no frame rate", [](FakeSession&, CodecParams& p) { p.frameRate = 0; },
         MFX_ERR_INVALID_VIDEO_PARAM},
    };
    for (const Case& c : cases) {
        Harness h;
        c.arrange(*h.fake, h.params);
        // A negative status comes back unchanged, while a warning is neither a failure nor passed
        // on: the query warning gives 0.
        EXPECT_EQ(h.Open(), c.result) << c.what;
        if (c.result < 0) {
            EXPECT_EQ(h.EncodeAt(0), 0) << c.what;
            EXPECT_TRUE(h.fake->submissions.empty()) << c.what;
        }
        // Closing must work whether the open succeeded or stopped halfway.
        EXPECT_EQ(h.codec->Close(&h.params), 0) << c.what;
    }
}

// A failed synchronisation is returned and leaves its slot occupied, to be delivered later.
TEST(Intel264Codec, FailedSynchronisationKeepsTheSlot) {
    Harness h;
    h.fake->asyncDepth = 1;
    ASSERT_EQ(h.Open(), 0);
    ASSERT_EQ(h.EncodeAt(0), 0);
    h.fake->syncStatus = MFX_ERR_DEVICE_FAILED;
    // The only slot still holds picture 0, so it must be synchronised first. That fails before the
    // new picture is submitted, which is why the last check finds one submission.
    EXPECT_EQ(h.EncodeAt(40), MFX_ERR_DEVICE_FAILED);
    // Close reports the same failure and keeps the slot, so it can be called again once the device
    // answers.
    EXPECT_EQ(h.codec->Close(&h.params), MFX_ERR_DEVICE_FAILED);
    EXPECT_TRUE(h.received.units.empty());
    h.fake->syncStatus = MFX_ERR_NONE;
    EXPECT_EQ(h.codec->Close(&h.params), 0);
    EXPECT_EQ(h.Pts(), (std::vector<int64_t>{0}));
    EXPECT_EQ(h.fake->submissions.size(), 1u);
}

TEST(Intel264Codec, HeadersAndPicturesItCannotTake) {
    Harness h;
    uint8_t* sps = nullptr;
    uint8_t* pps = nullptr;
    // Starting at -1 shows that the codec sets both lengths to 0 before it is open, and does not
    // just leave them alone.
    int spsLength = -1, ppsLength = -1;
    EXPECT_EQ(h.codec->GetVideoHeaders(&sps, &spsLength, &pps, &ppsLength), 0);
    EXPECT_EQ(spsLength, 0);
    EXPECT_EQ(ppsLength, 0);
    EXPECT_EQ(h.EncodeAt(0), 0);  // not open: nothing happens

    ASSERT_EQ(h.Open(), 0);
    EXPECT_EQ(h.codec->GetVideoHeaders(&sps, &spsLength, &pps, &ppsLength), 0);
    // The headers come back with their start codes, exactly as the session reported them.
    EXPECT_EQ(Bytes(sps, sps + spsLength), h.fake->sps);
    EXPECT_EQ(Bytes(pps, pps + ppsLength), h.fake->pps);

    // The earlier EncodeAt filled in the other parameters, so the missing picture is the sole
    // reason for this refusal.
    h.params.inputData = nullptr;
    EXPECT_LT(h.codec->Encode(&h.params), 0);
    const Bytes smaller = PatternBgrx(32, 48);
    h.params.inputData = smaller.data();
    // The size no longer matches the one the encoder was opened with, whose surfaces are laid out
    // for 64 columns.
    h.params.width = 32;
    EXPECT_LT(h.codec->Encode(&h.params), 0);
    EXPECT_TRUE(h.fake->submissions.empty());
    EXPECT_EQ(h.codec->Close(&h.params), 0);
}

TEST(Intel264Codec, AKeyPictureAskedForGoesToTheEncoderWithThatPictureOnly) {
    Harness h;
    ASSERT_EQ(h.Open(), 0);
    // The encoder is busy at first: the picture keeps its control through the retries.
    h.fake->answers = {{}, {MFX_ERR_NONE, 2}, {}};
    for (uint32_t pts : {0u, 40u, 80u}) {
        // Set anew for each picture, so the request covers the second one alone.
        h.params.keyPictureWanted = pts == 40;
        ASSERT_EQ(h.EncodeAt(pts), 0);
    }
    ASSERT_EQ(h.fake->submissions.size(), 3u);
    // One call for the first picture, two busy answers and the accepted call for the second, one
    // for the third.
    EXPECT_EQ(h.fake->encodeCalls, 5);
    const uint16_t idr = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
    std::vector<uint16_t> asked;
    for (const Submission& s : h.fake->submissions) {
        asked.push_back(s.controlFrameType);
    }
    // The control is recorded on the accepted call, so the middle value proves that the request
    // was still attached on the third attempt, and the zero after it that it did not carry over.
    EXPECT_EQ(asked, (std::vector<uint16_t>{0, idr, 0}));
}
