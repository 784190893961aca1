// The main window: the skinned panel that starts and stops broadcasts, its notification-area icon,
// the exit question and the saving of a broadcast however the program ends.
#pragma once

#include <QEventLoop>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "app/exit_signals.h"
#include "capture/portal_layer.h"
#include "platform/messages.h"
#include "ui/skin_button.h"
#include "ui/vol_panel.h"

class CLiveContext;
class CServerRequests;
class QPainter;
class CVideoCaptureThread;

// The status line after WM_LIVE_STATE with `state` and `elapsedMs`: a state text, the elapsed time
// as hours:minutes:seconds, or `current` for a state that leaves the line as it is.
QString StatusTextAfter(int32_t state, intptr_t elapsedMs, const QString& current);

// Owns the live context and the capture thread for its whole life. Needs g_pAppConfig for as long
// as it exists; uses g_pAudioMixer when there is one. Engine threads reach it only through
// PostMessage. A start connects and a stop saves on threads of the window's own, so that the
// window goes on answering; a broadcast still running when the program is asked to end (a signal,
// the end of the desktop session, the display server going away, the window's destruction) is
// saved the same way first.
class CZarnithDlg : public QWidget, public CMessageTarget {
    Q_OBJECT
  public:
    enum {
        kStartStopId = 1005,
        kMicId = 1006,
        kSpeakerId = 1007,
        kRecordId = 1008,
        kCloseId = 1033,
        kMinimiseId = 1034,
        kSettingsId = 1035,
    };

    // Takes the answers of `requests`, which must outlive it: the server configuration, shown
    // when it arrives, and the hand-off to the updater, which ends the program.
    explicit CZarnithDlg(CServerRequests& requests);
    ~CZarnithDlg() override;

    // Shows the window centred on the screen and returns once an exit has been confirmed, or the
    // program was asked to end and the broadcast is saved (with IDCANCEL). Destroying the window
    // then ends the broadcast machinery, before the mixer goes.
    int DoModal();

    // Queues the message for this window's user-interface thread; any thread.
    void PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override;

    // Into the notification area when there is one, else to the taskbar.
    void Minimise();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void LayoutSkin();
    // The LIVE and REC marks of the monitor picture and the reconnecting line of the card.
    void PaintLiveFeedback(QPainter& painter);
    void PaintStatusLine(QPainter& painter);
    // After a stop, the status line names the file just saved; a click opens its folder.
    void ShowSavedFile();
    bool OverSavedFile(QPoint at) const;
    void PlaceButton(CSkinButton& button, int id, QPoint at);
    // Accessible names and the Tab order of the buttons.
    void SetUpKeyboard();
    void UpdateControlStates();
    void OnStartStop();
    void StartBroadcasting();
    // What a start on the starter thread leaves for the window to show.
    struct StartOutcome {
        bool started = false;
        std::string shareRefusal;  // why the portal shared nothing; empty when it shared
        bool pointerHidden = false;
    };
    // The window the desktop's share dialog belongs to, as the portal names windows.
    std::string SharePromptParent() const;
    // On a Wayland session, on the starter thread: the monitor the portal shares, asked for when
    // there is none or its share has ended; false, with the reason in `outcome`, when nothing was
    // shared.
    bool OpenSharedScreen(const std::string& parent, StartOutcome& outcome);
    bool IsStarting() const;
    // A start in progress gives up its connect; it then ends as a refused start would.
    void CancelStart();
    void OnStartDone();
    void StopBroadcasting();
    void BeginSaving();
    bool IsSaving() const;
    void FinishSaving();
    void SaveNow();
    void EndWhenSaved();
    void EndIfAskedAndDone();
    void EndProgram();
    static void SaveAtExit();
    void OnRecordFailed(int error);
    void OnAudioDeviceNotice();
    void OnRecord();
    void OnSettings();
    void OnLiveState(int32_t state, intptr_t elapsedMs);
    void OnServerConfig();
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void AskExit();
    void EndDialog(int result);
    static void ShowVolume(CVolPanel& panel, const QWidget& button);
    static QRect ScreenRect(const QWidget& widget);

    CServerRequests& requests_;
    const QIcon icon_;
    const QFont smallFont_;
    const QFont largeFont_;

    CDblImgButton startStop_;
    CImageButton close_;
    CImageButton minimise_;
    CImageButton settings_;
    CImageButton record_;
    CImageButton mic_;
    CImageButton speaker_;
    CVolPanel speakerPanel_;
    CVolPanel micPanel_;
    QSystemTrayIcon trayIcon_;

    QImage banner_;
    QImage middleConfigured_;
    QImage middleNotConfigured_;
    QImage bottom_;
    QImage liveMarkOn_;
    QImage recordMarkOn_;
    QImage linkReconnecting_;
    QRect statusRect_;
    QRect configAreaRect_;
    QString statusText_;
    bool recordOn_ = false;
    // The broadcast running or last run writes a recording; the REC mark shows while it does.
    bool recordsThisBroadcast_ = false;
    bool recordingShown_ = false;
    QString savedFile_;

    std::unique_ptr<CLiveContext> liveContext_;
    // The portal's shared monitor, read by the capture thread when it makes a layer.
    std::atomic<std::shared_ptr<CPortalCapture>> sharedScreen_;
    std::unique_ptr<CVideoCaptureThread> captureThread_;
    // The start in progress on the starter thread, until its WM_START_DONE is handled: the
    // context is the starter's meanwhile, as it is the saver's below.
    std::future<StartOutcome> starting_;
    std::atomic<bool> startCancelled_{false};
    // The stop in progress on the saver thread: the context is the saver's until it ends, except
    // for its state and the fields the saver never writes (the server configuration).
    std::future<void> saving_;
    bool endWhenSaved_ = false;

    QEventLoop modalLoop_;
    // Where the pointer held the window, when the window system leaves the move to us.
    bool dragging_ = false;
    QPoint dragOffset_;

    CExitSignals exitSignals_;
};
