// The software H.264 encoder: parameters, stream headers, BGRX input and slice emission.
#include "codec/libx264_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "codec/image_ops.h"

int FillX264Params(x264_param_t& x264Params, const CodecParams& params) {
    x264_param_default(&x264Params);
    x264Params.i_width = params.width;
    x264Params.i_height = params.height;
    x264Params.i_csp = X264_CSP_I420;
    x264Params.i_level_idc = 51;
    x264Params.i_keyint_max = 3 * params.frameRate;
    x264Params.rc.i_rc_method = X264_RC_CRF;
    x264Params.rc.f_rf_constant = 35.0f;
    x264Params.rc.f_rf_constant_max = 45.0f;
    x264Params.rc.f_rate_tolerance = 0.1f;
    x264Params.rc.i_bitrate = params.bitrate / 1000;
    x264Params.rc.i_vbv_max_bitrate = int(params.bitrate * 1.2 / 1000);
    // Without a buffer the library ignores the maximum rate. Any one second of the stream
    // carries at most the maximum rate plus what the buffer holds, so a tenth of a second's
    // worth keeps every second within 1.1 times the maximum rate, whatever the picture does.
    x264Params.rc.i_vbv_buffer_size =
        std::max(1, x264Params.rc.i_vbv_max_bitrate / kVbvBufferFractionOfSecond);
    x264Params.b_repeat_headers = 0;
    // What the encoder holds is what a crash loses and what the audience waits for, also for the
    // first picture after Start: the default lookahead of 40 pictures, plus one picture per
    // frame thread (22 threads on a 15-core machine), plus the threaded lookahead's own buffer,
    // held 2.5 s. Five pictures of lookahead, four threads and no extra lookahead buffer hold 8
    // pictures, 0.3 s, for about 1 % of bits at equal quality against ten; four threads still
    // encode 1080p faster than the 25.6 pictures a second captured.
    x264Params.rc.i_lookahead = kLookaheadPictures;
    x264Params.i_sync_lookahead = 0;
    // An unknown number of cores (0) leaves the choice to the library.
    x264Params.i_threads = std::min(int(std::thread::hardware_concurrency()), kMaxThreads);
    x264Params.i_fps_num = params.frameRate;
    x264Params.i_fps_den = 1;
    // The timestamps are milliseconds, but the library would read them in its time base of one
    // frame: pictures 40 ms apart would each seem 40 frames long, and the rate control would
    // spend several times the bits the quality setting asks for. Each picture counts as one
    // frame instead; the timestamps still pass through to the units unchanged.
    x264Params.b_vfr_input = 0;
    // One-pass coding never reads or writes the two-pass log; left named, the library copies
    // the names when it opens and loses the copies when it refuses the parameters.
    x264Params.rc.psz_stat_out = nullptr;
    x264Params.rc.psz_stat_in = nullptr;
    // The program keeps no log; an encoding error still prints its one line.
    x264Params.i_log_level = X264_LOG_NONE;
    return x264_param_apply_profile(&x264Params, "high444");
}

CLibx264Codec::~CLibx264Codec() {
    Release();
}

int CLibx264Codec::OpenWithRateControl(CodecParams* params, uint16_t, uint16_t) {
    return Open(params);
}

int CLibx264Codec::Open(CodecParams* params) {
    if (!params || encoder || FillX264Params(x264Params, *params) < 0) {
        return -1;
    }
    encoder = x264_encoder_open(&x264Params);
    if (!encoder) {
        return -1;
    }
    x264_picture_init(&inputPicture);
    if (x264_picture_alloc(&inputPicture, X264_CSP_I420, params->width, params->height) < 0 ||
        !StoreHeaders()) {
        Release();
        return -1;
    }
    ResetUnit(kMediaVideo);
    return 0;
}

namespace {
bool CopyHeader(const x264_nal_t& nal, uint8_t* buffer, int& length) {
    if (nal.i_payload > CLibx264Codec::kHeaderCapacity) {
        return false;
    }
    std::memcpy(buffer, nal.p_payload, nal.i_payload);
    length = nal.i_payload;
    return true;
}
}  // namespace

// A header longer than its buffer, or a missing one, fails the open: the outputs cannot start a
// stream without both.
bool CLibx264Codec::StoreHeaders() {
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder, &nals, &count) < 0) {
        return false;
    }
    spsLength = 0;
    ppsLength = 0;
    for (int i = 0; i < count; ++i) {
        if (nals[i].i_type == NAL_SPS && !CopyHeader(nals[i], spsBuffer, spsLength)) {
            return false;
        }
        if (nals[i].i_type == NAL_PPS && !CopyHeader(nals[i], ppsBuffer, ppsLength)) {
            return false;
        }
    }
    return spsLength > 0 && ppsLength > 0;
}

int CLibx264Codec::Encode(CodecParams* params) {
    // The input planes were sized at open: a picture of another size would not fit them.
    if (!encoder || !params || !params->inputData || params->width != x264Params.i_width ||
        params->height != x264Params.i_height) {
        return -1;
    }
    inputPicture.i_pts = int64_t(params->videoPts);
    inputPicture.i_dts = int64_t(params->videoDts);
    inputPicture.i_type = params->keyPictureWanted ? X264_TYPE_IDR : X264_TYPE_AUTO;
    const x264_image_t& planes = inputPicture.img;
    if (BgrxToI420(params->inputData, params->inputPitch, planes.plane[0], planes.i_stride[0],
                   planes.plane[1], planes.i_stride[1], planes.plane[2], planes.i_stride[2],
                   params->width, params->height) < 0) {
        return -1;
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_encode(encoder, &nals, &count, &inputPicture, &outputPicture) < 0) {
        std::puts("Error.");
        return -1;
    }
    EmitPicture(*params, nals, count);
    return 0;
}

void CLibx264Codec::EmitPicture(const CodecParams& params, const x264_nal_t* nals, int count) {
    if (count <= 0) {
        return;
    }
    BeginVideoPicture(outputPicture.i_pts, outputPicture.i_dts, outputPicture.i_type);
    for (int i = 0; i < count; ++i) {
        EmitVideoNal(params, nals[i].p_payload, nals[i].i_payload);
    }
}

int CLibx264Codec::GetVideoHeaders(uint8_t** sps, int* spsLengthOut, uint8_t** pps,
                                   int* ppsLengthOut) {
    *sps = spsBuffer;
    *spsLengthOut = spsLength;
    *pps = ppsBuffer;
    *ppsLengthOut = ppsLength;
    return 0;
}

int CLibx264Codec::Close(CodecParams* params) {
    // Flushes until the library holds no picture (its documented end-of-stream test) rather
    // than until one call comes back empty, so that no held picture can be left behind.
    while (encoder && params && x264_encoder_delayed_frames(encoder) > 0) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_encode(encoder, &nals, &count, nullptr, &outputPicture) < 0) {
            break;
        }
        EmitPicture(*params, nals, count);
    }
    Release();
    return 0;
}

void CLibx264Codec::Release() {
    if (!encoder) {
        return;
    }
    if (inputPicture.img.plane[0]) {
        x264_picture_clean(&inputPicture);
    }
    x264_encoder_close(encoder);
    encoder = nullptr;
}
