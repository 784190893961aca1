// Start-up in its order, and teardown in the reverse one.
#include "app/zarnith_app.h"

#include <time.h>

#include <memory>

#include "app/app_config.h"
#include "app/lang_strings.h"
#include "app/server_settings.h"
#include "app/version_check.h"
#include "app/zarnith_dlg.h"
#include "audio/audio_mixer.h"
#include "codec/base_codec.h"
#include "ui/msg_panel.h"

namespace {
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
    CheckClock();
    const ServerEndpoints endpoints = LoadServerEndpoints();
    if (CheckForUpdateAndHandOff(endpoints)) {
        return false;
    }
    auto config = std::make_unique<CAppConfig>();
    g_pAppConfig = config.get();
    g_bUseHardwareCodec = config->UseIpp;
    auto mixer = std::make_unique<CAudioMixer>(config->SampleRate);
    g_pAudioMixer = mixer.get();

    auto window = std::make_unique<CZarnithDlg>(endpoints.configUrl);
    window->DoModal();
    // The window ends the broadcast machinery and the mixer's sources; the configuration is
    // not saved.
    window.reset();
    g_pAudioMixer = nullptr;
    mixer.reset();
    g_pAppConfig = nullptr;
    config.reset();
    return false;
}
