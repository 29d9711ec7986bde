#include <cstdio>
#include <unistd.h>

#include "shell/gtk/anwendung.h"

int main(int argc, char** argv) {
    const int status = zib::shell::gtk::laufen(argc, argv);
    // Background threads may still run: the process ends here without
    // unwinding anything under them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}
