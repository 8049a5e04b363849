/*
 * Serves a local HTTP version of the music service with cpp-httplib, all of it answered from the
 * shared TServiceState. Every GET and POST reaches Handle. Handle sends paths beginning "/__" to
 * Control, which sets or clears fault switches. Any other path may first meet a matching fault,
 * and otherwise Dispatch picks the operation by the path's end. Operations answer XML built
 * through TAnswer, HTML through SendHtml, or raw bytes for media and covers. Requests are logged
 * on arrival with passwords masked, and ServeBytes runs one raw request through the same routing
 * without a socket.
 */
#include "DevServer.h"

#include "DevText.h"

#include <httplib.h>
#include <pugixml.hpp>

#include <algorithm>
#include <sstream>
#include <thread>

namespace tavimo::devservice {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// rfind from position 0 can only match at the start, so the text is never searched beyond its
// first characters.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Only strings of 1 to 9 plain digits are parsed, so std::stol cannot overflow and signs or spaces
// fall back. "-5", "12a" and the ten digits "1234567890" all give fallback.
long ParamNumber(const httplib::Request& req, const char* name, long fallback) {
    std::string text = req.get_param_value(name);
    bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (text.empty() || text.size() > 9 || !digits) return fallback;
    return std::stol(text);
}

// An XML answer: the document element "result" under a UTF-8 declaration.
class TAnswer {
public:
    TAnswer() {
        // The declaration is written before the root. The "gbk" fault relies on its encoding
        // attribute when it rewrites the answer.
        auto decl = FDoc.prepend_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        FRoot = FDoc.append_child("result");
    }
    pugi::xml_node Root() { return FRoot; }
    std::string Text() const {
        std::ostringstream out;
        // format_raw writes no indentation or line breaks, so the answer is one line.
        FDoc.save(out, "", pugi::format_raw);
        return out.str();
    }
    void Send(httplib::Response& res) const { res.set_content(Text(), "text/xml; charset=UTF-8"); }

private:
    pugi::xml_document FDoc;
    pugi::xml_node FRoot;
};

void AddText(pugi::xml_node parent, const char* name, const std::string& value) {
    parent.append_child(name).text().set(value.c_str());
}

// The error convention of the service: an "err" child with an integer code.
void SendError(httplib::Response& res, int code, const std::string& message) {
    // The error code travels only in the XML; the HTTP status is left as it is.
    TAnswer a;
    auto err = a.Root().append_child("err");
    err.append_attribute("code") = code;
    err.text().set(message.c_str());
    a.Send(res);
}

void AddTrack(pugi::xml_node tracks, const TServiceTrack& t) {
    auto item = tracks.append_child("track");
    AddText(item, "TrackID", t.Id);
    AddText(item, "TrackName", t.Title);
    AddText(item, "AlbumID", t.AlbumId);
    AddText(item, "AlbumName", t.Album);
    AddText(item, "ArtistIDList", t.ArtistId);
    AddText(item, "ArtistNameList", t.Artist);
}

std::string JoinIds(const std::vector<std::string>& ids) {
    std::string text;
    // For the ids {"7","9","12"} this gives "7,9,12"; an empty list gives an empty string.
    for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + ids[i];
    return text;
}

// Only the title is escaped here. The body goes in as given, so each caller escapes its own
// values.
void SendHtml(httplib::Response& res, const std::string& title, const std::string& body, int status = 200) {
    res.status = status;
    res.set_content("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
                        "</title><style>body{font-family:sans-serif;margin:2em;max-width:46em}"
                        "li{margin:.4em 0}img{border-radius:6px}</style></head><body>\n" +
                        body + "\n</body></html>\n",
                    "text/html; charset=UTF-8");
}

// set_content and set_content_provider add a Content-Type header each time;
// an answer that is replaced keeps only the new one.
void DropContentType(httplib::Response& res) { res.headers.erase("Content-Type"); }

// The server with its request processing open to a stream of bytes.
class TStreamServer : public httplib::Server {
public:
    bool Process(httplib::Stream& stream) {
        bool closed = false;
        // Makes httplib's protected process_request callable, so one request can be run from any
        // Stream.
        return process_request(stream, true, closed, nullptr);
    }
};

// One request's bytes in, the answer's bytes out.
class TByteStream : public httplib::Stream {
public:
    // Holds only a reference to the request text, which must outlive the stream, as it does in
    // ServeBytes.
    explicit TByteStream(const std::string& in) : FIn(in) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        // Returns 0 once all input is used up. A 10-byte request read 8 bytes at a time gives 8,
        // then 2, then 0.
        const size_t n = std::min(size, FIn.size() - FAt);
        FIn.copy(ptr, n, FAt);
        FAt += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        Out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    // There is no socket behind this stream.
    socket_t socket() const override { return INVALID_SOCKET; }
    std::string Out;

private:
    const std::string& FIn;
    size_t FAt = 0;
};

const char* const GarbageBody = "\x01\x02 this is not XML <<<< &&& \xff\xfe <result><tracks><track>";

} // namespace

