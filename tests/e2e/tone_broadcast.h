// Broadcasts of two tones, the microphone's and the system sound's, checked at the mixer's gains.
#pragma once

#include <string>

#include "recorder_folder.h"
#include "stack.h"

namespace e2e {

constexpr int kMicTone = 440;
constexpr int kSystemTone = 1000;

// The amplitude of `frequency` in the left channel of two seconds of `input` from `start`.
double ToneAmplitude(const MediaInput& input, double start, int frequency);

// What each source of the sound server delivers before the mixer's gain (ZARNITH_TEST_MIC and
// the monitor of ZARNITH_TEST_SINK).
struct SourceLevels {
    SourceLevels();
    double mic = 0;
    double system = 0;
};

// Broadcasts from `folder`, whose Config.xml is in place, and checks both tones at these gains
// in the MP4 and in the server's copy.
void ExpectBothTonesAtGains(const RecorderFolder& folder, const std::string& stream,
                            const SourceLevels& levels, float micGain, float systemGain);

}  // namespace e2e
