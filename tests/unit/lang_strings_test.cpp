// The two string tables: every Chinese text, the listed English texts, and the choice of table.
#include "app/lang_strings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Compares the text lookup with expected entries in both languages, then covers the choice of
// language, indexes outside the table, reads during a switch and the filling of format slots. The
// chosen table is state shared by the whole process: SelectLanguage changes it and LoadLangString
// reads it. Tests that need a certain language therefore select it first, and the fixture goes
// back to Chinese after each of them.
struct Entry {
    int index;
    const char* text;
};

// TearDown also runs after a failed test, so no choice leaks into the next one. There is no
// matching SetUp on purpose of the first test, which must see the table that is active without a
// selection.
class LangStrings : public ::testing::Test {
  protected:
    void TearDown() override { SelectLanguage("cn"); }
};

void ExpectEntries(const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        // A mismatch would otherwise show only the two texts. The trace adds the index, and the
        // loop goes on to the remaining entries.
        SCOPED_TRACE(entry.index);
        EXPECT_EQ(LoadLangString(entry.index), entry.text);
    }
}

// The conversions of a format text, in order, so that both languages take the same arguments.
std::vector<std::string> Conversions(const std::string& text) {
    std::vector<std::string> found;
    for (size_t start = text.find('%'); start != std::string::npos;
         start = text.find('%', start + 1)) {
        // Skips flags, width and precision, so the first other character ends the conversion. In
        // "%.2f" the search passes '.' and '2' and stops at 'f', giving the whole "%.2f"; in
        // "%d*%d" it stops at each 'd', giving "%d" twice.
        size_t end = text.find_first_not_of("-+ #0123456789.", start + 1);
        found.push_back(text.substr(start, end == std::string::npos ? end : end - start + 1));
        // Continues behind the conversion, so the second sign of "%%" does not start a new one.
        // With no ending character, start becomes the text size and the next find returns npos,
        // which ends the loop.
        start = end == std::string::npos ? text.size() : end;
    }
    return found;
}

}  // namespace

TEST_F(LangStrings, ChineseIsActiveFromTheStartAndHoldsEveryText) {
    ExpectEntries({
        {0, "登录成功"},
        {1, "登录失败，账号不存在"},
        {2, "登录失败，账号和密码不匹配"},
        {3, "登录失败，发生异常"},
        {4, "登录失败，服务器通信失败"},
        {5, "登录失败，数据解析失败"},
        {6, "请检查后重试！"},
        {7, "登录成功,欢迎使用客户端"},
        {8, "活动列表"},
        {9, "默认值"},
        {10, "其它颜色"},
        {11, "最小化到系统托盘，不退出程序"},
        {12, "退出程序"},
        {13, "视频源"},
        {14, "屏幕"},
        {15, "摄像头"},
        {16, "音视频"},
        {17, "文字"},
        {18, "图片"},
        {19, "屏幕数据已经使用，不能重复添加！"},
        {20, "视频文件已经使用，不能重复添加！"},
        {21, "视频文件打开失败，请确认文件路径和格式后重试！"},
        {22, "没有合适的设备可供选择，请确认设备连接正常后重试！"},
        {23, "选择的设备已经使用，不能重复添加！"},
        {24, "选择的设备打开失败，请确认设备正常后重试！"},
        {25, "目前的服务器类型不支持此接口"},
        {26, "启动直播失败，错误信息："},
        {27, "停止"},
        {28, "准备直播"},
        {29, "获取配置"},
        {30, "准备就绪"},
        {31, "正在重连"},
        {32, "正在停止"},
        {33, "保存文件"},
        {34, "记住密码"},
        {35, "自动登录"},
        {36, "离线使用"},
        {37, "微软雅黑"},
        {38, "选择文件："},
        {39, "透明度："},
        {40, "循环播放"},
        {41, "播放结束时自动隐藏"},
        {42, "源显示时重新启动播放"},
        {43, "源隐藏时自动停止播放"},
        {44, "设备名称："},
        {45, "分辨率等："},
        {46, "是否去隔行扫描"},
        {47, "采用绿屏特效："},
        {48, "背景色："},
        {49, "相似度(0-1000)："},
        {50, "尺寸："},
        {51, "码流："},
        {52, "麦克风："},
        {53, "系统声音："},
        {54, "是否使用硬件编码"},
        {55, "是否关闭AERO(仅部分系统有效)"},
        {56, "是否默认显示视频源控制面板"},
        {57, "保存目录："},
        {58, "您的直播正在进行，请先停止直播并等待文件保存完成！"},
        {59, "获取系统硬件时间失败，请与工程师联系！"},
        {60, "上移一层"},
        {61, "下移一层"},
        {62, "置于顶层"},
        {63, "置于底层"},
        {64, "作为主屏"},
        {65, "原始尺寸"},
        {66, "原始比例"},
        {67, "删除"},
        {68, "边框"},
        {69, "设置"},
        {70, "默认选项"},
        {71, "分辨率:%d*%d 帧率:%.2f YUY2"},
        {72, "分辨率:%d*%d 帧率:%.2f RGB"},
        {73, "·视频尺寸：%d*%d\r\n·视频码率：%dkbps\r\n·视频帧率：%dfps"},
        {74, "宋体"},
        {75, "颜色："},
        {76, "未登录"},
        {77,
         "音视频文件|*.avi;*.rmvb;*.rm;*.flv;*.mp4;*.mkv;*.mov|图片文件|*.jpg;*.jpeg;*.bmp;*.png;*."
         "gif|所有文件|*.*||"},
        {78, "用户名密码不能为空！"},
        {79, "正在尝试登录，请稍等..."},
        {80, "正在保存文件，请等待保存完成后再启动直播！"},
        {81, "本地录像已停止：文件%s写入失败（%s）。直播仍在继续。"},
    });
}