TDevServer::TDevServer(TServiceState& state, const std::filesystem::path& logFile)
    : FState(state), FServer(std::make_unique<TStreamServer>()) {
    // An empty path leaves the log closed, and Log then drops every line. Append mode keeps the
    // lines of earlier runs.
    if (!logFile.empty()) FLog.open(logFile, std::ios::app);
    // Request bodies up to 512 MiB are accepted, so large uploads reach Upload.
    FServer->set_payload_max_length(512u << 20);
    // Stalled answers hold a thread each; a client's fault tests may stall
    // several requests at once.
    FServer->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Every request is logged when it arrives, before it is answered, so the
    // log keeps the order of arrival even for requests that stall.
    FServer->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        // Control requests under "/__" are not logged. Returning Unhandled lets routing go on to
        // the handlers below.
        if (!StartsWith(req.path, "/__")) Log(req.method + " " + MaskedTarget(req.target));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    // The catch-all patterns send every path to Handle, which does its own routing.
    FServer->Get(".*", handler);
    FServer->Post(".*", handler);
}

TDevServer::~TDevServer() = default;

int TDevServer::Bind(const std::string& host, int port) {
    // Port 0 lets the system choose. The chosen or given port is kept in FPort for Origin's
    // fallback, and -1 reports a failed bind.
    if (port == 0)
        FPort = FServer->bind_to_any_port(host);
    else
        FPort = FServer->bind_to_port(host, port) ? port : -1;
    return FPort;
}

bool TDevServer::Run() { return FServer->listen_after_bind(); }

void TDevServer::Stop() {
    // Setting FStopping first makes any Stall in progress end within 20 ms instead of holding the
    // stop back.
    FStopping = true;
    // stop() before the server runs would hang; wait a moment for it.
    for (int i = 0; i < 100 && !FServer->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FServer->stop();
}

std::string TDevServer::ServeBytes(const std::string& request) {
    TByteStream stream(request);
    // The request passes the same pre-routing log, fault switches and Dispatch as one arriving
    // over the network.
    static_cast<TStreamServer&>(*FServer).Process(stream);
    return stream.Out;
}

// Only keys equal to "password" in any letter case are masked. "?username=a&Password=x" becomes
// "?username=a&Password=***", and a part without '=' is copied unchanged.
std::string TDevServer::MaskedTarget(const std::string& target) {
    size_t q = target.find('?');
    if (q == std::string::npos) return target;
    std::string out = target.substr(0, q + 1);
    auto parts = Split(target.substr(q + 1), '&');
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '&';
        size_t eq = parts[i].find('=');
        std::string key = parts[i].substr(0, eq);
        if (ToLower(key) == "password")
            out += key + "=***";
        else
            out += parts[i];
    }
    return out;
}

void TDevServer::Log(const std::string& line) {
    // Handlers run on pool threads, so the lock keeps lines whole. Flushing each line keeps the
    // log readable while the server runs.
    std::lock_guard<std::mutex> guard(FLogLock);
    if (!FLog.is_open()) return;
    FLog << line << '\n';
    FLog.flush();
}

std::string TDevServer::Origin(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    bool sane = !host.empty() && host.size() < 200 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']';
    });
    return "http://" + (sane ? host : "127.0.0.1:" + std::to_string(FPort));
}

