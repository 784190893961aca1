// The settings dialog and its pages: opening on the video tab, the values loaded from the
// configuration and the endpoints, the device lists' choice and texts, the bitrate bounds, the
// results of OK, and the save-folder chooser and opener.
#include "ui/sys_setting_dlg.h"

#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/app_config.h"
#include "audio/audio_mixer.h"
#include "ui/folder_chooser.h"
#include "ui/msg_panel.h"
#include "ui/skin.h"
#include "ui_test_support.h"

namespace {

// Operates the settings dialog through its controls and checks what it shows and what it hands
// back after OK. Each test starts from the configuration filled in SetUp and may change it, but
// has to do so before Open, which builds a new dialog from it. PressOk then covers both outcomes,
// acceptance and a refusal with a message box, after which the results are read from the dialog.
// The device-list test also needs a sound server and is skipped without one.
class SettingsDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        config_.FrameSizeCX = 1280;
        config_.FrameSizeCY = 720;
        config_.Bitrate = 1500;
        config_.UseIpp = false;
        config_.LocalSaveFolder = "/srv/录像";
    }
    CSysSettingDlg& Open(CAudioMixer* mixer = nullptr) {
        dialog_ = std::make_unique<CSysSettingDlg>();
        // Comes before show() so that the pages have their values when they appear. The dialog
        // gets the address of config_, not a copy made here.
        dialog_->SetContext(mixer, &config_);
        dialog_->show();
        return *dialog_;
    }
    template <typename T = QWidget>
    T& Control(int id) {
        return *FindControl<T>(*dialog_, id);
    }
    void Click(int id) { QTest::mouseClick(&Control(id), Qt::LeftButton, {}, QPoint(2, 2)); }
    void Type(int editId, const QString& text) { Control<QLineEdit>(editId).setText(text); }
    // Presses OK; true when the dialog accepted without a message.
    bool PressOk() {
        // Set by the actor while Click is still running: a message box is modal, so the click
        // returns only after the actor has closed it.
        bool refused = false;
        CModalActor closeMessage([&refused](QWidget* box) {
            refused = qobject_cast<CMsgPanel*>(box) != nullptr;
            QTest::mouseClick(FindControl<QWidget>(*box, IDOK), Qt::LeftButton, {}, QPoint(2, 2));
        });
        Click(IDOK);
        // Exactly one of the two must hold: a refusal with a message, or an accepted dialog.
        // Ending with both or neither fails here.
        EXPECT_NE(refused, dialog_->result() == QDialog::Accepted);
        return !refused;
    }

    QTemporaryDir folder_;
    // Built from folder_'s path, so it must stay declared after folder_.
    CAppConfig config_{folder_.path().toStdString()};
    // Declared last and so destroyed first, while the configuration it points to still exists.
    std::unique_ptr<CSysSettingDlg> dialog_;
};

TEST_F(SettingsDialog, OpensOnTheVideoPageWithTheConfiguredValues) {
    CSysSettingDlg& dialog = Open();
    // The background picture plus a one-pixel frame on each side.
    EXPECT_EQ(dialog.size(), CTestSkin::Size("sys_bg.png") + QSize(2, 2));
    EXPECT_EQ(PixelAt(dialog, QPoint(3, 28)), CTestSkin::Colour("video_s.png"));
    const QSize tab = CTestSkin::Size("video.png");
    EXPECT_EQ(PixelAt(dialog, QPoint(3, 28 + tab.height() + 2)), CTestSkin::Colour("audio.png"));
    EXPECT_TRUE(Control(CVideoDevicePanel::kBitrateEditId).isVisible());
    EXPECT_FALSE(Control(COtherPanel::kFolderEditId).isVisible());
    // mapTo adds up the offsets of the parents in between, so the list is checked at (149, 55) in
    // the dialog however deeply it is nested.
    EXPECT_EQ(Control(CVideoDevicePanel::kFrameSizeListId).mapTo(&dialog, QPoint(0, 0)),
              QPoint(80 + 69, 25 + 30));
    EXPECT_EQ(Control<CListButton>(CVideoDevicePanel::kFrameSizeListId).GetText(),
              QStringLiteral("1280x720 720P"));
    EXPECT_EQ(Control<QLineEdit>(CVideoDevicePanel::kBitrateEditId).text(), "1500");
    // The other page is filled at opening too, although it is still hidden.
    EXPECT_EQ(Control<QLineEdit>(COtherPanel::kFolderEditId).text(), QStringLiteral("/srv/录像"));

    Click(CSysSettingDlg::kOtherTabId);
    EXPECT_TRUE(Control(COtherPanel::kFolderEditId).isVisible());
    EXPECT_FALSE(Control(CVideoDevicePanel::kBitrateEditId).isVisible());
    EXPECT_EQ(PixelAt(dialog, QPoint(3, 28)), CTestSkin::Colour("video.png"));
    const QPoint check = Control(COtherPanel::kCodecCheckId).mapTo(&dialog, QPoint(1, 1));
    // UseIpp is false in the configuration, so the box starts unticked.
    EXPECT_EQ(PixelAt(dialog, check), CTestSkin::Colour("check.png"));
}

