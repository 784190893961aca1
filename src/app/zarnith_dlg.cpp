// The main window: skin layout and painting, Start and Stop, the status line, recording, volumes,
// settings, dragging, the notification area, the exit question and the ends of the program.
#include "app/zarnith_dlg.h"

#include "app/broadcast_settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSessionManager>
#include <QToolTip>
#include <QUrl>
#include <QWindow>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "app/app_config.h"
#include "app/lang_strings.h"
#include "app/server_requests.h"
#include "audio/audio_mixer.h"
#include "capture/screen_backend.h"
#include "codec/base_codec.h"
#include "live/broadcast_control.h"
#include "live/live_context.h"
#include "live/standard_outputs.h"
#include "live/video_capture_thread.h"
#include "platform/files.h"
#include "platform/monitors.h"
#include "platform/worker_thread.h"
#include "ui/exit_dlg.h"
#include "ui/msg_panel.h"
#include "ui/skin.h"
#include "ui/sys_setting_dlg.h"
#include "ui/ui_strings.h"
#include "ui/window_message.h"

namespace {
const char kTrayTip[] = "Korvana直播";
// The same text in both languages.
const char kNoServerConfig[] = "未获取服务器认证，请检查网络链接服务器后重试！";

// The controls sit this far from the window's edges and from each other.
constexpr int kEdgeGap = 12;
constexpr int kTitleButtonTop = 11;
constexpr int kSpeakerLeft = 380;
const QRect kIdentifierRect(500, 255, 160, 40);
// Over the middle picture, from its top-left corner: the marks of the monitor picture, and the
// connection line of the card with its text after the dot.
constexpr QPoint kLiveMarkAt(60, 110);
constexpr QPoint kRecordMarkAt(112, 110);
constexpr QPoint kLinkLineAt(306, 162);
const QRect kLinkTextRect(324, 162, 300, 24);

constexpr int kSavingRefusedEntry = 80;

// The text entry of each state, or -1 where the state keeps the line as it is.
int StateTextEntry(int32_t state) {
    switch (state) {
        case Stopped:
            return 27;
        case Preparing:
            return 28;
        case Configuring:
            return 29;
        case Ready:
            return 30;
        case Reconnecting:
            return 31;
        case Stopping:
            return 32;
        case Saving:
            return 33;
        default:
            return -1;
    }
}

void SetImages(CImageButton& button, const char* normal, const char* hover) {
    button.SetImages(SkinFile(normal), SkinFile(hover));
}
}  // namespace

QString StatusTextAfter(int32_t state, intptr_t elapsedMs, const QString& current) {
    if (state == Recording || state == Streaming) {
        return QString::fromStdString(FormatElapsedTime(elapsedMs));
    }
    const int entry = StateTextEntry(state);
    return entry < 0 ? current : LangString(entry);
}

