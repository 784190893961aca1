// HTTP GET over libcurl with the connect, transfer and body-size bounds of the endpoint requests.
#include "platform/http_get.h"

#include <curl/curl.h>
#include <json/reader.h>

#include <exception>
#include <memory>
#include <sstream>

namespace {

constexpr long kConnectTimeoutMs = 2000;
// Without it a server that accepts and never answers would hold its caller for ever.
constexpr long kTransferTimeoutMs = 10000;

bool CurlReady() {
    // A function-local static is initialised once even when several threads get here first.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct Transfer {
    CURL* curl = nullptr;
    std::stop_token stop;
    std::string body;
    bool tooLarge = false;
};

// libcurl asks at least once a second, also while it waits for a connection or an answer.
int ContinueUnlessStopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    const size_t length = size * count;
    if (status != 200) {
        return 0;  // nobody uses that body: stop here
    }
    if (transfer.body.size() + length >= kHttpBodyLimit) {
        transfer.tooLarge = true;
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

void Configure(CURL* curl, const std::string& url, Transfer& transfer) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
    // Signals would reach whatever the UI thread is doing; name look-ups then run in a thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zarnith");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ContinueUnlessStopped);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

// True when the attempt ended before a connection stood: refused, unreachable or timed out.
bool ConnectionFailed(CURL* curl, CURLcode result) {
    if (result == CURLE_COULDNT_CONNECT) {
        return true;
    }
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    return result == CURLE_OPERATION_TIMEDOUT && connectTime == 0;
}

}  // namespace

HttpReply HttpGet(const std::string& url, std::stop_token stop) {
    HttpReply reply;
    if (!CurlReady()) {
        return reply;
    }
    CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return reply;
    }
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.stop = std::move(stop);
    Configure(curl.get(), url, transfer);
    CURLcode result = curl_easy_perform(curl.get());
    if (ConnectionFailed(curl.get(), result)) {
        result = curl_easy_perform(curl.get());
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    if (transfer.tooLarge) {
        reply.outcome = HttpOutcome::TooLarge;
    } else if (result == CURLE_OK && reply.status == 200) {
        reply.outcome = HttpOutcome::Ok;
        reply.body = std::move(transfer.body);
    }
    return reply;
}

bool ParseJsonBody(const std::string& body, Json::Value& root) {
    Json::CharReaderBuilder builder;
    // Text after the value means the body is not the JSON document it claims to be.
    builder["failIfExtra"] = true;
    std::istringstream text(body.substr(0, body.find('\0')));
    std::string errors;
    try {
        return Json::parseFromStream(builder, text, &root, &errors);
    } catch (const std::exception&) {
        // Nesting deeper than the reader's stack limit is reported by an exception.
        return false;
    }
}
