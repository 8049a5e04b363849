/*
 * Builds service addresses from a base and a template, sends each one as a single GET, and parses
 * the XML answers. The pause gate and the reach record are thread_local pointers set by scope
 * objects. A worker opens a TPauseGateScope and a TServiceReachScope, and each ServiceGet on that
 * thread then passes the gate and notes its outcome. LoadServiceXml turns away bodies that cannot
 * be XML, converts GBK-family text to UTF-8 and refuses documents nested too deeply. NodeText and
 * ItemField then read fields without recursion.
 */
#include "service/ServiceRequest.h"

#include "common/tool.h"

#include <iconv.h>

#include <cerrno>

namespace tavimo {

// Copies the template onto base and replaces each %s or %d with the next value, in order. For
// example, "getFolder?ascription=%s&Random=%s" with values "u7" and "0" gives base +
// "getFolder?ascription=u7&Random=0". Any other % sequence, and a lone % at the end, is copied as
// it stands.
std::string ServiceUrl(const std::string& base, const std::string& tmpl, const std::vector<TUrlValue>& values) {
    std::string out = base;
    out.reserve(base.size() + tmpl.size() + 64);
    std::size_t next = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        if (c == '%' && i + 1 < tmpl.size()) {
            const char kind = tmpl[i + 1];
            if (kind == 's' || kind == 'd') {
                if (next < values.size()) out += values[next].Text;
                // The counter advances even when the values have run out, so every later
                // placeholder also becomes empty.
                ++next;
                ++i;
                continue;
            }
            if (kind == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string ServiceUrl(const std::string& base, const std::string& tmpl, std::initializer_list<TUrlValue> values) {
    return ServiceUrl(base, tmpl, std::vector<TUrlValue>(values));
}

// ---------------------------------------------------------------------------
// Pause gate

namespace {
// Set by TPauseGateScope. It is null on threads outside a worker, where PassPauseGate lets every
// request through.
thread_local TPauseGate* GThreadGate = nullptr;
}

void TPauseGate::Pause() {
    std::lock_guard<std::mutex> guard(FLock);
    // A stopped gate stays unpaused, so a Pause after Stop cannot hold a worker again.
    if (!FStopped) FPaused = true;
}

void TPauseGate::Resume() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FPaused = false;
    }
    FWake.notify_all();
}

void TPauseGate::Stop() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopped = true;
        // Clearing the pause as well lets a held worker's wait predicate succeed, and Pass then
        // returns false.
        FPaused = false;
    }
    FWake.notify_all();
}

bool TPauseGate::Paused() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FPaused;
}

bool TPauseGate::Stopped() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FStopped;
}

bool TPauseGate::Holding() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FHolding;
}

bool TPauseGate::Pass() {
    std::unique_lock<std::mutex> lock(FLock);
    if (FPaused) {
        // FHolding is true only while the worker waits, and that is what Holding reports.
        FHolding = true;
        FWake.wait(lock, [this] { return !FPaused || FStopped; });
        FHolding = false;
    }
    return !FStopped;
}

// Saves the thread's previous gate so that nested scopes restore it, and gives the stop scope a
// check of gate.Stopped().
TPauseGateScope::TPauseGateScope(TPauseGate& gate) : FPrevious(GThreadGate), FStop([&gate] { return gate.Stopped(); }) {
    GThreadGate = &gate;
}

TPauseGateScope::~TPauseGateScope() { GThreadGate = FPrevious; }

bool PassPauseGate() { return GThreadGate ? GThreadGate->Pass() : true; }

// ---------------------------------------------------------------------------
// Sending

namespace {
thread_local TServiceReach* GThreadReach = nullptr;
}

TServiceReachScope::TServiceReachScope(TServiceReach& into) : FPrevious(GThreadReach) { GThreadReach = &into; }

TServiceReachScope::~TServiceReachScope() { GThreadReach = FPrevious; }

std::string ServiceGet(const std::string& address) {
    // A stopped gate yields empty text before any request is made, the same result a failed
    // request gives.
    if (!PassPauseGate()) return {};
    std::string body;
    THttpFailure failure = THttpFailure::None;
    const bool ok = HttpGet(address, body, failure);
    // Only Unreachable marks the service unreachable, and a request the program stopped records
    // nothing. Any other outcome, success or an HTTP error, counts as answered. The flags are only
    // ever set, so over several requests both can end up true.
    if (GThreadReach) {
        if (failure == THttpFailure::Unreachable)
            GThreadReach->Unreachable = true;
        else if (failure != THttpFailure::Stopped && !address.empty())
            GThreadReach->Answered = true;
    }
    if (!ok) return {};
    return body;
}

// ---------------------------------------------------------------------------
// Reading answers

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// GB18030 is a superset of GBK and GB2312, so one decoder serves all three.
// Bytes it cannot decode become "?"; a sequence cut off at the end is dropped.
std::string GbToUtf8(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    // When no converter can be opened, the bytes come back unconverted.
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out;
    // Starting room for the output. On E2BIG it is doubled, and the loop resumes where iconv
    // stopped, because iconv has already advanced in, inLeft and the output count.
    out.resize(text.size() * 2 + 16);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    std::size_t done = 0;
    while (inLeft > 0) {
        char* outPtr = out.data() + done;
        std::size_t outLeft = out.size() - done;
        const std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        done = out.size() - outLeft;
        // A return that is not a failure means the whole input was converted.
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ) {
            // One undecodable byte becomes '?' and is skipped, and conversion resumes at the next
            // byte.
            if (done >= out.size()) out.resize(out.size() * 2);
            out[done++] = '?';
            ++in;
            --inLeft;
        } else {
            break; // EINVAL: incomplete sequence at the end
        }
    }
    iconv_close(cd);
    out.resize(done);
    return out;
}

