// The screen layer of Wayland desktops: the monitor the user shared through the ScreenCast portal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/pipewire_stream.h"
#include "capture/screen_picture_layer.h"
#include "capture/screencast_portal.h"

// One shared monitor: the portal session and its PipeWire stream, for as many broadcasts as
// the program makes with it.
class CPortalCapture {
  public:
    // Opens a session with the restore token of the last run and saves the new one; null with
    // `refusal` set when nothing was shared or the stream could not be made.
    static std::shared_ptr<CPortalCapture> Open(const std::string& parentWindow,
                                                PortalRefusal& refusal);

    // The monitor's size as the portal gives it; 0 x 0 when it does not say.
    int Width() const { return share.width; }
    int Height() const { return share.height; }
    bool CursorEmbedded() const { return share.cursorEmbedded; }
    CPipeWireStream& Stream() { return *stream; }

  private:
    std::unique_ptr<CScreenCastPortal> portal;
    PortalShare share;
    std::unique_ptr<CPipeWireStream> stream;
};

class CPortalLayer : public CScreenPictureLayer {
  public:
    // Pictures of `capture`, at its size.
    explicit CPortalLayer(std::shared_ptr<CPortalCapture> capture);

    // The latest picture the stream delivered, as often as asked and the same until another
    // comes; the last one stays once the share has ended. Null before the first and for any
    // code but RV24 and RV32.
    VideoFrame* GetFrame(float scale, uint32_t fourcc) override;
    bool HasEnded() const override { return capture->Stream().HasEnded(); }

  private:
    VideoFrame* KeepCopy(const VideoFrame& view);

    std::shared_ptr<CPortalCapture> capture;
    VideoFramePtr keptFrame;  // RV32 at the stream's size, reused
};
