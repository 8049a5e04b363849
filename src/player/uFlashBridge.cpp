/*
 * Builds the "invoke" request texts the frame sends, reads the engine's numeric replies and status
 * callbacks, and parses requests on the engine's side. Every request goes through Invoke, with
 * strings XML-escaped and numbers wrapped in number elements. ParseWholeInt is the one integer
 * check shared by the reply and callback readers, and pugixml parses whole documents.
 */
#include "player/uFlashBridge.h"

#include <pugixml.hpp>

#include <cctype>
#include <charconv>

namespace tavimo {

namespace {

// The unsigned char cast keeps bytes above 127 from reaching isspace as negative values.
std::string TrimBlanks(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The search resumes at the erase point, not before it: removing "ab" from "aabb" erases at 1,
// leaves "ab", and the next search from 1 finds nothing.
void RemoveAll(std::string& text, const std::string& piece) {
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
}

std::string Invoke(const std::string& name, const std::string& arguments) {
    return "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>" + arguments + "</arguments></invoke>";
}

std::string NumberArg(long long n) { return "<number>" + std::to_string(n) + "</number>"; }

} // namespace

// Characters other than these five, non-ASCII bytes included, are copied as they are; the reserve
// covers the case with nothing to escape.
std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// For mode 2 and source "a&b", the arguments are <number>2</number><string>a&amp;b</string>.
std::string PlaySongRequest(int mode, const std::string& source) {
    return Invoke("playSong", NumberArg(mode) + "<string>" + XmlEscape(source) + "</string>");
}
std::string PauseSongRequest() { return Invoke("pauseSong", ""); }
std::string SetPositionRequest(int ms) { return Invoke("setPosition", NumberArg(ms)); }
std::string SetVolumeRequest(int volume) { return Invoke("setVolume", NumberArg(volume)); }
std::string GetPositionRequest() { return Invoke("getPosition", ""); }
std::string GetLoadingPositionRequest() { return Invoke("getLoadingPosition", ""); }
std::string QueueSongRequest(const std::string& source) {
    return Invoke("queueSong", "<string>" + XmlEscape(source) + "</string>");
}

// The parse must consume the whole text: "12" gives 12, while "12 ", "+12" and out-of-range values
// fail and leave value untouched.
bool ParseWholeInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    int parsed = 0;
    auto [end, ec] = std::from_chars(first, last, parsed);
    if (ec != std::errc() || end != last) return false;
    value = parsed;
    return true;
}

// "  <NUMBER>7</Number> " is trimmed, lowered and stripped to "7"; anything left that is not an
// integer gives -1, the same as a reply of -1.
int ParseNumberReply(const std::string& reply) {
    std::string text = LowerAscii(TrimBlanks(reply));
    RemoveAll(text, "<number>");
    RemoveAll(text, "</number>");
    int value = 0;
    return ParseWholeInt(text, value) ? value : -1;
}

std::string NumberReply(long long value) { return NumberArg(value); }

std::optional<TFlashCallback> ParseFlashCallback(const std::string& request) {
    pugi::xml_document doc;
    if (!doc.load_buffer(request.data(), request.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
    pugi::xml_node root = doc.document_element();
    if (!root) return std::nullopt;
    pugi::xml_node arguments = root.child("arguments");
    if (!arguments) return std::nullopt;

    TFlashCallback result;
    // Only element children count, so whitespace before the first argument is skipped; with no
    // element child, status 0 is returned.
    pugi::xml_node first = arguments.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
    if (!first) return result;
    if (!ParseWholeInt(first.text().get(), result.Status)) return std::nullopt;
    // With arguments 2 and 180000, Length is 180000; with a single child, the status itself is
    // read again as the length, giving 2.
    if (result.Status == 2) {
        pugi::xml_node lastChild = first;
        for (pugi::xml_node n = first.next_sibling(); n; n = n.next_sibling())
            if (n.type() == pugi::node_element) lastChild = n;
        if (!ParseWholeInt(lastChild.text().get(), result.Length)) return std::nullopt;
    }
    return result;
}

std::optional<TEngineRequest> ParseEngineRequest(const std::string& request) {
    pugi::xml_document doc;
    if (!doc.load_buffer(request.data(), request.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
    pugi::xml_node invoke = doc.document_element();
    if (std::string(invoke.name()) != "invoke") return std::nullopt;
    TEngineRequest result;
    result.Name = invoke.attribute("name").value();
    for (pugi::xml_node arg : invoke.child("arguments").children()) {
        if (arg.type() != pugi::node_element) continue;
        const std::string kind = arg.name();
        if (kind == "number") {
            // as_llong with default 0 turns an unreadable number into 0 rather than rejecting the
            // request.
            result.Numbers.push_back(arg.text().as_llong(0));
        } else if (kind == "string") {
            result.Strings.emplace_back(arg.text().get());
        }
    }
    return result;
}

std::string StatusCallbackText(int status) { return Invoke("onPlayStatus", NumberArg(status)); }

// The length goes last, where ParseFlashCallback looks for it when the status is 2.
std::string StatusCallbackText(int status, long long lengthMs) {
    return Invoke("onPlayStatus", NumberArg(status) + NumberArg(lengthMs));
}

} // namespace tavimo