std::optional<TFault> TDevServer::TakeFault(const std::string& path) {
    std::lock_guard<std::mutex> guard(FFaultLock);
    // The switch set last wins.
    for (auto it = FFaults.rbegin(); it != FFaults.rend(); ++it) {
        if (!StartsWith(path, it->Prefix)) continue;
        TFault fault = *it;
        // Remaining 0 means the switch stays until cleared. With count=2, the first match drops
        // Remaining to 1, and the second drops it to 0 and erases the switch. std::next(it).base()
        // is the forward iterator to the same element. The returned copy was taken before the
        // count went down.
        if (it->Remaining > 0 && --it->Remaining == 0) FFaults.erase(std::next(it).base());
        return fault;
    }
    return std::nullopt;
}

void TDevServer::Stall(int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls every 20 ms so Stop can cut the wait short.
    while (!FStopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void TDevServer::Control(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/__fault/clear") {
        std::lock_guard<std::mutex> guard(FFaultLock);
        FFaults.clear();
        res.set_content("ok\n", "text/plain");
        return;
    }
    if (req.path != "/__fault") {
        res.status = 404;
        res.set_content("unknown control request\n", "text/plain");
        return;
    }
    // These names must match the branches in Handle; any other mode is refused with 400.
    static const char* const modes[] = {"empty", "garbage", "500", "truncated", "stall", "text", "huge", "gbk"};
    TFault f;
    f.Prefix = req.get_param_value("path");
    f.Mode = req.get_param_value("mode");
    if (f.Prefix.empty() ||
        std::none_of(std::begin(modes), std::end(modes), [&](const char* m) { return f.Mode == m; })) {
        res.status = 400;
        res.set_content("need path=PREFIX and mode=empty|garbage|500|truncated|stall|text|huge|gbk\n", "text/plain");
        return;
    }
    // The defaults are a 30-second stall, status 200 and 50 << 20 = 52,428,800 bytes for "huge". A
    // count of 0 keeps the switch until "/__fault/clear". A status outside 100..599 also becomes
    // 200.
    f.Seconds = static_cast<int>(ParamNumber(req, "seconds", 30));
    f.Body = req.get_param_value("body");
    f.Status = static_cast<int>(ParamNumber(req, "status", 200));
    if (f.Status < 100 || f.Status > 599) f.Status = 200;
    f.Bytes = static_cast<size_t>(ParamNumber(req, "bytes", 50l << 20));
    f.Remaining = static_cast<int>(ParamNumber(req, "count", 0));
    // The lock is taken only for the push, so parsing the parameters needs no lock.
    std::lock_guard<std::mutex> guard(FFaultLock);
    FFaults.push_back(f);
    res.set_content("ok\n", "text/plain");
}

void TDevServer::Handle(const httplib::Request& req, httplib::Response& res) {
    // Control paths are tested before TakeFault, so a fault switch can never block clearing the
    // switches.
    if (StartsWith(req.path, "/__")) {
        Control(req, res);
        return;
    }
    auto fault = TakeFault(req.path);
    if (!fault) {
        Dispatch(req, res);
        return;
    }
    const std::string& mode = fault->Mode;
    if (mode == "empty") {
        // An empty body is sent with status 200 and the XML type.
        res.set_content("", "text/xml; charset=UTF-8");
    } else if (mode == "garbage") {
        res.set_content(GarbageBody, "text/xml; charset=UTF-8");
    } else if (mode == "500") {
        res.status = 500;
        res.set_content("<html><body>500 Internal Server Error</body></html>", "text/html");
    } else if (mode == "text") {
        // Sends the status and body given with the switch, in place of any operation.
        res.status = fault->Status;
        res.set_content(fault->Body, "text/html; charset=UTF-8");
    } else if (mode == "stall") {
        // Answers normally after the wait, so the client sees a slow but correct answer.
        Stall(fault->Seconds);
        Dispatch(req, res);
    } else if (mode == "truncated") {
        Dispatch(req, res);
        // Announce the whole length, send half of it, then drop the connection.
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        std::string type = res.get_header_value("Content-Type");
        DropContentType(res);
        // The max with 1 makes even an empty body announce a byte it never sends. For a 10-byte
        // body, 10 are announced and 5 written. Returning false then ends the connection.
        res.set_content_provider(std::max<size_t>(body->size(), 1), type,
                                 [body](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(body->data(), body->size() / 2);
                                     return false;
                                 });
    } else if (mode == "huge") {
        Dispatch(req, res);
        // The normal answer followed by a comment that pads it to the size asked for.
        auto head = std::make_shared<std::string>(std::move(res.body) + "<!--");
        res.body.clear();
        const std::string tail = "-->";
        // With a 100-byte head that includes "<!--" and Bytes 1000, bytes 0–99 are the head,
        // 100–996 are 'x', and 997–999 are "-->". A Bytes smaller than head plus tail gives no
        // padding.
        size_t total = std::max(fault->Bytes, head->size() + tail.size());
        std::string type = res.get_header_value("Content-Type");
        DropContentType(res);
        res.set_content_provider(total, type,
                                 [head, tail, total](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::string chunk;
                                     // Each call builds at most 64 KiB, so a 50 MiB answer is
                                     // never held in memory at once.
                                     size_t end = std::min(offset + std::min<size_t>(length, 64 * 1024), total);
                                     chunk.reserve(end - offset);
                                     for (size_t i = offset; i < end; ++i) {
                                         if (i < head->size())
                                             chunk += (*head)[i];
                                         else if (i >= total - tail.size())
                                             chunk += tail[i - (total - tail.size())];
                                         else
                                             chunk += 'x';
                                     }
                                     return sink.write(chunk.data(), chunk.size());
                                 });
    } else if (mode == "gbk") {
        Dispatch(req, res);
        const std::string from = "encoding=\"UTF-8\"";
        // The offset found in the UTF-8 body is used in the GBK body. This works because the
        // declaration comes first and is ASCII, which GBK keeps byte for byte. When there is no
        // declaration, as in HTML pages, or the conversion fails, the UTF-8 answer goes out
        // unchanged.
        size_t at = res.body.find(from);
        auto gbk = Utf8ToGbk(res.body);
        if (at != std::string::npos && gbk) {
            std::string body = *gbk;
            body.replace(at, from.size(), "encoding=\"GBK\"");
            DropContentType(res);
            res.set_content(body, "text/xml; charset=GBK");
        }
    }
}

void TDevServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    const bool post = req.method == "POST";
    // Operations are found by the end of their path, so any base address the
    // player is configured with reaches them.
    if (EndsWith(p, "/UploadServlet")) {
        // Upload takes only POST and the register page takes both methods; every operation below
        // takes only GET.
        if (post) return Upload(req, res);
        res.status = 405;
        return res.set_content("POST only\n", "text/plain");
    }
    if (EndsWith(p, "/register.jsp") || EndsWith(p, "/reg/first.aspx")) return RegisterPage(req, res);
    if (post) {
        res.status = 405;
        return res.set_content("GET only\n", "text/plain");
    }
    if (EndsWith(p, "/login/clientLogin")) return Login(req, res);
    if (EndsWith(p, "/getUserInfoByIds")) return UserInfo(req, res);
    if (EndsWith(p, "/getFolder")) return FolderList(req, res);
    if (EndsWith(p, "/getFileList!skype")) return FileList(req, res);
    if (EndsWith(p, "/track/getTrack")) return TrackDetails(req, res);
    if (EndsWith(p, "/trackGroup/getRandTrack")) return RandomTracks(req, res);
    if (EndsWith(p, "/genre/getgenreLib")) return GenreLibrary(req, res);
    if (EndsWith(p, "/getFMInfo")) return FmInfo(req, res);
    if (EndsWith(p, "/track/getTrackMediaUrl")) return MediaUrl(req, res);
    if (EndsWith(p, "/file/getMediaFile")) return MediaFile(req, res);
    if (EndsWith(p, "/track/uploadTrackInfo")) return UploadTrackInfo(req, res);
    if (EndsWith(p, "/saveTrack")) return SaveTrack(req, res);
    if (EndsWith(p, "/fm-player")) return FmPage(req, res);
    if (EndsWith(p, "/music")) return MusicPage(req, res);
    if (EndsWith(p, "/playlist/edit")) return EditPlaylistPage(req, res);
    // Media and covers are matched at the start of the path, unlike the operations matched by
    // their end.
    if (StartsWith(p, "/media/")) return Media(req, res);
    if (StartsWith(p, "/covers/")) return Cover(req, res);
    if (p == "/" || p == "/index.html") return IndexPage(req, res);
    // Any other path gets a 404 page that shows the path escaped.
    SendHtml(res, "404", "<p>没有这个地址: " + HtmlEscape(p) + "</p>", 404);
}