bool IsGbEncoding(const std::string& name) {
    return name == "gbk" || name == "gb2312" || name == "gb18030" || name == "cp936" || name == "x-gbk";
}

// Walks the subtree below node in document order without recursion: a
// hostile answer may nest elements far deeper than the stack allows.
void AppendText(const pugi::xml_node& node, std::string& out) {
    // Descends into an element's first child; otherwise moves to the next sibling, climbing
    // through parents until one has a sibling. Climbing back to node ends the walk.
    pugi::xml_node child = node.first_child();
    while (child) {
        const pugi::xml_node_type type = child.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata) out += child.value();
        if (type == pugi::node_element && child.first_child()) {
            child = child.first_child();
            continue;
        }
        while (child && !child.next_sibling()) {
            child = child.parent();
            if (child == node) return;
        }
        if (child) child = child.next_sibling();
    }
}

// The deepest element nesting of a document (the document element is level
// 1), counted without recursion; stops counting once limit is passed.
int NestingDepth(const pugi::xml_node& root, int limit) {
    // depth is the level of the current node. deepest only takes the levels of element nodes, so
    // text at a deep level does not count.
    int depth = 0, deepest = 0;
    pugi::xml_node child = root.first_child();
    if (child) depth = 1;
    while (child) {
        if (depth > deepest && child.type() == pugi::node_element) deepest = depth;
        // Returns as soon as the limit is passed, so a deeply nested document is not walked to its
        // end.
        if (deepest > limit) return deepest;
        if (child.first_child()) {
            child = child.first_child();
            ++depth;
            continue;
        }
        while (child && !child.next_sibling()) {
            child = child.parent();
            --depth;
            if (child == root) return deepest;
        }
        if (child) child = child.next_sibling();
    }
    return deepest;
}

} // namespace

std::string DeclaredXmlEncoding(const std::string& answer) {
    std::size_t pos = 0;
    if (answer.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < answer.size() && IsSpace(answer[pos])) ++pos;
    if (answer.compare(pos, 5, "<?xml") != 0) return {};
    const std::size_t end = answer.find("?>", pos);
    // Only the declaration up to "?>" is searched, so the word "encoding" in the body is never
    // taken.
    const std::string decl = answer.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::size_t at = decl.find("encoding");
    if (at == std::string::npos) return {};
    at += 8;
    while (at < decl.size() && IsSpace(decl[at])) ++at;
    if (at >= decl.size() || decl[at] != '=') return {};
    ++at;
    while (at < decl.size() && IsSpace(decl[at])) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
    const char quote = decl[at++];
    const std::size_t close = decl.find(quote, at);
    if (close == std::string::npos) return {};
    // For example, <?xml version="1.0" encoding="GBK"?> gives "gbk". A missing "=" or quote gives
    // empty text.
    return AsciiLower(decl.substr(at, close - at));
}

// An XML document starts with "<" after an optional byte order mark and
// blanks; UTF-16 documents start with a mark or a zero byte. Anything else is
// refused before the parser walks a large non-XML body.
static bool CanBeXml(const std::string& answer) {
    std::size_t pos = 0;
    if (answer.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < answer.size() && IsSpace(answer[pos])) ++pos;
    if (pos >= answer.size()) return false;
    const unsigned char first = static_cast<unsigned char>(answer[pos]);
    // A UTF-16 mark or a zero byte only counts at the very start, before any skipped byte.
    return first == '<' || (pos == 0 && (first == 0xFE || first == 0xFF || first == 0x00));
}

bool LoadServiceXml(const std::string& answer, pugi::xml_document& doc) {
    // The document is reset first, so a failed load never leaves an earlier answer in doc.
    doc.reset();
    if (!CanBeXml(answer)) return false;
    pugi::xml_parse_result result;
    if (IsGbEncoding(DeclaredXmlEncoding(answer))) {
        // The converted text still declares GBK. Loading it with an explicit encoding_utf8 keeps
        // pugixml from acting on that declaration.
        const std::string utf8 = GbToUtf8(answer);
        result = doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_declaration,
                                 pugi::encoding_utf8);
    } else {
        result = doc.load_buffer(answer.data(), answer.size(), pugi::parse_default | pugi::parse_declaration,
                                 pugi::encoding_auto);
    }
    // A successful parse is not enough: a document with no element, or one nested beyond
    // MaxAnswerNesting, is also refused.
    if (!result || !doc.document_element() || NestingDepth(doc, MaxAnswerNesting) > MaxAnswerNesting) {
        doc.reset();
        return false;
    }
    return true;
}

std::string NodeText(const pugi::xml_node& node) {
    std::string out;
    // A text or CDATA node is its own text; any other node gathers the text of its descendants.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
    AppendText(node, out);
    return out;
}

// A missing child gives a null node, whose walk finds nothing, so the field is empty.
std::string ItemField(const pugi::xml_node& item, const char* name) { return NodeText(item.child(name)); }

// Only the presence of err matters; its content is not read.
bool IsErrorAnswer(const pugi::xml_document& doc) { return static_cast<bool>(doc.document_element().child("err")); }

} // namespace tavimo
