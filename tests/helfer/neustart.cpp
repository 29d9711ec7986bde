// Stands in for the window around the command `update_installieren`: the
// real command on a shared state whose services are the test's server, run
// from wherever the test put this program (its "installed" folder). Before
// the command runs it leaves a file open without close-on-exec and blocks
// SIGTERM, as a careless library or a worker pool might, and says so.
//
//   zib_neustart HOST CA KEY DATA-FOLDER LEAK-FILE
//
// Output: "pid <pid>", "leak <fd>", then either whatever the new program
// prints (it replaces this one) or "answer <text>".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "shell/befehle.h"
#include "state/app.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: zib_neustart HOST CA KEY DATA-FOLDER LEAK-FILE\n");
        return 2;
    }
    auto app = std::make_shared<zib::App>(argv[4], zib::config::Config{}, zib::detect::Registry{}, zib::log::Log{});
    app->dienste.host = argv[1];
    app->dienste.ca = argv[2];
    app->dienste.update_schluessel = argv[3];

    const int leck = ::open(argv[5], O_RDONLY);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);

    std::printf("pid %d\nleak %d\n", static_cast<int>(::getpid()), leck);
    std::fflush(stdout);
    auto r = zib::shell::ausfuehren(app, "update_installieren", nlohmann::json::object());
    std::printf("answer %s\n", r ? r->dump().c_str() : r.error().c_str());
    return 1;
}
