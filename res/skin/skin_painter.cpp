// Paints every skin image of the program into the folder named on the command line.
//
// Each image is opaque and painted on the colour of the surface it sits on, because the windows
// copy skin images without blending. Sizes follow the fixed coordinates of the windows: the main
// window's controls and identifier, the volume pop-up's track (y 12 to 128) and mute icon, the
// settings pages placed at (80, 25), and so on.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Surfaces from dark to light, the accent and the text greys.
const QColor kTitle(30, 29, 28);
const QColor kSidebar(36, 35, 34);
const QColor kSurface(46, 44, 43);
const QColor kRow(52, 50, 49);
const QColor kRaised(58, 55, 54);
const QColor kEdit(62, 58, 57);
const QColor kHoverSurface(72, 68, 66);
const QColor kLine(78, 74, 72);
const QColor kThumb(150, 146, 143);
const QColor kText(202, 201, 200);
const QColor kDim(133, 133, 133);
const QColor kDisabled(88, 86, 85);
const QColor kAccent(247, 146, 28);
const QColor kAccentLight(255, 175, 80);
const QColor kRecordRed(226, 64, 52);
// The background of the volume pop-up outside its body. No other colour here is pure black, the
// darkest being kTitle at (30, 29, 28), so a painted pixel of the body cannot be taken for the
// key.
const QColor kKeyBlack(0, 0, 0);

// Main window: banner, middle picture and bottom bar, 760 pixels wide.
constexpr int kWindowWidth = 760;
constexpr int kBannerHeight = 40;
constexpr int kMiddleHeight = 280;
constexpr int kBottomHeight = 64;
// The part of the middle picture that changes when the server configuration arrives.
const QRect kConfigArea(270, 130, kWindowWidth - 270, 140);

// Set by main before the first painter runs; Save resolves each file name against it.
QDir g_outputFolder;
// Raised by Save and never cleared. A failed write does not stop the run, so one run reports each
// picture that could not be written, and main turns the flag into the exit status at the end.
bool g_failed = false;

void Save(const QImage& image, const char* name) {
    if (!image.save(g_outputFolder.filePath(QString::fromUtf8(name)), "PNG")) {
        std::fprintf(stderr, "skin: cannot write %s\n", name);
        g_failed = true;
    }
}

// The RGB32 format carries no alpha, which is what makes the saved pictures opaque. A new QImage
// holds undefined pixels, so the fill is needed even where the drawing covers nearly everything.
QImage Canvas(int width, int height, const QColor& fill) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

// Paints on a fresh canvas and saves it.
void Paint(const char* name, QSize size, const QColor& fill,
           const std::function<void(QPainter&)>& draw) {
    QImage image = Canvas(size.width(), size.height(), fill);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The callback runs before Paint returns and is not kept, so callers may capture their locals
    // and loop variables by reference.
    draw(painter);
    // The painter is ended before the image is saved, so that the drawing is finished when the
    // pixels are read.
    painter.end();
    Save(image, name);
}

