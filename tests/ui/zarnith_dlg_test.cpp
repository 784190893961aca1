// The main window offscreen: the layout from the skin's sizes, what it paints, the status line,
// the refused Start, the keys, the exit question, starting and saving without freezing and the
// ends of the program.
#include "app/zarnith_dlg.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "../support/silent_listener.h"
#include "../unit/loopback_http_server.h"
#include "app/app_config.h"
#include "app/lang_strings.h"
#include "app/server_requests.h"
#include "audio/audio_mixer.h"
#include "live/live_context.h"
#include "platform/files.h"
#include "ui/exit_dlg.h"
#include "ui/msg_panel.h"
#include "ui/skin.h"
#include "ui_test_support.h"

namespace {

QString Lang(int index) {
    return QString::fromStdString(LoadLangString(index));
}

TEST(StatusLine, ShowsTheStateTextOrTheElapsedTime) {
    const QString before = QStringLiteral("before");
    const struct {
        int32_t state;
        intptr_t elapsedMs;
        QString text;
    } cases[] = {
        {Stopped, 5000, Lang(27)},
        {Recording, 0, "00:00:00"},
        {Streaming, 999, "00:00:00"},
        {Streaming, 61000, "00:01:01"},
        {Recording, 3599999, "00:59:59"},
        {Streaming, 360000000, "100:00:00"},
        {Preparing, 0, Lang(28)},
        {Configuring, 0, Lang(29)},
        {Ready, 0, Lang(30)},
        {Reconnecting, 0, Lang(31)},
        {Stopping, 0, Lang(32)},
        {Saving, 0, Lang(33)},
        {ReconnectFailed, 5000, before},
        {42, 5000, before},
        {-1, 5000, before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(StatusTextAfter(c.state, c.elapsedMs, before), c.text);
    }
}

// What the main window needs around it: a configuration, and a server-configuration endpoint
// that answers with an identifier, or one that refuses.
class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override { g_pAppConfig = &config_; }
    void TearDown() override { g_pAppConfig = nullptr; }

    static std::string RefusingHost() {
        return "http://127.0.0.1:" + std::to_string(loopback::UnusedPort());
    }
    static std::string RefusingUrl() { return RefusingHost() + "/config.json"; }
    std::string AnsweringUrl() const { return server_.Url("/config.json"); }

    // The requests a window takes its answers from: the configuration from `configUrl`, the
    // version from an endpoint that refuses. They outlive the test's window.
    CServerRequests& Requests(const std::string& configUrl) {
        requests_.push_back(
            std::make_unique<CServerRequests>(ServerEndpoints{configUrl, RefusingHost()}));
        return *requests_.back();
    }
    static void WaitForConfiguration() {
        ASSERT_TRUE(QTest::qWaitFor([] { return g_pLiveContext->configReady; }, 20000));
    }

    QTemporaryDir folder_;
    CAppConfig config_{folder_.path().toStdString()};
    loopback::Server server_{loopback::HttpResponse(
        200, R"({"id":4294967296,"rtmpurl":"rtmp://127.0.0.1:1/live/room"})")};
    std::vector<std::unique_ptr<CServerRequests>> requests_;
};

// The smallest rectangle holding every pixel of exactly the accent colour in `area`.
QRect AccentBounds(const QImage& image, const QRect& area) {
    QRect bounds;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if ((image.pixel(x, y) | 0xff000000u) == (kAccentColour | 0xff000000u)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// Each text is one line at the left of its rectangle, centred vertically, and the accent colour
// is nowhere else.
void ExpectTextsIn(const QImage& image, const std::vector<QRect>& rects) {
    QImage rest = image.copy();
    for (const QRect& rect : rects) {
        SCOPED_TRACE(testing::Message() << rect.x() << "," << rect.y());
        const QRect text = AccentBounds(image, rect.adjusted(-30, -30, 30, 30));
        ASSERT_FALSE(text.isNull());
        EXPECT_TRUE(rect.contains(text));
        EXPECT_LE(text.left() - rect.left(), 3);
        EXPECT_LE(std::abs(text.center().y() - rect.center().y()), 3);
        QPainter(&rest).fillRect(rect, Qt::black);
    }
    EXPECT_TRUE(AccentBounds(rest, rest.rect()).isNull());
}

// A skin of sizes unlike the real one, each image one colour, so that a position taken from
// anywhere but the images' sizes shows.
class OddSizedSkin {
  public:
    OddSizedSkin() : savedAppDir_(g_strAppDir) {
        QDir(folder_.path()).mkdir("skin");
        for (const Image& image : kImages) {
            QImage picture(image.size, QImage::Format_RGB32);
            picture.fill(Colour(image.name));
            picture.save(folder_.path() + "/skin/" + image.name);
        }
        g_strAppDir = folder_.path().toStdString();
    }
    ~OddSizedSkin() { g_strAppDir = savedAppDir_; }

    static QRgb Colour(const char* name) {
        for (size_t i = 0; i < std::size(kImages); ++i) {
            if (QString(kImages[i].name) == name) {
                return QColor::fromHsv(int(i) * 17, 180, 200).rgb();
            }
        }
        return 0;
    }

  private:
    struct Image {
        const char* name;
        QSize size;
    };
    static constexpr Image kImages[] = {
        {"banner.png", {700, 30}},   {"middle_1.png", {700, 260}}, {"middle_2.png", {700, 260}},
        {"bottom.png", {700, 70}},   {"close.png", {20, 18}},      {"minisize.png", {16, 14}},
        {"setting.png", {30, 25}},   {"spk.png", {28, 23}},        {"mic.png", {22, 20}},
        {"start.png", {80, 30}},     {"stop.png", {80, 30}},       {"record.png", {60, 15}},
        {"record_d.png", {60, 15}},  {"mic_s.png", {22, 20}},      {"spk_s.png", {28, 23}},
        {"setting_d.png", {30, 25}},
    };
    const std::string savedAppDir_;
    QTemporaryDir folder_;
};

TEST_F(MainWindow, PlacesEveryPartByTheSizesOfTheSkinImages) {
    OddSizedSkin skin;
    CZarnithDlg window(Requests(AnsweringUrl()));
    window.show();
    WaitForConfiguration();
    EXPECT_EQ(window.size(), QSize(700, 30 + 260 + 70));
    const struct {
        int id;
        QPoint at;
        QSize size;
    } controls[] = {
        {CZarnithDlg::kCloseId, {668, 11}, {20, 18}},
        {CZarnithDlg::kMinimiseId, {640, 11}, {16, 14}},
        {CZarnithDlg::kSettingsId, {12, 312}, {30, 25}},
        {CZarnithDlg::kSpeakerId, {380, 313}, {28, 23}},
        {CZarnithDlg::kMicId, {420, 313}, {22, 20}},
        {CZarnithDlg::kStartStopId, {454, 313}, {80, 30}},
        {CZarnithDlg::kRecordId, {546, 317}, {60, 15}},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.id);
        const QWidget* widget = FindControl<QWidget>(window, control.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->pos(), control.at);
        EXPECT_EQ(widget->size(), control.size);
    }

    const QImage image = Grab(window);
    EXPECT_EQ(image.pixel(1, 1) | 0xff000000u, OddSizedSkin::Colour("banner.png"));
    EXPECT_EQ(image.pixel(1, 31) | 0xff000000u, OddSizedSkin::Colour("middle_1.png"));
    EXPECT_EQ(image.pixel(1, 291) | 0xff000000u, OddSizedSkin::Colour("bottom.png"));
    // The identifier, and the status text just inside the record button, 18 pixels below its
    // top.
    ExpectTextsIn(image, {QRect(500, 255, 160, 40), QRect(551, 335, 160, 20)});
}

TEST_F(MainWindow, WithoutTheServerConfigurationShowsTheOtherMiddleAndNoIdentifier) {
    CZarnithDlg window(Requests(RefusingUrl()));
    window.show();
    const QImage image = Grab(window);
    EXPECT_EQ(image.pixel(300, 200) | 0xff000000u, CTestSkin::Colour("middle_2.png"));
    ExpectTextsIn(image, {QRect(581, 361, 160, 20)});
}

// Runs each action on the next modal widget that opens, in turn.
class ModalScript {
  public:
    explicit ModalScript(std::vector<std::function<void(QWidget*)>> actions)
        : actions_(std::move(actions)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start(10);
    }
    size_t Done() const { return done_; }

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal == last_ || done_ == actions_.size()) {
            return;
        }
        last_ = modal;
        actions_[done_++](modal);
    }

    std::vector<std::function<void(QWidget*)>> actions_;
    size_t done_ = 0;
    QWidget* last_ = nullptr;
    QTimer poll_;
};

void Click(QWidget* parent, int id) {
    QWidget* control = FindControl<QWidget>(*parent, id);
    ASSERT_NE(control, nullptr) << id;
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(2, 2));
}

auto ChooseExit(bool exit) {
    return [exit](QWidget* dialog) {
        ASSERT_NE(qobject_cast<CExitDlg*>(dialog), nullptr);
        Click(dialog, exit ? CExitDlg::kExitOptionId : CExitDlg::kMinimiseOptionId);
        Click(dialog, IDOK);
    };
}

auto ExpectMessage(const QString& text) {
    return [text](QWidget* panel) {
        const QLabel* label = FindControl<QLabel>(*panel, CMsgPanel::kTextId);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), text);
        Click(panel, IDOK);
    };
}

