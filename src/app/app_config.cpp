// Reading and writing Config.xml, and the list of offered frame sizes.
#include "app/app_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <variant>

#include <pugixml.hpp>

#include "app/xml_document.h"

CAppConfig* g_pAppConfig = nullptr;

namespace {

using FieldRef = std::variant<std::string CAppConfig::*, int32_t CAppConfig::*, bool CAppConfig::*,
                              float CAppConfig::*>;

enum class LoadRule {
    Read,
    // The frame size is always assigned from a loaded file: a missing element means automatic (0).
    ReadOrZero,
    // Written for the record but always taken from the defaults.
    Ignore,
};

struct ConfigKey {
    const char* name;
    FieldRef field;
    LoadRule load;
};

// In the order the elements are written.
const ConfigKey kKeys[] = {
    {"LocalSaveFolder", &CAppConfig::LocalSaveFolder, LoadRule::Read},
    {"FrameSizeCX", &CAppConfig::FrameSizeCX, LoadRule::ReadOrZero},
    {"FrameSizeCY", &CAppConfig::FrameSizeCY, LoadRule::ReadOrZero},
    {"Bitrate", &CAppConfig::Bitrate, LoadRule::Read},
    {"Framerate", &CAppConfig::Framerate, LoadRule::Ignore},
    {"KeyframeInterval", &CAppConfig::KeyframeInterval, LoadRule::Read},
    {"UseIpp", &CAppConfig::UseIpp, LoadRule::Read},
    {"SampleRate", &CAppConfig::SampleRate, LoadRule::Ignore},
    {"LastAction", &CAppConfig::LastAction, LoadRule::Read},
    {"Language", &CAppConfig::Language, LoadRule::Read},
    {"MicAudioDevice", &CAppConfig::MicAudioDevice, LoadRule::Read},
    {"SpkAudioDevice", &CAppConfig::SpkAudioDevice, LoadRule::Read},
    {"MicGain", &CAppConfig::MicGain, LoadRule::Read},
    {"SpkGain", &CAppConfig::SpkGain, LoadRule::Read},
};

// The whole text as one number of type T (from_chars reads the same in every locale, and the GUI
// runs under the user's one); blanks around it and a leading '+' are allowed, nothing else.
template <typename T>
std::optional<T> ParseNumber(const char* raw) {
    std::string_view text = TrimmedBlanks(raw);
    if (text.empty()) {
        return std::nullopt;
    }
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Each Read leaves the field as it was (its default) when the text makes no sense for it.
void Read(const char* text, std::string& field) {
    field = text;
}

void Read(const char* text, int32_t& field) {
    if (std::optional<int32_t> value = ParseNumber<int32_t>(text)) {
        field = *value;
    }
}

void Read(const char* text, bool& field) {
    if (std::optional<int32_t> value = ParseNumber<int32_t>(text)) {
        field = *value != 0;
    }
}

// A gain scales the sound: NaN, an infinity or a number beyond a double (1e309) would silence it,
// so they keep the default; beyond full scale it would clip, so it is held to 0..1.
void Read(const char* text, float& field) {
    std::optional<double> value = ParseNumber<double>(text);
    if (value && std::isfinite(*value)) {
        // max before min, so that -0 is read as 0 and written back as "0.000000".
        field = float(std::min(std::max(0.0, *value), 1.0));
    }
}

std::string FormatValue(const std::string& value) {
    return value;
}

std::string FormatValue(int32_t value) {
    return std::to_string(value);
}

std::string FormatValue(bool value) {
    return value ? "1" : "0";
}

// Like "%f", but with a '.' whatever the locale.
std::string FormatValue(float value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// A reader turns a raw carriage return into a line feed, as XML says, and the writer leaves it
// raw; as a reference it survives. The raw document has no line breaks of its own to spare.
std::string EscapeCarriageReturns(const std::string& document) {
    std::string escaped;
    for (char c : document) {
        escaped += c == '\r' ? std::string("&#13;") : std::string(1, c);
    }
    return escaped;
}

bool WriteAll(int fd, const std::string& contents) {
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t written = write(fd, contents.data() + done, contents.size() - done);
        if (written < 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Writes beside the target and renames over it, so that a failure at any step keeps the old file.
bool ReplaceFile(const std::string& path, const std::string& contents) {
    std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return false;
    }
    bool written = WriteAll(fd, contents) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
}

bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

CAppConfig::CAppConfig(const std::string& folder)
    : FrameSizes{{"默认尺寸(按屏幕自动选择)", 0, 0}, {"640x360 360P", 640, 360},
                 {"640x480 VGA", 640, 480},          {"720x480 480P", 720, 480},
                 {"768x576 HDTV", 768, 576},         {"1024x768 XGA", 1024, 768},
                 {"1280x720 720P", 1280, 720},       {"1280x960 960P", 1280, 960},
                 {"1920x1080 1080P", 1920, 1080}},
      m_strFilePath(folder + "/Config.xml") {
    Load();
}

CAppConfig::CAppConfig() : CAppConfig(UserConfigFolder()) {
    const std::string earlier = g_strAppDir + "/Config.xml";
    if (!IsFile(m_strFilePath) && IsFile(earlier)) {
        LoadFrom(earlier);
        // A failure here shows at the user's next save, which tries the same place.
        Save();
    }
}

void CAppConfig::ResetDefaults() {
    FrameSizeCX = 1920;
    FrameSizeCY = 1080;
    Bitrate = 3072;
    Framerate = 25;
    KeyframeInterval = 3;
    LocalSaveFolder = UserVideosFolder();
    SampleRate = 44100;
}

void CAppConfig::Load() {
    LoadFrom(m_strFilePath);
}

void CAppConfig::LoadFrom(const std::string& path) {
    ResetDefaults();
    pugi::xml_document document;
    pugi::xml_node root = LoadRootElement(path, document);
    if (!root) {
        return;
    }
    for (const ConfigKey& key : kKeys) {
        if (key.load == LoadRule::Ignore) {
            continue;
        }
        pugi::xml_node element = root.child(key.name);
        if (element) {
            const char* text = element.text().get();
            std::visit([&](auto field) { Read(text, this->*field); }, key.field);
        } else if (key.load == LoadRule::ReadOrZero) {
            this->*std::get<int32_t CAppConfig::*>(key.field) = 0;
        }
    }
}

bool CAppConfig::Save() const {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document.append_child("Config");
    for (const ConfigKey& key : kKeys) {
        std::string text =
            std::visit([this](auto field) { return FormatValue(this->*field); }, key.field);
        root.append_child(key.name).text().set(text.c_str());
    }
    std::ostringstream out;
    document.save(out, "", pugi::format_raw);
    out << '\n';
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(m_strFilePath).parent_path(), error);
    if (error) {
        errno = error.value();
        return false;
    }
    return ReplaceFile(m_strFilePath, EscapeCarriageReturns(out.str()));
}

FrameSize CAppConfig::FindFrameSize(const std::string& displayName) const {
    for (const FrameSizeEntry& entry : FrameSizes) {
        if (entry.displayName == displayName) {
            return {entry.width, entry.height};
        }
    }
    return {1920, 1080};
}
