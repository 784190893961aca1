// The settings dialog: layout, tabs, loading the pages and validating them on OK.
#include "ui/sys_setting_dlg.h"

#include <algorithm>

#include "app/app_config.h"
#include "audio/audio_mixer.h"
#include "audio/pulse_context.h"
#include "ui/msg_panel.h"
#include "ui/skin.h"
#include "ui/ui_strings.h"

namespace {
// The constructor lays the dialog out from the sizes of its loaded images, SetContext fills the
// pages, and OnOK copies their contents into result fields before accepting. The caller then reads
// those fields through the getters; the configuration is only read here. The endpoint lists are
// kept in the same order as the rows shown, so a chosen text can be traced back to its device.
// Tabs and pages are paired by index in SelectTab.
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

struct DefaultEndpoints {
    std::string capture;
    std::string render;
};

// The sound server's default source and sink; empty names when it does not answer.
DefaultEndpoints QueryDefaultEndpoints() {
    CPulseContext pulse;
    if (!pulse.Connect()) {
        return {};
    }
    // Taken only once connected and held across both queries; declared after the connection, it is
    // destroyed before it.
    CPulseLock lock(pulse);
    return {QueryDefaultName(pulse, PulseKind::Source).value_or(std::string()),
            QueryDefaultName(pulse, PulseKind::Sink).value_or(std::string())};
}

// The row of the configured device, else of the default one, else the first.
int PreselectedRow(const EndpointList& endpoints, const std::string& configured,
                   const std::string& defaultId) {
    // Gives the first matching row, or -1 so that the next criterion can be tried.
    const auto rowWhere = [&](auto matches) {
        const auto found = std::find_if(endpoints.begin(), endpoints.end(), matches);
        return found == endpoints.end() ? -1 : int(found - endpoints.begin());
    };
    // Each criterion searches the whole list before the next one starts, so an id match in row 3
    // beats a friendly-name match in row 0. Ids and names are both tried because ChosenDevice may
    // have produced either.
    int row = rowWhere([&](const EndpointEntry& e) { return e.id == configured; });
    if (row < 0) {
        row = rowWhere([&](const EndpointEntry& e) { return e.friendlyName == configured; });
    }
    if (row < 0) {
        row = rowWhere([&](const EndpointEntry& e) { return e.id == defaultId; });
    }
    // Turns -1 into row 0, also for an empty list, so the caller must check that there is a row to
    // use.
    return std::max(row, 0);
}

void FillList(CListButton& list, const EndpointList& endpoints, const std::string& configured,
              const std::string& defaultId) {
    const QStringList texts = DeviceListTexts(endpoints);
    for (const QString& text : texts) {
        list.AddItem(text);
    }
    if (!texts.isEmpty()) {
        list.SetText(texts[PreselectedRow(endpoints, configured, defaultId)]);
    }
}

bool SharesDescription(const EndpointList& endpoints, const EndpointEntry& endpoint) {
    // The count includes the endpoint itself, so only a result above one means that another shares
    // the name.
    return std::count_if(endpoints.begin(), endpoints.end(), [&](const EndpointEntry& other) {
               return other.friendlyName == endpoint.friendlyName;
           }) > 1;
}

// What the settings keep of the list's current row: the friendly name, or the device's own name
// where the friendly name would not tell it from another; empty when no row is chosen.
QString ChosenDevice(const CListButton& list, const EndpointList& endpoints) {
    // The row is found again by its text, which works because DeviceListTexts adds the id where
    // friendly names repeat and keeps the endpoints' order.
    const int row = list.FindItem(list.GetText());
    if (row < 0 || row >= int(endpoints.size())) {
        return QString();
    }
    const EndpointEntry& endpoint = endpoints[row];
    // Two devices called "USB Audio" are kept by id, a single "Headset" by its friendly name.
    // PreselectedRow accepts both forms at the next opening.
    return Utf8(SharesDescription(endpoints, endpoint) ? endpoint.id : endpoint.friendlyName);
}
}  // namespace

QStringList DeviceListTexts(const EndpointList& endpoints) {
    QStringList texts;
    for (const EndpointEntry& endpoint : endpoints) {
        const QString name = Utf8(endpoint.friendlyName);
        // The two-argument arg() replaces both places in one pass, so a "%2" inside a device name
        // stays as it is.
        texts.append(SharesDescription(endpoints, endpoint)
                         ? QStringLiteral("%1 (%2)").arg(name, Utf8(endpoint.id))
                         : name);
    }
    return texts;
}

