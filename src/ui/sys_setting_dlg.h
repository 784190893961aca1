// The settings dialog: three tabs with their pages, filled from the configuration and the
// machine's audio endpoints, validated on OK; the caller applies the results.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "audio/audio_device.h"
#include "ui/setting_pages.h"
#include "ui/skin_button.h"
#include "ui/skin_dialog.h"

class CAppConfig;
class CAudioMixer;

// What a device list shows for each endpoint, in order: its friendly name, followed by its id in
// brackets where another endpoint has the same friendly name.
QStringList DeviceListTexts(const EndpointList& endpoints);

// Opens over the main window (g_pMainWnd), always on the video page. Changes nothing itself.
class CSysSettingDlg : public CSkinDialog {
    Q_OBJECT
  public:
    enum { kVideoTabId = 1019, kAudioTabId = 1021, kOtherTabId = 1022, kCloseId = 1033 };

    CSysSettingDlg();

    // Fills the pages: values from `config`, device lists from a fresh enumeration through
    // `mixer`, each showing the configured device, else the sound server's default, else its
    // first. Either may be null (the pages, or the device lists, then stay empty). Call once,
    // before DoModal; neither is owned.
    void SetContext(CAudioMixer* mixer, CAppConfig* config);

    // The results of the last OK.
    // A frame-size name from the configuration's list, or empty when none was chosen.
    QString GetFrameSizeText() const { return frameSizeText_; }
    // kbit/s, 256 to 99999.
    uint32_t GetBitrate() const { return bitrate_; }
    // Friendly names, or empty.
    QString GetMicDevice() const { return micDevice_; }
    QString GetSpeakerDevice() const { return speakerDevice_; }
    bool IsHardwareCodec() const { return hardwareCodec_; }
    // As typed or browsed; whether the folder exists is the caller's question.
    QString GetSaveFolder() const { return saveFolder_; }

  private:
    void PlaceTab(CImageButton& tab, int id, const std::string& name, int entry, int top);
    void SelectTab(int index);
    void OnOK();

    // The tabs come first: Tab goes from them to the shown page, then to OK.
    CImageButton videoTab_;
    CImageButton audioTab_;
    CImageButton otherTab_;
    CVideoDevicePanel videoPage_;
    CAudioDevicePanel audioPage_;
    COtherPanel otherPage_;
    CImageButton ok_;
    CImageButton cancel_;
    CImageButton close_;
    // The endpoints behind the device lists' rows, row for row.
    EndpointList micEndpoints_;
    EndpointList speakerEndpoints_;

    QString frameSizeText_;
    uint32_t bitrate_ = 0;
    QString micDevice_;
    QString speakerDevice_;
    bool hardwareCodec_ = false;
    QString saveFolder_;
};
