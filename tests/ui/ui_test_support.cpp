// The test skin, pixel probes, the message recorder and modal helpers.
#include "ui_test_support.h"

#include <QDir>
#include <QTimer>

#include <map>
#include <stdexcept>
#include <string>

#include "platform/files.h"

namespace {

// Supplies the widget tests with predictable images and with ways to watch a window. The skin
// constructor writes one flat-coloured picture per table row and then publishes the folder, so
// windows load files whose colours a test can ask for by name. Pixel probes render a widget and
// are compared with those same colours. Window messages travel through Qt's event queue, so a test
// pumps the queue before it reads what the recorder has stored. Modal dialogs block their caller,
// so the action on them runs from a timer inside the event loop.
struct TestImage {
    const char* name;
    int width;
    int height;
};

// The sizes of the real skin, so that every fixed coordinate of the windows fits.
const TestImage kImages[] = {
    {"addclose.png", 30, 24},
    {"addclose_o.png", 30, 24},
    {"audio.png", 78, 34},
    {"audio_o.png", 78, 34},
    {"audio_s.png", 78, 34},
    {"audiodevice.png", 236, 24},
    {"audiodevicelist.png", 236, 24},
    {"audiodevicelist_o.png", 236, 24},
    {"banner.png", 760, 40},
    {"bottom.png", 760, 64},
    {"cancel.png", 68, 24},
    {"cancel_o.png", 68, 24},
    {"change.png", 56, 24},
    {"change_o.png", 56, 24},
    {"check.png", 16, 16},
    {"check_o.png", 16, 16},
    {"check_s.png", 16, 16},
    {"close.png", 24, 24},
    {"close_o.png", 24, 24},
    {"exitbg.png", 322, 176},
    {"exitexit.png", 250, 24},
    {"exitexit_d.png", 250, 24},
    {"exitexit_o.png", 250, 24},
    {"exitmini.png", 250, 24},
    {"exitmini_d.png", 250, 24},
    {"exitmini_o.png", 250, 24},
    {"framesize.png", 236, 24},
    {"framesizelist.png", 236, 24},
    {"framesizelist_o.png", 236, 24},
    {"mic.png", 32, 32},
    {"mic_o.png", 32, 32},
    {"mic_s.png", 32, 32},
    {"middle_1.png", 760, 280},
    {"middle_2.png", 760, 280},
    {"minisize.png", 24, 24},
    {"minisize_o.png", 24, 24},
    {"msg_bg.png", 360, 150},
    {"msgclose.png", 22, 22},
    {"msgclose_o.png", 22, 22},
    {"ok.png", 68, 24},
    {"ok_o.png", 68, 24},
    {"open.png", 56, 24},
    {"open_o.png", 56, 24},
    {"other.png", 78, 34},
    {"other_o.png", 78, 34},
    {"other_s.png", 78, 34},
    {"record.png", 64, 18},
    {"record_d.png", 64, 18},
    {"record_o.png", 64, 18},
    {"scrollbar.png", 8, 120},
    {"scrollbarbtn.png", 8, 30},
    {"setting.png", 32, 32},
    {"setting_c.png", 330, 190},
    {"setting_d.png", 32, 32},
    {"setting_o.png", 32, 32},
    {"spk.png", 32, 32},
    {"spk_o.png", 32, 32},
    {"spk_s.png", 32, 32},
    {"start.png", 96, 32},
    {"start_o.png", 96, 32},
    {"stop.png", 96, 32},
    {"stop_o.png", 96, 32},
    {"sys_bg.png", 412, 260},
    {"video.png", 78, 34},
    {"video_o.png", 78, 34},
    {"video_s.png", 78, 34},
    {"volbg.png", 25, 156},
    {"volline.png", 3, 116},
    {"volmute.png", 11, 11},
    {"volslider.png", 11, 11},
    {"warning.png", 32, 32},
};
// Also the divisor for the hues, so adding an image shifts the colours of others. Tests should ask
// Colour() and not hold literal values.
constexpr int kImageCount = int(std::size(kImages));

// Compares the characters, not the pointers. An unknown name throws, so a misspelt image name
// cannot pass as some other image's colour or size.
int IndexOf(const char* name) {
    for (int i = 0; i < kImageCount; ++i) {
        if (std::string(kImages[i].name) == name) {
            return i;
        }
    }
    throw std::invalid_argument(std::string("not in the test skin: ") + name);
}

}  // namespace

// The folder is deleted with this object, so it must outlive every window that loads images
// through g_strAppDir.
CTestSkin::CTestSkin() {
    if (!folder_.isValid() || !QDir(folder_.path()).mkdir("skin")) {
        throw std::runtime_error("cannot make the test skin folder");
    }
    for (const TestImage& entry : kImages) {
        QImage image(entry.width, entry.height, QImage::Format_ARGB32);
        // The mask clears alpha but keeps the colour. This needs ARGB32: a premultiplied format
        // would turn a fully transparent pixel black.
        image.fill(Colour(entry.name) & RGB_MASK);
        if (!image.save(folder_.path() + "/skin/" + entry.name)) {
            throw std::runtime_error(std::string("cannot write ") + entry.name);
        }
    }
    // Names the parent of "skin", and is set only once every image has been written.
    g_strAppDir = folder_.path().toStdString();
}

QRgb CTestSkin::Colour(const char* name) {
    // Distinct hues: never black, a grey or the windows' own orange.
    return QColor::fromHsv(IndexOf(name) * 359 / kImageCount, 200, 220).rgb();
}

QSize CTestSkin::Size(const char* name) {
    const TestImage& entry = kImages[IndexOf(name)];
    return QSize(entry.width, entry.height);
}

QImage Grab(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Renders the whole widget on each call; for several probes of one state, call Grab() once and
// read the image.
QRgb PixelAt(QWidget& widget, QPoint at) {
    return Grab(widget).pixel(at) | 0xff000000u;
}

bool HasPixel(const QImage& image, const QRect& area, QRgb colour) {
    // Clipping keeps pixel() inside the image. An area wholly outside gives an empty rectangle,
    // whose bottom is above its top, so the loops do not run and the result is false.
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if ((image.pixel(x, y) | 0xff000000u) == (colour | 0xff000000u)) {
                return true;
            }
        }
    }
    return false;
}

std::vector<uintptr_t> CMessageRecorder::WParams(uint32_t id) const {
    std::vector<uintptr_t> values;
    for (const Entry& entry : messages) {
        if (entry.id == id) {
            values.push_back(entry.wParam);
        }
    }
    return values;
}

void CMessageRecorder::customEvent(QEvent* event) {
    // The cast below is valid only for this event type. The fields are copied because Qt deletes a
    // posted event after delivering it.
    if (event->type() == CWindowMessage::EventType()) {
        const auto* message = static_cast<CWindowMessage*>(event);
        messages.push_back({message->id, message->wParam, message->lParam});
    }
}

// The timer also fires in the nested event loop of a dialog's exec(), which is what lets `act` run
// while the opener is blocked. Destroying this object destroys the timer and so ends the polling.
CModalActor::CModalActor(std::function<void(QWidget*)> act) {
    QObject::connect(&poll_, &QTimer::timeout, [this, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        // Stopped before acting, because `act` may run an event loop itself and the timer would
        // then fire into a second call.
        poll_.stop();
        acted_ = true;
        act(modal);
    });
    poll_.start(10);
}

// The first call delivers what is already queued; the second handles events that this delivery
// posted in turn, along with other pending work.
void DeliverPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