void TDevServer::Login(const httplib::Request& req, httplib::Response& res) {
    // Query values arrive URL-decoded, so an encoded password compares as typed.
    auto account = FState.FindAccountByName(Trim(req.get_param_value("username")));
    TAnswer a;
    // Only the username is trimmed; the password must match exactly. The lock is checked only
    // after the password matches, so a wrong password on a locked account gives 202.
    if (!account || account->Password != req.get_param_value("password")) {
        a.Root().append_attribute("code") = "202";
        a.Root().append_attribute("msg") = "帐号或密码错误";
    } else if (account->Locked) {
        a.Root().append_attribute("code") = "125";
        a.Root().append_attribute("msg") = "该帐号已被冻结，请联系客服";
    } else {
        a.Root().append_attribute("code") = "200";
        a.Root().append_attribute("msg") = "ok";
        AddText(a.Root(), "vorelid", account->Id);
        AddText(a.Root(), "nickname", account->Nickname);
    }
    a.Send(res);
}

void TDevServer::UserInfo(const httplib::Request& req, httplib::Response& res) {
    TAnswer a;
    auto list = a.Root().append_child("userlist");
    // Ids are trimmed and unknown ones skipped, so the answer may hold fewer users than were asked
    // for, in the order asked.
    for (const auto& id : Split(req.get_param_value("ids"), ',')) {
        auto person = FState.FindPerson(Trim(id));
        if (!person) continue;
        auto user = list.append_child("user");
        AddText(user, "id", person->Id);
        AddText(user, "name", person->Name);
    }
    a.Send(res);
}

