// The HTTP calls of the program: GETs over plain http:// on Boost.Beast, the
// rest (https://, the file upload POST) on libcurl.
#include "common/tool.h"

#include "common/CurlLibrary.h"
#include "common/HttpExchange.h"

#include <QUrl>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tavimo {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex GTimeoutLock;
THttpTimeouts GTimeouts;

// CancelHttpRequests moves the generation on: a request that started under
// an older one is over.
std::atomic<unsigned> GGeneration{0};
std::atomic<bool> GEnded{false};
thread_local const THttpStopScope* GThreadStop = nullptr;

// Redirects one GetText call follows before it gives up.
constexpr int MaxRedirects = 10;

bool HttpStopRequested(unsigned generation) {
    return GEnded.load() || GGeneration.load() != generation || (GThreadStop && GThreadStop->Stopped());
}

size_t Collect(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    if (body->size() + size * count > MaxHttpBodyBytes) return 0; // aborts the transfer
    body->append(data, size * count);
    return size * count;
}

// Runs the transfer on a multi handle so that the wait for the network wakes
// up every HttpStopCheck to look at the stop requests.
CURLcode Perform(const TCurlApi& curlApi, CURL* curl, const std::function<bool()>& stopped) {
    CURLM* multi = curlApi.multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    if (curlApi.multi_add_handle(multi, curl) != CURLM_OK) {
        curlApi.multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    for (;;) {
        if (stopped()) break;
        int running = 0;
        if (curlApi.multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        if (!running) {
            int left = 0;
            while (CURLMsg* message = curlApi.multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE) code = message->data.result;
            break;
        }
        if (curlApi.multi_poll(multi, nullptr, 0, static_cast<int>(HttpStopCheck.count()), nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    curlApi.multi_remove_handle(multi, curl);
    curlApi.multi_cleanup(multi);
    return code;
}

// The GET over libcurl, for https://.
THttpAnswer CurlGet(const THttpExchange& exchange) {
    THttpAnswer response;
    const TCurlApi* api = CurlApi();
    if (!api) return response;
    const TCurlApi& curlApi = *api;
    CURL* curl = curlApi.easy_init();
    if (!curl) return response;
    const THttpTimeouts& timeouts = exchange.Timeouts;
    curlApi.easy_setopt(curl, CURLOPT_URL, exchange.Url.c_str());
    curlApi.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curlApi.easy_setopt(curl, CURLOPT_HTTP_VERSION, exchange.Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curlApi.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curlApi.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curlApi.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectTimeout.count()));
    // A transfer that moves no byte for the stall time is given up.
    curlApi.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curlApi.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                        std::max<long>(1, static_cast<long>((timeouts.stallTimeout.count() + 999) / 1000)));
    if (exchange.Deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(exchange.Deadline - Clock::now());
        curlApi.easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
    }
    if (exchange.Agent) curlApi.easy_setopt(curl, CURLOPT_USERAGENT, exchange.Agent);
    curlApi.easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curlApi.easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    const CURLcode code = Perform(curlApi, curl, exchange.Stopped);
    response.stopped = code != CURLE_OK && exchange.Stopped();
    response.tooBig = code == CURLE_WRITE_ERROR;
    if (code == CURLE_OK) {
        response.transferred = true;
        curlApi.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        char* location = nullptr;
        if (curlApi.easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            response.location = location;
    }
    curlApi.easy_cleanup(curl);
    return response;
}

// The end of a call that starts now, under the program's time-outs.
Clock::time_point CallDeadline(const THttpTimeouts& timeouts) {
    return timeouts.deadline.count() > 0 ? Clock::now() + timeouts.deadline : Clock::time_point::max();
}

// One GET, on the transport its scheme asks for; redirects are left to the caller.
THttpAnswer Fetch(const std::string& url, bool http10, const char* agent, Clock::time_point deadline,
                  const THttpTimeouts& timeouts) {
    const unsigned generation = GGeneration.load();
    THttpExchange exchange;
    exchange.Url = url;
    exchange.Http10 = http10;
    exchange.Agent = agent;
    exchange.Timeouts = timeouts;
    exchange.Deadline = deadline;
    // Called on this thread only, where the thread's stop scope is seen.
    exchange.Stopped = [generation] { return HttpStopRequested(generation); };
    THttpAnswer answer;
    if (exchange.Stopped()) {
        answer.stopped = true;
        return answer;
    }
    const QString scheme = QUrl(QString::fromStdString(url)).scheme();
    if (scheme == QLatin1String("http")) return PlainHttpGet(exchange);
    if (scheme == QLatin1String("https")) return CurlGet(exchange);
    return answer; // no other scheme, also not as a redirect's target
}

// "No byte for the stall time-out" in both directions. libcurl's own low-speed
// check averages over several seconds, so right after a large upload a silent
// server would be waited for much longer than the time-out.
struct TStallWatch {
    std::chrono::milliseconds Limit;
    curl_off_t Down = -1, Up = -1;
    std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
};

int WatchStall(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* watch = static_cast<TStallWatch*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (dlnow != watch->Down || ulnow != watch->Up) {
        watch->Down = dlnow;
        watch->Up = ulnow;
        watch->Last = now;
        return 0;
    }
    return now - watch->Last > watch->Limit ? 1 : 0; // non-zero aborts the transfer
}

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

void CancelHttpRequests() { GGeneration.fetch_add(1); }

void EndHttpRequests() { GEnded.store(true); }

bool HttpRequestsEnded() { return GEnded.load(); }

THttpStopScope::THttpStopScope(std::function<bool()> stopped) : FStopped(std::move(stopped)), FPrevious(GThreadStop) {
    GThreadStop = this;
}

THttpStopScope::~THttpStopScope() { GThreadStop = FPrevious; }

bool THttpStopScope::Stopped() const { return (FStopped && FStopped()) || (FPrevious && FPrevious->Stopped()); }

void SetHttpTimeouts(const THttpTimeouts& timeouts) {
    std::lock_guard<std::mutex> guard(GTimeoutLock);
    GTimeouts = timeouts;
}

THttpTimeouts HttpTimeouts() {
    std::lock_guard<std::mutex> guard(GTimeoutLock);
    return GTimeouts;
}

bool HttpGet(const std::string& url, std::string& stream) {
    THttpFailure failure;
    return HttpGet(url, stream, failure);
}

bool HttpGet(const std::string& url, std::string& stream, THttpFailure& failure) {
    failure = THttpFailure::None;
    if (url.empty()) return true;
    const THttpTimeouts timeouts = HttpTimeouts();
    const Clock::time_point deadline = CallDeadline(timeouts);
    THttpAnswer first = Fetch(url, true, nullptr, deadline, timeouts);
    if (!first.transferred) {
        failure = first.stopped  ? THttpFailure::Stopped
                  : first.tooBig ? THttpFailure::Refused
                                 : THttpFailure::Unreachable;
        return false;
    }
    if (IsRedirect(first.status) && !first.location.empty()) {
        // The redirect counts as handled; the target's answer goes into the
        // same stream and its failure is ignored.
        THttpAnswer second = Fetch(first.location, true, nullptr, deadline, timeouts);
        if (second.transferred && second.status >= 200 && second.status < 300) stream += second.body;
        return true;
    }
    if (first.status < 200 || first.status >= 300) {
        failure = first.status >= 500 ? THttpFailure::Unreachable : THttpFailure::Refused;
        return false;
    }
    stream += first.body;
    return true;
}

bool HttpPostFile(const std::string& url, const THttpFilePart& part, std::string& answer, THttpFailure& failure) {
    failure = THttpFailure::Unreachable;
    if (url.empty()) return false;
    const TCurlApi* api = CurlApi();
    if (!api) return false;
    const TCurlApi& curlApi = *api;
    const unsigned generation = GGeneration.load();
    if (HttpStopRequested(generation)) {
        failure = THttpFailure::Stopped;
        return false;
    }
    CURL* curl = curlApi.easy_init();
    if (!curl) return false;
    const THttpTimeouts timeouts = HttpTimeouts();
    curl_mime* mime = curlApi.mime_init(curl);
    curl_mimepart* filePart = curlApi.mime_addpart(mime);
    curlApi.mime_name(filePart, part.Field.c_str());
    // The part's content is streamed from the file as it is sent.
    curlApi.mime_filedata(filePart, part.Path.c_str());
    curlApi.mime_filename(filePart, part.FileName.c_str());
    curlApi.mime_type(filePart, part.MimeType.c_str());
    curlApi.easy_setopt(curl, CURLOPT_URL, url.c_str());
    curlApi.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curlApi.easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curlApi.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curlApi.easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curlApi.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectTimeout.count()));
    // A server that trickles its answer a byte at a time passes the stall
    // watch: the deadline ends it, as it ends every GET.
    if (timeouts.deadline.count() > 0)
        curlApi.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.deadline.count()));
    TStallWatch watch{timeouts.stallTimeout};
    curlApi.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curlApi.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchStall);
    curlApi.easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    curlApi.easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curlApi.easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // No "Expect: 100-continue" round trip before each file.
    curl_slist* headers = curlApi.slist_append(nullptr, "Expect:");
    curlApi.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode code = Perform(curlApi, curl, [generation] { return HttpStopRequested(generation); });
    long status = 0;
    if (code == CURLE_OK) curlApi.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curlApi.easy_cleanup(curl);
    curlApi.slist_free_all(headers);
    curlApi.mime_free(mime);
    if (code != CURLE_OK)
        failure = HttpStopRequested(generation) ? THttpFailure::Stopped
                  : code == CURLE_WRITE_ERROR   ? THttpFailure::Refused
                                                : THttpFailure::Unreachable;
    else if (status < 200 || status >= 300)
        failure = status >= 500 ? THttpFailure::Unreachable : THttpFailure::Refused;
    else
        failure = THttpFailure::None;
    return failure == THttpFailure::None;
}

std::string HttpGetText(const std::string& url) {
    if (url.empty()) return {};
    const THttpTimeouts timeouts = HttpTimeouts();
    const Clock::time_point deadline = CallDeadline(timeouts);
    std::string address = url;
    for (int redirects = 0; redirects <= MaxRedirects; ++redirects) {
        THttpAnswer response = Fetch(address, false, " ", deadline, timeouts);
        if (!response.transferred) return {};
        if (IsRedirect(response.status) && !response.location.empty()) {
            address = response.location;
            continue;
        }
        if (response.status < 200 || response.status >= 300) return {};
        return response.body;
    }
    return {};
}

} // namespace tavimo
