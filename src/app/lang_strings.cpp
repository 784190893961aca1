// The Chinese and English texts of the user interface, and the choice of the active table.
#include "app/lang_strings.h"

#include <array>
#include <atomic>

namespace {

using LangTable = std::array<const char*, kLangStringCount>;

// Entries for features this program lacks stay, so that every index keeps its meaning; new texts
// go at the end.
constexpr LangTable kChinese = {
    /* 0 */ "登录成功",
    /* 1 */ "登录失败，账号不存在",
    /* 2 */ "登录失败，账号和密码不匹配",
    /* 3 */ "登录失败，发生异常",
    /* 4 */ "登录失败，服务器通信失败",
    /* 5 */ "登录失败，数据解析失败",
    /* 6 */ "请检查后重试！",
    /* 7 */ "登录成功,欢迎使用客户端",
    /* 8 */ "活动列表",
    /* 9 */ "默认值",
    /* 10 */ "其它颜色",
    /* 11 */ "最小化到系统托盘，不退出程序",
    /* 12 */ "退出程序",
    /* 13 */ "视频源",
    /* 14 */ "屏幕",
    /* 15 */ "摄像头",
    /* 16 */ "音视频",
    /* 17 */ "文字",
    /* 18 */ "图片",
    /* 19 */ "屏幕数据已经使用，不能重复添加！",
    /* 20 */ "视频文件已经使用，不能重复添加！",
    /* 21 */ "视频文件打开失败，请确认文件路径和格式后重试！",
    /* 22 */ "没有合适的设备可供选择，请确认设备连接正常后重试！",
    /* 23 */ "选择的设备已经使用，不能重复添加！",
    /* 24 */ "选择的设备打开失败，请确认设备正常后重试！",
    /* 25 */ "目前的服务器类型不支持此接口",
    /* 26 */ "启动直播失败，错误信息：",
    /* 27 */ "停止",
    /* 28 */ "准备直播",
    /* 29 */ "获取配置",
    /* 30 */ "准备就绪",
    /* 31 */ "正在重连",
    /* 32 */ "正在停止",
    /* 33 */ "保存文件",
    /* 34 */ "记住密码",
    /* 35 */ "自动登录",
    /* 36 */ "离线使用",
    /* 37 */ "微软雅黑",
    /* 38 */ "选择文件：",
    /* 39 */ "透明度：",
    /* 40 */ "循环播放",
    /* 41 */ "播放结束时自动隐藏",
    /* 42 */ "源显示时重新启动播放",
    /* 43 */ "源隐藏时自动停止播放",
    /* 44 */ "设备名称：",
    /* 45 */ "分辨率等：",
    /* 46 */ "是否去隔行扫描",
    /* 47 */ "采用绿屏特效：",
    /* 48 */ "背景色：",
    /* 49 */ "相似度(0-1000)：",
    /* 50 */ "尺寸：",
    /* 51 */ "码流：",
    /* 52 */ "麦克风：",
    /* 53 */ "系统声音：",
    /* 54 */ "是否使用硬件编码",
    /* 55 */ "是否关闭AERO(仅部分系统有效)",
    /* 56 */ "是否默认显示视频源控制面板",
    /* 57 */ "保存目录：",
    /* 58 */ "您的直播正在进行，请先停止直播并等待文件保存完成！",
    /* 59 */ "获取系统硬件时间失败，请与工程师联系！",
    /* 60 */ "上移一层",
    /* 61 */ "下移一层",
    /* 62 */ "置于顶层",
    /* 63 */ "置于底层",
    /* 64 */ "作为主屏",
    /* 65 */ "原始尺寸",
    /* 66 */ "原始比例",
    /* 67 */ "删除",
    /* 68 */ "边框",
    /* 69 */ "设置",
    /* 70 */ "默认选项",
    /* 71 */ "分辨率:%d*%d 帧率:%.2f YUY2",
    /* 72 */ "分辨率:%d*%d 帧率:%.2f RGB",
    /* 73 */ "·视频尺寸：%d*%d\r\n·视频码率：%dkbps\r\n·视频帧率：%dfps",
    /* 74 */ "宋体",
    /* 75 */ "颜色：",
    /* 76 */ "未登录",
    /* 77 */
    "音视频文件|*.avi;*.rmvb;*.rm;*.flv;*.mp4;*.mkv;*.mov|图片文件|*.jpg;*.jpeg;*.bmp;*.png;*.gif|"
    "所有文件|*.*||",
    /* 78 */ "用户名密码不能为空！",
    /* 79 */ "正在尝试登录，请稍等...",
    /* 80 */ "正在保存文件，请等待保存完成后再启动直播！",
    /* 81 */ "本地录像已停止：文件%s写入失败（%s）。直播仍在继续。",
    /* 82 */ "视频尺寸%dx%d无法使用（宽和高须为2到4096之间的偶数），请至设置界面重新选择！",
    /* 83 */ "视频编码器打开失败，请检查设置后重试！",
    /* 84 */ "推流地址为空",
    /* 85 */ "推流地址中有空格",
    /* 86 */ "推流地址中有控制字符",
    /* 87 */ "推流地址格式有误",
    /* 88 */ "麦克风已断开：%s。直播仍在继续。",
    /* 89 */ "麦克风已恢复：%s",
    /* 90 */ "系统声音设备已断开：%s。直播仍在继续。",
    /* 91 */ "系统声音设备已恢复：%s",
    /* 92 */ "确定",
    /* 93 */ "取消",
    /* 94 */ "关闭",
    /* 95 */ "最小化",
    /* 96 */ "开始直播",
    /* 97 */ "停止直播",
    /* 98 */ "本地录像",
    /* 99 */ "麦克风",
    /* 100 */ "系统声音",
    /* 101 */ "音量",
    /* 102 */ "视频",
    /* 103 */ "音频",
    /* 104 */ "其他",
    /* 105 */ "打开目录",
    /* 106 */ "更改目录",
    /* 107 */ "请选择文件保存目录",
    /* 108 */ "文件夹：",
    /* 109 */ "正在重新连接直播服务器…",
    /* 110 */ "已保存 %s",
    /* 111 */ "%s\n单击打开所在文件夹",
    /* 112 */ "推流服务器的证书未通过验证（不受信任或与主机名不符），未发送任何数据：",
    /* 113 */ "%s 缺少取值（zarnith-rec --help 列出全部选项）",
    /* 114 */ "未知选项 %s（zarnith-rec --help 列出全部选项）",
    /* 115 */ "--seconds 需要 1 到 31622400 之间的整数秒数，而不是“%s”",
    /* 116 */ "--record 需要一个文件夹，名称不能为空",
    /* 117 */ "--rtmp “%s”无法使用：%s",
    /* 118 */ "--size 需要“宽x高”，均为 2 到 4096 之间的偶数，例如 1280x720，而不是“%s”",
    /* 119 */ "--bitrate 需要 1 到 100000 之间的码率（kbit/s），而不是“%s”",
    /* 120 */ "%s 需要 0.0 到 1.0 之间的增益，而不是“%s”",
    /* 121 */ "--monitor 需要 1 到 10 之间的显示器序号，而不是“%s”",
    /* 122 */ "%s 需要设备名称或描述（zarnith-rec --list-devices 列出全部设备）",
    /* 123 */ "%s 与 %s 不能同时使用",
    /* 124 */ "没有要做的事：请给出 --record 目录、--rtmp 地址或 --from-server",
    /* 125 */
    "没有可录制的显示：未设置 DISPLAY（请在 X11 会话中运行 zarnith-rec，或设置 DISPLAY，例如 "
    "DISPLAY=:0）",
    /* 126 */
    "无法打开 DISPLAY 指定的显示“%s”：那里没有 X 服务器应答，或它不允许本用户连接（请检查 DISPLAY "
    "和 xauth）",
    /* 127 */ "--monitor %s：显示“%s”没有这个显示器；它的显示器为 %s",
    /* 128 */
    "无法列出声音设备：没有 PulseAudio 或 PipeWire 声音服务器应答（请确认它为本用户运行，并检查 "
    "PULSE_SERVER）",
    /* 129 */
    "没有名为“%s”的麦克风（zarnith-rec --list-devices 列出全部设备；--mic 接受名称或描述）",
    /* 130 */
    "没有名为“%s”的扬声器（zarnith-rec --list-devices 列出全部设备；--speaker 接受名称或描述）",
    /* 131 */ "麦克风（--mic）：",
    /* 132 */ "扬声器，录制为系统声音（--speaker）：",
    /* 133 */ "（默认）",
    /* 134 */ "无法在文件夹 %s 中录像：%s（可用 --record 目录 另选文件夹）",
    /* 135 */
    "无法推流到 %s：服务器 5 秒内没有应答，或拒绝了推流（请检查 --rtmp "
    "给出的地址，并确认服务器正在运行）",
    /* 136 */ "服务器配置接口 %s 给出的推流地址“%s”无法使用：%s（可用 --rtmp 地址 直接给出）",
    /* 137 */
    "%s 中的视频尺寸 %sx%s 无法编码（宽和高须为 2 到 4096 之间的偶数）；请用 --size 宽x高 另选尺寸",
    /* 138 */ "本机不支持硬件编码（没有可用的 Intel 显卡）；请去掉 --hardware，或使用 --software",
    /* 139 */ "本机不支持硬件编码，改用软件编码（--software 可直接选择软件编码）",
    /* 140 */ "视频编码器无法以 %sx%s、%s kbit/s 打开；请换一个 --size 或 --bitrate",
    /* 141 */
    "无法从服务器配置接口 %s 获取推流地址：它没有给出 id 和 rtmpurl（请检查 Server.xml 中的 "
    "ConfigUrl，或用 --rtmp 地址 直接给出）",
    /* 142 */
    "直播结束时推流到 %s 已经失败：服务器缺少最后一段（请检查服务器，或同时用 --record 目录 录像）",
    /* 143 */ "没有录下任何画面：显示“%s”没有给出画面（请检查 DISPLAY 和 --monitor）",
    /* 144 */ "设置未能保存到%s（%s）。",
    /* 145 */ "屏幕共享请求被拒绝或已取消，直播未开始。",
    /* 146 */ "桌面没有提供屏幕共享服务（ScreenCast 门户），无法录制屏幕。",
    /* 147 */ "桌面未能开始屏幕共享，请重试。",
    /* 148 */ "屏幕共享已结束：画面停在最后一帧，声音和直播仍在继续。",
    /* 149 */ "桌面无法把鼠标指针画进共享的屏幕：画面中没有指针。",
    /* 150 */ "--capture 需要 x11 或 portal，而不是“%s”",
};

// Parallel to kChinese: the same index must carry the same message with the same placeholders in
// the same order, because callers fill them in without knowing the language. Position alone
// decides the index; the numbers in the comments are not checked. A comma lost between two entries
// joins their literals and shifts all later entries down by one. With too few initialisers the
// last elements become null pointers, which LoadLangString cannot turn into a string; too many do
// not compile. Some entries end in a colon or a blank because callers append the cause directly,
// as with 26 and 112.
constexpr LangTable kEnglish = {
    /* 0 */ "Login succeeded",
    /* 1 */ "Login failed: the account does not exist",
    /* 2 */ "Login failed: the account and the password do not match",
    /* 3 */ "Login failed: an exception occurred",
    /* 4 */ "Login failed: no communication with the server",
    /* 5 */ "Login failed: the data could not be parsed",
    /* 6 */ "Please check and try again!",
    /* 7 */ "Login succeeded, welcome to the client",
    /* 8 */ "Activities",
    /* 9 */ "Default",
    /* 10 */ "Other colors",
    /* 11 */ "Only minimize to system tray",
    /* 12 */ "Exit",
    /* 13 */ "Video sources",
    /* 14 */ "Screen",
    /* 15 */ "Camera",
    /* 16 */ "Audio & Video",
    /* 17 */ "Text",
    /* 18 */ "Image",
    /* 19 */ "The screen is already in use and cannot be added again!",
    /* 20 */ "The video file is already in use and cannot be added again!",
    /* 21 */ "Failed to open the video file, please check its path and format and try again!",
    /* 22 */
    "No suitable device is available, please check that the device is connected and try again!",
    /* 23 */ "The selected device is already in use and cannot be added again!",
    /* 24 */ "Failed to open the selected device, please check the device and try again!",
    /* 25 */ "The current server type does not support this interface",
    /* 26 */ "Failed to start the live. Error:",
    /* 27 */ "Stopped",
    /* 28 */ "Preparing",
    /* 29 */ "Get configuration",
    /* 30 */ "Ready",
    /* 31 */ "Reconnecting",
    /* 32 */ "Stopping",
    /* 33 */ "Saving",
    /* 34 */ "Remember password",
    /* 35 */ "Log in automatically",
    /* 36 */ "Use offline",
    /* 37 */ "Microsoft YaHei UI",
    /* 38 */ "File:",
    /* 39 */ "Opacity:",
    /* 40 */ "Loop",
    /* 41 */ "Hide when playback ends",
    /* 42 */ "Restart playback when the source is shown",
    /* 43 */ "Stop playback when the source is hidden",
    /* 44 */ "Device:",
    /* 45 */ "Format:",
    /* 46 */ "Deinterlace",
    /* 47 */ "Chroma key:",
    /* 48 */ "Background:",
    /* 49 */ "Similarity (0-1000):",
    /* 50 */ "Size:",
    /* 51 */ "BPS:",
    /* 52 */ "Mic:",
    /* 53 */ "Aux:",
    /* 54 */ "Hardware codec",
    /* 55 */ "Turn off Aero (some systems only)",
    /* 56 */ "Show the video source panel by default",
    /* 57 */ "Directory:",
    /* 58 */ "Your broadcast is in progress, please stop it first and wait until it is saved.",
    /* 59 */ "Failed to get hardware time, please contact the technical support.",
    /* 60 */ "Move up",
    /* 61 */ "Move down",
    /* 62 */ "Bring to front",
    /* 63 */ "Send to back",
    /* 64 */ "Set as main screen",
    /* 65 */ "Original size",
    /* 66 */ "Original aspect ratio",
    /* 67 */ "Delete",
    /* 68 */ "Border",
    /* 69 */ "Settings",
    /* 70 */ "Default option",
    /* 71 */ "Resolution:%d*%d Frame rate:%.2f YUY2",
    /* 72 */ "Resolution:%d*%d Frame rate:%.2f RGB",
    /* 73 */ "·Video size: %d*%d\r\n·Video bitrate: %dkbps\r\n·Video frame rate: %dfps",
    /* 74 */ "SimSun",
    /* 75 */ "Color:",
    /* 76 */ "Not logged in",
    /* 77 */
    "Audio&Video|*.avi;*.rmvb;*.rm;*.flv;*.mp4;*.mkv;*.mov|Images|*.jpg;*.jpeg;*.bmp;*.png;*.gif|"
    "All Files|*.*||",
    /* 78 */ "The user name and password must not be empty!",
    /* 79 */ "Logging in, please wait...",
    /* 80 */
    "The files are still being saved, please wait until saving has finished before starting again.",
    /* 81 */ "Local recording stopped: writing %s failed (%s). The broadcast goes on.",
    /* 82 */
    "The video size %dx%d cannot be used (width and height must be even, from 2 to 4096), please "
    "choose another size in the settings.",
    /* 83 */ "The video encoder could not be opened, please check the settings and try again.",
    /* 84 */ "The RTMP address is empty",
    /* 85 */ "The RTMP address contains a blank",
    /* 86 */ "The RTMP address contains a control character",
    /* 87 */ "The RTMP address is not a valid rtmp:// URL",
    /* 88 */ "Microphone lost: %s. The broadcast goes on.",
    /* 89 */ "Microphone back: %s",
    /* 90 */ "System sound device lost: %s. The broadcast goes on.",
    /* 91 */ "System sound device back: %s",
    /* 92 */ "OK",
    /* 93 */ "Cancel",
    /* 94 */ "Close",
    /* 95 */ "Minimize",
    /* 96 */ "Start broadcast",
    /* 97 */ "Stop broadcast",
    /* 98 */ "Record locally",
    /* 99 */ "Microphone",
    /* 100 */ "System sound",
    /* 101 */ "Volume",
    /* 102 */ "Video",
    /* 103 */ "Audio",
    /* 104 */ "Other",
    /* 105 */ "Open folder",
    /* 106 */ "Change folder",
    /* 107 */ "Please choose the folder to save files in",
    /* 108 */ "Folder:",
    /* 109 */ "Reconnecting to the live server…",
    /* 110 */ "Saved %s",
    /* 111 */ "%s\nClick to open its folder",
    /* 112 */
    "The streaming server's certificate was refused (not trusted, or not for this host), "
    "nothing was sent: ",
    /* 113 */ "%s needs a value (zarnith-rec --help lists the options)",
    /* 114 */ "unknown option %s (zarnith-rec --help lists the options)",
    /* 115 */ "--seconds takes a whole number of seconds from 1 to 31622400, not \"%s\"",
    /* 116 */ "--record takes a folder, not a blank name",
    /* 117 */ "--rtmp \"%s\" cannot be used: %s",
    /* 118 */ "--size takes WIDTHxHEIGHT in even numbers from 2 to 4096, e.g. 1280x720, not \"%s\"",
    /* 119 */ "--bitrate takes kbit/s from 1 to 100000, not \"%s\"",
    /* 120 */ "%s takes a gain from 0.0 to 1.0, not \"%s\"",
    /* 121 */ "--monitor takes a monitor number from 1 to 10, not \"%s\"",
    /* 122 */ "%s takes a device name or description (zarnith-rec --list-devices lists them)",
    /* 123 */ "%s and %s exclude each other",
    /* 124 */ "nothing to do: give --record DIR, --rtmp URL or --from-server",
    /* 125 */
    "no display to capture: DISPLAY is not set (run zarnith-rec inside an X11 session, or set "
    "DISPLAY, e.g. DISPLAY=:0)",
    /* 126 */
    "cannot open the display \"%s\" that DISPLAY names: no X server answers there, or it does not "
    "let this user in (check DISPLAY and xauth)",
    /* 127 */ "--monitor %s: the display \"%s\" has no such monitor; its monitors are %s",
    /* 128 */
    "cannot list the sound devices: no PulseAudio or PipeWire sound server answers (check that one "
    "runs for this user, and PULSE_SERVER)",
    /* 129 */
    "there is no microphone \"%s\" (zarnith-rec --list-devices lists them; --mic takes a name or a "
    "description)",
    /* 130 */
    "there is no speaker \"%s\" (zarnith-rec --list-devices lists them; --speaker takes a name or "
    "a description)",
    /* 131 */ "Microphones (--mic):",
    /* 132 */ "Speakers, recorded as the system sound (--speaker):",
    /* 133 */ "(default)",
    /* 134 */ "cannot record into the folder %s: %s (choose another with --record DIR)",
    /* 135 */
    "cannot publish to %s: the server did not answer within 5 s, or refused the stream (check the "
    "URL given with --rtmp, and that the server runs)",
    /* 136 */
    "the server-configuration endpoint %s gave the RTMP address \"%s\", which cannot be used: %s "
    "(give one with --rtmp URL)",
    /* 137 */
    "the picture size in %s, %sx%s, cannot be encoded (width and height must be even, from 2 to "
    "4096); give another with --size WxH",
    /* 138 */
    "hardware encoding is not available on this machine (no Intel GPU answers); leave out "
    "--hardware, or give --software",
    /* 139 */
    "hardware encoding is not available on this machine; using the software encoders (--software "
    "chooses them at once)",
    /* 140 */
    "the video encoder could not be opened for %sx%s at %s kbit/s; try another --size or --bitrate",
    /* 141 */
    "cannot get the RTMP address from the server-configuration endpoint %s: it did not answer with "
    "an id and an rtmpurl (check ConfigUrl in Server.xml, or give the address with --rtmp URL)",
    /* 142 */
    "publishing to %s had failed when the broadcast ended: the server lacks the end of it (check "
    "the server, or record with --record DIR as well)",
    /* 143 */ "no picture was recorded: the display \"%s\" gave none (check DISPLAY and --monitor)",
    /* 144 */ "The settings could not be saved to %s (%s).",
    /* 145 */ "The screen-sharing request was refused or cancelled; the broadcast was not started.",
    /* 146 */
    "This desktop offers no screen-sharing service (ScreenCast portal); the screen cannot "
    "be recorded.",
    /* 147 */ "The desktop could not start sharing the screen, please try again.",
    /* 148 */
    "Screen sharing has ended: the picture stays on the last frame; sound and the "
    "broadcast go on.",
    /* 149 */
    "The desktop cannot draw the mouse pointer into the shared screen: the pointer is not "
    "in the picture.",
    /* 150 */ "--capture takes x11 or portal, not \"%s\"",
};

// Constant-initialised, so it is valid before any other static initialiser runs.
std::atomic<const LangTable*> g_activeTable{&kChinese};

}  // namespace

