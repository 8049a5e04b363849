#pragma once
// Small operations shared by every part of the player: program folder paths,
// the program-wide values, URL encodings, the HTTP GET used for every service
// call, process helpers and unique ids. Widget-free; the widget-bound helpers
// live in common/widgets.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavimo {

// The program folder, always ending with "/". Set once at start
// (InitProgramFolder), before any thread starts; only read afterwards.
extern std::string ProgramFolder;

// Sets ProgramFolder from an explicit home, else $TAVIMO_HOME, else the folder
// of the running executable; an installed program (see ShippedFolderFor) uses
// UserProgramFolder() instead. A trailing "/" is added when missing.
void InitProgramFolder(const std::string& home = {});
// The program folder when no home is chosen: the executable's folder, or
// UserProgramFolder() for an installed program. With a trailing "/".
std::string DefaultProgramFolder();
// The folder of the running executable, with a trailing "/".
std::string ExecutableFolder();
// Where the shipped files (skin, Data, Lib) of an executable in exeFolder
// are: exeFolder itself for a portable program folder (the build tree, the
// installer's folder), else exeFolder/../share/tavimo/ when that holds them
// (`cmake --install`, the .deb). With a trailing "/".
std::string ShippedFolderFor(const std::string& exeFolder);
std::string ShippedFolder(); // of the running executable
// True when the running executable is installed as bin/ + share/tavimo/: the
// share folder belongs to the system (or the package manager), so each user
// gets UserProgramFolder() and updates come from the package manager.
bool IsInstalledProgram();
// $XDG_DATA_HOME/tavimo/ (default ~/.local/share/tavimo/); empty when
// neither is known.
std::string UserProgramFolder();
// Fills a program folder chosen with --home (or the user's folder of an
// installed program) from the shipped files (skin, Data, Lib); files already
// there are kept. refresh: the program's own files (images/, Lib/) follow
// the shipped ones (a copy whose time or size differs is replaced), so a
// package upgrade reaches every user; Data/ stays the user's.
void ProvideShippedFiles(const std::string& shippedFolder, bool refresh = false);

// Folders under the program folder; created when absent (failures ignored).
std::string TempFolder();
std::string ImagesFolder();
// text as one plain file name: letters, digits, "-", "_", "+", "~", "." (not
// leading) and well-formed non-ASCII UTF-8 characters stay, every other byte
// ("/", "\", NUL, control characters, "%", a leading ".") becomes "%XX".
// Never "", ".", ".." or a hidden name for non-empty text; a result longer
// than 200 bytes is cut and ends in a digest of the whole text.
std::string SafeFileNamePart(const std::string& text);
// The account part of an id as it names the user's files: its text before
// the first "@" made safe by SafeFileNamePart; empty without "@".
std::string AccountPart(const std::string& userId);
// True when the user's scan-folder list "Users/<account>.txt" does not exist.
bool IsScanListMissing(const std::string& userId);

// Shell folders by their Windows CSIDL numbers, mapped to the XDG folders.
enum : int {
    CSIDL_DESKTOP = 0x0000,
    CSIDL_PERSONAL = 0x0005,
    CSIDL_MYMUSIC = 0x000D,
    CSIDL_APPDATA = 0x001A,
    CSIDL_PROFILE = 0x0028,
};
// Writes the folder into path and returns true; leaves path unchanged and
// returns false for an unknown number or when no home is known.
bool SpecialFolder(int csidl, std::string& path);

// URL encodings: letters, digits, "-", "." and "_" are kept, a space becomes
// "+" (or "%20"), every other byte "%XX". Text is UTF-8 already, so
// UrlEncodeUtf8 is UrlEncode with spaces as "+".
std::string UrlEncode(const std::string& text, bool spaceAsPlus);
std::string UrlEncodeUtf8(const std::string& text);

