// Skin files, colour keys, the fonts of the skinned windows, and control ids.
#include "ui/skin.h"

#include <QBitmap>
#include <QFontMetricsF>
#include <QLineEdit>

#include <algorithm>

#include "app/lang_strings.h"
#include "platform/files.h"

namespace {
// Where the named faces are missing, Chinese and Latin text alike come from this one face
// (fonts-noto-cjk), so metrics and looks do not depend on the machine's default font.
const QString kFallbackFace = QStringLiteral("Noto Sans CJK SC");
}  // namespace

QString SkinFile(const char* name) {
    return QString::fromStdString(g_strAppDir) + "/skin/" + QString::fromUtf8(name);
}

QImage LoadSkinImage(const QString& path) {
    QImage image(path);
    if (image.isNull()) {
        return image;
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

QRegion ColourKeyRegion(QSize size, const QImage& image, QPoint offset, QRgb key) {
    QRegion region(QRect(QPoint(0, 0), size));
    if (image.isNull()) {
        return region;
    }
    // Read back through a bitmap, this mask's region is exactly the pixels of the key colour.
    const QRegion keyPixels(QBitmap::fromImage(image.createMaskFromColor(key, Qt::MaskOutColor)));
    return region.subtracted(keyPixels.translated(offset));
}

QFont CreateSkinFont(const QString& face, int cellHeight, int weight) {
    QFont font;
    font.setFamilies({face, kFallbackFace});
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    font.setPixelSize(cellHeight);
    // The face that answers (often a fallback) decides how tall a line of that em size is.
    const qreal lineHeight = QFontMetricsF(font).height();
    if (lineHeight > cellHeight) {
        font.setPixelSize(std::max(1, qRound(cellHeight * cellHeight / lineHeight)));
    }
    return font;
}

QFont SkinFont(int cellHeight) {
    return CreateSkinFont(QString::fromStdString(LoadLangString(37)), cellHeight, 1);
}

QFont DialogTemplateFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Shell Dlg"), kFallbackFace});
    font.setPixelSize(11);
    return font;
}

void StyleEdit(QLineEdit& edit) {
    // The frame is always there, in the background colour until the edit has the focus, so the
    // text does not move when the focus comes and goes.
    edit.setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %1; "
                       "padding: 0px; }"
                       "QLineEdit:focus { border-color: %3; }")
            .arg(QColor(kEditBackColour).name(), QColor(kLabelTextColour).name(),
                 QColor(kAccentColour).name()));
    edit.setTextMargins(1, 0, 1, 0);
}

void SetControlId(QWidget* control, int id) {
    control->setObjectName(QString::number(id));
}