TEST_F(LangStrings, EnglishHoldsTheShownTexts) {
    SelectLanguage("en");
    // Only part of the English table is spelled out here; the completeness test below checks the
    // other entries for being filled in and translated.
    ExpectEntries({
        {11, "Only minimize to system tray"},
        {12, "Exit"},
        {26, "Failed to start the live. Error:"},
        {27, "Stopped"},
        {28, "Preparing"},
        {29, "Get configuration"},
        {30, "Ready"},
        {31, "Reconnecting"},
        {32, "Stopping"},
        {33, "Saving"},
        {37, "Microsoft YaHei UI"},
        {50, "Size:"},
        {51, "BPS:"},
        {52, "Mic:"},
        {53, "Aux:"},
        {54, "Hardware codec"},
        {57, "Directory:"},
        {58, "Your broadcast is in progress, please stop it first and wait until it is saved."},
        {59, "Failed to get hardware time, please contact the technical support."},
        {77,
         "Audio&Video|*.avi;*.rmvb;*.rm;*.flv;*.mp4;*.mkv;*.mov|Images|*.jpg;*.jpeg;*.bmp;*.png;*."
         "gif|All Files|*.*||"},
        {80,
         "The files are still being saved, please wait until saving has finished before starting "
         "again."},
        {81, "Local recording stopped: writing %s failed (%s). The broadcast goes on."},
    });
}

TEST_F(LangStrings, OnlyExactlyEnSelectsEnglish) {
    const struct {
        const char* code;
        const char* stopped;
    } cases[] = {
        {"en", "Stopped"}, {"cn", "停止"}, {"EN", "停止"},
        {"fr", "停止"},    {"", "停止"},   {"en ", "停止"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.code);
        // Starts every row from English. A code that was merely ignored would leave "Stopped" in
        // place and fail, so the rows expecting Chinese prove a real switch.
        SelectLanguage("en");
        SelectLanguage(testCase.code);
        EXPECT_EQ(LoadLangString(27), testCase.stopped);
    }
}

TEST_F(LangStrings, BothTablesAreCompleteWithMatchingFormats) {
    // Runs to kLangStringCount rather than to a fixed number, so an entry added to the tables is
    // covered without a change here.
    for (int index = 0; index < kLangStringCount; ++index) {
        SCOPED_TRACE(index);
        SelectLanguage("cn");
        std::string chinese = LoadLangString(index);
        SelectLanguage("en");
        std::string english = LoadLangString(index);
        EXPECT_FALSE(english.empty());
        // Equal texts would mean an entry that was copied but not translated.
        EXPECT_NE(english, chinese);
        // Order and precision count too, because callers pass the same arguments in either
        // language. Entry 81 must give "%s", "%s" in both.
        EXPECT_EQ(Conversions(english), Conversions(chinese));
    }
}

TEST_F(LangStrings, IndexOutsideTheTableGivesEmptyText) {
    // The first two are the nearest indexes outside the table, one on each side.
    for (int index : {-1, kLangStringCount, 1000}) {
        EXPECT_EQ(LoadLangString(index), "");
    }
}

TEST_F(LangStrings, ReadersSeeOneWholeTableWhileTheChoiceChanges) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // The readers only count bad texts, and the one check follows after the join, so a fault does
    // not flood the output from a busy loop.
    std::atomic<int> mixed{0};
    for (int i = 0; i < 2; ++i) {
        // The threads hold references to stop and mixed, so they must be joined before these
        // locals go away.
        readers.emplace_back([&] {
            while (!stop) {
                std::string text = LoadLangString(27);
                if (text != "停止" && text != "Stopped") {
                    ++mixed;
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Odd rounds select English, so the last one, 1999, leaves English active until TearDown.
        SelectLanguage(i % 2 ? "en" : "cn");
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mixed, 0);
}

TEST_F(LangStrings, FormattingFillsEachSlotOnceInOrder) {
    SelectLanguage("en");
    EXPECT_EQ(FormatLangString(kExclusiveOptionsEntry, {"--a", "--b"}),
              "--a and --b exclude each other");
    // A value that looks like a slot itself (a device may be called anything) stays as it is.
    EXPECT_EQ(FormatLangString(kExclusiveOptionsEntry, {"%s", "--b"}),
              "%s and --b exclude each other");
    // A slot without a value keeps its "%s", and in the next check a value without a slot is
    // dropped.
    EXPECT_EQ(FormatLangString(kExclusiveOptionsEntry, {"--a"}), "--a and %s exclude each other");
    EXPECT_EQ(FormatLangString(kNothingToDoEntry, {"unused"}), LoadLangString(kNothingToDoEntry));
    // The percent sign at the end of the device name must come through unchanged.
    EXPECT_EQ(DeviceNoticeText(true, false, "USB 50%"),
              "Microphone lost: USB 50%. The broadcast goes on.");
}
