#include "platform/programmende.h"
#include "shell/gtk/anwendung.h"

int main(int argc, char** argv) {
    const int status = zib::shell::gtk::laufen(argc, argv);
    // Background threads may still run: the process ends without unwinding
    // anything under them, and leaves none of their temporary files and
    // tools behind.
    zib::platform::programm_beenden(status);
}
