#pragma once
// Programs a test starts and talks to: children in a process group of their
// own and plain HTTP to a local port (waiting for a condition is in
// hilfen.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hilfen.h"
#include "platform/process.h"

namespace zib::test {

// The first program of the list that is missing from PATH, or nothing.
inline std::optional<std::string> fehlt(const std::vector<std::string>& programme) {
    const char* path = std::getenv("PATH");
    for (const auto& p : programme) {
        bool da = false;
        std::string rest = path ? path : "";
        std::size_t pos = 0;
        while (!da && pos <= rest.size()) {
            std::size_t ende = rest.find(':', pos);
            if (ende == std::string::npos) ende = rest.size();
            const std::string ordner = rest.substr(pos, ende - pos);
            if (!ordner.empty() && ::access((ordner + "/" + p).c_str(), X_OK) == 0) da = true;
            pos = ende + 1;
        }
        if (!da) return p;
    }
    return std::nullopt;
}

// A child in a process group of its own, ended with the whole group.
class Kind {
public:
    Kind() = default;
    explicit Kind(int pid) : pid_(pid) {}
    Kind(Kind&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
    Kind& operator=(Kind&& o) noexcept {
        beenden();
        pid_ = std::exchange(o.pid_, -1);
        return *this;
    }
    ~Kind() { beenden(); }
    int pid() const { return pid_; }
    void beenden() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 40; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                ::kill(-pid_, SIGKILL);
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int pid_ = -1;
};

// Starts a child that writes one line to the descriptor named in its
// arguments ("{fd}") when it is ready, and returns that line.
inline std::optional<std::string> starten_mit_zeile(std::vector<std::string> argv, Kind& kind) {
    int fds[2];
    if (::pipe2(fds, 0) != 0) return std::nullopt;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    for (auto& a : argv)
        if (auto p = a.find("{fd}"); p != std::string::npos) a.replace(p, 4, std::to_string(fds[1]));
    auto pid = platform::spawn_detached(argv);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return std::nullopt;
    }
    kind = Kind(*pid);
    std::string zeile;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    // A program that ends closes the pipe at once; one that starts on a busy
    // machine may take a minute.
    while (::poll(&p, 1, 60000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') zeile += c;
    ::close(fds[0]);
    if (zeile.empty()) return std::nullopt;
    return zeile;
}

inline int freier_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

struct HttpAntwort {
    int status = 0;
    std::string body;
};

// One request, one connection; enough for a WebDriver on the loopback.
inline std::optional<HttpAntwort> http(int port, const std::string& methode, const std::string& pfad,
                                       const std::string& body = "", int sekunden = 30) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::nullopt;
    timeval frist{sekunden, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &frist, sizeof frist);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return std::nullopt;
    }
    std::string anfrage = methode + " " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t gesendet = 0;
    while (gesendet < anfrage.size()) {
        ssize_t n = ::send(s, anfrage.data() + gesendet, anfrage.size() - gesendet, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(s);
            return std::nullopt;
        }
        gesendet += static_cast<std::size_t>(n);
    }
    std::string roh;
    char puffer[16384];
    while (true) {
        ssize_t n = ::recv(s, puffer, sizeof puffer, 0);
        if (n <= 0) break;
        roh.append(puffer, static_cast<std::size_t>(n));
    }
    ::close(s);
    auto kopf_ende = roh.find("\r\n\r\n");
    if (kopf_ende == std::string::npos || roh.size() < 12) return std::nullopt;
    HttpAntwort r;
    r.status = std::atoi(roh.c_str() + 9);
    std::string kopf = roh.substr(0, kopf_ende);
    std::string rest = roh.substr(kopf_ende + 4);
    for (auto& c : kopf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (kopf.find("transfer-encoding: chunked") != std::string::npos) {
        std::size_t pos = 0;
        while (pos < rest.size()) {
            auto zeile = rest.find("\r\n", pos);
            if (zeile == std::string::npos) break;
            std::size_t laenge = std::stoul(rest.substr(pos, zeile - pos), nullptr, 16);
            if (laenge == 0) break;
            r.body += rest.substr(zeile + 2, laenge);
            pos = zeile + 2 + laenge + 2;
        }
    } else {
        r.body = std::move(rest);
    }
    return r;
}

}  // namespace zib::test
