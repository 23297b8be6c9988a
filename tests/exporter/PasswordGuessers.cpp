#include "tests/exporter/PasswordGuessers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/testbed/TestBed.h"

namespace {

using Clock = std::chrono::steady_clock;
const size_t cMaxOpen = 512;

struct Guess {
    int mFd;
    std::string mAnswer;
};

}  // namespace

PasswordGuessers::PasswordGuessers(const std::string& namespaceName, const std::vector<std::string>& sources,
                                   const std::string& address, int port, double rate)
    : mNamespace(namespaceName), mSources(sources), mAddress(address), mPort(port), mRate(rate), mRunning(false),
      mSent(0), mUnauthorized(0), mBusy(0), mOther(0) {}

PasswordGuessers::~PasswordGuessers() { Stop(); }

void PasswordGuessers::Start() {
    mRunning = true;
    mThread = std::thread(&PasswordGuessers::Run, this);
}

void PasswordGuessers::Stop() {
    mRunning = false;
    if (mThread.joinable()) mThread.join();
}

void PasswordGuessers::Run() {
    TestBed::EnterHost inside(mNamespace);
    if (!inside.IsEntered() || mSources.empty()) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(mPort));
    inet_pton(AF_INET, mAddress.c_str(), &to.sin_addr);
    // "prometheus:wrong" in base 64.
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: " + mAddress +
                                "\r\nAuthorization: Basic cHJvbWV0aGV1czp3cm9uZw==\r\nConnection: close\r\n\r\n";
    std::vector<Guess> open;
    const Clock::time_point start = Clock::now();
    size_t started = 0;
    char buffer[4096];
    while (mRunning) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        for (; started < static_cast<size_t>(elapsed * mRate) && open.size() < cMaxOpen; ++started) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, mSources[started % mSources.size()].c_str(), &from.sin_addr);
            timeval second = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
            if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
                send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
                close(fd);
                ++mOther;
                continue;
            }
            ++mSent;
            open.push_back(Guess{fd, ""});
        }
        std::vector<pollfd> polled;
        for (const Guess& guess : open) polled.push_back({guess.mFd, POLLIN, 0});
        poll(polled.data(), polled.size(), 5);
        for (size_t k = polled.size(); k-- > 0;) {
            if (polled[k].revents == 0) continue;
            Guess& guess = open[k];
            const ssize_t n = recv(guess.mFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                if (guess.mAnswer.size() < 64) guess.mAnswer.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EAGAIN) continue;
            const std::string status = guess.mAnswer.size() >= 12 ? guess.mAnswer.substr(9, 3) : "";
            if (status == "401") {
                ++mUnauthorized;
            } else if (status == "429") {
                ++mBusy;
            } else {
                ++mOther;
            }
            close(guess.mFd);
            open.erase(open.begin() + static_cast<long>(k));
        }
    }
    for (Guess& guess : open) close(guess.mFd);
}
