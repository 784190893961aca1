// What the live context asks of the local recording: the MP4 writer implements it.
#pragma once

#include <string>

#include "codec/base_codec.h"

class CRecordSink {
  public:
    virtual ~CRecordSink() = default;

    // The writer takes its stream parameters from these records whenever it opens a file.
    virtual void SetStreamParams(const CodecParams* audio, const CodecParams* video) = 0;
    virtual void SetFileName(const std::string& path) = 0;
    virtual bool Start() = 0;
    // Drains what can be interleaved, finishes the file and stops the writer thread.
    virtual void Shutdown() = 0;
    virtual void ClearQueues() = 0;
    virtual bool IsRunning() const = 0;
    // 0 when queued (the unit is copied), -1 when refused.
    virtual int EnqueueAudio(const EncodedUnit* unit) = 0;
    virtual int EnqueueVideo(const EncodedUnit* unit) = 0;
    // Switches to `path` at the next key picture.
    virtual int RequestSplit(const std::string& path) = 0;
};