void TDevServer::FolderList(const httplib::Request& req, httplib::Response& res) {
    auto folders = FState.Folders(req.get_param_value("ascription"));
    // When Folders finds nothing for that ascription, the answer is the err element with code 401.
    if (!folders) return SendError(res, 401, "用户不存在");
    TAnswer a;
    auto results = a.Root().append_child("results");
    for (const auto& f : *folders) {
        auto item = results.append_child("folder");
        AddText(item, "favoriteId", f.Id);
        AddText(item, "favoriteName", f.Name);
        AddText(item, "isFM", f.IsFm);
        AddText(item, "trackCount", std::to_string(f.TrackIds.size()));
    }
    a.Send(res);
}

void TDevServer::FileList(const httplib::Request& req, httplib::Response& res) {
    auto folders = FState.Folders(req.get_param_value("ascription"));
    if (!folders) return SendError(res, 401, "用户不存在");
    const std::string id = req.get_param_value("folderId");
    auto folder = std::find_if(folders->begin(), folders->end(), [&](const TFolder& f) { return f.Id == id; });
    if (folder == folders->end()) return SendError(res, 404, "歌单不存在");
    TAnswer a;
    auto results = a.Root().append_child("results");
    // All the folder's track ids go into a single TrackID element, joined by commas.
    AddText(results.append_child("Track"), "TrackID", JoinIds(folder->TrackIds));
    a.Send(res);
}

void TDevServer::TrackDetails(const httplib::Request& req, httplib::Response& res) {
    const std::string text = req.get_param_value("trackIds");
    // An empty parameter gives no ids. Unknown ids are skipped and spaces trimmed, so "1, x,2"
    // with x unknown gives two tracks.
    auto ids = text.empty() ? std::vector<std::string>() : Split(text, ',');
    // The service answers at most 50 tracks a request; more is the caller's fault.
    if (ids.size() > 50) return SendError(res, 413, "一次最多查询 50 首歌曲");
    TAnswer a;
    auto tracks = a.Root().append_child("tracks");
    for (const auto& id : ids)
        if (auto t = FState.FindTrack(Trim(id))) AddTrack(tracks, *t);
    a.Send(res);
}

void TDevServer::RandomTracks(const httplib::Request& req, httplib::Response& res) {
    // The same "r" gives the same batch, which keeps answers reproducible.
    std::string r = req.get_param_value("r");
    // The seed is std::hash of "r", which is the same for the same "r" within a run.
    unsigned seed = static_cast<unsigned>(std::hash<std::string>()(r));
    // Size defaults to 25 and is held to 1..200; size=500 gives 200, and size=0 gives 1.
    long size = std::clamp(ParamNumber(req, "size", 25), 1l, 200l);
    TAnswer a;
    auto tracks = a.Root().append_child("tracks");
    for (const auto& t : FState.RandomTracks(seed, static_cast<size_t>(size))) AddTrack(tracks, t);
    a.Send(res);
}

