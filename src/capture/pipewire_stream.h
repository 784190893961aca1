// The PipeWire stream of a shared screen: the latest picture, kept on PipeWire's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_registry;

// A BGRX picture: 32-bit little-endian pixels of B, G, R and one unused byte.
struct BgrxPicture {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

class CPipeWireStream {
  public:
    // Connects on `fd` (taken over) to `node`, on a thread of PipeWire's own. Null when the
    // connection or the stream cannot be made.
    static std::unique_ptr<CPipeWireStream> Connect(int fd, uint32_t node);
    ~CPipeWireStream();
    CPipeWireStream(const CPipeWireStream&) = delete;
    CPipeWireStream& operator=(const CPipeWireStream&) = delete;

    // Calls `use` with the latest picture under the lock PipeWire's thread changes it under;
    // false, without a call, before the first picture.
    bool WithLatest(const std::function<void(const BgrxPicture&)>& use);
    // The share is over: the node went away, the portal or the sound and video server ended.
    bool HasEnded() const { return ended.load(); }
    // Pictures received from the stream so far.
    uint64_t PicturesReceived() const { return received.load(); }

  private:
    CPipeWireStream() = default;
    bool Start(int fd, uint32_t node);
    void OnProcess();
    void OnFormat(const struct spa_pod* format);
    void OnState(int state);
    void OnRemoveBuffer(struct pw_buffer* buffer);
    // Copies a picture of the negotiated size and format, and gives the kept buffer back.
    void Copy(const uint8_t* data, int stride);

    struct Hooks;
    std::unique_ptr<Hooks> hooks;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    uint32_t node = 0;

    // Written on PipeWire's thread only.
    uint32_t format = 0;  // an spa_video_format
    int width = 0;
    int height = 0;

    // The latest picture is a buffer kept from the stream, read where PipeWire put it, or a
    // copy: of a buffer in another format or not mapped, or of the kept one when the stream
    // takes its buffers back (at the end of a share, so that the last picture stays).
    std::mutex latestLock;
    struct pw_buffer* held = nullptr;  // guarded by latestLock; given back by PipeWire's thread
    BgrxPicture heldPicture;           // guarded by latestLock
    std::vector<uint8_t> copy;         // guarded by latestLock
    BgrxPicture copyPicture;           // guarded by latestLock; of `copy`, null pixels: none
    std::atomic<bool> ended{false};
    std::atomic<uint64_t> received{0};
};