// The one place that reads the active table; FormatLangString and DeviceNoticeText get their texts
// through it. The caller receives a std::string of its own, so a text fetched earlier stays as it
// was when the language changes later, and has to be fetched again to appear in the new one.
std::string LoadLangString(int index) {
    // Valid indexes run from 0 to kLangStringCount - 1, so 150 is accepted while -1 and 151 are
    // not. The test has to come before the cast below: there -1 would turn into a huge size_t, and
    // operator[] of std::array is not required to check its index.
    if (index < 0 || index >= kLangStringCount) {
        // An empty text instead of an exception. Callers that append or format carry on with it:
        // FormatLangString finds no slot in it and returns an empty text too, whatever values it
        // was given.
        return {};
    }
    // Loads the table pointer once, so a call running at the same time as SelectLanguage takes its
    // entry from either the old or the new table, never from a mixture. Both tables are constant
    // and live as long as the program, so the pointer stays usable after a switch.
    return (*g_activeTable.load())[static_cast<size_t>(index)];
}

// Goes through the format once from left to right, alternating the text before a slot with the
// next value, and adds the rest at the end. It is not printf: only "%s" counts as a slot, and
// other sequences, such as the %d in entry 82, are copied unchanged. With entry 123 in English and
// the values --hardware and --software, the slots are found at 0 and 7, and the result is
// "--hardware and --software exclude each other".
std::string FormatLangString(int index, const std::vector<std::string>& values) {
    // One copy serves the whole call, so a language change halfway through cannot combine the
    // start of one translation with the end of the other.
    const std::string format = LoadLangString(index);
    std::string text;
    // Index of the first character of the format not yet copied to the text; the characters before
    // it have been dealt with.
    size_t from = 0;
    for (const std::string& value : values) {
        // Searches the format and not the text built so far, so a "%s" that happens to be inside a
        // value, such as a file name, is shown as it is and does not take up the next value.
        const size_t slot = format.find("%s", from);
        // More values than slots: the surplus values are dropped without notice, and the rest of
        // the format is still added below.
        if (slot == std::string::npos) {
            break;
        }
        // The second argument of substr is a length, hence the difference. It is zero when a slot
        // starts the format or directly follows another one, and then only the value is added.
        text += format.substr(from, slot - from) + value;
        // Steps over the two characters of "%s"; otherwise the next search would find the same
        // slot again.
        from = slot + 2;
    }
    // Adds what follows the last filled slot. With fewer values than slots, the unfilled "%s" stay
    // visible in the result. When the format ends in a slot, from equals its length, which substr
    // accepts and answers with an empty string: in "Saved %s" the slot is at 6, from becomes 8,
    // and the length is 8.
    return text + format.substr(from);
}

