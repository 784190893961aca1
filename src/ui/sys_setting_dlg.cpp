// The settings dialog: layout, tabs, loading the pages and validating them on OK.
#include "ui/sys_setting_dlg.h"

#include "app/app_config.h"
#include "audio/audio_mixer.h"
#include "ui/msg_panel.h"
#include "ui/skin.h"

namespace {
const QPoint kPageOrigin(80, 25);
constexpr int kTabLeft = 1;
constexpr int kFirstTabTop = 26;
constexpr int kTabGap = 2;
constexpr int kOkLeft = 152;
constexpr int kButtonGap = 12;
constexpr QRgb kShapeKey = qRgb(0, 0, 1);

QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

void FillList(CListButton& list, const EndpointList& endpoints, const std::string& current) {
    for (const EndpointEntry& endpoint : endpoints) {
        list.AddItem(Utf8(endpoint.friendlyName));
    }
    list.SetText(Utf8(current));
}
}  // namespace

CSysSettingDlg::CSysSettingDlg()
    : CSkinDialog(g_pMainWnd),
      videoPage_(this),
      audioPage_(this),
      otherPage_(this),
      videoTab_(this),
      audioTab_(this),
      otherTab_(this),
      ok_(this),
      cancel_(this),
      close_(this) {
    for (CSettingPage* page :
         {static_cast<CSettingPage*>(&videoPage_), static_cast<CSettingPage*>(&audioPage_),
          static_cast<CSettingPage*>(&otherPage_)}) {
        page->move(kPageOrigin);
    }
    LoadBackground("sys_bg.png");
    const int width = BackgroundWidth();
    const int height = BackgroundHeight();

    PlaceButton(close_, kCloseId, "addclose.png", "addclose_o.png", QPoint());
    close_.move(width - close_.GetImageWidth() + 1, 1);

    PlaceTab(videoTab_, kVideoTabId, "video", kFirstTabTop);
    PlaceTab(audioTab_, kAudioTabId, "audio", videoTab_.y() + videoTab_.height() + kTabGap);
    PlaceTab(otherTab_, kOtherTabId, "other", audioTab_.y() + audioTab_.height() + kTabGap);

    PlaceButton(ok_, IDOK, "ok.png", "ok_o.png", QPoint(kOkLeft, height - 29));
    PlaceButton(cancel_, IDCANCEL, "cancel.png", "cancel_o.png",
                QPoint(kOkLeft + ok_.GetImageWidth() + kButtonGap, height - 29));

    ResizeToBackground();
    setMask(ColourKeyRegion(size(), Background(), QPoint(1, 1), kShapeKey));
    SelectTab(0);

    connect(&videoTab_, &QAbstractButton::clicked, this, [this] { SelectTab(0); });
    connect(&audioTab_, &QAbstractButton::clicked, this, [this] { SelectTab(1); });
    connect(&otherTab_, &QAbstractButton::clicked, this, [this] { SelectTab(2); });
    connect(&ok_, &QAbstractButton::clicked, this, &CSysSettingDlg::OnOK);
    connect(&cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(&close_, &QAbstractButton::clicked, this, &QDialog::reject);
}

void CSysSettingDlg::PlaceButton(CImageButton& button, int id, const char* image,
                                 const char* hoverImage, QPoint at) {
    SetControlId(&button, id);
    button.SetImages(SkinFile(image), SkinFile(hoverImage));
    button.SizeToImage();
    button.move(at);
}

void CSysSettingDlg::PlaceTab(CImageButton& tab, int id, const std::string& name, int top) {
    PlaceButton(tab, id, (name + ".png").c_str(), (name + "_o.png").c_str(), QPoint(kTabLeft, top));
    tab.SetOnImage(SkinFile((name + "_s.png").c_str()));
}

void CSysSettingDlg::SetContext(CAudioMixer* mixer, CAppConfig* config) {
    if (config == nullptr) {
        return;
    }
    CListButton& frameSizes = videoPage_.FrameSizeList();
    QString configured;
    for (const FrameSizeEntry& entry : config->FrameSizes) {
        frameSizes.AddItem(Utf8(entry.displayName));
        if (entry.width == config->FrameSizeCX && entry.height == config->FrameSizeCY) {
            configured = Utf8(entry.displayName);
        }
    }
    frameSizes.SetText(configured);
    videoPage_.SetBitrate(uint32_t(config->Bitrate));
    videoPage_.TransferToControls();
    otherPage_.SetHardwareCodec(config->UseIpp);
    otherPage_.SetSaveFolder(Utf8(config->LocalSaveFolder));
    otherPage_.TransferToControls();

    if (mixer != nullptr) {
        // The endpoints may have changed since the last opening.
        mixer->EnumerateEndpoints();
        FillList(audioPage_.MicList(), mixer->captureList, config->MicAudioDevice);
        FillList(audioPage_.SpeakerList(), mixer->renderList, config->SpkAudioDevice);
    }
}

void CSysSettingDlg::SelectTab(int index) {
    CImageButton* tabs[] = {&videoTab_, &audioTab_, &otherTab_};
    CSettingPage* pages[] = {&videoPage_, &audioPage_, &otherPage_};
    for (int i = 0; i < 3; ++i) {
        tabs[i]->SetOn(i == index);
        pages[i]->setVisible(i == index);
    }
}

void CSysSettingDlg::OnOK() {
    // Page by page, stopping at the first that refuses its data.
    if (!videoPage_.TransferFromControls()) {
        return;
    }
    otherPage_.TransferFromControls();
    frameSizeText_ = videoPage_.FrameSizeList().GetText();
    bitrate_ = videoPage_.GetBitrate();
    micDevice_ = audioPage_.MicList().GetText();
    speakerDevice_ = audioPage_.SpeakerList().GetText();
    hardwareCodec_ = otherPage_.IsHardwareCodec();
    saveFolder_ = otherPage_.GetSaveFolder();
    accept();
}
