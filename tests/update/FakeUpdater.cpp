// Writes "<pid>\n" to started.txt in its working folder, then waits.
#include <unistd.h>

#include <fstream>

int main() {
    std::ofstream("started.txt", std::ios::app) << ::getpid() << "\n";
    ::sleep(60);
    return 0;
}