TEST_F(SettingsDialog, PreselectsTheConfiguredFrameSizeOrNone) {
    struct Case {
        int width;
        int height;
        QString shown;
    };
    // An unset size, 0 by 0, selects the first in the configuration's list, a known size selects
    // its own entry, and an unknown one selects none. OK accepts even that and returns the empty
    // text.
    for (const Case& c :
         {Case{0, 0, QString::fromStdString(config_.FrameSizes[0].displayName)},
          Case{1920, 1080, QStringLiteral("1920x1080 1080P")}, Case{1000, 1000, QString()}}) {
        SCOPED_TRACE(c.width);
        config_.FrameSizeCX = c.width;
        config_.FrameSizeCY = c.height;
        Open();
        EXPECT_EQ(Control<CListButton>(CVideoDevicePanel::kFrameSizeListId).GetText(), c.shown);
        ASSERT_TRUE(PressOk());
        EXPECT_EQ(dialog_->GetFrameSizeText(), c.shown);
    }
}

TEST_F(SettingsDialog, OkAcceptsBitratesFrom256To99999Only) {
    struct Case {
        const char* typed;
        bool accepted;
    };
    // Both bounds are tried with their neighbours outside, and spaces around the number are
    // allowed. 4294967552 is 2^32 + 256: cut to 32 bits it would become 256 and pass, so the range
    // must be checked on the full value.
    for (const Case& c :
         {Case{"256", true}, Case{"99999", true}, Case{" 2048 ", true}, Case{"255", false},
          Case{"100000", false}, Case{"", false}, Case{"abc", false}, Case{"12a", false},
          Case{"-300", false}, Case{"4294967552", false}}) {
        SCOPED_TRACE(c.typed);
        Open();
        Type(CVideoDevicePanel::kBitrateEditId, QString::fromUtf8(c.typed));
        EXPECT_EQ(PressOk(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(dialog_->GetBitrate(), QString::fromUtf8(c.typed).trimmed().toUInt());
        } else {
            // A refusal leaves the dialog open for correction; it still has to be ended with
            // Cancel.
            EXPECT_TRUE(dialog_->isVisible());
            Click(IDCANCEL);
            EXPECT_EQ(dialog_->result(), QDialog::Rejected);
        }
    }
}

TEST_F(SettingsDialog, OkHandsBackWhatThePagesShow) {
    Open();
    Control<CListButton>(CVideoDevicePanel::kFrameSizeListId).SetText("640x480 VGA");
    Type(CVideoDevicePanel::kBitrateEditId, "800");
    Click(CSysSettingDlg::kOtherTabId);
    // Three clicks from off go on, off, on, which proves that the box toggles and doesn't merely
    // switch on.
    Click(COtherPanel::kCodecCheckId);
    Click(COtherPanel::kCodecCheckId);
    Click(COtherPanel::kCodecCheckId);
    const QPoint check = Control(COtherPanel::kCodecCheckId).mapTo(dialog_.get(), QPoint(1, 1));
    EXPECT_EQ(PixelAt(*dialog_, check), CTestSkin::Colour("check_s.png"));
    // The folder comes back just as typed.
    Type(COtherPanel::kFolderEditId, "/nowhere/typed");
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(dialog_->GetFrameSizeText(), "640x480 VGA");
    EXPECT_EQ(dialog_->GetBitrate(), 800u);
    EXPECT_TRUE(dialog_->IsHardwareCodec());
    EXPECT_EQ(dialog_->GetSaveFolder(), "/nowhere/typed");
    // Open was called without a mixer, so there are no devices to choose and both names are empty.
    EXPECT_EQ(dialog_->GetMicDevice(), QString());
    EXPECT_EQ(dialog_->GetSpeakerDevice(), QString());
}

TEST_F(SettingsDialog, CancelCloseAndEscapeEndTheRunWithCancel) {
    // 0 stands for the Escape key, the other values for the control to click.
    for (int way : {int(IDCANCEL), int(CSysSettingDlg::kCloseId), 0}) {
        SCOPED_TRACE(way);
        Open();
        CModalActor end([way](QWidget* dialog) {
            if (way == 0) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else {
                QTest::mouseClick(FindControl<QWidget>(*dialog, way), Qt::LeftButton, {},
                                  QPoint(2, 2));
            }
        });
        // Open has already shown the dialog without a modal loop; it is hidden so that DoModal
        // starts from a closed one.
        dialog_->hide();
        EXPECT_EQ(dialog_->DoModal(), IDCANCEL);
    }
}

// The test stack's default source or sink, as scripts/test-stack names it.
std::string StackDefault(const char* variable) {
    // getenv returns null for an unset variable, and a std::string can't be built from null.
    const char* name = std::getenv(variable);
    return name != nullptr ? name : "";
}

// The stack's two sinks share one description, so the speaker list also shows them apart.
TEST_F(SettingsDialog, DeviceListsShowTheConfiguredDeviceElseTheDefaultEachRowDistinct) {
    const auto mixer = CAudioMixer::WithoutThread(44100, 0);
    mixer->EnumerateEndpoints();
    if (mixer->captureList.empty() || mixer->renderList.size() < 2) {
        GTEST_SKIP() << "no sound server with endpoints (scripts/test-stack provides them)";
    }
    // Copies, because the mixer's own lists are emptied before the dialog opens and the expected
    // rows are still needed afterwards.
    const EndpointList mics = mixer->captureList;
    const EndpointList speakers = mixer->renderList;
    const auto rowOf = [](const EndpointList& list, auto matches) {
        // When nothing matches this is the list's size, one past the last row, so the results are
        // checked before they are used as an index.
        return int(std::find_if(list.begin(), list.end(), matches) - list.begin());
    };
    const std::string defaultSource = StackDefault("ZARNITH_TEST_MIC");
    const int defaultMic = rowOf(mics, [&](auto& e) { return e.id == defaultSource; });
    ASSERT_LT(defaultMic, int(mics.size()));
    const std::string defaultSink = StackDefault("ZARNITH_TEST_SINK");
    const int otherSpeaker = rowOf(speakers, [&](auto& e) { return e.id != defaultSink; });
    ASSERT_LT(otherSpeaker, int(speakers.size()));
    // A sink whose description another shares is kept by its own name, and comes back as itself.
    config_.MicAudioDevice = "a microphone that was unplugged";
    config_.SpkAudioDevice = speakers[otherSpeaker].id;
    // Emptied so that the rows found below can't be left over from the listing above.
    mixer->ClearCaptureList();
    mixer->ClearRenderList();
    Open(mixer.get());

    auto& micList = Control<CListButton>(CAudioDevicePanel::kMicListId);
    auto& speakerList = Control<CListButton>(CAudioDevicePanel::kSpeakerListId);
    const QStringList speakerTexts = DeviceListTexts(speakers);
    // A set drops repeats, so equal sizes mean that no two speaker rows read the same.
    EXPECT_EQ(QSet<QString>(speakerTexts.begin(), speakerTexts.end()).size(), speakers.size());
    for (const QString& text : speakerTexts) {
        EXPECT_GE(speakerList.FindItem(text), 0) << text.toStdString();
    }
    // The configured microphone isn't in the list, so the default is shown; the configured speaker
    // exists and is kept although it isn't the default.
    EXPECT_EQ(micList.GetText(), DeviceListTexts(mics)[defaultMic]);
    EXPECT_EQ(speakerList.GetText(), speakerTexts[otherSpeaker]);
    ASSERT_TRUE(PressOk());
    // The two results differ in form: the microphone comes back by its friendly name, the speaker
    // by its id, since its friendly name would fit two sinks.
    EXPECT_EQ(dialog_->GetMicDevice(), QString::fromStdString(mics[defaultMic].friendlyName));
    EXPECT_EQ(dialog_->GetSpeakerDevice(), QString::fromStdString(config_.SpkAudioDevice));
}

TEST(DeviceListTexts, AddTheIdOnlyWhereFriendlyNamesRepeat) {
    const EndpointList endpoints = {
        {"USB Audio", "alsa_input.usb-a"},
        {"Built-in Audio", "alsa_input.pci"},
        {"USB Audio", "alsa_input.usb-b"},
    };
    // Both entries with the repeated name get their id, the first one included, and the order of
    // the endpoints is kept.
    EXPECT_EQ(DeviceListTexts(endpoints),
              (QStringList{"USB Audio (alsa_input.usb-a)", "Built-in Audio",
                           "USB Audio (alsa_input.usb-b)"}));
    EXPECT_EQ(DeviceListTexts({}), QStringList());
}

// Receives the folders the page asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> opened;
  public slots:
    // Called by name through Qt's meta-object system, so it has to be a slot with this exact name.
    void Open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(SettingsDialog, ChangeBrowsesFromTheTypedFolderAndOpenShowsIt) {
    QTemporaryDir folders;
    // The folders are really created, as the chooser starts in one and accepts the other.
    ASSERT_TRUE(QDir(folders.path()).mkpath("typed") && QDir(folders.path()).mkpath("picked"));
    const QString typed = folders.filePath("typed");
    const QString picked = folders.filePath("picked");
    Open();
    Click(CSysSettingDlg::kOtherTabId);

    Type(COtherPanel::kFolderEditId, typed);
    QString startedIn;
    CModalActor browse([&](QWidget* modal) {
        auto* chooser = qobject_cast<CFolderChooser*>(modal);
        // A failed assertion leaves only this function, not the test, so the results are checked
        // again after the click.
        ASSERT_NE(chooser, nullptr);
        auto* edit = FindControl<QLineEdit>(*chooser, CFolderChooser::kFolderEditId);
        startedIn = edit->text();
        edit->setText(picked);
        // Return in the edit field accepts the chooser, which ends the modal call that Click is
        // waiting in.
        QTest::keyClick(edit, Qt::Key_Return);
    });
    Click(COtherPanel::kChangeId);
    EXPECT_TRUE(browse.Acted());
    EXPECT_EQ(startedIn, typed);
    EXPECT_EQ(Control<QLineEdit>(COtherPanel::kFolderEditId).text(), picked);

    UrlCatcher catcher;
    // File addresses now go to the catcher instead of a file manager. The handler is removed again
    // below, before the catcher goes out of scope.
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    // Set back from the picked folder, so that the opened one shows whether the field's present
    // text is used.
    Type(COtherPanel::kFolderEditId, typed);
    Click(COtherPanel::kOpenId);
    Type(COtherPanel::kFolderEditId, "");
    Click(COtherPanel::kOpenId);
    QDesktopServices::unsetUrlHandler("file");
    // Two clicks but a single address: an empty field opens nothing.
    EXPECT_EQ(catcher.opened, std::vector<QUrl>{QUrl::fromLocalFile(typed)});
}

}  // namespace

#include "sys_setting_dlg_test.moc"
