// Start-up in its order, and teardown in the reverse one.
#include "app/zarnith_app.h"

#include <time.h>

#include <QtGlobal>

#include <chrono>
#include <memory>

#include "app/app_config.h"
#include "app/lang_strings.h"
#include "app/server_requests.h"
#include "app/server_settings.h"
#include "app/zarnith_dlg.h"
#include "audio/audio_mixer.h"
#include "build_settings.h"
#include "codec/base_codec.h"
#include "live/startup_facts.h"
#include "platform/log.h"
#include "ui/msg_panel.h"

namespace {
// A version endpoint that answers at once still ends the program before any window opens; a slow
// one does not hold up the window, which then ends when the updater is started.
constexpr std::chrono::milliseconds kUpdateAnswerWait{100};

// Every media time comes from the monotonic clock; without it the user is told, and the program
// goes on.
void CheckClock() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        ShowMessage(QString::fromStdString(LoadLangString(59)));
    }
}
}  // namespace

bool CZarnithApp::InitInstance(const ActivationToken& launchToken) {
    if (!instance_.EnsureSingleInstance(launchToken)) {
        return false;
    }
    // After the single-instance check: a start that only brings the running window forward
    // would push a useful log out of the ten kept.
    StartLog("Zarnith");
    LogStartupFacts("Zarnith", build_settings::kVersion);
    LogInfo("Qt %s (built with %s), platform %s", qVersion(), QT_VERSION_STR,
            qgetenv("QT_QPA_PLATFORM").constData());
    CheckClock();
    CServerRequests requests(LoadServerEndpoints());
    if (requests.WaitForUpdateHandOff(kUpdateAnswerWait)) {
        return false;
    }
    auto config = std::make_unique<CAppConfig>();
    g_pAppConfig = config.get();
    g_bUseHardwareCodec = config->UseIpp;
    auto mixer = std::make_unique<CAudioMixer>(config->SampleRate);
    g_pAudioMixer = mixer.get();

    auto window = std::make_unique<CZarnithDlg>(requests);
    window->DoModal();
    // The window ends the broadcast machinery and the mixer's sources; the configuration is
    // not saved.
    window.reset();
    g_pAudioMixer = nullptr;
    mixer.reset();
    g_pAppConfig = nullptr;
    config.reset();
    LogInfo("exiting");
    StopLog();
    return false;
}
