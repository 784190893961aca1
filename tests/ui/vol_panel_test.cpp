// The volume pop-up: the slider value for the configured gain, dragging to the ends, mute reports,
// the level bar, placement above the button, auto-hide, and the gain handed to the mixer.
#include "ui/vol_panel.h"

#include <QCursor>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/app_config.h"
#include "audio/audio_mixer.h"
#include "platform/messages.h"
#include "ui/skin.h"
#include "ui_test_support.h"

namespace {

// volslider.png is 11 pixels high: its top runs from 12 - 5 to 128 - 5.
constexpr int kThumbHalf = 5;
// The limits are thumb tops, 7 and 123, which leaves 116 pixels of travel. The scale is inverted:
// value 100 is at 7 and value 0 at 123.
constexpr int kTopLimit = 12 - kThumbHalf;
constexpr int kBottomLimit = 128 - kThumbHalf;

// Opens a real panel against a private configuration, with a recorder as its owner, so that mute
// reports can be read back as messages. Members are destroyed after TearDown, so the panel goes
// away when g_pAppConfig is already null.
class VolumePopup : public ::testing::Test {
  protected:
    void SetUp() override {
        g_pAppConfig = &config_;
        owner_.resize(100, 100);
        owner_.show();
    }
    void TearDown() override { g_pAppConfig = nullptr; }

    // The gain and the mixer are set before Create(), since the opening value depends on both. A
    // second call in one test replaces the panel, so references from the first call are then
    // dangling, while the owner keeps the messages it already has.
    CVolPanel& Open(float micGain, bool withMixer = true) {
        config_.MicGain = micGain;
        panel_ = std::make_unique<CVolPanel>(&owner_, true, WM_MICMUTE);
        if (withMixer) {
            panel_->SetMixer(mixer_.get());
        }
        panel_->Create();
        // Stands for a button whose centre is at x 316 and whose top is at y 400; the placement
        // test relies on these numbers.
        panel_->ShowAbove(QRect(300, 400, 32, 32));
        DeliverPosted();
        return *panel_;
    }
    // Looks the thumb up in the current panel, so call it only after Open().
    CSliderButton& Thumb() { return *FindControl<CSliderButton>(*panel_, CVolPanel::kThumbId); }
    // Pumps the queue first, as reports arrive as posted messages. The list covers the whole test,
    // not just the time since the last call.
    std::vector<uintptr_t> MuteReports() {
        DeliverPosted();
        return owner_.WParams(WM_MICMUTE);
    }

