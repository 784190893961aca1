// Skinned dialogs: the frame, the background and the modal run.
#include "ui/skin_dialog.h"

#include <QPainter>

#include "ui/skin.h"

CSkinDialog::CSkinDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {}

int CSkinDialog::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSkinDialog::LoadBackground(const char* name) {
    background_ = LoadSkinImage(SkinFile(name));
}

void CSkinDialog::ResizeToBackground() {
    resize(background_.width() + 2, background_.height() + 2);
}

void CSkinDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(kAccentColour));
    if (!background_.isNull()) {
        painter.drawImage(QPoint(1, 1), background_);
    }
}