// The background comes first because button positions depend on its size, and each button's image
// before whatever is placed relative to it. Window size and mask follow, then the first tab is
// selected.
CSysSettingDlg::CSysSettingDlg()
    : CSkinDialog(g_pMainWnd),
      videoTab_(this),
      audioTab_(this),
      otherTab_(this),
      videoPage_(this),
      audioPage_(this),
      otherPage_(this),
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

    // The position is provisional: the right-aligned one needs the image width, known only after
    // loading.
    PlaceButton(close_, kCloseId, "addclose.png", "addclose_o.png", QPoint());
    // The background is drawn from x = 1, so the extra 1 puts the button flush with its right
    // edge: width 400 and a button of 20 give x = 381, covering 381 to 400.
    close_.move(width - close_.GetImageWidth() + 1, 1);

    close_.setAccessibleName(LangString(kCloseEntry));

    PlaceTab(videoTab_, kVideoTabId, "video", kVideoTabEntry, kFirstTabTop);
    // Each tab starts below the one before, so the order of placement matters: a first tab 60 high
    // puts this one at 26 + 60 + 2 = 88.
    PlaceTab(audioTab_, kAudioTabId, "audio", kAudioTabEntry,
             videoTab_.y() + videoTab_.height() + kTabGap);
    PlaceTab(otherTab_, kOtherTabId, "other", kOtherTabEntry,
             audioTab_.y() + audioTab_.height() + kTabGap);

    PlaceButton(ok_, IDOK, "ok.png", "ok_o.png", QPoint(kOkLeft, height - 29));
    ok_.setAccessibleName(LangString(kOkEntry));
    PlaceButton(cancel_, IDCANCEL, "cancel.png", "cancel_o.png",
                QPoint(kOkLeft + ok_.GetImageWidth() + kButtonGap, height - 29));
    cancel_.setAccessibleName(LangString(kCancelEntry));
    SetDefaultButton(ok_);

    ResizeToBackground();
    // Needs the final window size, so it follows ResizeToBackground; the offset (1, 1) matches
    // where paintEvent draws the background.
    setMask(ColourKeyRegion(size(), Background(), QPoint(1, 1), kShapeKey));
    SelectTab(0);

    connect(&videoTab_, &QAbstractButton::clicked, this, [this] { SelectTab(0); });
    connect(&audioTab_, &QAbstractButton::clicked, this, [this] { SelectTab(1); });
    connect(&otherTab_, &QAbstractButton::clicked, this, [this] { SelectTab(2); });
    connect(&ok_, &QAbstractButton::clicked, this, &CSysSettingDlg::OnOK);
    // Rejecting skips OnOK, so the result fields keep their earlier contents.
    connect(&cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(&close_, &QAbstractButton::clicked, this, &QDialog::reject);
}

void CSysSettingDlg::PlaceTab(CImageButton& tab, int id, const std::string& name, int entry,
                              int top) {
    // The name is a stem: "video" gives video.png, video_o.png and, for the on state, video_s.png.
    // The temporary strings live until the call returns, long enough for PlaceButton to build its
    // paths.
    PlaceButton(tab, id, (name + ".png").c_str(), (name + "_o.png").c_str(), QPoint(kTabLeft, top));
    tab.SetOnImage(SkinFile((name + "_s.png").c_str()));
    tab.setAccessibleName(LangString(entry));
}

void CSysSettingDlg::SetContext(CAudioMixer* mixer, CAppConfig* config) {
    // Without a configuration nothing is filled, not even the device lists, whose preselection
    // reads it.
    if (config == nullptr) {
        return;
    }
    CListButton& frameSizes = videoPage_.FrameSizeList();
    QString configured;
    for (const FrameSizeEntry& entry : config->FrameSizes) {
        frameSizes.AddItem(Utf8(entry.displayName));
        // The configured entry is found by its dimensions, not its name. If several match, the
        // last one wins; if none does, the text is set to empty.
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
        // Kept for OnOK, which must look rows up in the same lists that filled the controls.
        micEndpoints_ = mixer->captureList;
        speakerEndpoints_ = mixer->renderList;
        const DefaultEndpoints defaults = QueryDefaultEndpoints();
        FillList(audioPage_.MicList(), micEndpoints_, config->MicAudioDevice, defaults.capture);
        FillList(audioPage_.SpeakerList(), speakerEndpoints_, config->SpkAudioDevice,
                 defaults.render);
    }
}

void CSysSettingDlg::SelectTab(int index) {
    CImageButton* tabs[] = {&videoTab_, &audioTab_, &otherTab_};
    CSettingPage* pages[] = {&videoPage_, &audioPage_, &otherPage_};
    for (int i = 0; i < 3; ++i) {
        // Exactly one tab is on and one page visible for an index from 0 to 2; both arrays must
        // keep the same order.
        tabs[i]->SetOn(i == index);
        pages[i]->setVisible(i == index);
    }
}

void CSysSettingDlg::OnOK() {
    // Page by page, stopping at the first that refuses its data.
    if (!videoPage_.TransferFromControls()) {
        // The dialog stays open and the earlier results remain untouched.
        return;
    }
    otherPage_.TransferFromControls();
    frameSizeText_ = videoPage_.FrameSizeList().GetText();
    bitrate_ = videoPage_.GetBitrate();
    micDevice_ = ChosenDevice(audioPage_.MicList(), micEndpoints_);
    speakerDevice_ = ChosenDevice(audioPage_.SpeakerList(), speakerEndpoints_);
    hardwareCodec_ = otherPage_.IsHardwareCodec();
    saveFolder_ = otherPage_.GetSaveFolder();
    // Comes last, so that the results are complete when the modal run ends.
    accept();
}