// The families are tried in order, the first for the Chinese captions and the second as a
// fallback. The size is in pixels, not points, so text keeps its size in the fixed layouts
// whatever the screen resolution setting.
QFont Font(int pixelSize, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

// Leaves its font and pen set on the painter, so a caller that draws a line after a text must set
// the pen again. The text stays on one line and is clipped to the box, so a longer caption needs a
// wider box.
void Text(QPainter& painter, const QRect& box, const QString& text, const QColor& colour,
          int pixelSize, Qt::Alignment alignment = Qt::AlignCenter, bool bold = false) {
    painter.setFont(Font(pixelSize, bold));
    painter.setPen(colour);
    painter.drawText(box, int(alignment | Qt::TextSingleLine), text);
}

// An invalid border colour, the default, means no outline. The one-pixel pen is centred on the
// edge of the box, so bordered boxes sit on half pixels: a button 68 wide passes 0.5 to 67.5, and
// its outline fills exactly columns 0 and 67. On whole numbers the line would smear over two
// columns. Pen and brush stay changed afterwards.
void RoundBox(QPainter& painter, const QRectF& box, qreal radius, const QColor& fill,
              const QColor& border = QColor()) {
    painter.setPen(border.isValid() ? QPen(border, 1.0) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
}

// The round caps reach half the width past both ends of a line, so a stroke is a little longer
// than its coordinates say.
QPen Stroke(const QColor& colour, qreal width) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// ---- Buttons ----

// OK-like: accent face with dark text.
void PrimaryButton(const char* name, QSize size, const QString& text, bool hover,
                   const QColor& under) {
    Paint(name, size, under, [&](QPainter& p) {
        RoundBox(p, QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3,
                 hover ? kAccentLight : kAccent);
        Text(p, QRect(QPoint(0, 0), size), text, kTitle, 13, Qt::AlignCenter, true);
    });
}

// Cancel-like: raised face with a border that turns orange on hover.
void SecondaryButton(const char* name, QSize size, const QString& text, bool hover,
                     const QColor& under) {
    Paint(name, size, under, [&](QPainter& p) {
        RoundBox(p, QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3,
                 hover ? kHoverSurface : kRaised, hover ? kAccent : kLine);
        Text(p, QRect(QPoint(0, 0), size), text, hover ? kAccent : kText, 13);
    });
}

// half is the distance from the centre to each tip along both axes, so 4.5 gives a cross 9 pixels
// wide before the round caps are added.
void Cross(QPainter& p, QPointF centre, qreal half, const QColor& colour, qreal width) {
    p.setPen(Stroke(colour, width));
    p.drawLine(centre + QPointF(-half, -half), centre + QPointF(half, half));
    p.drawLine(centre + QPointF(-half, half), centre + QPointF(half, -half));
}

// A cross that gets an orange face on hover.
void CloseButton(const char* name, QSize size, bool hover, const QColor& under, qreal radius) {
    Paint(name, size, under, [&](QPainter& p) {
        if (hover) {
            // The hover face has no outline and starts at 0, so it fills the picture to its edges.
            // With radius 0, as the dialogs' 30 x 24 button uses, the corners are filled as well.
            RoundBox(p, QRectF(0, 0, size.width(), size.height()), radius, kAccent);
        }
        const QPointF centre(size.width() / 2.0, size.height() / 2.0);
        Cross(p, centre, 4.5, hover ? kTitle : kText, 1.6);
    });
}

// ---- Icons, drawn in a 32 x 32 box ----

void SpeakerIcon(QPainter& p, const QColor& colour, bool waves) {
    QPainterPath body;
    body.moveTo(7, 13);
    body.lineTo(12, 13);
    body.lineTo(18, 7.5);
    body.lineTo(18, 24.5);
    body.lineTo(12, 19);
    body.lineTo(7, 19);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(body);
    if (waves) {
        p.setBrush(Qt::NoBrush);
        p.setPen(Stroke(colour, 1.8));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at -50 and spanning 100 degrees centres the wave on the right-hand side. The
        // first wave reaches x = 24 and the second x = 29, both clear of the cone, which ends at
        // 18.
        p.drawArc(QRectF(14, 11, 10, 10), -50 * 16, 100 * 16);
        p.drawArc(QRectF(12, 7, 17, 18), -50 * 16, 100 * 16);
    }
}

void MicIcon(QPainter& p, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(12, 5, 8, 14), 4, 4);
    p.setBrush(Qt::NoBrush);
    p.setPen(Stroke(colour, 1.8));
    // From 180 degrees, anticlockwise over another 180, the arc runs from the left through the
    // bottom to the right, a cup under the microphone. Its lowest point is y = 23, where the stem
    // below begins.
    p.drawArc(QRectF(8.5, 9, 15, 14), 180 * 16, 180 * 16);
    p.drawLine(QPointF(16, 23), QPointF(16, 27));
    p.drawLine(QPointF(11.5, 27), QPointF(20.5, 27));
}

// The gear is drawn around the origin and then moved and scaled, so its outer radius is 11 times
// the scale: 7.7 at 0.7. The hole is not transparent but a disc painted over the middle, so the
// caller must pass the colour that really lies under the icon.
void GearIcon(QPainter& p, const QColor& colour, const QColor& hole, QPointF centre, qreal scale) {
    p.save();
    p.translate(centre);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (int tooth = 0; tooth < 8; ++tooth) {
        // Saving and restoring around each tooth keeps the rotations from adding up, as the angle
        // is counted from the upright position each time. A tooth spans radius 5 to 11 and so
        // overlaps the 7.5 disc, which leaves no gap between them.
        p.save();
        p.rotate(tooth * 45.0);
        p.drawRoundedRect(QRectF(-2.2, -11, 4.4, 6), 1, 1);
        p.restore();
    }
    p.drawEllipse(QPointF(0, 0), 7.5, 7.5);
    p.setBrush(hole);
    p.drawEllipse(QPointF(0, 0), 3.2, 3.2);
    p.restore();
}

// A muted source: the icon dimmed and struck through in orange.
void Strike(QPainter& p) {
    p.setPen(Stroke(kAccent, 2.4));
    p.drawLine(QPointF(7, 26), QPointF(25, 6));
}

// ---- Main window ----

// The marks of the monitor picture, 46 by 16 on its screen colour: LIVE while publishing, REC
// while recording.
const QRect kLiveMark(60, 110, 46, 16);
const QRect kRecordMark(112, 110, 46, 16);

// Draws at the origin, so the same code serves the middle picture, through a translation, and the
// separate lit picture. That keeps both versions aligned pixel for pixel when one is laid over the
// other.
void LiveMark(QPainter& p, bool lit) {
    RoundBox(p, QRectF(0, 0, 46, 16), 3, lit ? kAccent : kRaised);
    Text(p, QRect(0, 0, 46, 16), QStringLiteral("LIVE"), lit ? kTitle : kDim, 11, Qt::AlignCenter,
         true);
}

void RecordMark(QPainter& p, bool lit) {
    RoundBox(p, QRectF(0, 0, 46, 16), 3, lit ? kRecordRed : kRaised);
    p.setPen(Qt::NoPen);
    p.setBrush(lit ? kText : kDim);
    // The dot spans x 6 to 12, and the caption's box starts at 14 to stay clear of it.
    p.drawEllipse(QPointF(9, 8), 3, 3);
    Text(p, QRect(14, 0, 30, 16), QStringLiteral("REC"), lit ? kText : kDim, 11, Qt::AlignCenter,
         true);
}

// Each control gets one picture per state, told apart by the file name: no suffix for normal and
// "_o" for hover. "_d" differs by control: for the settings icon it is the greyed state, for the
// record switch the filled one.
void PaintMainWindow() {
    Paint("banner.png", QSize(kWindowWidth, kBannerHeight), kTitle, [](QPainter& p) {
        RoundBox(p, QRectF(12, 9, 22, 22), 5, kAccent);
        QPainterPath play;
        play.moveTo(20, 14.5);
        play.lineTo(28, 20);
        play.lineTo(20, 25.5);
        play.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kTitle);
        p.drawPath(play);
        Text(p, QRect(44, 0, 100, kBannerHeight), QStringLiteral("Zarnith"), kText, 16,
             Qt::AlignLeft | Qt::AlignVCenter, true);
        p.setPen(kLine);
        p.drawLine(QPointF(124.5, 14), QPointF(124.5, 26));
        Text(p, QRect(134, 0, 200, kBannerHeight), QStringLiteral("屏幕直播"), kDim, 13,
             Qt::AlignLeft | Qt::AlignVCenter);
        // The caption above left the pen in its own colour. At half a pixel above the picture's
        // height, the line falls exactly on the last row.
        p.setPen(kLine);
        p.drawLine(QPointF(0, kBannerHeight - 0.5), QPointF(kWindowWidth, kBannerHeight - 0.5));
    });
    CloseButton("close.png", QSize(24, 24), false, kTitle, 4);
    CloseButton("close_o.png", QSize(24, 24), true, kTitle, 4);
    for (bool hover : {false, true}) {
        Paint(hover ? "minisize_o.png" : "minisize.png", QSize(24, 24), kTitle, [&](QPainter& p) {
            if (hover) {
                RoundBox(p, QRectF(0, 0, 24, 24), 4, kRaised);
            }
            p.setPen(Stroke(hover ? kAccent : kText, 1.6));
            p.drawLine(QPointF(7.5, 12.5), QPointF(16.5, 12.5));
        });
    }

    // The two middle pictures are the same outside the configuration area, which is all that
    // is repainted when the configuration arrives.
    const auto middleCommon = [](QPainter& p) {
        RoundBox(p, QRectF(36.5, 34.5, 206, 132), 6, kRaised, kLine);
        p.setPen(Qt::NoPen);
        p.setBrush(kTitle);
        p.drawRect(QRectF(46, 44, 186, 106));
        p.setBrush(kEdit);
        p.drawRect(QRectF(54, 52, 84, 42));
        p.drawRect(QRectF(146, 52, 78, 18));
        p.drawRect(QRectF(146, 76, 78, 18));
        p.drawRect(QRectF(54, 102, 170, 40));
        p.setBrush(kRaised);
        p.drawRect(QRectF(127, 166, 24, 14));
        RoundBox(p, QRectF(100, 180, 78, 6), 3, kRaised);
        // The marks unlit; the window draws the lit ones over them.
        p.translate(kLiveMark.topLeft());
        LiveMark(p, false);
        // Translations add up, so the second one is only the step between the marks, (52, 0), not
        // the position of the record mark itself.
        p.translate(kRecordMark.topLeft() - kLiveMark.topLeft());
        RecordMark(p, false);
        // Puts the origin back at the corner of the picture; without it the texts below would be
        // shifted by the position of the record mark. It drops any transformation, so this helper
        // must be called on an unmoved painter.
        p.resetTransform();
        Text(p, QRect(20, 200, 240, 24), QStringLiteral("屏幕 · 麦克风 · 系统声音"), kDim, 13);
        Text(p, QRect(290, 34, 440, 34), QStringLiteral("一键开始屏幕直播"), kText, 22,
             Qt::AlignLeft | Qt::AlignVCenter, true);
        Text(p, QRect(290, 72, 440, 22),
             QStringLiteral("录制屏幕、麦克风与系统声音，直播并保存为 MP4"), kDim, 13,
             Qt::AlignLeft | Qt::AlignVCenter);
        p.setPen(kLine);
        p.drawLine(QPointF(290, 112.5), QPointF(740, 112.5));
    };
    // One rectangle for both pictures, so the card does not move when one replaces the other. It
    // spans y 150.5 to 254.5.
    const QRectF card(290.5, 150.5, 450, 104);
    Paint("middle_1.png", QSize(kWindowWidth, kMiddleHeight), kSurface, [&](QPainter& p) {
        middleCommon(p);
        RoundBox(p, card, 6, kRaised, kLine);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        // The dot must stay at (312, 174) with radius 4, as link_reconnecting.png repeats it there
        // in another colour.
        p.drawEllipse(QPointF(312, 174), 4, 4);
        Text(p, QRect(324, 162, 300, 24), QStringLiteral("已连接直播服务器"), kText, 13,
             Qt::AlignLeft | Qt::AlignVCenter);
        // The identifier is drawn by the window in (500, 215)-(660, 255) of this picture.
        Text(p, QRect(300, 215, 188, 40), QStringLiteral("直播编号："), kDim, 14,
             Qt::AlignRight | Qt::AlignVCenter);
        RoundBox(p, QRectF(494.5, 211.5, 172, 47), 4, kTitle, kLine);
    });
    Paint("middle_2.png", QSize(kWindowWidth, kMiddleHeight), kSurface, [&](QPainter& p) {
        middleCommon(p);
        RoundBox(p, card, 6, kRaised, kLine);
        p.setPen(Qt::NoPen);
        p.setBrush(kDim);
        // The same place and size as the dot of middle_1.png, so only its colour changes with the
        // connection.
        p.drawEllipse(QPointF(312, 174), 4, 4);
        Text(p, QRect(324, 162, 300, 24), QStringLiteral("未连接直播服务器"), kDim, 13,
             Qt::AlignLeft | Qt::AlignVCenter);
        Text(p, QRect(300, 200, 430, 48), QStringLiteral("正在获取服务器配置，请稍候…"), kText, 15,
             Qt::AlignCenter);
    });

    // The canvas colour shows at the rounded corners. Both marks lie on the block of the drawn
    // screen that spans (54, 102) to (224, 142), which is kEdit, so the lit marks are painted on
    // that colour too.
    Paint("live_on.png", kLiveMark.size(), kEdit, [](QPainter& p) { LiveMark(p, true); });
    Paint("rec_on.png", kRecordMark.size(), kEdit, [](QPainter& p) { RecordMark(p, true); });
    // Covers the connection line of middle_1.png, (306, 162) to (636, 186), while the broadcast
    // reconnects; the window writes the text after the dot.
    Paint("link_reconnecting.png", QSize(330, 24), kRaised, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kRecordRed);
        // Placed at (306, 162), this dot lands on (312, 174), exactly over the one in
        // middle_1.png.
        p.drawEllipse(QPointF(6, 12), 4, 4);
    });

    Paint("bottom.png", QSize(kWindowWidth, kBottomHeight), kTitle, [](QPainter& p) {
        p.setPen(kLine);
        p.drawLine(QPointF(0, 0.5), QPointF(kWindowWidth, 0.5));
        p.drawLine(QPointF(364.5, 20), QPointF(364.5, 44));
    });

    struct IconState {
        const char* suffix;
        QColor colour;
    };
    // Drawn in the listed order; the loop for the speaker and the microphone picks the first two
    // entries by index, so the disabled one must stay last.
    const IconState states[] = {{"", kText}, {"_o", kAccent}, {"_d", kDisabled}};
    for (const IconState& state : states) {
        const QByteArray name = QByteArray("setting") + state.suffix + ".png";
        Paint(name.constData(), QSize(32, 32), kTitle,
              [&](QPainter& p) { GearIcon(p, state.colour, kTitle, QPointF(16, 16), 1.0); });
    }
    // The speaker and the microphone have no greyed state. Their third picture is the
    // struck-through "_s" one, painted separately below.
    for (const IconState& state : {states[0], states[1]}) {
        const QByteArray speaker = QByteArray("spk") + state.suffix + ".png";
        Paint(speaker.constData(), QSize(32, 32), kTitle,
              [&](QPainter& p) { SpeakerIcon(p, state.colour, true); });
        const QByteArray mic = QByteArray("mic") + state.suffix + ".png";
        Paint(mic.constData(), QSize(32, 32), kTitle,
              [&](QPainter& p) { MicIcon(p, state.colour); });
    }
    Paint("spk_s.png", QSize(32, 32), kTitle, [](QPainter& p) {
        SpeakerIcon(p, kDim, false);
        // The stroke has to come after the icon, or the icon would cover it.
        Strike(p);
    });
    Paint("mic_s.png", QSize(32, 32), kTitle, [](QPainter& p) {
        MicIcon(p, kDim);
        Strike(p);
    });

    for (bool hover : {false, true}) {
        Paint(hover ? "start_o.png" : "start.png", QSize(96, 32), kTitle, [&](QPainter& p) {
            RoundBox(p, QRectF(0.5, 0.5, 95, 31), 4, hover ? kAccentLight : kAccent);
            QPainterPath play;
            play.moveTo(13, 10);
            play.lineTo(22, 16);
            play.lineTo(13, 22);
            play.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(kTitle);
            p.drawPath(play);
            Text(p, QRect(26, 0, 66, 32), QStringLiteral("开始直播"), kTitle, 14, Qt::AlignCenter,
                 true);
        });
        Paint(hover ? "stop_o.png" : "stop.png", QSize(96, 32), kTitle, [&](QPainter& p) {
            RoundBox(p, QRectF(0.75, 0.75, 94.5, 30.5), 4, hover ? kHoverSurface : kRaised,
                     kAccent);
            p.setPen(Qt::NoPen);
            p.setBrush(kAccent);
            p.drawRoundedRect(QRectF(12, 11, 10, 10), 1.5, 1.5);
            Text(p, QRect(26, 0, 66, 32), QStringLiteral("停止直播"), kAccent, 14, Qt::AlignCenter,
                 true);
        });
    }

    struct RecordState {
        const char* name;
        QColor ring;
        bool filled;
    };
    for (const RecordState& state :
         {RecordState{"record.png", kDim, false}, RecordState{"record_o.png", kAccent, false},
          RecordState{"record_d.png", kAccent, true}}) {
        Paint(state.name, QSize(64, 18), kTitle, [&](QPainter& p) {
            p.setPen(Stroke(state.ring, 1.4));
            // The unfilled ring is painted with the colour of the canvas, so it looks hollow.
            p.setBrush(state.filled ? state.ring : kTitle);
            p.drawEllipse(QPointF(9, 9), 5, 5);
            // The caption's colour follows from the ring: a kDim ring marks the normal state and
            // gets the lighter kText, and another ring colour gives an orange caption. Changing
            // the normal ring colour would therefore change the caption too.
            Text(p, QRect(19, 0, 45, 18), QStringLiteral("录制"),
                 state.ring == kDim ? kText : kAccent, 12, Qt::AlignLeft | Qt::AlignVCenter);
        });
    }
}