CZarnithDlg::CZarnithDlg(CServerRequests& requests)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      requests_(requests),
      icon_(SkinFile("zarnith.png")),
      smallFont_(SkinFont(18)),
      largeFont_(SkinFont(28)),
      startStop_(this),
      close_(this),
      minimise_(this),
      settings_(this),
      record_(this),
      mic_(this),
      speaker_(this),
      speakerPanel_(this, false, WM_SPKMUTE),
      micPanel_(this, true, WM_MICMUTE),
      trayIcon_(this),
      statusText_(LangString(27)),
      exitSignals_([this] { EndWhenSaved(); }) {
    g_pMainWnd = this;
    setWindowTitle(QStringLiteral("Zarnith"));
    setWindowIcon(icon_);
    // For the pointing hand over a saved file's name.
    setMouseTracking(true);

    if (g_pAudioMixer != nullptr) {
        g_pAudioMixer->SetNoticeTarget(this);
        g_pAudioMixer->ClearCaptureList();
        g_pAudioMixer->ClearRenderList();
        g_pAudioMixer->EnumerateEndpoints();
        SelectDevices(g_pAppConfig->MicAudioDevice, g_pAppConfig->SpkAudioDevice);
        g_pAudioMixer->SetMicGain(g_pAppConfig->MicGain);
        g_pAudioMixer->SetSpeakerGain(g_pAppConfig->SpkGain);
    }
    liveContext_ = std::make_unique<CLiveContext>(this, MakeStandardOutputs());
    g_pLiveContext = liveContext_.get();
    captureThread_ = std::make_unique<CVideoCaptureThread>(
        SessionScreenBackend() == ScreenBackend::Portal
            ? LayerMaker([this](const Rect&) -> std::unique_ptr<CBaseLayer> {
                  return std::make_unique<CPortalLayer>(sharedScreen_.load());
              })
            : MakeScreenLayerMaker());

    // The configuration is asked for now, and shown whenever it arrives: until then the window
    // shows that it has none.
    requests_.AnswerTo(this);
    LayoutSkin();

    connect(&startStop_, &QAbstractButton::clicked, this, &CZarnithDlg::OnStartStop);
    connect(&record_, &QAbstractButton::clicked, this, &CZarnithDlg::OnRecord);
    connect(&mic_, &QAbstractButton::clicked, this, [this] { ShowVolume(micPanel_, mic_); });
    connect(&speaker_, &QAbstractButton::clicked, this,
            [this] { ShowVolume(speakerPanel_, speaker_); });
    connect(&settings_, &QAbstractButton::clicked, this, &CZarnithDlg::OnSettings);
    connect(&close_, &QAbstractButton::clicked, this, &CZarnithDlg::AskExit);
    connect(&minimise_, &QAbstractButton::clicked, this, &CZarnithDlg::Minimise);
    // Queued: hiding the icon inside its own press handler would pull the icon's window out
    // from under that handler.
    connect(&trayIcon_, &QSystemTrayIcon::activated, this, &CZarnithDlg::OnTrayActivated,
            Qt::QueuedConnection);

    // The session manager asks for everything to be saved before the session ends, and waits for
    // the answer: the broadcast is saved before it goes back.
    const auto saveForSession = [this](QSessionManager&) { SaveNow(); };
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, saveForSession,
            Qt::DirectConnection);
    connect(qGuiApp, &QGuiApplication::saveStateRequest, this, saveForSession,
            Qt::DirectConnection);
    QCoreApplication::instance()->installEventFilter(this);
    // Qt ends the process with exit() when the connection to the display server breaks.
    static const bool savesAtExit = std::atexit(&CZarnithDlg::SaveAtExit) == 0;
    (void)savesAtExit;
}

CZarnithDlg::~CZarnithDlg() {
    requests_.AnswerTo(nullptr);
    SaveNow();
    // The capture thread lets go of the context before the context goes. The mixer outlives the
    // window, without the sources it opened for it.
    captureThread_.reset();
    g_pLiveContext = nullptr;
    liveContext_.reset();
    if (g_pAudioMixer != nullptr) {
        g_pAudioMixer->ReleaseSources();
        g_pAudioMixer->SetNoticeTarget(nullptr);
    }
    if (g_pMainWnd == this) {
        g_pMainWnd = nullptr;
    }
}

int CZarnithDlg::DoModal() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    show();
    return modalLoop_.exec();
}

void CZarnithDlg::PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
    PostWindowMessage(this, id, wParam, lParam);
}