// Decimal text of a random number in [0, range); range 0 means 999999999.
std::string RandomText(int range);
// Every piece between separators, always including the last (maybe empty).
void SplitAt(const std::string& text, char separator, std::vector<std::string>& list);
// The part after the last "/", or the whole text.
std::string LastUrlSegment(const std::string& text);
// The name of the last folder of a path: for "/music/pop/" it is "pop", for
// "/a/b" it is "a"; empty when the path holds no "/".
std::string LastFolderName(const std::string& path);
// A new GUID as 36 characters without braces. Leaves id unchanged and returns
// false when no id could be made.
bool NewUniqueId(std::string& id);
std::string NewUniqueId();
// Conversions of XML attribute and node values: a missing value (nullptr)
// gives "" and 0; text that is not a whole number gives 0.
std::string VariantToText(const char* value);
long long VariantToInt64(const char* value);
// Trims spaces, tabs and line ends at both ends.
std::string Trim(const std::string& text);
// Lower-cases ASCII letters only.
std::string AsciiLower(std::string text);
// Replaces bytes that are not valid UTF-8 by decoding the text as GBK; valid
// UTF-8 is returned unchanged.
std::string GbkToUtf8IfNeeded(const std::string& text);

// The program's own short date format and separator (the user's regional
// settings are never changed).
void SetDateFormat(const std::string& format, const std::string& separatorText, char separator);
std::string ShortDateFormat();
char DateSeparator();

// Local time as "yyyy-mm-dd hh:nn:ss" and as "yyyymmdd-hhnnss".
std::string NowText();
std::string NowStamp();

// Network time-outs of every HTTP call: no connection within connectTimeout,
// no byte for stallTimeout, or no complete answer within deadline ends the
// call as failed. A service that trickles a byte now and then is ended by the
// deadline alone; 0 means no deadline.
struct THttpTimeouts {
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds stallTimeout{60000};
    std::chrono::milliseconds deadline{120000};
};
void SetHttpTimeouts(const THttpTimeouts& timeouts);
THttpTimeouts HttpTimeouts();

// Ending requests early. A request checks these several times a second, also
// while it waits for a connection or a byte, and then fails at once.
// Every request in flight now fails (sign-out, a closing window); later ones
// run as usual.
void CancelHttpRequests();
// The program ends: every request in flight and every later one fails.
void EndHttpRequests();
bool HttpRequestsEnded();
// While the scope lives, the requests of the thread that made it also fail
// as soon as stopped() returns true (a worker that is told to end).
class THttpStopScope {
public:
    explicit THttpStopScope(std::function<bool()> stopped);
    ~THttpStopScope();
    THttpStopScope(const THttpStopScope&) = delete;
    THttpStopScope& operator=(const THttpStopScope&) = delete;
    // This scope's check or that of an enclosing one says stop.
    bool Stopped() const;

private:
    std::function<bool()> FStopped;
    const THttpStopScope* FPrevious;
};

// One GET over HTTP/1.0; the body is appended to stream. An empty address is
// true without a request. A redirect is followed once, into the same stream;
// a failure of that second request is ignored. Any other failure (no
// connection, an HTTP error status, a broken or stalled transfer) returns false
// and leaves stream as it was.
bool HttpGet(const std::string& url, std::string& stream);
// Why a GET failed. Unreachable: the server gave no answer (no connection, a
// time-out, a broken transfer) or a server error (5xx). Refused: it answered,
// but not with the document (another error status, an answer too big to be
// one). Stopped: the program ended the request itself.
enum class THttpFailure { None, Unreachable, Refused, Stopped };
bool HttpGet(const std::string& url, std::string& stream, THttpFailure& failure);
// The whole body of a GET (redirects followed); empty on any failure.
std::string HttpGetText(const std::string& url);
// One file sent as the single part of a multipart/form-data POST, streamed
// from disk; the body of the answer is appended to answer. The time-outs and
// stop requests above hold as for a GET (a stall is watched in both
// directions). False on any failure, with failure telling why as for a GET;
// answer then holds what arrived.
struct THttpFilePart {
    std::string Field;    // the form field's name
    std::string Path;     // the file sent
    std::string FileName; // the part's file name
    std::string MimeType;
};
bool HttpPostFile(const std::string& url, const THttpFilePart& part, std::string& answer, THttpFailure& failure);

// Processes of the current user (zombies aside) running the executable name
// stands for. A name with a "/" is a path: it matches only processes of
// exactly that file (symbolic links and "." resolved, case significant). A
// bare name such as "skype" matches the file name of the executable, ignoring
// case. The kernel's short process name is never used.
bool IsProcessRunning(const std::string& name);
// Ends those processes (SIGTERM, SIGKILL after 2 s); the result of the last
// ending, false when none matched.
bool KillProcesses(const std::string& name);

// Adds ProgramFolder to the Flash Player trust file when its folder exists.
bool AddFlashTrust();

} // namespace tavimo