TEST_F(MainWindow, RefusesStartWithoutTheServerConfiguration) {
    CZarnithDlg window(Requests(RefusingUrl()));
    window.show();
    ModalScript script({ExpectMessage("未获取服务器认证，请检查网络链接服务器后重试！")});
    Click(&window, CZarnithDlg::kStartStopId);
    EXPECT_EQ(script.Done(), 1u);
    EXPECT_EQ(g_pLiveContext->state, Stopped);
    EXPECT_EQ(PixelAt(window, QPoint(469, 337)), CTestSkin::Colour("start.png"));
}

// The status line as the window draws it with the test skin.
QImage StatusImage(CZarnithDlg& window) {
    return Grab(window).copy(QRect(581, 361, 160, 20));
}

// The status line once the window has had WM_LIVE_STATE with `state`.
QImage StatusAfter(CZarnithDlg& window, int32_t state, intptr_t elapsedMs = 0) {
    window.PostMessage(WM_LIVE_STATE, uintptr_t(state), elapsedMs);
    DeliverPosted();
    return StatusImage(window);
}

TEST_F(MainWindow, FollowsTheStateAndMuteMessages) {
    CZarnithDlg window(Requests(AnsweringUrl()));
    window.show();
    const QImage stopped = StatusImage(window);
    const QImage streaming = StatusAfter(window, Streaming, 3599999);
    EXPECT_TRUE(streaming != stopped);
    EXPECT_TRUE(StatusAfter(window, ReconnectFailed) == streaming);

    // The controls follow the context's state whenever it reports the end of a broadcast; a file
    // still being saved counts as ended.
    for (const auto& [state, idle] :
         {std::pair{Streaming, false}, {Reconnecting, false}, {Saving, true}, {Stopped, true}}) {
        SCOPED_TRACE(state);
        g_pLiveContext->state = state;
        window.PostMessage(WM_LIVE_STATE, Stopped, 0);
        DeliverPosted();
        EXPECT_EQ(PixelAt(window, QPoint(469, 337)),
                  CTestSkin::Colour(idle ? "start.png" : "stop.png"));
        EXPECT_EQ(FindControl<QWidget>(window, CZarnithDlg::kSettingsId)->isEnabled(), idle);
        EXPECT_EQ(FindControl<QWidget>(window, CZarnithDlg::kRecordId)->isEnabled(), idle);
    }
    EXPECT_TRUE(StatusImage(window) == stopped);

    const struct {
        uint32_t message;
        QPoint button;
        const char* muted;
        const char* unmuted;
    } mutes[] = {{WM_MICMUTE, {425, 337}, "mic_s.png", "mic.png"},
                 {WM_SPKMUTE, {381, 337}, "spk_s.png", "spk.png"}};
    for (const auto& mute : mutes) {
        SCOPED_TRACE(mute.unmuted);
        window.PostMessage(mute.message, 1, 0);
        DeliverPosted();
        EXPECT_EQ(PixelAt(window, mute.button), CTestSkin::Colour(mute.muted));
        window.PostMessage(mute.message, 0, 0);
        DeliverPosted();
        EXPECT_EQ(PixelAt(window, mute.button), CTestSkin::Colour(mute.unmuted));
    }
}

