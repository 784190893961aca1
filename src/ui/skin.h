// Skin files, the colours and fonts of the skinned windows, and the ids of their controls.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QString>
#include <QWidget>

class QLineEdit;

// Results of a modal run, and the ids of the buttons that end one.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr QRgb kAccentColour = qRgb(247, 146, 28);
constexpr QRgb kLabelTextColour = qRgb(202, 201, 200);
constexpr QRgb kDimTextColour = qRgb(133, 133, 133);
constexpr QRgb kEditBackColour = qRgb(62, 58, 57);
// The body of a skinned window that has no background image of its own.
constexpr QRgb kSurfaceColour = qRgb(46, 44, 43);

// The full path of a skin image: <program folder>/skin/<name>.
QString SkinFile(const char* name);

// The image as a plain raster (colour channels as stored, alpha dropped), the way a raster copy
// draws it; a null image when the file is missing or cannot be decoded.
QImage LoadSkinImage(const QString& path);

// The painter of a skinned widget. At a screen scale other than 100 % (125, 150, 200 %) the skin's
// images are scaled on their way to the screen: smoothly, so that they do not look blocky.
class CSkinPainter : public QPainter {
  public:
    explicit CSkinPainter(QPaintDevice* device) : QPainter(device) {
        setRenderHint(QPainter::SmoothPixmapTransform);
    }
};

// A window of `size` whose background image is drawn at `offset`, less the image's pixels of
// exactly `key`: the shape a colour key gives a layered window.
QRegion ColourKeyRegion(QSize size, const QImage& image, QPoint offset, QRgb key);

// `cellHeight` is the height of a line (ascent plus descent) in pixels, the way a positive font
// height asks for it; `weight` is on the scale 1 to 1000.
QFont CreateSkinFont(const QString& face, int cellHeight, int weight);
// The face of string 37 at weight 1, the font most skinned windows share.
QFont SkinFont(int cellHeight);
// The font the dialog templates name ("MS Shell Dlg", 8 points at 96 dots per inch).
QFont DialogTemplateFont();

// Light text on the dark edit colour, with the text 2 pixels in from the sides and 1 from top and
// bottom; the focus shows as an accent frame around the text.
void StyleEdit(QLineEdit& edit);

// Control ids are kept as object names, so a control can be found by its id.
void SetControlId(QWidget* control, int id);
