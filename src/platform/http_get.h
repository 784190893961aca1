// The one HTTP GET both endpoint requests use (libcurl), and reading a reply body as JSON.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <stop_token>
#include <string>

// A body that reaches this size is refused: the endpoints answer with a few hundred bytes.
constexpr size_t kHttpBodyLimit = 102400;

enum class HttpOutcome {
    Ok,        // status 200 and the whole body, shorter than kHttpBodyLimit
    TooLarge,  // status 200, but the body reached kHttpBodyLimit
    Failed,    // no connection, a time-out, a broken transfer, or a status other than 200
};

struct HttpReply {
    HttpOutcome outcome = HttpOutcome::Failed;
    long status = 0;   // 0 when no status line arrived
    std::string body;  // only for Ok
};

// GETs an http or https URL without following redirects. A connection attempt is bounded by
// 2 s and retried once; the whole request by 10 s. The body of any status but 200 is not read.
// A stop requested through `stop` ends the request within about a second, as Failed. Blocks the
// calling thread; safe on any thread.
HttpReply HttpGet(const std::string& url, std::stop_token stop = {});

// Parses a reply body as JSON text, which ends at its first zero byte; false when it is not
// JSON. Never throws.
bool ParseJsonBody(const std::string& body, Json::Value& root);