TEST_F(MainWindow, RecordToggleShowsItsState) {
    CZarnithDlg window(Requests(AnsweringUrl()));
    window.show();
    Click(&window, CZarnithDlg::kRecordId);
    EXPECT_EQ(PixelAt(window, QPoint(577, 344)), CTestSkin::Colour("record_d.png"));
    Click(&window, CZarnithDlg::kRecordId);
    EXPECT_EQ(PixelAt(window, QPoint(577, 344)), CTestSkin::Colour("record.png"));
}

// No button is marked when the window opens; Tab then walks the bottom bar from left to right and
// the title buttons, each named, and Space on Start asks for the server configuration first.
TEST_F(MainWindow, TabWalksTheNamedButtonsAndSpacePressesTheFocusedOne) {
    CZarnithDlg window(Requests(RefusingUrl()));
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_EQ(QApplication::focusWidget(), &window);
    std::vector<QString> names;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        names.push_back(QApplication::focusWidget()->accessibleName());
    }
    EXPECT_EQ(names, (std::vector<QString>{"设置", "系统声音", "麦克风", "开始直播", "本地录像",
                                           "最小化", "关闭", "设置"}));
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QWidget* start = FindControl<QWidget>(window, CZarnithDlg::kStartStopId);
    ASSERT_EQ(QApplication::focusWidget(), start);
    EXPECT_EQ(PixelAt(window, start->pos()), kAccentColour);
    ModalScript script({ExpectMessage("未获取服务器认证，请检查网络链接服务器后重试！")});
    QTest::keyClick(start, Qt::Key_Space);
    EXPECT_EQ(script.Done(), 1u);

    g_pLiveContext->state = Streaming;
    window.PostMessage(WM_LIVE_STATE, Stopped, 0);
    DeliverPosted();
    EXPECT_EQ(start->accessibleName(), QStringLiteral("停止直播"));
    g_pLiveContext->state = Stopped;
}

