// Opening the player's modules: a module that is missing, has no entry, or
// needs symbols the opening program does not have gives no parts and a line
// in the log, never a crash or a half-opened part.
#include "TestSupport.h"
#include "common/LogTool.h"
#include "common/ProgramModule.h"

#include <gtest/gtest.h>

using namespace tavimo;
using namespace tavimo::test;

namespace {

TEST(ProgramModuleTest, ModulesThatCannotServeGiveNothingAndSayWhy) {
    TTempHome home;
    TProgramLog log;
    const struct Case {
        std::string path;
        const char* entry;
        std::string logged;
    } cases[] = {
        {home.File("no-such-module.so"), "TavimoEngineParts", "cannot open"},
        // A library without the entry.
        {"libz.so.1", "TavimoEngineParts", "has no TavimoEngineParts"},
        // The player's own module takes GStreamer from its libraries and the
        // rest of the program from the player; a test program exports no
        // such symbols, so the loader refuses it whole.
        {(ProgramDir() / "tavimo-engine.so").string(), "TavimoEngineParts", "undefined symbol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OpenModule(c.path, c.entry), nullptr);
        EXPECT_NE(ReadFile(log.Unit().LogPath()).find(c.logged), std::string::npos);
    }
}

} // namespace
