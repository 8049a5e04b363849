#include "app/CommandLine.h"
#include "app/Version.h"
#include "common/tool.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace tavimo;
    const TCommandLine line = ParseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::cerr << "tavimo-update: " << line.error << "\n" << UsageText("tavimo-update");
        return 2;
    }
    if (line.showHelp) {
        std::cout << "Tavimo updater " << TAVIMO_VERSION << "\n" << UsageText("tavimo-update");
        return 0;
    }
    if (line.showVersion) {
        std::cout << "tavimo-update " << TAVIMO_VERSION << "\n";
        return 0;
    }
    InitProgramFolder(line.home);
    std::cout << "tavimo-update " << TAVIMO_VERSION << "\n"
              << "program folder: " << ProgramFolder << "\n";
    return 0;
}