TEST_F(MainWindow, KeysDoNothingAndClosingAsksTheExitQuestion) {
    CZarnithDlg window(Requests(AnsweringUrl()));
    window.show();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(&window, key);
    }
    EXPECT_TRUE(window.isVisible());

    // Cancelled: everything stays as it was.
    ModalScript cancel({[](QWidget* dialog) { Click(dialog, IDCANCEL); }});
    window.close();
    EXPECT_EQ(cancel.Done(), 1u);
    EXPECT_TRUE(window.isVisible());

    // Minimise: offscreen there is no notification area, so the window is minimised, not hidden.
    ModalScript minimise({ChooseExit(false)});
    window.close();
    EXPECT_EQ(minimise.Done(), 1u);
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(config_.LastAction, 0);
}

TEST_F(MainWindow, ExitIsRefusedWhileABroadcastIsActive) {
    CZarnithDlg window(Requests(AnsweringUrl()));
    window.show();
    g_pLiveContext->state = Streaming;
    ModalScript refused({ChooseExit(true), ExpectMessage(Lang(58))});
    Click(&window, CZarnithDlg::kCloseId);
    EXPECT_EQ(refused.Done(), 2u);
    EXPECT_TRUE(window.isVisible());

    g_pLiveContext->state = Stopped;
    ModalScript exit({ChooseExit(true)});
    Click(&window, CZarnithDlg::kCloseId);
    EXPECT_EQ(exit.Done(), 1u);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(config_.LastAction, 1);
}