void TDevServer::GenreLibrary(const httplib::Request& req, httplib::Response& res) {
    if (!FState.FindAccountById(req.get_param_value("ascription"))) return SendError(res, 401, "用户不存在");
    TAnswer a;
    auto genres = a.Root().append_child("genres");
    for (const auto& g : FState.Genres()) {
        auto item = genres.append_child("genre");
        AddText(item, "ID", g.Id);
        AddText(item, "Name", g.Name);
    }
    a.Send(res);
}

void TDevServer::FmInfo(const httplib::Request& req, httplib::Response& res) {
    TFmKind kind;
    // isDJ wins over isRecommend, which wins over type. Without any of them, a type other than 1
    // to 3 gets err 400.
    if (req.get_param_value("isDJ") == "true")
        kind = TFmKind::Dj;
    else if (req.get_param_value("isRecommend") == "1")
        kind = TFmKind::Recommended;
    else {
        switch (ParamNumber(req, "type", -1)) {
        case 1:
            kind = TFmKind::Newest;
            break;
        case 2:
            kind = TFmKind::Hot;
            break;
        case 3:
            kind = TFmKind::Popular;
            break;
        default:
            return SendError(res, 400, "未知的电台类型");
        }
    }
    // Page 2 with row 15 covers indexes 15 to 29. The total attribute counts all lists, not just
    // this page, and page 0 is read as 1.
    long page = std::max(ParamNumber(req, "page", 1), 1l);
    long rows = std::clamp(ParamNumber(req, "row", 15), 1l, 100l);
    auto lists = FState.FmLists(kind);
    TAnswer a;
    a.Root().append_attribute("total") = static_cast<long long>(lists.size());
    auto results = a.Root().append_child("results");
    const std::string origin = Origin(req);
    for (size_t i = static_cast<size_t>((page - 1) * rows); i < lists.size() && i < static_cast<size_t>(page * rows);
         ++i) {
        const auto& f = lists[i];
        auto item = results.append_child("fm");
        AddText(item, "fm_id", f.Id);
        AddText(item, "fm_name", f.Name);
        AddText(item, "fm_ascription", f.Owner);
        AddText(item, "fm_listen_num", std::to_string(f.ListenCount));
        // Cover addresses are absolute, built from Origin, so a client can fetch them from the
        // host it asked.
        AddText(item, "fm_img_url", origin + "/covers/" + f.Cover);
    }
    a.Send(res);
}

void TDevServer::MediaUrl(const httplib::Request& req, httplib::Response& res) {
    auto track = FState.FindTrack(req.get_param_value("trackId"));
    // A track with no file also gets 404, since there would be nothing for Media to send.
    if (!track || track->File.empty()) return SendError(res, 404, "歌曲不存在");
    TAnswer a;
    a.Root().append_attribute("code") = "200";
    // The path points at "/media/<id>.mp3", which Media serves for the same track.
    AddText(a.Root(), "path", Origin(req) + "/media/" + track->Id + ".mp3");
    a.Send(res);
}

void TDevServer::MediaFile(const httplib::Request& req, httplib::Response& res) {
    auto path = FState.ServerPathOf(req.get_param_value("fileCode"));
    TAnswer a;
    if (path) {
        a.Root().append_attribute("code") = "200";
        a.Root().append_attribute("msg") = "ok";
        AddText(a.Root(), "path", *path);
    } else {
        a.Root().append_attribute("code") = "404";
        a.Root().append_attribute("msg") = "文件不存在";
    }
    a.Send(res);
}

void TDevServer::UploadTrackInfo(const httplib::Request& req, httplib::Response& res) {
    std::string reason = FState.SetTrackInfo(req.get_param_value("fileMD5"), req.get_param_value("trackId"),
                                             req.get_param_value("filePath"), req.get_param_value("userId"),
                                             req.get_param_value("trackName"), req.get_param_value("artistNameList"),
                                             req.get_param_value("albumName"));
    TAnswer a;
    // An empty reason from SetTrackInfo means success; any text becomes the 500 message.
    a.Root().append_attribute("code") = reason.empty() ? "200" : "500";
    a.Root().append_attribute("msg") = reason.empty() ? "ok" : reason.c_str();
    a.Send(res);
}