    // The order of these members matters: config_ takes its path from folder_, and panel_ comes
    // last so that it is destroyed before the owner and the mixer it was given.
    QTemporaryDir folder_;
    CAppConfig config_{folder_.path().toStdString()};
    std::unique_ptr<CAudioMixer> mixer_ = CAudioMixer::WithoutThread(44100, 0);
    CMessageRecorder owner_;
    std::unique_ptr<CVolPanel> panel_;
};

struct Opening {
    float gain;
    int value;
};

// As a float, 0.53 lies slightly below 0.53, so times 100 it stays under 53 and truncates to 52;
// rounding would give 53. The same happens with 0.59 and 58.
TEST_F(VolumePopup, OpensAtTheConfiguredGainTruncatedInSinglePrecision) {
    // Out-of-range gains still place the thumb at an end of the track.
    for (const Opening opening :
         {Opening{0.2f, 20}, Opening{0.5f, 50}, Opening{0.53f, 52}, Opening{0.59f, 58},
          Opening{1.0f, 100}, Opening{1.5f, 100}, Opening{-0.5f, 0}}) {
        SCOPED_TRACE(opening.gain);
        Open(opening.gain);
        EXPECT_EQ(Thumb().GetValue(), opening.value);
        // Multiplies before dividing to keep the integer precision: value 52 gives 123 - 6032 /
        // 100 = 63.
        const int top = kBottomLimit - (kBottomLimit - kTopLimit) * opening.value / 100;
        EXPECT_EQ(Thumb().pos(), QPoint(12 - kThumbHalf, top));
        // Holds for -0.5 too: it puts the thumb at 0 but sends no mute report, unlike a gain of
        // exactly zero.
        EXPECT_TRUE(MuteReports().empty());
    }
}

TEST_F(VolumePopup, ZeroGainOpensMutedAndWithoutMixerTheSliderShowsHalf) {
    Open(0.0f);
    EXPECT_EQ(Thumb().GetValue(), 0);
    EXPECT_EQ(MuteReports(), std::vector<uintptr_t>{1});

    Open(0.0f, false);
    EXPECT_EQ(Thumb().GetValue(), 50);
    // Still the single report from the first opening: without a mixer the panel ignores the zero
    // gain and adds none.
    EXPECT_EQ(MuteReports(), std::vector<uintptr_t>{1});
}

TEST_F(VolumePopup, LevelBarRunsFromTheThumbDownToTheTrackEnd) {
    CVolPanel& panel = Open(0.5f);
    // At value 50 the thumb's top is 65 and its centre 70, so it covers rows 65 to 75 and the
    // probe at row 76 is the first below it.
    const int centre = Thumb().y() + kThumbHalf;
    const QImage drawn = Grab(panel);
    EXPECT_EQ(drawn.pixel(12, 127) | 0xff000000u, kAccentColour);
    EXPECT_EQ(drawn.pixel(12, centre + kThumbHalf + 1) | 0xff000000u, kAccentColour);
    EXPECT_EQ(drawn.pixel(12, 12) | 0xff000000u, CTestSkin::Colour("volline.png"));
    // Same row as the first probe but two pixels to the left: the bar must not spread over the
    // background.
    EXPECT_EQ(drawn.pixel(10, 127) | 0xff000000u, CTestSkin::Colour("volbg.png"));
    EXPECT_EQ(drawn.pixel(7, 135) | 0xff000000u, CTestSkin::Colour("volmute.png"));
}

TEST_F(VolumePopup, DraggingStopsAtTheEndsAndReportsMuteChangesOnce) {
    Open(0.5f);
    CSliderButton& thumb = Thumb();
    QTest::mousePress(&thumb, Qt::LeftButton, {}, QPoint(5, 5));
    // Mouse positions are relative to the thumb, which moves with the drag, so each offset counts
    // from where the last move left it.
    QTest::mouseMove(&thumb, QPoint(5, -300));
    EXPECT_EQ(thumb.GetValue(), 100);
    EXPECT_EQ(thumb.y(), kTopLimit);
    QTest::mouseMove(&thumb, QPoint(5, 400));
    EXPECT_EQ(thumb.GetValue(), 0);
    EXPECT_EQ(thumb.y(), kBottomLimit);
    EXPECT_EQ(thumb.x(), 12 - kThumbHalf);
    // Already at 0, so pulling further down must not add a second mute report.
    QTest::mouseMove(&thumb, QPoint(5, 420));
    EXPECT_EQ(MuteReports(), std::vector<uintptr_t>{1});
    // From the bottom at 123 this puts the pointer at panel row 83, well inside the track, so the
    // value leaves 0 and one unmute report follows.
    QTest::mouseMove(&thumb, QPoint(5, -40));
    QTest::mouseRelease(&thumb, Qt::LeftButton, {}, QPoint(5, -40));
    EXPECT_GT(thumb.GetValue(), 0);
    EXPECT_EQ(MuteReports(), (std::vector<uintptr_t>{1, 0}));
}

TEST_F(VolumePopup, MuteIconAlwaysMutesAndATrackClickMovesTheThumbThere) {
    CVolPanel& panel = Open(0.5f);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, 140));
    EXPECT_EQ(Thumb().GetValue(), 0);
    // The second click reports 1 again although the value is already 0: the icon neither toggles
    // nor suppresses repeats, unlike a drag.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, 140));
    EXPECT_EQ(MuteReports(), (std::vector<uintptr_t>{1, 1}));

    // Centre at y 70: top 65, value (123 - 65) * 100 / 116.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(4, 70));
    EXPECT_EQ(Thumb().GetValue(), 50);
    EXPECT_EQ(MuteReports(), (std::vector<uintptr_t>{1, 1, 0}));
}