// A mixer with the context attached as its feed and no thread to drain it: a stop then waits out
// the drain's limit, seconds in which the test acts on the window while it saves.
class UndrainedMixer {
  public:
    ~UndrainedMixer() { g_pAudioMixer = nullptr; }
    void Attach(CLiveContext* context) {
        g_pAudioMixer = mixer_.get();
        mixer_->AttachLiveContext(context, 0);
    }

  private:
    std::unique_ptr<CAudioMixer> mixer_ = CAudioMixer::WithoutThread(44100, 0);
};

TEST_F(MainWindow, AnswersWhileItSavesAndRefusesStartUntilTheFilesAreSaved) {
    // Declared first, so that it outlives the window's saving.
    UndrainedMixer mixer;
    CZarnithDlg window(Requests(AnsweringUrl()));
    window.show();
    const QImage stopped = StatusImage(window);
    const QImage saving = StatusAfter(window, Saving);
    StatusAfter(window, Stopped);

    mixer.Attach(g_pLiveContext);
    g_pLiveContext->state = Streaming;
    StatusAfter(window, Streaming, 5000);
    Click(&window, CZarnithDlg::kStartStopId);

    // The saving text from the press on, whatever elapsed time the capture loop still posts; the
    // controls of a stopped window.
    EXPECT_TRUE(StatusAfter(window, Streaming, 6000) == saving);
    EXPECT_EQ(PixelAt(window, QPoint(469, 337)), CTestSkin::Colour("start.png"));
    EXPECT_TRUE(FindControl<QWidget>(window, CZarnithDlg::kSettingsId)->isEnabled());

    ModalScript refusedStart({ExpectMessage(Lang(80))});
    Click(&window, CZarnithDlg::kStartStopId);
    EXPECT_EQ(refusedStart.Done(), 1u);
    ModalScript refusedExit({ChooseExit(true), ExpectMessage(Lang(58))});
    Click(&window, CZarnithDlg::kCloseId);
    EXPECT_EQ(refusedExit.Done(), 2u);
    EXPECT_TRUE(window.isVisible());

    ASSERT_TRUE(QTest::qWaitFor([&] { return StatusImage(window) == stopped; }, 20000));
    EXPECT_EQ(g_pLiveContext->state, Stopped);
}

// Rejects every dialog that opens, and remembers that one did.
struct NoDialog {
    CModalActor actor{[](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); }};
};

TEST_F(MainWindow, ASignalOrAQuitEndsTheProgramOnceTheBroadcastIsSaved) {
    const struct {
        const char* how;
        void (*ask)();
    } cases[] = {
        {"SIGTERM", [] { raise(SIGTERM); }},
        {"SIGINT", [] { raise(SIGINT); }},
        {"SIGHUP", [] { raise(SIGHUP); }},
        // The session manager's last word.
        {"quit",
         [] {
             QEvent quit(QEvent::Quit);
             QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        CZarnithDlg window(Requests(AnsweringUrl()));
        g_pLiveContext->state = Streaming;
        NoDialog noExitQuestion;
        QTimer::singleShot(0, c.ask);
        EXPECT_EQ(window.DoModal(), IDCANCEL);
        EXPECT_EQ(g_pLiveContext->state, Stopped);
        EXPECT_FALSE(noExitQuestion.actor.Acted());
    }
}

TEST_F(MainWindow, ASignalEndsTheProgramThroughAnOpenDialog) {
    CZarnithDlg window(Requests(AnsweringUrl()));
    QTimer::singleShot(0, [] {
        QTimer::singleShot(0, [] { raise(SIGTERM); });
        EXPECT_FALSE(ShowMessage(QStringLiteral("open")));
    });
    EXPECT_EQ(window.DoModal(), IDCANCEL);
}

// The start connects on a thread of its own: a refusal is shown once it has failed, and a signal
// while it connects ends it at once, with no refusal to confirm.
TEST_F(MainWindow, ARefusedStartSaysWhyOnceItsConnectHasFailed) {
    CZarnithDlg window(Requests(AnsweringUrl()));
    window.show();
    WaitForConfiguration();
    ModalScript script({[](QWidget* panel) {
        const QString text = FindControl<QLabel>(*panel, CMsgPanel::kTextId)->text();
        EXPECT_TRUE(text.startsWith(Lang(26))) << text.toStdString();
        Click(panel, IDOK);
    }});
    Click(&window, CZarnithDlg::kStartStopId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done() == 1; }, 20000));
    DeliverPosted();
    EXPECT_EQ(g_pLiveContext->state, Stopped);
    EXPECT_EQ(PixelAt(window, QPoint(469, 337)), CTestSkin::Colour("start.png"));
    EXPECT_TRUE(FindControl<QWidget>(window, CZarnithDlg::kSettingsId)->isEnabled());
}

