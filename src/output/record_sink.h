// What the live context asks of the local recording: the MP4 writer implements it.
#pragma once

#include <cstdint>
#include <string>

#include "codec/base_codec.h"
#include "platform/messages.h"

// What a recording has written so far, over all its files.
struct RecordStats {
    uint64_t pictures = 0;
    int64_t mediaMs = 0;  // from the first picture of each file to the end of its last one
    uint64_t bytes = 0;
    uint64_t syncs = 0;
    int error = 0;  // errno of the write that stopped the recording, 0 while none failed
};

class CRecordSink {
  public:
    virtual ~CRecordSink() = default;

    // The writer takes its stream parameters from these records whenever it opens a file.
    virtual void SetStreamParams(const CodecParams* audio, const CodecParams* video) = 0;
    // Told WM_RECORD_FAILED when a write fails and the recording stops.
    virtual void SetNotifyTarget(CMessageTarget* target) = 0;
    // The name wanted for the next file; the file itself gets a free name beside it.
    virtual void SetFileName(const std::string& path) = 0;
    // The path of the file being written (or last written).
    virtual std::string CurrentFile() = 0;
    // Any thread.
    virtual RecordStats Stats() = 0;
    virtual bool Start() = 0;
    // Writes every queued unit in dts order, finishes the file and stops the writer thread.
    virtual void Shutdown() = 0;
    virtual void ClearQueues() = 0;
    virtual bool IsRunning() const = 0;
    // 0 when queued (the unit is copied), -1 when refused.
    virtual int EnqueueAudio(const EncodedUnit* unit) = 0;
    virtual int EnqueueVideo(const EncodedUnit* unit) = 0;
    // Switches to `path` at the next key picture.
    virtual int RequestSplit(const std::string& path) = 0;
};
