// Version comparison, the version endpoint request and starting the updater.
#include "app/version_check.h"

#include <spawn.h>

#include <algorithm>
#include <string_view>

#include "build_settings.h"
#include "platform/files.h"
#include "platform/http_get.h"

extern char** environ;

std::string GetFileVersionString() {
    return build_settings::kVersion;
}

std::string VersionUrl(const std::string& versionHost) {
    return versionHost + "/pages/version/getVersion.jsp?type=Veltra";
}

std::string ParseVersionAnswer(const std::string& body) {
    Json::Value root;
    if (!ParseJsonBody(body, root) || !root.isObject()) {
        return {};
    }
    const Json::Value& version = static_cast<const Json::Value&>(root)["version"];
    return version.isString() ? version.asString() : std::string();
}

std::string FetchRemoteVersion(const std::string& url, std::stop_token stop) {
    const HttpReply reply = HttpGet(url, std::move(stop));
    return reply.outcome == HttpOutcome::Ok ? ParseVersionAnswer(reply.body) : std::string();
}

namespace {

bool IsVersionText(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The leading decimal digits of `text` without leading zeros: "" stands for 0.
std::string_view LeadingNumber(std::string_view text) {
    text = text.substr(0, text.find('.'));
    return text.substr(std::min(text.find_first_not_of('0'), text.size()));
}

// -1, 0 or 1 as the leading number of `a` is smaller, equal or greater than that of `b`. Compared
// as digit strings, so that no number of digits can overflow.
int CompareLeadingNumbers(std::string_view a, std::string_view b) {
    a = LeadingNumber(a);
    b = LeadingNumber(b);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    const int order = a.compare(b);
    return (order > 0) - (order < 0);
}

}  // namespace

bool IsNewerVersion(const std::string& local, const std::string& remote) {
    if (!IsVersionText(local) || !IsVersionText(remote)) {
        return false;
    }
    std::string_view l = local, r = remote;
    for (;;) {
        const size_t p = l.find('.'), q = r.find('.');
        if (p == std::string_view::npos || q == std::string_view::npos || p == 0 || q == 0) {
            // Only the first number of the longer remainder counts.
            return !l.empty() && !r.empty() && CompareLeadingNumbers(r, l) > 0;
        }
        if (const int order = CompareLeadingNumbers(r, l); order != 0) {
            return order > 0;
        }
        l.remove_prefix(p + 1);
        r.remove_prefix(q + 1);
    }
}

bool StartUpdater(const std::string& versionUrl) {
    std::string program = g_strAppDir + "/AutoUpdate.exe";
    std::string url = versionUrl;
    std::string self = "Zarnith.exe";
    char* argv[] = {program.data(), url.data(), self.data(), nullptr};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return false;
    }
    // A session of its own: the end of ours (or a hang-up of our terminal) does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return error == 0;
}

bool CheckForUpdateAndHandOff(const ServerEndpoints& endpoints, std::stop_token stop) {
    const std::string url = VersionUrl(endpoints.versionHost);
    // A missing updater must not end every start of the program: then it simply starts.
    return IsNewerVersion(GetFileVersionString(), FetchRemoteVersion(url, stop)) &&
           !stop.stop_requested() && StartUpdater(url);
}