TEST_F(MainWindow, ASignalWhileStartConnectsEndsTheStartAndTheProgramAtOnce) {
    test_support::SilentListener rtmpServer;
    const loopback::Server config(
        loopback::HttpResponse(200, R"({"id":3,"rtmpurl":"rtmp://127.0.0.1:)" +
                                        std::to_string(rtmpServer.Port()) + R"(/live/x"})"));
    CZarnithDlg window(Requests(config.Url("/config.json")));
    window.show();
    WaitForConfiguration();
    Click(&window, CZarnithDlg::kStartStopId);
    ASSERT_TRUE(QTest::qWaitFor([] { return g_pLiveContext->state == Configuring; }, 10000));
    EXPECT_FALSE(FindControl<QWidget>(window, CZarnithDlg::kSettingsId)->isEnabled());

    NoDialog noRefusal;
    QTimer::singleShot(0, [] { raise(SIGTERM); });
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(window.DoModal(), IDCANCEL);
    // The connect alone would have waited 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    EXPECT_EQ(g_pLiveContext->state, Stopped);
    EXPECT_FALSE(noRefusal.actor.Acted());
}

TEST_F(MainWindow, AFailedRecordingWriteSaysWhyAndThatTheBroadcastGoesOn) {
    CZarnithDlg window(Requests(AnsweringUrl()));
    window.show();
    for (int error : {ENOSPC, EIO}) {
        SCOPED_TRACE(error);
        ModalScript script({[error](QWidget* panel) {
            const QString text = FindControl<QLabel>(*panel, CMsgPanel::kTextId)->text();
            EXPECT_TRUE(text.contains(QString::fromUtf8(std::strerror(error))))
                << text.toStdString();
            EXPECT_TRUE(text.endsWith(QStringLiteral("直播仍在继续。"))) << text.toStdString();
            Click(panel, IDOK);
        }});
        window.PostMessage(WM_RECORD_FAILED, uintptr_t(error), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done() == 1; }, 10000));
    }
}

TEST_F(MainWindow, SaysWhenASoundDeviceIsLostAndWhenItIsBack) {
    // The window takes the engine's notices from the mixer there is when it opens.
    struct GlobalMixer {
        GlobalMixer() { g_pAudioMixer = mixer.get(); }
        ~GlobalMixer() { g_pAudioMixer = nullptr; }
        std::unique_ptr<CAudioMixer> mixer = CAudioMixer::WithoutThread(44100, 0);
    } global;
    CZarnithDlg window(Requests(AnsweringUrl()));
    window.show();
    for (const DeviceNotice& notice :
         {DeviceNotice{true, false, "Mic A"}, DeviceNotice{false, true, "Speaker B"}}) {
        SCOPED_TRACE(notice.name);
        ModalScript script({ExpectMessage(
            QString::fromStdString(DeviceNoticeText(notice.isCapture, notice.back, notice.name)))});
        global.mixer->PostDeviceNotice(notice);
        ASSERT_TRUE(QTest::qWaitFor([&] { return script.Done() == 1; }, 10000));
    }
}

}  // namespace
