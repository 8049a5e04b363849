#pragma once
// The options both programs understand before they do anything else.
#include <string>
#include <vector>

namespace tavimo {

struct TCommandLine {
    bool showVersion = false;
    bool showHelp = false;
    std::string home;              // --home DIR
    std::vector<std::string> rest; // everything that is not an option
    std::string error;             // set when the line cannot be read
};

TCommandLine ParseCommandLine(int argc, char** argv);
std::string UsageText(const std::string& program);

} // namespace tavimo