// ---- Program icon: the banner's mark at 128 x 128, the only image with transparent corners, as
// it is shown by the desktop and the notification area rather than copied by a window ----

void PaintProgramIcon() {
    // Paint and Canvas are not used here because they produce opaque pictures. This image has an
    // alpha channel and must first be filled with transparent, as new pixels are undefined.
    constexpr int size = 128;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    RoundBox(p, QRectF(4, 4, size - 8, size - 8), 28, kAccent);
    QPainterPath play;
    play.moveTo(48, 34);
    play.lineTo(96, 64);
    play.lineTo(48, 94);
    play.closeSubpath();
    // The pen has the same colour as the fill and is 8 wide, so it grows the triangle by 4 on each
    // side and rounds its corners: the mark spans x 44 to 100 instead of 48 to 96.
    p.setPen(Stroke(kTitle, 8));
    p.setBrush(kTitle);
    p.drawPath(play);
    p.end();
    Save(image, "zarnith.png");
}

// ---- Volume pop-up: 25 x 156, the body over pure black (the transparent key) ----

void PaintVolumePopup() {
    constexpr int width = 25;
    constexpr int bodyHeight = 150;
    constexpr int height = 156;
    QImage background = Canvas(width, height, kKeyBlack);
    {
        // No antialiasing: the key is one exact colour, so the edge must be crisp.
        QPainter p(&background);
        p.setPen(kLine);
        p.setBrush(kRaised);
        // Without antialiasing a one-pixel outline reaches one pixel past the rectangle's width
        // and height, hence the minus one: 24 by 149 covers columns 0 to 24 and rows 0 to 149.
        p.drawRoundedRect(QRect(0, 0, width - 1, bodyHeight - 1), 3, 3);
        QPolygon arrow;
        // The arrow starts on the last row of the body, 149, and its tip is on the last row of the
        // picture, 155, in the middle column of the 25.
        arrow << QPoint(7, bodyHeight - 1) << QPoint(12, height - 1) << QPoint(17, bodyHeight - 1);
        p.drawPolygon(arrow);
        p.setPen(kRaised);
        // The outline of the arrow has just drawn a line across its own top, over the edge of the
        // body. Repainting columns 8 to 16 of that row in the face colour joins the two shapes,
        // while columns 7 and 17 keep the outline unbroken.
        p.drawLine(8, bodyHeight - 1, 16, bodyHeight - 1);
    }
    // The painter went out of scope with the block above, so the image is finished before it is
    // saved.
    Save(background, "volbg.png");
    Save(Canvas(3, 116, kTitle), "volline.png");
    Paint("volslider.png", QSize(11, 11), kRaised, [](QPainter& p) {
        p.setPen(QPen(kAccent, 1.5));
        p.setBrush(kText);
        p.drawEllipse(QRectF(1, 1, 9, 9));
    });
    Paint("volmute.png", QSize(11, 11), kRaised, [](QPainter& p) {
        // Shrinks the 32-unit icon box to 11 pixels. Pens scale along with it, so the stroke of 4
        // below comes out about 1.4 pixels wide. The cross takes the place of the waves, to the
        // right of the cone.
        p.scale(11.0 / 32.0, 11.0 / 32.0);
        SpeakerIcon(p, kText, false);
        p.setPen(Stroke(kAccent, 4));
        p.drawLine(QPointF(20, 10), QPointF(29, 22));
        p.drawLine(QPointF(20, 22), QPointF(29, 10));
    });
}

