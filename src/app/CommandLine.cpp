/*
 * Turns the program's arguments into a TCommandLine and supplies the usage text printed with it.
 */
#include "app/CommandLine.h"

namespace tavimo {

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine line;
    // Arguments are read in order, so a later --home replaces an earlier one; flags repeated just
    // stay set.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") {
            line.showVersion = true;
        } else if (arg == "--help" || arg == "-h") {
            line.showHelp = true;
        } else if (arg == "--home") {
            // A trailing --home with no folder sets the error and stops the scan, leaving later
            // arguments unread.
            if (i + 1 >= argc) {
                line.error = "--home needs a folder";
                break;
            }
            line.home = argv[++i];
        } else if (arg.rfind("--home=", 0) == 0) {
            // The folder follows the seven characters of "--home="; "--home=" alone gives an empty
            // home.
            line.home = arg.substr(7);
        } else {
            // Unknown options such as "-x" land here too, not in error.
            line.rest.push_back(arg);
        }
    }
    return line;
}

std::string UsageText(const std::string& program) {
    return "Usage: " + program +
           " [--home DIR] [--version] [--help] [ARGUMENT]\n"
           "  --home DIR   use DIR as the program folder (default: $TAVIMO_HOME, else the\n"
           "               folder of the executable)\n"
           "  --version    print the version and exit\n"
           "  --help       print this text and exit\n";
}

} // namespace tavimo