TEST_F(VolumePopup, OpensCentredAboveTheButtonAndHidesOnlyWhenThePointerLeavesBoth) {
    CVolPanel& panel = Open(0.5f);
    const QSize background = CTestSkin::Size("volbg.png");
    EXPECT_EQ(panel.geometry(),
              QRect(QPoint(316 - background.width() / 2, 400 - background.height()), background));
    // Inside the button but below the panel, which ends at row 399, so only the button keeps the
    // pop-up open.
    QCursor::setPos(316, 425);
    QTest::qWait(1200);
    EXPECT_TRUE(panel.isVisible());
    // x 341 is beyond the button's right edge at 331 and beyond the panel too.
    QCursor::setPos(316 + background.width(), 425);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isVisible(), 10000);
}

TEST_F(VolumePopup, OpenedFromTheKeyboardItStaysAndItsKeysMoveMuteAndClose) {
    CVolPanel& panel = Open(0.5f);
    panel.hide();
    panel.ShowAboveForKeyboard(QRect(300, 400, 32, 32));
    QCursor::setPos(0, 0);
    struct Step {
        Qt::Key key;
        int value;
    };
    // Each value builds on the step before, starting at 50: arrows move by 1 and page keys by 10.
    // End reaches 0 and Home leaves it, which accounts for the reports 1 and 0 below.
    for (const Step step : {Step{Qt::Key_Up, 51}, Step{Qt::Key_Right, 52}, Step{Qt::Key_Down, 51},
                            Step{Qt::Key_PageDown, 41}, Step{Qt::Key_PageUp, 51},
                            Step{Qt::Key_End, 0}, Step{Qt::Key_Home, 100}}) {
        QTest::keyClick(&panel, step.key);
        DeliverPosted();
        EXPECT_EQ(Thumb().GetValue(), step.value) << step.key;
    }
    EXPECT_EQ(MuteReports(), (std::vector<uintptr_t>{1, 0}));
    QTest::keyClick(&panel, Qt::Key_Space);
    EXPECT_EQ(Thumb().GetValue(), 0);
    EXPECT_EQ(MuteReports(), (std::vector<uintptr_t>{1, 0, 1}));
    // The pointer is far away, yet the pop-up waits for its keys.
    QTest::qWait(1200);
    EXPECT_TRUE(panel.isVisible());
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Tab}) {
        // Each key closes the panel, so it has to be shown again for the next.
        panel.ShowAboveForKeyboard(QRect(300, 400, 32, 32));
        QTest::keyClick(&panel, key);
        EXPECT_FALSE(panel.isVisible()) << key;
    }
}

// Needs a real capture device, because without a selected one there is no microphone source whose
// gain could be read.
TEST_F(VolumePopup, MovesSetTheMicrophoneGainOfTheMixer) {
    mixer_->EnumerateEndpoints();
    if (mixer_->captureList.empty()) {
        GTEST_SKIP() << "no sound server with a microphone (scripts/test-stack provides one)";
    }
    mixer_->SelectDevices(mixer_->captureList.front().friendlyName, "");
    ASSERT_NE(mixer_->MicSource(), nullptr);
    CVolPanel& panel = Open(0.5f);
    // Centre at y 41: top 36, value (123 - 36) * 100 / 116 = 75, so the gain should become 0.75,
    // clearly different from the opening 0.5.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(4, 41));
    DeliverPosted();
    EXPECT_FLOAT_EQ(mixer_->MicSource()->gain, float(Thumb().GetValue()) / 100.0f);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, 140));
    DeliverPosted();
    // Compared exactly, since muting must give a true zero and not merely a small gain.
    EXPECT_EQ(mixer_->MicSource()->gain, 0.0f);
}

}  // namespace