// ---- Message box and exit dialog ----

void TitleStrip(QPainter& p, int width, int height, const QString& title) {
    // The orange bar is 12 high and centred in the strip: y 9 to 21 in a strip of 30, 6 to 18 in
    // one of 24. The title's box starts at 22 and is 60 narrower than the strip, which leaves 38
    // pixels free at the right end.
    p.setPen(Qt::NoPen);
    p.setBrush(kTitle);
    p.drawRect(0, 0, width, height);
    p.setBrush(kAccent);
    p.drawRect(QRectF(12, height / 2.0 - 6, 3, 12));
    Text(p, QRect(22, 0, width - 60, height), title, kText, 13, Qt::AlignLeft | Qt::AlignVCenter);
}

void PaintMessageBox() {
    Paint("msg_bg.png", QSize(360, 150), kSurface,
          [](QPainter& p) { TitleStrip(p, 360, 30, QStringLiteral("提示")); });
    Paint("warning.png", QSize(32, 32), kSurface, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QRectF(2, 2, 28, 28));
        p.setBrush(kTitle);
        p.drawRoundedRect(QRectF(14.5, 8, 3, 11), 1.5, 1.5);
        p.drawEllipse(QPointF(16, 23), 1.9, 1.9);
    });
    CloseButton("msgclose.png", QSize(22, 22), false, kTitle, 4);
    CloseButton("msgclose_o.png", QSize(22, 22), true, kTitle, 4);

    Paint("exitbg.png", QSize(322, 176), kSurface, [](QPainter& p) {
        TitleStrip(p, 322, 24, QStringLiteral("退出"));
        Text(p, QRect(48, 40, 260, 30), QStringLiteral("关闭主窗口时，您希望："), kText, 13,
             Qt::AlignLeft | Qt::AlignVCenter);
        p.setPen(kLine);
        p.drawLine(QPointF(16, 136.5), QPointF(306, 136.5));
    });
    struct OptionState {
        const char* suffix;
        QColor ring;
        bool chosen;
    };
    for (const char* stem : {"exitmini", "exitexit"}) {
        for (const OptionState& state :
             {OptionState{".png", kDim, false}, OptionState{"_o.png", kAccent, false},
              OptionState{"_d.png", kAccent, true}}) {
            // Stem and suffix give six files. The array must outlive the call, as Paint receives
            // only a pointer into it.
            const QByteArray name = QByteArray(stem) + state.suffix;
            Paint(name.constData(), QSize(250, 24), kSurface, [&](QPainter& p) {
                p.setPen(QPen(state.ring, 1.4));
                p.setBrush(kEdit);
                p.drawEllipse(QPointF(9, 12), 5.5, 5.5);
                // Hover changes just the ring, and the inner dot marks the chosen option. The two
                // exit pictures hold no caption.
                if (state.chosen) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(kAccent);
                    p.drawEllipse(QPointF(9, 12), 3, 3);
                }
            });
        }
    }
}