void TDevServer::SaveTrack(const httplib::Request& req, httplib::Response& res) {
    std::string message;
    std::string code = FState.SaveTrack(req.get_param_value("fileCode"), req.get_param_value("imgUrl"),
                                        req.get_param_value("ascription"), message);
    TAnswer a;
    auto m = a.Root().append_child("message");
    m.append_attribute("code") = code.c_str();
    m.text().set(message.c_str());
    a.Send(res);
}

void TDevServer::Upload(const httplib::Request& req, httplib::Response& res) {
    TUploadOutcome outcome;
    if (!req.has_file("UpFile")) {
        // With no UpFile part, outcome keeps its default status and only gets this message.
        outcome.Message = "没有收到文件";
    } else {
        auto part = req.get_file_value("UpFile");
        outcome = FState.StoreUpload(part.content, part.filename, req.get_param_value("trackName"),
                                     req.get_param_value("fileMD5"), req.get_param_value("trackId"),
                                     req.get_param_value("userId"), req.get_param_value("singername"),
                                     req.get_param_value("album"));
    }
    // The servlet answers a short text, not XML; the path is quoted and the
    // answer ends with "}" and a line end.
    std::string body = "{filemsg:" + std::to_string(static_cast<int>(outcome.Status));
    // A stored file gives {filemsg:N,path:"..."} followed by CR LF. Any other status gives
    // msg:"..." in place of path.
    if (outcome.Status == TUploadStatus::Stored)
        body += ",path:\"" + outcome.ServerPath + "\"}\r\n";
    else
        body += ",msg:\"" + outcome.Message + "\"}\r\n";
    res.set_content(body, "text/html; charset=UTF-8");
}

void TDevServer::Media(const httplib::Request& req, httplib::Response& res) {
    // substr(7) drops "/media/". "/media/42.mp3" gives "42.mp3", then track "42".
    std::string name = req.path.substr(7);
    if (!EndsWith(name, ".mp3")) return SendHtml(res, "404", "<p>没有这首歌</p>", 404);
    auto track = FState.FindTrack(name.substr(0, name.size() - 4));
    std::optional<std::string> bytes;
    if (track && !track->File.empty()) bytes = ReadWholeFile(track->File);
    if (!bytes) return SendHtml(res, "404", "<p>没有这首歌</p>", 404);
    // Byte ranges of the body are answered by the HTTP library (206 with
    // Content-Range), which is what streaming and seeking need.
    res.set_header("Accept-Ranges", "bytes");
    res.set_content(std::move(*bytes), "audio/mpeg");
}

void TDevServer::Cover(const httplib::Request& req, httplib::Response& res) {
    // substr(8) drops "/covers/", leaving the cover's name.
    auto cover = FState.FindCover(req.path.substr(8));
    if (!cover) return SendHtml(res, "404", "<p>没有这张图片</p>", 404);
    res.set_content(cover->Data, cover->ContentType);
}

void TDevServer::FmPage(const httplib::Request& req, httplib::Response& res) {
    auto fm = FState.FindFmList(req.get_param_value("fmId"));
    if (!fm) return SendHtml(res, "电台不存在", "<h1>电台不存在</h1>", 404);
    // Without a matching person, the page shows the owner id as it is stored.
    auto owner = FState.FindPerson(fm->Owner);
    std::string body =
        "<h1>" + HtmlEscape(fm->Name) + "</h1>\n<p><img src=\"/covers/" + HtmlEscape(fm->Cover) +
        "\" width=\"120\" height=\"120\" alt=\"\"></p>\n<p>创建者: " + HtmlEscape(owner ? owner->Name : fm->Owner) +
        " · 收听 " + std::to_string(fm->ListenCount) + " 次</p>\n<ol>\n";
    for (const auto& id : fm->TrackIds) {
        // Ids with no track behind them are left out of the list.
        auto t = FState.FindTrack(id);
        if (!t) continue;
        body += "<li>" + HtmlEscape(t->Title) + " — " + HtmlEscape(t->Artist) +
                "<br><audio controls preload=\"none\" src=\"/media/" + t->Id + ".mp3\"></audio></li>\n";
    }
    body += "</ol>";
    SendHtml(res, fm->Name, body);
}

