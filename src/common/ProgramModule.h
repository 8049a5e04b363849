#pragma once
// Parts of the player with large libraries behind them (the audio engine with
// GStreamer, the XMPP messenger with libstrophe, libsecret and OpenSSL) are
// kept in modules the player opens when they are first used, so that its
// start maps only what the first window needs. A module takes the rest of the
// program from the player itself, whose symbols it exports: no program state
// exists twice. Tests and tools link those parts in directly instead.
#include <string>

namespace tavimo {

// Where the module fileName of the running program is: beside the executable
// (the build tree, a portable program folder), else in ../lib/tavimo/ (an
// installed program).
std::string ProgramModulePath(const std::string& fileName);

// Opens the module at path (kept open for the program's life) and returns
// what its entry function, extern "C" and without arguments, returns; null
// when the module is missing, cannot be opened (a symbol it needs is not in
// the program) or has no such entry, with the reason in the log.
const void* OpenModule(const std::string& path, const char* entryName);
// OpenModule of the running program's module fileName. Every caller opens
// each module at most once.
const void* OpenProgramModule(const std::string& fileName, const char* entryName);

} // namespace tavimo