// Shared by the message box, the exit dialog and the settings dialog.
void PaintDialogButtons() {
    PrimaryButton("ok.png", QSize(68, 24), QStringLiteral("确定"), false, kSurface);
    PrimaryButton("ok_o.png", QSize(68, 24), QStringLiteral("确定"), true, kSurface);
    SecondaryButton("cancel.png", QSize(68, 24), QStringLiteral("取消"), false, kSurface);
    SecondaryButton("cancel_o.png", QSize(68, 24), QStringLiteral("取消"), true, kSurface);
    // These lie on a title strip, not on the dialog's surface, so they are painted on kTitle.
    CloseButton("addclose.png", QSize(30, 24), false, kTitle, 0);
    CloseButton("addclose_o.png", QSize(30, 24), true, kTitle, 0);
}

// ---- Settings dialog: 412 x 260, the tabs on the left, the pages at (80, 25) ----

constexpr int kSettingsWidth = 412;
constexpr int kSettingsHeight = 260;
constexpr int kSidebarWidth = 78;
constexpr int kSettingsTitleHeight = 24;

void VideoTabIcon(QPainter& p, const QColor& colour) {
    p.setPen(Stroke(colour, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(14, 11, 16, 12), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath lens;
    lens.moveTo(30, 15);
    lens.lineTo(35, 12);
    lens.lineTo(35, 22);
    lens.lineTo(30, 19);
    lens.closeSubpath();
    p.drawPath(lens);
}

void AudioTabIcon(QPainter& p, const QColor& colour) {
    p.save();
    // The shift happens inside whatever scale the caller has set, so its size on the picture
    // depends on that scale.
    p.translate(10, 1);
    SpeakerIcon(p, colour, true);
    p.restore();
}

void OtherTabIcon(QPainter& p, const QColor& colour, const QColor& under) {
    GearIcon(p, colour, under, QPointF(24, 17), 0.7);
}

void PaintSettingsDialog() {
    Paint("sys_bg.png", QSize(kSettingsWidth, kSettingsHeight), kSurface, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kSidebar);
        p.drawRect(0, 0, kSidebarWidth, kSettingsHeight);
        // The sidebar is painted over the full height first; the strip then covers its top 24
        // rows, so this order matters.
        TitleStrip(p, kSettingsWidth, kSettingsTitleHeight, QStringLiteral("系统设置"));
        p.setPen(kLine);
        p.drawLine(QPointF(kSidebarWidth + 12, 214.5), QPointF(kSettingsWidth - 12, 214.5));
    });
    Paint("setting_c.png", QSize(330, 190), kSurface, [](QPainter&) {});

    struct Tab {
        const char* stem;
        const char* caption;
        int icon;
    };
    struct TabState {
        const char* suffix;
        QColor face;
        QColor ink;
        bool chosen;
    };
    for (const Tab& tab :
         {Tab{"video", "视频", 0}, Tab{"audio", "音频", 1}, Tab{"other", "其它", 2}}) {
        for (const TabState& state :
             {TabState{".png", kSidebar, kDim, false}, TabState{"_o.png", kRow, kText, false},
              TabState{"_s.png", kSurface, kAccent, true}}) {
            // Three tabs in three states give nine files. The canvas is filled with the state's
            // face colour, and for the chosen tab that is kSurface, so it blends into the page
            // beside it.
            const QByteArray name = QByteArray(tab.stem) + state.suffix;
            Paint(name.constData(), QSize(kSidebarWidth, 34), state.face, [&](QPainter& p) {
                if (state.chosen) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(kAccent);
                    p.drawRect(0, 0, 3, 34);
                }
                if (tab.icon == 0) {
                    VideoTabIcon(p, state.ink);
                } else if (tab.icon == 1) {
                    p.save();
                    // The shift comes before the scale and so is not shrunk. Together with the one
                    // in AudioTabIcon, x becomes 2 + 0.75 * (10 + x): the speaker's 7 to 29 lands
                    // on 14.75 to 31.25, clear of the caption at 38. The state is restored before
                    // the caption is drawn, or its text would shrink as well.
                    p.translate(2, 1);
                    p.scale(0.75, 0.75);
                    AudioTabIcon(p, state.ink);
                    p.restore();
                } else {
                    // The face of the current state is passed on for the hole of the gear, which
                    // would otherwise show as a spot on hover or when chosen.
                    OtherTabIcon(p, state.ink, state.face);
                }
                Text(p, QRect(38, 0, 40, 34), QString::fromUtf8(tab.caption), state.ink, 13,
                     Qt::AlignLeft | Qt::AlignVCenter);
            });
        }
    }

    // Closed lists leave 25 pixels on the right for the arrow.
    for (const char* name : {"framesize.png", "audiodevice.png"}) {
        // Both names get the same picture. The arrow spans x 216 to 226, inside the last 25 of the
        // 236 columns.
        Paint(name, QSize(236, 24), kSurface, [](QPainter& p) {
            RoundBox(p, QRectF(0.5, 0.5, 235, 23), 2, kEdit, kLine);
            QPainterPath arrow;
            arrow.moveTo(216, 10);
            arrow.lineTo(226, 10);
            arrow.lineTo(221, 15);
            arrow.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(kDim);
            p.drawPath(arrow);
        });
    }
    for (const char* stem : {"framesizelist", "audiodevicelist"}) {
        for (bool hover : {false, true}) {
            const QByteArray name = QByteArray(stem) + (hover ? "_o.png" : ".png");
            Paint(name.constData(), QSize(236, 24), hover ? kHoverSurface : kRow, [&](QPainter& p) {
                p.setPen(kRaised);
                p.drawLine(QPointF(0, 23.5), QPointF(236, 23.5));
                if (hover) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(kAccent);
                    // Drawn after the separator line, so the orange bar runs through the full
                    // height of the row.
                    p.drawRect(0, 0, 2, 24);
                }
            });
        }
    }
    // Five rows of 24 pixels.
    Paint("scrollbar.png", QSize(8, 120), kSidebar, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kTitle);
        // The groove is 4 pixels wide, and the thumb in the next picture is 6, so the thumb covers
        // the groove on both sides.
        p.drawRoundedRect(QRectF(2, 2, 4, 116), 2, 2);
    });
    Paint("scrollbarbtn.png", QSize(8, 30), kSidebar,
          [](QPainter& p) { RoundBox(p, QRectF(1, 1, 6, 28), 3, kThumb); });

    struct CheckState {
        const char* name;
        QColor border;
        bool ticked;
    };
    for (const CheckState& state :
         {CheckState{"check.png", kDim, false}, CheckState{"check_o.png", kAccent, false},
          CheckState{"check_s.png", kAccent, true}}) {
        Paint(state.name, QSize(16, 16), kSurface, [&](QPainter& p) {
            RoundBox(p, QRectF(1.5, 1.5, 13, 13), 2, state.ticked ? kAccent : kEdit, state.border);
            if (state.ticked) {
                p.setPen(Stroke(kTitle, 2));
                // Drawing a path also fills it, closing an open one, and RoundBox left its own
                // brush set. Clearing the brush leaves just the stroke of the tick.
                p.setBrush(Qt::NoBrush);
                QPainterPath tick;
                tick.moveTo(4.5, 8.5);
                tick.lineTo(7, 11);
                tick.lineTo(11.5, 5.5);
                p.drawPath(tick);
            }
        });
    }
    SecondaryButton("open.png", QSize(56, 24), QStringLiteral("打开"), false, kSurface);
    SecondaryButton("open_o.png", QSize(56, 24), QStringLiteral("打开"), true, kSurface);
    SecondaryButton("change.png", QSize(56, 24), QStringLiteral("更改"), false, kSurface);
    SecondaryButton("change_o.png", QSize(56, 24), QStringLiteral("更改"), true, kSurface);
}

}  // namespace

int main(int argc, char** argv) {
    // A painter needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Text needs the application object, and the object reads the platform from the environment
    // when it is built, so the variable comes first. It takes argc by reference and removes the
    // options Qt knows, so the count is checked only afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    g_outputFolder = QDir(QString::fromLocal8Bit(argv[1]));
    // Creating "." makes the folder itself with any missing parents, and succeeds if it is already
    // there.
    if (!g_outputFolder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "skin: cannot create %s\n", argv[1]);
        return 1;
    }
    // The painters share nothing but the folder and the failure flag and write different files, so
    // their order is free.
    PaintMainWindow();
    PaintProgramIcon();
    PaintVolumePopup();
    PaintMessageBox();
    PaintDialogButtons();
    PaintSettingsDialog();
    // A wrong command line gives 2; a folder or picture that could not be written gives failure,
    // so a build step can tell that the set is incomplete.
    return g_failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
