// Negotiating a 32-bit RGB format with the screen's PipeWire node and copying its buffers.
#include "capture/pipewire_stream.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

constexpr uint64_t kLinearModifier = 0;  // DRM_FORMAT_MOD_LINEAR
// Bounds the arithmetic too: a row has at most 65536 bytes and a picture 1 GiB, so both fit an
// int.
constexpr int kMaxSide = 16384;
// One buffer is kept for the capture loop and one is being filled; the others let the compositor
// go on meanwhile.
constexpr int kBuffers = 4;
constexpr int kMaxBuffers = 32;

// True when red comes first in memory. Such pictures have to be converted, so OnProcess never
// keeps their buffers in place.
bool IsRgbOrder(uint32_t format) {
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

// The formats we take; with `linearDmaBuf` only as linear DMA-BUF buffers, which we can map.
const spa_pod* FormatChoice(spa_pod_builder& builder, bool linearDmaBuf) {
    // The pod is built inside the builder's own buffer, so the result is valid only as long as
    // that buffer. Start builds both variants one after the other in a single buffer.
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // The first value of an enum choice is the preferred one and the alternatives follow, which is
    // why BGRx appears twice and the count is 5 for four formats.
    spa_pod_builder_add(
        &builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        0);
    // The mandatory flag keeps a peer that knows nothing of modifiers from matching this variant;
    // it falls through to the one without the property.
    if (linearDmaBuf) {
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_modifier,
                             SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
        spa_pod_builder_long(&builder, int64_t(kLinearModifier));
    }
    const spa_rectangle minSize{1, 1};
    const spa_rectangle defaultSize{1920, 1080};
    const spa_rectangle maxSize{kMaxSide, kMaxSide};
    // A minimum of 0/1 also admits streams of variable rate, which send a picture only when the
    // screen changes.
    const spa_fraction minRate{0, 1};
    const spa_fraction defaultRate{30, 1};
    const spa_fraction maxRate{1000, 1};
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// A DMA-BUF that PipeWire did not map: mapped for one read, bracketed as the kernel asks.
void CopyDmaBuf(const spa_data& data, const std::function<void(const uint8_t*)>& read) {
    // mmap takes only page-aligned offsets, so the mapping starts at 0 and is made longer by
    // mapoffset, which is then added to the pointer.
    const size_t length = data.maxsize + data.mapoffset;
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, int(data.fd), 0);
    // `read` is not called then, so the previous picture stays the latest one.
    if (map == MAP_FAILED) {
        return;
    }
    dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
    ioctl(int(data.fd), DMA_BUF_IOCTL_SYNC, &sync);
    read(static_cast<const uint8_t*>(map) + data.mapoffset);
    sync.flags = DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ;
    ioctl(int(data.fd), DMA_BUF_IOCTL_SYNC, &sync);
    munmap(map, length);
}

}  // namespace

// PipeWire keeps pointers to the hooks and event tables rather than copies, so they need a fixed
// address for as long as the objects they listen to. The destructor's body destroys those objects
// before this member goes.
struct CPipeWireStream::Hooks {
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_hook registryListener{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    pw_stream_events streamEvents{};
};

std::unique_ptr<CPipeWireStream> CPipeWireStream::Connect(int fd, uint32_t node) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    std::unique_ptr<CPipeWireStream> stream(new CPipeWireStream);
    // On failure the unique_ptr runs the destructor, which copes with any part that was not made.
    if (!stream->Start(fd, node)) {
        return nullptr;
    }
    return stream;
}

