// Settings pages: fixed layouts, edit colours, bitrate validation and the save-folder commands.
#include "ui/setting_pages.h"

#include <QDesktopServices>
#include <QPainter>
#include <QUrl>

#include <algorithm>

#include "ui/folder_chooser.h"
#include "ui/msg_panel.h"
#include "ui/skin.h"
#include "ui/ui_strings.h"

namespace {
// Lays out the settings pages at fixed pixel positions and moves values between their edits and
// members. The bitrate and the save folder exist twice, as a member and as edit text: a setter
// changes only the member, so TransferToControls must follow to show it, and TransferFromControls
// must run before a getter to pick up typing. The codec switch differs, as its setter updates
// value and look together. The chosen list entries live in the list buttons themselves.
constexpr int kLabelHeight = 18;

// An unsigned 32-bit decimal number between optional blanks; false for anything else.
bool ParseUnsigned(const QString& text, uint32_t& value) {
    const QString digits = text.trimmed();
    // Ten digits are enough for 4294967295 and can never overflow the 64-bit conversion below.
    // Only the characters 0 to 9 pass, so a sign, a decimal point or digits of other scripts are
    // refused.
    if (digits.isEmpty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return false;
    }
    const qulonglong parsed = digits.toULongLong();
    // Ten digits can still exceed 32 bits: 4294967296 is refused here, and `value` stays untouched
    // as on every failure.
    if (parsed > UINT32_MAX) {
        return false;
    }
    value = uint32_t(parsed);
    return true;
}
}  // namespace

CSettingPage::CSettingPage(QWidget* parent) : QWidget(parent), pageFont_(SkinFont(18)) {
    background_ = LoadSkinImage(SkinFile("setting_c.png"));
    // The page takes its size from the image, so a missing image leaves it 0 by 0.
    resize(background_.size());
}

void CSettingPage::paintEvent(QPaintEvent*) {
    if (!background_.isNull()) {
        CSkinPainter(this).drawImage(QPoint(0, 0), background_);
    }
}

void CSettingPage::PlaceLabel(CLabel& label, int id, const QString& text, const QRect& geometry) {
    SetControlId(&label, id);
    // String 37 is a face name, the same one SkinFont uses, not a caption.
    label.SetLabelFont(LangString(37), kLabelHeight);
    label.setText(text);
    label.setGeometry(geometry);
}

void CSettingPage::PlaceList(CListButton& list, int id, const char* image, const char* rowImage,
                             const char* rowHoverImage, QPoint at) {
    SetControlId(&list, id);
    list.SetImages(SkinFile(image));
    list.SetTextMargins(5, 25);
    // Has to follow SetImages, as the size comes from the image.
    list.SizeToImage();
    list.PopupPanel().SetItemImages(SkinFile(rowImage), SkinFile(rowHoverImage));
    list.move(at);
}

void CSettingPage::PlaceEdit(QLineEdit& edit, int id, const QRect& geometry) const {
    SetControlId(&edit, id);
    edit.setFont(pageFont_);
    StyleEdit(edit);
    edit.setGeometry(geometry);
}

CVideoDevicePanel::CVideoDevicePanel(QWidget* parent)
    : CSettingPage(parent),
      sizeLabel_(this),
      frameSizeList_(this),
      bitrateLabel_(this),
      bitrateEdit_(this),
      unitLabel_(this) {
    PlaceLabel(sizeLabel_, kSizeLabelId, LangString(50), QRect(20, 31, 40, 20));
    PlaceList(frameSizeList_, kFrameSizeListId, "framesize.png", "framesizelist.png",
              "framesizelist_o.png", QPoint(69, 30));
    // The caption is a separate label, so the list itself needs a name for screen readers.
    frameSizeList_.setAccessibleName(CaptionName(50));
    PlaceLabel(bitrateLabel_, kBitrateLabelId, LangString(51), QRect(20, 66, 40, 20));
    PlaceEdit(bitrateEdit_, kBitrateEditId, QRect(69, 65, 45, 20));
    bitrateEdit_.setAccessibleName(CaptionName(51));
    bitrateEdit_.setAlignment(Qt::AlignRight);
    PlaceLabel(unitLabel_, kUnitLabelId, QStringLiteral("Kbps"), QRect(120, 66, 30, 20));
    // Shows the member's initial value, so the edit is not blank before the owner sets a bitrate.
    TransferToControls();
}

void CVideoDevicePanel::TransferToControls() {
    bitrateEdit_.setText(QString::number(bitrate_));
}