// Turns the two flags into one of four entries and puts the device's name into it. For a
// microphone that was lost, entry 88 is chosen, and the name "USB" gives "Microphone lost: USB.
// The broadcast goes on." in English.
std::string DeviceNoticeText(bool isMicrophone, bool back, const std::string& deviceName) {
    // The source picks the pair and the direction picks the entry within it. Each of the four
    // entries holds exactly one "%s" in both tables, which the single value passed below relies
    // on.
    const int entry = isMicrophone ? (back ? kMicBackEntry : kMicLostEntry)
                                   : (back ? kSystemSoundBackEntry : kSystemSoundLostEntry);
    // The name is passed as a value and not as part of the format, so percent signs in a device's
    // name appear unchanged.
    return FormatLangString(entry, {deviceName});
}

// Affects the calls of LoadLangString that come after it; texts already handed out are copies and
// keep their language. Until the first call the Chinese table is active, as g_activeTable starts
// with it. Nothing is reported for an unknown code, so the caller cannot tell from here that its
// choice was replaced.
void SelectLanguage(const std::string& code) {
    // Only the pointer changes, in one atomic step, so readers on other threads need no lock. The
    // configuration's default code "cn" has no test of its own: it reaches Chinese through the
    // same branch as "EN" or an empty code.
    g_activeTable.store(code == "en" ? &kEnglish : &kChinese);
}