bool CPipeWireStream::Start(int fd, uint32_t node) {
    hooks = std::make_unique<Hooks>();
    this->node = node;
    loop = pw_thread_loop_new("zarnith-screen", nullptr);
    if (!loop) {
        // The descriptor belongs to this function from the start, so each exit before the
        // connection takes it over has to close it.
        close(fd);
        return false;
    }
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (!context || pw_thread_loop_start(loop) != 0) {
        close(fd);
        return false;
    }
    // The loop's thread is already running. Holding its lock keeps callbacks from firing while the
    // objects and listeners are still being put together.
    pw_thread_loop_lock(loop);
    // Takes over the descriptor even when it fails, so from here on it must not be closed again.
    core = pw_context_connect_fd(context, fd, nullptr, 0);
    if (core) {
        hooks->coreEvents.version = PW_VERSION_CORE_EVENTS;
        hooks->coreEvents.error = [](void* self, uint32_t id, int, int, const char*) {
            // Errors of other objects are reported here as well; only one on the core itself means
            // that the connection is lost.
            if (id == PW_ID_CORE) {
                static_cast<CPipeWireStream*>(self)->ended = true;
            }
        };
        pw_core_add_listener(core, &hooks->coreListener, &hooks->coreEvents, this);
        // The stream outlives a node that goes away, e.g. with the portal's backend: the
        // registry tells.
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        hooks->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        hooks->registryEvents.global_remove = [](void* self, uint32_t id) {
            auto* owner = static_cast<CPipeWireStream*>(self);
            if (id == owner->node) {
                owner->ended = true;
            }
        };
        pw_registry_add_listener(registry, &hooks->registryListener, &hooks->registryEvents, this);
        stream = pw_stream_new(core, "zarnith-screen",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                 "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    bool connected = false;
    if (stream) {
        hooks->streamEvents.version = PW_VERSION_STREAM_EVENTS;
        hooks->streamEvents.state_changed = [](void* self, pw_stream_state, pw_stream_state state,
                                               const char*) {
            static_cast<CPipeWireStream*>(self)->OnState(state);
        };
        hooks->streamEvents.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
            if (id == SPA_PARAM_Format && param) {
                static_cast<CPipeWireStream*>(self)->OnFormat(param);
            }
        };
        hooks->streamEvents.remove_buffer = [](void* self, pw_buffer* buffer) {
            static_cast<CPipeWireStream*>(self)->OnRemoveBuffer(buffer);
        };
        hooks->streamEvents.process = [](void* self) {
            static_cast<CPipeWireStream*>(self)->OnProcess();
        };
        // Added before the stream connects, so that no state or format change is missed.
        pw_stream_add_listener(stream, &hooks->streamListener, &hooks->streamEvents, this);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // The order states the preference: linear DMA-BUF first, ordinary memory as the fallback.
        const spa_pod* params[] = {FormatChoice(builder, true), FormatChoice(builder, false)};
        // Success means only that the request was made. The format, the buffers and the first
        // picture come later through the callbacks, and so does a failure, as `ended`.
        connected = pw_stream_connect(
                        stream, PW_DIRECTION_INPUT, node,
                        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                        params, 2) == 0;
    }
    pw_thread_loop_unlock(loop);
    return connected;
}

// Stopping the thread first means no callback can run on it any more, so no lock is taken here;
// the stop itself must be called without the loop's lock. The rest goes in reverse order of
// creation, as each object depends on the one made before it.
CPipeWireStream::~CPipeWireStream() {
    if (loop) {
        pw_thread_loop_stop(loop);
    }
    if (stream) {
        pw_stream_destroy(stream);
    }
    if (registry) {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core) {
        pw_core_disconnect(core);
    }
    if (context) {
        pw_context_destroy(context);
    }
    if (loop) {
        pw_thread_loop_destroy(loop);
    }
}

// The pixels are valid only during the call. `use` must not call WithLatest again, as the mutex is
// not recursive, and while it runs PipeWire's thread may have to wait for it.
bool CPipeWireStream::WithLatest(const std::function<void(const BgrxPicture&)>& use) {
    std::lock_guard lock(latestLock);
    // At most one of the two sources is current: keeping a buffer clears copyPicture, and storing
    // a copy clears `held`.
    if (held) {
        use(heldPicture);
        return true;
    }
    if (!copyPicture.pixels) {
        return false;
    }
    use(copyPicture);
    return true;
}

// A paused stream does not count as ended. `ended` is never reset, so once set it is final.
void CPipeWireStream::OnState(int state) {
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        ended = true;
    }
}

// Chooses the buffer kinds for the format taken: DMA-BUF only when it came with the linear
// modifier, else memory PipeWire maps for us.
void CPipeWireStream::OnFormat(const spa_pod* param) {
    spa_video_info_raw info{};
    // Until a first format is accepted the width stays 0, and OnProcess drops what arrives.
    if (spa_format_video_raw_parse(param, &info) < 0 || info.size.width == 0 ||
        info.size.height == 0 || info.size.width > kMaxSide || info.size.height > kMaxSide) {
        return;
    }
    format = info.format;
    width = int(info.size.width);
    height = int(info.size.height);
    const bool dmaBuf = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;
    // A mask with one bit per buffer kind, so memory buffers may come as either of two kinds.
    const int dataTypes =
        dmaBuf ? 1 << SPA_DATA_DmaBuf : (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
    uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBuffers, kBuffers, kMaxBuffers), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int(dataTypes)))};
    pw_stream_update_params(stream, params, 1);
}