void CZarnithDlg::LayoutSkin() {
    banner_ = LoadSkinImage(SkinFile("banner.png"));
    middleConfigured_ = LoadSkinImage(SkinFile("middle_1.png"));
    middleNotConfigured_ = LoadSkinImage(SkinFile("middle_2.png"));
    bottom_ = LoadSkinImage(SkinFile("bottom.png"));
    liveMarkOn_ = LoadSkinImage(SkinFile("live_on.png"));
    recordMarkOn_ = LoadSkinImage(SkinFile("rec_on.png"));
    linkReconnecting_ = LoadSkinImage(SkinFile("link_reconnecting.png"));
    const int bannerWidth = banner_.width();
    const int bannerHeight = banner_.height();
    const int middleHeight = middleConfigured_.height();
    const int bottomHeight = bottom_.height();
    const int barTop = bannerHeight + middleHeight;
    configAreaRect_ = QRect(270, bannerHeight + 130, bannerWidth - 270, 140);

    SetImages(close_, "close.png", "close_o.png");
    close_.SizeToImage();
    const int closeLeft = bannerWidth - close_.GetImageWidth() - kEdgeGap;
    PlaceButton(close_, kCloseId, QPoint(closeLeft, kTitleButtonTop));

    SetImages(minimise_, "minisize.png", "minisize_o.png");
    minimise_.SizeToImage();
    PlaceButton(minimise_, kMinimiseId,
                QPoint(closeLeft - minimise_.GetImageWidth() - kEdgeGap, kTitleButtonTop));

    SetImages(settings_, "setting.png", "setting_o.png");
    settings_.SetDisabledImage(SkinFile("setting_d.png"));
    settings_.SizeToImage();
    PlaceButton(settings_, kSettingsId,
                QPoint(kEdgeGap, (bottomHeight - settings_.GetImageHeight()) / 2 + barTop));

    SetImages(speaker_, "spk.png", "spk_o.png");
    speaker_.SetOnImage(SkinFile("spk_s.png"));
    speaker_.SizeToImage();
    SetImages(mic_, "mic.png", "mic_o.png");
    mic_.SetOnImage(SkinFile("mic_s.png"));
    mic_.SizeToImage();
    const int rowTop = (bottomHeight - speaker_.GetImageHeight()) / 2 + barTop;
    PlaceButton(speaker_, kSpeakerId, QPoint(kSpeakerLeft, rowTop));
    const int micLeft = kSpeakerLeft + kEdgeGap + speaker_.GetImageWidth();
    PlaceButton(mic_, kMicId, QPoint(micLeft, rowTop));

    startStop_.SetImages(SkinFile("start.png"), SkinFile("start_o.png"));
    startStop_.SetOnImages(SkinFile("stop.png"), SkinFile("stop_o.png"));
    startStop_.SizeToImage();
    const int startLeft = micLeft + mic_.GetImageWidth() + kEdgeGap;
    PlaceButton(startStop_, kStartStopId, QPoint(startLeft, rowTop));

    SetImages(record_, "record.png", "record_o.png");
    record_.SetOnImage(SkinFile("record_d.png"));
    record_.SizeToImage();
    record_.SetOn(recordOn_);
    const int recordTop = (bottomHeight - record_.GetImageHeight()) / 2 + barTop;
    const int recordLeft = startLeft + startStop_.GetImageWidth() + kEdgeGap;
    PlaceButton(record_, kRecordId, QPoint(recordLeft, recordTop));

    // Just inside the record button's left edge and 18 pixels below its top, 160 by 20.
    statusRect_ = QRect(recordLeft + 5, recordTop + 18, 160, 20);

    speakerPanel_.SetMixer(g_pAudioMixer);
    speakerPanel_.Create();
    micPanel_.SetMixer(g_pAudioMixer);
    micPanel_.Create();

    setFixedSize(bannerWidth, barTop + bottomHeight);
    SetUpKeyboard();
}

