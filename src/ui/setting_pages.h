// The three pages of the settings dialog: video (frame size, bitrate), audio (microphone and
// system-sound endpoints) and other (hardware codec, save folder).
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QWidget>

#include <cstdint>

#include "ui/label.h"
#include "ui/list_button.h"
#include "ui/skin_button.h"

// A borderless child page that paints its background and sizes itself to it. The pages hold the
// values the settings dialog returns and never touch the configuration.
class CSettingPage : public QWidget {
    Q_OBJECT
  public:
    explicit CSettingPage(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

    static void PlaceLabel(CLabel& label, int id, const QString& text, const QRect& geometry);
    static void PlaceList(CListButton& list, int id, const char* image, const char* rowImage,
                          const char* rowHoverImage, QPoint at);
    void PlaceEdit(QLineEdit& edit, int id, const QRect& geometry) const;

  private:
    QImage background_;
    const QFont pageFont_;
};

class CVideoDevicePanel : public CSettingPage {
    Q_OBJECT
  public:
    enum {
        kSizeLabelId = 1046,
        kFrameSizeListId = 1083,
        kBitrateLabelId = 1047,
        kBitrateEditId = 1026,
        kUnitLabelId = 1048,
    };
    static constexpr uint32_t kMinBitrate = 256;
    static constexpr uint32_t kMaxBitrate = 99999;

    explicit CVideoDevicePanel(QWidget* parent);

    CListButton& FrameSizeList() { return frameSizeList_; }
    uint32_t GetBitrate() const { return bitrate_; }
    void SetBitrate(uint32_t bitrate) { bitrate_ = bitrate; }
    void TransferToControls();
    // Takes the bitrate from its edit; a text that is no unsigned number or lies outside 256 to
    // 99999 is refused with a message, the edit gets the focus and the value stays.
    bool TransferFromControls();

  private:
    CLabel sizeLabel_;
    CListButton frameSizeList_;
    CLabel bitrateLabel_;
    QLineEdit bitrateEdit_;
    CLabel unitLabel_;
    uint32_t bitrate_ = 1024;
};

class CAudioDevicePanel : public CSettingPage {
    Q_OBJECT
  public:
    enum {
        kMicLabelId = 1044,
        kSpeakerLabelId = 1045,
        kMicListId = 1084,
        kSpeakerListId = 1085,
    };

    explicit CAudioDevicePanel(QWidget* parent);

    CListButton& MicList() { return micList_; }
    CListButton& SpeakerList() { return speakerList_; }

  private:
    CLabel micLabel_;
    CLabel speakerLabel_;
    CListButton micList_;
    CListButton speakerList_;
};

class COtherPanel : public CSettingPage {
    Q_OBJECT
  public:
    enum {
        kCodecCheckId = 1059,
        kCodecLabelId = 1060,
        kFolderLabelId = 1043,
        kFolderEditId = 1035,
        kOpenId = 1081,
        kChangeId = 1037,
    };

    explicit COtherPanel(QWidget* parent);

    bool IsHardwareCodec() const { return hardwareCodec_; }
    // Sets the value and the check box's look together.
    void SetHardwareCodec(bool on);
    QString GetSaveFolder() const { return saveFolder_; }
    void SetSaveFolder(const QString& folder) { saveFolder_ = folder; }
    void TransferToControls();
    void TransferFromControls();

  private:
    void OnChange();
    void OnOpen();

    CImageButton codecCheck_;
    CLabel codecLabel_;
    CLabel folderLabel_;
    QLineEdit folderEdit_;
    CImageButton open_;
    CImageButton change_;
    bool hardwareCodec_ = false;
    QString saveFolder_;
};
