// Broadcast settings from the configuration, and the elapsed-time text.
#include "app/broadcast_settings.h"

#include <cstdio>

#include "app/lang_strings.h"
#include "app/rtmp_url_texts.h"

// Copies the values, so later changes to the configuration do not reach a broadcast prepared from
// this result. Fields not set here keep the defaults of BroadcastSettings.
BroadcastSettings BroadcastSettingsFrom(const CAppConfig& config) {
    BroadcastSettings settings;
    settings.saveFolder = config.LocalSaveFolder;
    settings.totalBitrateKbps = config.Bitrate;
    settings.frameRate = config.Framerate;
    settings.sampleRate = config.SampleRate;
    settings.frameSizeCx = config.FrameSizeCX;
    settings.frameSizeCy = config.FrameSizeCY;
    return settings;
}

// Starts with the context's own errorText as the cause; the refusals tested below replace it, and
// any other refusal keeps it.
std::string StartRefusalMessage(const CLiveContext& context) {
    std::string cause = context.errorText;
    if (context.refusal == StartRefusal::FrameSize) {
        char text[512];
        // The table entry itself is the format, so in both languages it must hold two %d, width
        // before height.
        std::snprintf(text, sizeof text, LoadLangString(kBadFrameSizeEntry).c_str(), context.width,
                      context.height);
        cause = text;
    } else if (context.refusal == StartRefusal::RtmpUrl) {
        cause = RtmpUrlProblemText(FindRtmpUrlProblem(context.rtmpUrl));
    } else if (context.refusal == StartRefusal::ServerCertificate) {
        cause = LoadLangString(kServerCertificateRefusedEntry) + context.refusedCertificate;
    } else if (context.refusal == StartRefusal::SoftwareEncoder) {
        cause = LoadLangString(kVideoEncoderFailedEntry);
    }
    return LoadLangString(26) + cause;
}

std::string ScreenShareRefusalMessage(PortalRefusal refusal) {
    // Any refusal other than Cancelled and NoPortal gets the general failure text.
    const int entry = refusal == PortalRefusal::Cancelled  ? kScreenShareRefusedEntry
                      : refusal == PortalRefusal::NoPortal ? kScreenSharePortalMissingEntry
                                                           : kScreenShareFailedEntry;
    return LoadLangString(26) + LoadLangString(entry);
}

std::string FormatElapsedTime(int64_t elapsedMs) {
    // Drops the part below a second: 3725900 ms gives 3725 s, shown as 01:02:05.
    const long long s = elapsedMs / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", s / 3600, s % 3600 / 60, s % 60);
    return text;
}