// Only the newest buffer counts: older ones still queued are given back unread. A BGRX buffer in
// memory is kept until the next one comes, so that the picture is copied only once, by the
// capture loop; any other is copied here and given back.
void CPipeWireStream::OnProcess() {
    pw_buffer* newest = nullptr;
    // With three buffers queued, the first two go back as their successors are taken, and the
    // third is left in `newest`.
    while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
        if (newest) {
            pw_stream_queue_buffer(stream, newest);
        }
        newest = b;
    }
    if (!newest) {
        return;
    }
    const spa_buffer* buffer = newest->buffer;
    const spa_data& data = buffer->datas[0];
    const spa_chunk* chunk = data.chunk;
    const bool usable = buffer->n_datas > 0 && width > 0 && chunk->size > 0 &&
                        (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
    // A stride of 0 is taken as tightly packed rows, so 1920 pixels make 7680 bytes.
    const int stride = chunk->stride != 0 ? chunk->stride : width * 4;
    // Keeps every later read inside the buffer: 1920x1080 at stride 7680 needs 8294400 bytes past
    // the chunk's offset. A negative stride fails the first test, so it never reaches the
    // conversion to size_t.
    const bool fits =
        stride >= width * 4 && size_t(stride) * size_t(height) + chunk->offset <= data.maxsize;
    if (!usable || !fits) {
        // The latest picture and the count stay as they were.
        pw_stream_queue_buffer(stream, newest);
        return;
    }
    if (data.data && !IsRgbOrder(format)) {
        std::lock_guard lock(latestLock);
        // The lock is held, so no reader is still using the old buffer when it goes back to the
        // compositor.
        if (held) {
            pw_stream_queue_buffer(stream, held);
        }
        held = newest;
        heldPicture = {static_cast<const uint8_t*>(data.data) + chunk->offset, width, height,
                       stride};
        // Drops only the view; the vector keeps its memory for the next copy.
        copyPicture = {};
        ++received;
        return;
    }
    auto store = [&](const uint8_t* base) { Copy(base + chunk->offset, stride); };
    // Memory that is neither mapped nor a DMA-BUF cannot be read, so nothing is stored and the
    // buffer just goes back.
    if (data.data) {
        store(static_cast<const uint8_t*>(data.data));
    } else if (data.type == SPA_DATA_DmaBuf) {
        CopyDmaBuf(data, store);
    }
    pw_stream_queue_buffer(stream, newest);
}

// Called while the buffer's memory is still there. Taking the lock also waits for a reader in
// WithLatest to finish before that memory may go.
void CPipeWireStream::OnRemoveBuffer(pw_buffer* buffer) {
    std::lock_guard lock(latestLock);
    if (buffer != held) {
        return;
    }
    // Uses the size stored with the picture, since `width` and `height` may already describe a
    // newly negotiated format.
    const BgrxPicture& kept = heldPicture;
    copy.resize(size_t(kept.width) * 4 * size_t(kept.height));
    libyuv::CopyPlane(kept.pixels, kept.stride, copy.data(), kept.width * 4, kept.width * 4,
                      kept.height);
    copyPicture = {copy.data(), kept.width, kept.height, kept.width * 4};
    // `received` stays unchanged, because this is the same picture in another place.
    held = nullptr;
}

void CPipeWireStream::Copy(const uint8_t* data, int stride) {
    std::lock_guard lock(latestLock);
    // The new copy replaces the kept buffer, and giving it back at once leaves the compositor one
    // more to fill.
    if (held) {
        pw_stream_queue_buffer(stream, held);
        held = nullptr;
    }
    const int rowBytes = width * 4;
    copy.resize(size_t(rowBytes) * size_t(height));
    if (IsRgbOrder(format)) {
        // libyuv names formats by their 32-bit words: its ABGR is R, G, B, A in memory.
        libyuv::ABGRToARGB(data, stride, copy.data(), rowBytes, width, height);
    } else {
        libyuv::CopyPlane(data, stride, copy.data(), rowBytes, rowBytes, height);
    }
    // Set after the resize, which may have moved the pixels; readers take the same lock, so they
    // never see the old pointer.
    copyPicture = {copy.data(), width, height, rowBytes};
    ++received;
}