bool CVideoDevicePanel::TransferFromControls() {
    uint32_t bitrate = 0;
    QString problem;
    if (!ParseUnsigned(bitrateEdit_.text(), bitrate)) {
        problem = QStringLiteral("请输入一个整数。");
    } else if (bitrate < kMinBitrate || bitrate > kMaxBitrate) {
        problem = QStringLiteral("请输入一个介于 %1 和 %2 之间的整数。")
                      .arg(kMinBitrate)
                      .arg(kMaxBitrate);
    }
    if (!problem.isEmpty()) {
        // The box is modal, so the focus moves to the edit only after the user has closed it.
        ShowMessage(problem);
        bitrateEdit_.setFocus();
        return false;
    }
    // Reached only after both checks, so a refused text leaves the previous bitrate in force.
    bitrate_ = bitrate;
    return true;
}

CAudioDevicePanel::CAudioDevicePanel(QWidget* parent)
    : CSettingPage(parent),
      micLabel_(this),
      speakerLabel_(this),
      micList_(this),
      speakerList_(this) {
    PlaceLabel(micLabel_, kMicLabelId, LangString(52), QRect(20, 31, 65, kLabelHeight));
    // The lists start at x = 85, exactly where the labels end (20 + 65). Both use the same images,
    // so their rows have the same size.
    PlaceList(micList_, kMicListId, "audiodevice.png", "audiodevicelist.png",
              "audiodevicelist_o.png", QPoint(85, 30));
    micList_.setAccessibleName(CaptionName(52));
    PlaceLabel(speakerLabel_, kSpeakerLabelId, LangString(53), QRect(20, 66, 65, kLabelHeight));
    PlaceList(speakerList_, kSpeakerListId, "audiodevice.png", "audiodevicelist.png",
              "audiodevicelist_o.png", QPoint(85, 65));
    speakerList_.setAccessibleName(CaptionName(53));
}

COtherPanel::COtherPanel(QWidget* parent)
    : CSettingPage(parent),
      codecCheck_(this),
      codecLabel_(this),
      folderLabel_(this),
      folderEdit_(this),
      open_(this),
      change_(this) {
    SetControlId(&codecCheck_, kCodecCheckId);
    codecCheck_.SetImages(SkinFile("check.png"), SkinFile("check_o.png"));
    codecCheck_.SetOnImage(SkinFile("check_s.png"));
    codecCheck_.SizeToImage();
    codecCheck_.move(20, 33);
    codecCheck_.setAccessibleName(CaptionName(54));
    // The 28 is the check box's left edge of 20 plus a gap of 8: an image 16 wide puts the label
    // at 44.
    PlaceLabel(codecLabel_, kCodecLabelId, LangString(54),
               QRect(codecCheck_.GetImageWidth() + 28, 31, 150, 20));
    PlaceLabel(folderLabel_, kFolderLabelId, LangString(57), QRect(20, 66, 65, 20));
    PlaceEdit(folderEdit_, kFolderEditId, QRect(85, 65, 216, 20));
    folderEdit_.setAccessibleName(CaptionName(57));

    SetControlId(&open_, kOpenId);
    open_.SetImages(SkinFile("open.png"), SkinFile("open_o.png"));
    open_.SizeToImage();
    open_.move(85, 91);
    open_.setAccessibleName(LangString(kOpenFolderEntry));
    SetControlId(&change_, kChangeId);
    change_.SetImages(SkinFile("change.png"), SkinFile("change_o.png"));
    change_.SizeToImage();
    // The 91 is the left edge of the open button, 85, plus a gap of 6; with that button 60 wide,
    // this one starts at 151.
    change_.move(91 + open_.GetImageWidth(), 91);
    change_.setAccessibleName(LangString(kChangeFolderEntry));

    // The member holds the state and the click flips it; the setter then brings the check box's
    // look in line.
    connect(&codecCheck_, &QAbstractButton::clicked, this,
            [this] { SetHardwareCodec(!hardwareCodec_); });
    connect(&change_, &QAbstractButton::clicked, this, &COtherPanel::OnChange);
    connect(&open_, &QAbstractButton::clicked, this, &COtherPanel::OnOpen);
    TransferToControls();
}

void COtherPanel::SetHardwareCodec(bool on) {
    hardwareCodec_ = on;
    codecCheck_.SetOn(on);
}

void COtherPanel::TransferToControls() {
    folderEdit_.setText(saveFolder_);
}

// The text is taken as typed, without trimming or a check that the folder exists.
void COtherPanel::TransferFromControls() {
    saveFolder_ = folderEdit_.text();
}

void COtherPanel::OnChange() {
    // A folder typed into the edit is where the browser starts.
    TransferFromControls();
    const QString chosen = CFolderChooser::Choose(this, saveFolder_);
    // Empty means the chooser was cancelled. The typed path then remains the save folder, because
    // it was already taken over above.
    if (!chosen.isEmpty()) {
        saveFolder_ = chosen;
        TransferToControls();
    }
}

void COtherPanel::OnOpen() {
    TransferFromControls();
    if (!saveFolder_.isEmpty()) {
        // The path is turned into a file URL, so characters such as spaces or # are handled as
        // part of the path. An empty path opens nothing.
        QDesktopServices::openUrl(QUrl::fromLocalFile(saveFolder_));
    }
}
