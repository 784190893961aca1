// Measures a known tone in interleaved 16-bit PCM, for the audio conversion and encoding tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

struct ToneLevel {
    double amplitude = 0;  // of the tone, full scale = 1
    double residual = 0;   // RMS of everything else, full scale = 1
};

// The tone of `frequency` Hz in one channel of `frames` frames from `first`; exact when the
// frames span whole cycles.
inline ToneLevel MeasureTone(const std::vector<int16_t>& pcm, int channels, int channel,
                             size_t first, size_t frames, double frequency, int sampleRate) {
    double in = 0, quadrature = 0, power = 0;
    for (size_t i = 0; i < frames; ++i) {
        double x = pcm[(first + i) * size_t(channels) + size_t(channel)] / 32768.0;
        double phase = 2 * std::numbers::pi * frequency * double(i) / sampleRate;
        in += x * std::cos(phase);
        quadrature += x * std::sin(phase);
        power += x * x;
    }
    ToneLevel level;
    level.amplitude = 2 * std::hypot(in, quadrature) / double(frames);
    double rest = power / double(frames) - level.amplitude * level.amplitude / 2;
    level.residual = std::sqrt(std::max(rest, 0.0));
    return level;
}