void CZarnithDlg::SetUpKeyboard() {
    close_.setAccessibleName(LangString(kCloseEntry));
    minimise_.setAccessibleName(LangString(kMinimiseEntry));
    settings_.setAccessibleName(LangString(69));
    speaker_.setAccessibleName(LangString(kSystemSoundEntry));
    mic_.setAccessibleName(LangString(kMicrophoneEntry));
    startStop_.setAccessibleName(LangString(kStartEntry));
    record_.setAccessibleName(LangString(kRecordEntry));
    // The window holds the focus itself until Tab reaches a button, so no button shows the focus
    // mark before the keyboard is used. From the window, Tab goes along the bottom bar from left
    // to right, then to the title buttons.
    setFocusPolicy(Qt::ClickFocus);
    QWidget* const order[] = {this,        &settings_, &speaker_,  &mic_,
                              &startStop_, &record_,   &minimise_, &close_};
    for (size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    setFocus();
}

void CZarnithDlg::PlaceButton(CSkinButton& button, int id, QPoint at) {
    SetControlId(&button, id);
    button.move(at);
}

void CZarnithDlg::paintEvent(QPaintEvent*) {
    CSkinPainter painter(this);
    const int bannerHeight = banner_.height();
    painter.drawImage(QPoint(0, 0), banner_);
    if (liveContext_->configReady) {
        painter.drawImage(QPoint(0, bannerHeight), middleConfigured_);
        painter.setPen(QColor(kAccentColour));
        painter.setFont(largeFont_);
        painter.drawText(kIdentifierRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdString(liveContext_->displayId));
    } else {
        painter.drawImage(QPoint(0, bannerHeight), middleNotConfigured_);
    }
    painter.drawImage(QPoint(0, bannerHeight + middleConfigured_.height()), bottom_);
    PaintLiveFeedback(painter);
    PaintStatusLine(painter);
}

void CZarnithDlg::PaintLiveFeedback(QPainter& painter) {
    const QPoint middleTop(0, banner_.height());
    const int32_t state = liveContext_->state;
    if (state == Streaming) {
        painter.drawImage(middleTop + kLiveMarkAt, liveMarkOn_);
    }
    if (recordingShown_) {
        painter.drawImage(middleTop + kRecordMarkAt, recordMarkOn_);
    }
    if (liveContext_->configReady && (state == Reconnecting || state == ReconnectFailed)) {
        painter.drawImage(middleTop + kLinkLineAt, linkReconnecting_);
        painter.setPen(QColor(kAccentColour));
        painter.setFont(smallFont_);
        painter.drawText(kLinkTextRect.translated(middleTop),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         LangString(kReconnectingLineEntry));
    }
}

// A saved file reads as a link: light and underlined, cut in the middle when it is too long.
void CZarnithDlg::PaintStatusLine(QPainter& painter) {
    QFont font = smallFont_;
    font.setUnderline(!savedFile_.isEmpty());
    painter.setFont(font);
    painter.setPen(QColor(savedFile_.isEmpty() ? kAccentColour : kLabelTextColour));
    const QString text =
        painter.fontMetrics().elidedText(statusText_, Qt::ElideMiddle, statusRect_.width());
    painter.drawText(statusRect_, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void CZarnithDlg::UpdateControlStates() {
    const int32_t state = liveContext_->state;
    const bool idle = !IsStarting() && (IsSaving() || state == Stopped || state == Saving);
    startStop_.SetOn(!idle);
    startStop_.setAccessibleName(LangString(idle ? kStartEntry : kStopEntry));
    settings_.setEnabled(idle);
    record_.setEnabled(idle);
}

void CZarnithDlg::OnStartStop() {
    // The button shows Start while the last broadcast is saved; the next one waits for its files.
    if (IsSaving()) {
        ShowMessage(LangString(kSavingRefusedEntry));
        return;
    }
    // Stop while the start connects: the start ends at once, and never a second one begins.
    if (IsStarting()) {
        CancelStart();
        return;
    }
    FinishSaving();
    if (liveContext_->state != Stopped) {
        StopBroadcasting();
    } else {
        if (!liveContext_->configReady) {
            ShowMessage(QString::fromUtf8(kNoServerConfig));
            return;
        }
        StartBroadcasting();
    }
    UpdateControlStates();
}

void CZarnithDlg::StartBroadcasting() {
    startStop_.SetOn(true);
    const bool portal = SessionScreenBackend() == ScreenBackend::Portal;
    // The first monitor in the display server's order, or the shared one, once it is known;
    // none leaves an empty rectangle.
    const std::vector<Rect> monitors = portal ? std::vector<Rect>{} : EnumerateMonitors();
    const Rect firstMonitor = monitors.empty() ? Rect{} : monitors.front();
    const std::string parent = portal ? SharePromptParent() : std::string();
    savedFile_.clear();
    startCancelled_ = false;
    // The connect takes up to its time limit, and the desktop's share dialog as long as the user
    // likes: the window goes on painting and moving meanwhile.
    starting_ = std::async(std::launch::async, [this, portal, monitor = firstMonitor, parent,
                                                settings = BroadcastSettingsFrom(*g_pAppConfig),
                                                record = recordOn_]() mutable {
        SetCurrentThreadName("zarnith-start");
        StartOutcome outcome;
        if (portal && !OpenSharedScreen(parent, outcome)) {
            PostMessage(WM_START_DONE, 0, 0);
            return outcome;
        }
        if (portal) {
            const std::shared_ptr<CPortalCapture> shared = sharedScreen_.load();
            monitor = {0, 0, shared->Width(), shared->Height()};
        }
        liveContext_->ApplyBroadcastSettings(settings, monitor, record);
        outcome.started = StartBroadcastUnless(*liveContext_, *captureThread_,
                                               [this] { return startCancelled_.load(); });
        PostMessage(WM_START_DONE, outcome.started ? 1 : 0, 0);
        return outcome;
    });
}

bool CZarnithDlg::IsStarting() const {
    return starting_.valid();
}

void CZarnithDlg::CancelStart() {
    startCancelled_ = true;
}

void CZarnithDlg::OnStartDone() {
    if (!IsStarting()) {
        return;  // already taken by a save at the end of the program
    }
    const StartOutcome outcome = starting_.get();
    const bool started = outcome.started;
    if (outcome.pointerHidden) {
        ShowMessage(LangString(kScreenShareNoPointerEntry));
    }
    if (!outcome.shareRefusal.empty()) {
        ShowMessage(QString::fromStdString(outcome.shareRefusal));
    } else if (startCancelled_) {
        // The connection stood before the stop came: what started is stopped and saved.
        if (started) {
            StopBroadcasting();
        }
    } else if (!started) {
        ShowMessage(QString::fromStdString(StartRefusalMessage(*liveContext_)));
    } else {
        recordsThisBroadcast_ = recordOn_;
        recordingShown_ = recordOn_;
    }
    UpdateControlStates();
    EndIfAskedAndDone();
    update();
}

std::string CZarnithDlg::SharePromptParent() const {
    // The portal puts its dialog on top of the window it is named, on an X11 window system.
    return QGuiApplication::platformName() == "xcb"
               ? "x11:" + QString::number(winId(), 16).toStdString()
               : std::string();
}

bool CZarnithDlg::OpenSharedScreen(const std::string& parent, StartOutcome& outcome) {
    const std::shared_ptr<CPortalCapture> current = sharedScreen_.load();
    if (current && !current->Stream().HasEnded()) {
        return true;
    }
    PortalRefusal refusal = PortalRefusal::None;
    std::shared_ptr<CPortalCapture> opened = CPortalCapture::Open(parent, refusal);
    if (!opened) {
        outcome.shareRefusal = ScreenShareRefusalMessage(refusal);
        return false;
    }
    outcome.pointerHidden = !opened->CursorEmbedded();
    sharedScreen_.store(std::move(opened));
    return true;
}

void CZarnithDlg::StopBroadcasting() {
    startStop_.SetOn(false);
    // Saving covers the whole stop: the states that say so come only after the mixer's drain.
    statusText_ = LangString(StateTextEntry(Saving));
    recordingShown_ = false;
    update();
    BeginSaving();
}

void CZarnithDlg::BeginSaving() {
    saving_ = std::async(std::launch::async,
                         [context = liveContext_.get(), capture = captureThread_.get()] {
                             SetCurrentThreadName("zarnith-save");
                             StopAndSave(*context, *capture);
                         });
}

bool CZarnithDlg::IsSaving() const {
    return saving_.valid() &&
           saving_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void CZarnithDlg::FinishSaving() {
    if (saving_.valid()) {
        saving_.get();
    }
}

// Blocks until the files are finished; the states the stop posts arrive afterwards.
void CZarnithDlg::SaveNow() {
    if (IsStarting()) {
        CancelStart();
        starting_.get();
    }
    if (!IsSaving() && IsActiveState(liveContext_->state)) {
        BeginSaving();
    }
    FinishSaving();
}

// A signal or a quit of the application: the broadcast stops as with Stop, and the program ends
// once its files are saved.
void CZarnithDlg::EndWhenSaved() {
    endWhenSaved_ = true;
    if (IsStarting()) {
        // The start ends at once; then what it started, if anything, is saved as below.
        CancelStart();
        return;
    }
    if (!IsSaving() && IsActiveState(liveContext_->state)) {
        StopBroadcasting();
        UpdateControlStates();
    }
    EndIfAskedAndDone();
}

void CZarnithDlg::EndIfAskedAndDone() {
    if (endWhenSaved_ && !IsStarting() && !IsSaving()) {
        EndProgram();
    }
}

void CZarnithDlg::EndProgram() {
    // An open dialog runs an event loop of its own, which would keep the program running.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
            dialog->reject();
        }
    }
    EndDialog(IDCANCEL);
}

void CZarnithDlg::SaveAtExit() {
    if (auto* window = qobject_cast<CZarnithDlg*>(g_pMainWnd)) {
        window->SaveNow();
    }
}

bool CZarnithDlg::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (OverSavedFile(help->pos())) {
            QToolTip::showText(help->globalPos(),
                               QString::asprintf(LoadLangString(kOpenFolderTipEntry).c_str(),
                                                 savedFile_.toUtf8().constData()),
                               this, statusRect_);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

bool CZarnithDlg::eventFilter(QObject* watched, QEvent* event) {
    // The session manager's last word is a quit of the application, which would close this window
    // with the exit question and leave every event loop: the program ends as after a signal.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        EndWhenSaved();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CZarnithDlg::OnRecord() {
    recordOn_ = !recordOn_;
    record_.SetOn(recordOn_);
}

void CZarnithDlg::OnSettings() {
    CSysSettingDlg dialog;
    dialog.SetContext(g_pAudioMixer, g_pAppConfig);
    if (dialog.DoModal() != IDOK) {
        return;
    }
    CAppConfig& config = *g_pAppConfig;
    const FrameSize size = config.FindFrameSize(dialog.GetFrameSizeText().toStdString());
    config.FrameSizeCX = size.width;
    config.FrameSizeCY = size.height;
    config.Bitrate = int32_t(dialog.GetBitrate());
    config.MicAudioDevice = dialog.GetMicDevice().toStdString();
    config.SpkAudioDevice = dialog.GetSpeakerDevice().toStdString();
    SelectDevices(config.MicAudioDevice, config.SpkAudioDevice);
    config.UseIpp = dialog.IsHardwareCodec();
    g_bUseHardwareCodec = config.UseIpp;
    // A folder that is not there (or a file) would only fail the next recording.
    const std::string folder = dialog.GetSaveFolder().toStdString();
    if (DirectoryExists(folder)) {
        config.LocalSaveFolder = folder;
    }
    if (!config.Save()) {
        const int error = errno;
        ShowMessage(QString::asprintf(LoadLangString(kSettingsNotSavedEntry).c_str(),
                                      config.FilePath().c_str(), std::strerror(error)));
    }
}

void CZarnithDlg::customEvent(QEvent* event) {
    if (event->type() != CWindowMessage::EventType()) {
        QWidget::customEvent(event);
        return;
    }
    const auto* message = static_cast<const CWindowMessage*>(event);
    switch (message->id) {
        case WM_LIVE_STATE:
            OnLiveState(int32_t(message->wParam), message->lParam);
            break;
        case WM_RECORD_FAILED:
            OnRecordFailed(int(message->wParam));
            break;
        case WM_AUDIO_DEVICE:
            OnAudioDeviceNotice();
            break;
        case WM_SCREEN_ENDED:
            ShowMessage(LangString(kScreenShareEndedEntry));
            break;
        case WM_MICMUTE:
            mic_.SetOn(message->wParam != 0);
            break;
        case WM_SPKMUTE:
            speaker_.SetOn(message->wParam != 0);
            break;
        case WM_SERVER_CONFIG:
            OnServerConfig();
            break;
        case WM_UPDATE_STARTED:
            // The updater replaces this program; what the user had open here goes unsaved.
            EndProgram();
            break;
        case WM_START_DONE:
            OnStartDone();
            break;
        default:
            break;
    }
}

void CZarnithDlg::OnLiveState(int32_t state, intptr_t elapsedMs) {
    // An elapsed time posted before the capture loop let go must not cover the saving text.
    const bool elapsedTime = state == Recording || state == Streaming;
    if (!(elapsedTime && IsSaving())) {
        statusText_ = StatusTextAfter(state, elapsedMs, statusText_);
    }
    if (state == Stopped) {
        FinishSaving();
        UpdateControlStates();
        ShowSavedFile();
        EndIfAskedAndDone();
    }
    // The marks and the connection line follow the state.
    update();
}

void CZarnithDlg::ShowSavedFile() {
    recordingShown_ = false;
    const std::string path = recordsThisBroadcast_ ? liveContext_->RecordingFile() : "";
    recordsThisBroadcast_ = false;
    if (path.empty() || !QFileInfo::exists(QString::fromStdString(path))) {
        return;
    }
    savedFile_ = QString::fromStdString(path);
    statusText_ = QString::asprintf(LoadLangString(kSavedFileEntry).c_str(),
                                    QFileInfo(savedFile_).fileName().toUtf8().constData());
}

bool CZarnithDlg::OverSavedFile(QPoint at) const {
    return !savedFile_.isEmpty() && statusRect_.contains(at);
}

// The writer keeps the name of its file under its own lock: reading it does not disturb a stop.
void CZarnithDlg::OnRecordFailed(int error) {
    recordingShown_ = false;
    update();
    ShowMessage(QString::asprintf(LoadLangString(kRecordFailedEntry).c_str(),
                                  liveContext_->RecordingFile().c_str(), std::strerror(error)));
}

void CZarnithDlg::OnAudioDeviceNotice() {
    const std::optional<DeviceNotice> notice =
        g_pAudioMixer != nullptr ? g_pAudioMixer->TakeDeviceNotice() : std::nullopt;
    if (notice) {
        ShowMessage(QString::fromStdString(
            DeviceNoticeText(notice->isCapture, notice->back, notice->name)));
    }
}

void CZarnithDlg::OnServerConfig() {
    std::optional<ServerConfigAnswer> answer = requests_.TakeServerConfig();
    if (answer && ApplyServerConfig(std::move(*answer), *liveContext_) == 1) {
        update(configAreaRect_);
    }
}

void CZarnithDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (OverSavedFile(event->position().toPoint())) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(savedFile_).absolutePath()));
        return;
    }
    // The window manager moves the window when it can; without one, we follow the pointer.
    dragging_ = windowHandle() == nullptr || !windowHandle()->startSystemMove();
    dragOffset_ = event->globalPosition().toPoint() - pos();
}

