// Labels: grey text over whatever the parent painted.
#include "ui/label.h"

#include <QPainter>

#include "ui/skin.h"

namespace {
// The longest face name a font request carries.
constexpr int kMaxFaceLength = 31;
}  // namespace

CLabel::CLabel(QWidget* parent) : QLabel(parent) {
    setFont(SkinFont(16));
}

void CLabel::SetLabelFont(const QString& faceName, int height) {
    setFont(CreateSkinFont(faceName.left(kMaxFaceLength), height, 2));
}

void CLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor(kLabelTextColour));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, text());
}