void TDevServer::RegisterPage(const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST") {
        TAccount a;
        a.UserName = Trim(req.get_param_value("username"));
        a.Password = req.get_param_value("password");
        // The account id is the username itself.
        a.Id = a.UserName;
        a.Nickname = Trim(req.get_param_value("nickname"));
        if (a.Nickname.empty()) a.Nickname = a.UserName.substr(0, a.UserName.find('@'));
        if (a.UserName.empty() || a.Password.empty())
            return SendHtml(res, "注册失败",
                            "<h1>注册失败</h1><p>用户名和密码不能为空。</p><p><a href=\"\">返回</a></p>", 400);
        // AddAccount returning false is read as an existing account and answered with 409.
        if (!FState.AddAccount(a))
            return SendHtml(res, "注册失败", "<h1>注册失败</h1><p>这个帐号已经存在。</p><p><a href=\"\">返回</a></p>",
                            409);
        return SendHtml(res, "注册成功",
                        "<h1>注册成功</h1><p>现在可以用 " + HtmlEscape(a.UserName) + " 登录 Tavimo 了。</p>");
    }
    SendHtml(res, "注册 Tavimo 帐号",
             "<h1>注册 Tavimo 帐号</h1>\n<form method=\"post\">\n"
             "<p><label>邮箱/手机号: <input name=\"username\" required></label></p>\n"
             "<p><label>密码: <input name=\"password\" type=\"password\" required></label></p>\n"
             "<p><label>昵称: <input name=\"nickname\"></label></p>\n"
             "<p><button type=\"submit\">注册</button></p>\n</form>\n"
             "<p>忘记密码? 演示帐号是 demo@tavimo.local，密码 demo。</p>");
}

void TDevServer::MusicPage(const httplib::Request&, httplib::Response& res) {
    std::string body = "<h1>我的音乐</h1>\n<p>曲库 " + std::to_string(FState.LibraryTrackCount()) + " 首歌曲。</p>\n";
    // Sections appear in this order, each listing that kind's lists as links to the FM page.
    const std::pair<TFmKind, const char*> kinds[] = {
        {TFmKind::Recommended, "推荐精选集"}, {TFmKind::Newest, "最新选集"}, {TFmKind::Hot, "热门选集"}};
    for (const auto& [kind, caption] : kinds) {
        body += "<h2>" + std::string(caption) + "</h2>\n<ul>\n";
        for (const auto& f : FState.FmLists(kind))
            body += "<li><a href=\"/fm-player?fmId=" + f.Id + "\">" + HtmlEscape(f.Name) + "</a></li>\n";
        body += "</ul>\n";
    }
    SendHtml(res, "我的音乐", body);
}

void TDevServer::EditPlaylistPage(const httplib::Request& req, httplib::Response& res) {
    const std::string account = Trim(req.get_param_value("account"));
    std::string body = "<h1>编辑歌单</h1>\n<form method=\"get\"><p><label>帐号: <input name=\"account\" value=\"" +
                       HtmlEscape(account) + "\"></label> <button type=\"submit\">查看歌单</button></p></form>\n";
    if (!account.empty()) {
        const auto folders = FState.Folders(account);
        if (!folders) {
            body += "<p>没有这个帐号。</p>";
        } else {
            body += "<ul>\n";
            for (const auto& f : *folders)
                body += "<li>" + HtmlEscape(f.Name) + " (" + std::to_string(f.TrackIds.size()) + " 首)</li>\n";
            body += "</ul>\n";
        }
    }
    SendHtml(res, "编辑歌单", body);
}

void TDevServer::IndexPage(const httplib::Request&, httplib::Response& res) {
    std::string body = "<h1>Tavimo 参考音乐服务</h1>\n<p>曲库 " + std::to_string(FState.LibraryTrackCount()) +
                       " 首歌曲。</p>\n<ul>\n<li><a href=\"/login-share/register.jsp\">注册帐号</a></li>\n";
    for (const auto& f : FState.FmLists(TFmKind::Recommended))
        body += "<li><a href=\"/fm-player?fmId=" + f.Id + "\">" + HtmlEscape(f.Name) + "</a></li>\n";
    body += "</ul>";
    SendHtml(res, "Tavimo", body);
}

} // namespace tavimo::devservice