void CZarnithDlg::mouseMoveEvent(QMouseEvent* event) {
    setCursor(OverSavedFile(event->position().toPoint()) ? Qt::PointingHandCursor
                                                         : Qt::ArrowCursor);
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
    }
}

void CZarnithDlg::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

void CZarnithDlg::closeEvent(QCloseEvent* event) {
    // Closing from the window system (Alt+F4) asks the same question as the close button.
    event->ignore();
    AskExit();
}

void CZarnithDlg::Minimise() {
    // Without a notification area (stock GNOME has none) a hidden window could only come back
    // through a second start: the taskbar keeps it instead.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    trayIcon_.setIcon(icon_);
    trayIcon_.setToolTip(QString::fromUtf8(kTrayTip));
    trayIcon_.show();
    hide();
}

void CZarnithDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    // A left press is Trigger and a right press Context; no menu is shown.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
        trayIcon_.hide();
        show();
    }
}

void CZarnithDlg::AskExit() {
    CExitDlg dialog;
    if (dialog.DoModal() != IDOK) {
        return;
    }
    if (!dialog.IsExitChosen()) {
        Minimise();
    } else if (liveContext_->state != Stopped || IsStarting() || IsSaving()) {
        ShowMessage(LangString(58));
    } else {
        EndDialog(IDCANCEL);
    }
}

void CZarnithDlg::EndDialog(int result) {
    hide();
    trayIcon_.hide();
    modalLoop_.exit(result);
}

// A press of a button not under the pointer came from the keyboard.
void CZarnithDlg::ShowVolume(CVolPanel& panel, const QWidget& button) {
    if (button.underMouse()) {
        panel.ShowAbove(ScreenRect(button));
    } else {
        panel.ShowAboveForKeyboard(ScreenRect(button));
    }
}

QRect CZarnithDlg::ScreenRect(const QWidget& widget) {
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}
