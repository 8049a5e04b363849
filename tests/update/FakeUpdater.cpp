// Writes "<pid>\n" to started.txt in its working folder and its arguments,
// one a line, to args.txt, then waits.
#include <unistd.h>

#include <fstream>

int main(int argc, char** argv) {
    {
        std::ofstream args("args.txt", std::ios::trunc);
        for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
    }
    std::ofstream("started.txt", std::ios::app) << ::getpid() << "\n";
    ::sleep(60);
    return 0;
}
