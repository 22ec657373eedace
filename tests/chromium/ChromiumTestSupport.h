#pragma once
// Support for end-to-end tests of libKQPageHost on the Chromium page backend: the host fixture
// started with the backend pinned, pages served as local content, pixels read from kqb_getImage,
// a small HTTP server and an https one on 127.0.0.1. Tests skip with the reason when Chromium cannot start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "../host/HostTestSupport.h"
#include "src/chromium/backend.h"

namespace chromiumtest {

using namespace hosttest;

// Pages the host serves as local content, by path ("/index.html").
class LocalPages {
public:
    static LocalPages& get() {
        static LocalPages pages;
        return pages;
    }
    void put(const std::string& path, const std::string& mime, const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex_);
        pages_[path] = {mime, body};
    }
    static int headers(const char* url, char* mimeType, int* size, int* status) {
        LocalPages& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        std::string path = url ? url : "";
        const std::string prefix = std::string("http://") + KQB_LOCAL_CONTENT_HOST;
        if (path.compare(0, prefix.size(), prefix) == 0) path = path.substr(prefix.size());
        self.requested_.push_back(path);
        auto it = self.pages_.find(path);
        if (it == self.pages_.end()) {
            std::snprintf(mimeType, 100, "%s", "text/plain");
            *size = 0;
            *status = 404;
            return 0;
        }
        std::snprintf(mimeType, 100, "%s", it->second.first.c_str());
        *size = static_cast<int>(it->second.second.size());
        *status = 200;
        self.served_.push_back(it->second.second);
        return static_cast<int>(self.served_.size());
    }
    static void data(int requestId, void* buffer, int size) {
        LocalPages& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (requestId < 1 || requestId > static_cast<int>(self.served_.size())) return;
        const std::string& body = self.served_[requestId - 1];
        std::memcpy(buffer, body.data(), std::min(body.size(), static_cast<size_t>(size)));
    }
    // The paths the host was asked for, in order.
    std::vector<std::string> requested() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requested_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> pages_;
    std::vector<std::string> served_;
    std::vector<std::string> requested_;
};

inline const std::string kLocalBase = std::string("http://") + KQB_LOCAL_CONTENT_HOST;

struct Rgba {
    int r, g, b, a;
    bool near(const Rgba& o, int tolerance = 3) const {
        return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance &&
               std::abs(a - o.a) <= tolerance;
    }
};
inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// The newest frame of a browser, kept by the test: kqb_getImage hands out only changed frames.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // bottom row first, as the library gives it
    Rgba at(int x, int y) const {
        const size_t i = (static_cast<size_t>(height - 1 - y) * width + x) * 4;
        return Rgba{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    // Pixels in [x0,x1)x[y0,y1) near colour c.
    int count(int x0, int y0, int x1, int y1, const Rgba& c, int tolerance) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += at(x, y).near(c, tolerance);
        return n;
    }
};

class ChromiumTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        if (kqengine::FindChromiumProgram("").empty()) GTEST_SKIP() << "Chromium is not installed";
    }

    void TearDown() override {
        // The engine's log tells what the page did: shown when a case failed.
        if (HasFailure()) {
            std::cerr << "engine log:\n" << readFile(logPath) << "changes:\n";
            for (const ChangeCall& c : recorder().changes()) std::cerr << c.id << " " << c.type << " " << c.json.value << "\n";
            std::cerr << "console:\n";
            for (const ConsoleCall& c : recorder().console()) std::cerr << c.id << " " << c.message.value << "\n";
            std::cerr << std::endl;
        }
        HostTest::TearDown();
    }

    // Starts the library on Chromium; false (the test then skips) when Chromium did not start.
    bool startChromium(std::vector<std::string> switches = {}) {
        kqb_localRequestFuncs(LocalPages::headers, LocalPages::data);
        switches.insert(switches.begin(), "--kq-page-backend=chromium");
        start(switches);
        return engine::EngineRunning();
    }

    // A windowless browser of the given size, ready, with the change and page-bridge recorders.
    int page(int width, int height, KQBBrowserSettings settings = kOffscreen) {
        const int id = createReadyBrowser(settings);
        if (id == 0) return 0;
        kqb_registerJSCallback(id, recordJS);
        kqb_registerConsoleCallback(id, recordConsole);
        kqb_resize(id, width, height);
        return id;
    }

    // Pumps until a frame of the browser satisfies pred; the last frame seen stays in frame.
    template <typename Pred>
    bool frameWhere(int id, Pred pred, std::chrono::milliseconds timeout = kTimeout) {
        auto fetch = [&] {
            KQBImage image = kqb_getImage(id, false);
            if (image.pixels && image.width > 0 && image.height > 0) {
                frame.width = image.width;
                frame.height = image.height;
                const auto* p = static_cast<const uint8_t*>(image.pixels);
                frame.rgba.assign(p, p + static_cast<size_t>(image.width) * image.height * 4);
            }
        };
        return pumpUntil(
            [&] {
                // With the engine's own loop thread, painting may write into the fetched buffer
                // while it is read: the copy is taken on that thread.
                if (multiThreaded())
                    engine::RunOnThread(TID_UI, fetch);
                else
                    fetch();
                return frame.width > 0 && pred(frame);
            },
            timeout);
    }

    bool heard(int id, int callbackId, const std::string& data) {
        return pumpUntil([&] {
            for (const JSCall& c : recorder().js())
                if (c.id == id && c.callbackId == callbackId && c.data == data.c_str()) return true;
            return false;
        });
    }

    bool changed(int id, int type, const std::string& needle) {
        return pumpUntil([&] {
            for (const ChangeCall& c : recorder().changes())
                if (c.id == id && c.type == type && c.json.value.find(needle) != std::string::npos) return true;
            return false;
        });
    }

    Frame frame;
};

// An HTTP server on 127.0.0.1 that answers every request with one page, on its own thread.
class LoopbackServer {
public:
    // On a port of its own, or on |fixedPort| (port() is 0 when it cannot be had).
    explicit LoopbackServer(std::string body, std::string extraHeaders = "", int fixedPort = 0)
        : body_(std::move(body)), extra_(std::move(extraHeaders)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(fixedPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int requests() const { return requests_.load(); }
    // From now on a request without "Authorization: <authorization>" is answered 401 with a Basic
    // challenge for the realm, and the page deniedBody.
    void requireAuthorization(const std::string& realm, const std::string& authorization,
                              const std::string& deniedBody) {
        std::lock_guard<std::mutex> lock(mutex_);
        realm_ = realm;
        authorization_ = authorization;
        denied_ = deniedBody;
    }
    // The Authorization header values received, in order ("" for requests without one).
    std::vector<std::string> authorizations() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return authorizations_;
    }

private:
    // Waits for fd to become readable, checking stop_ every 50 ms (a browser may open a
    // connection it never sends on).
    bool readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            int n = poll(&p, 1, 50);
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return false;
        }
        return false;
    }
    void serve() {
        while (readable(fd_)) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos && readable(c)) {
                ssize_t n = read(c, buf, sizeof(buf));
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            if (request.find("\r\n\r\n") == std::string::npos) {
                close(c);
                continue;
            }
            ++requests_;
            const bool favicon = request.find("GET /favicon.ico") == 0;
            std::string body = favicon ? std::string() : body_;
            std::string status = favicon ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK";
            std::string extra = extra_;
            if (!favicon) {
                std::lock_guard<std::mutex> lock(mutex_);
                const std::string given = header(request, "authorization");
                authorizations_.push_back(given);
                if (!authorization_.empty() && given != authorization_) {
                    status = "HTTP/1.1 401 Unauthorized";
                    extra += "WWW-Authenticate: Basic realm=\"" + realm_ + "\"\r\n";
                    body = denied_;
                }
            }
            std::string response = status + "\r\nContent-Type: text/html\r\nConnection: close\r\n" + extra +
                                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            ssize_t ignored = write(c, response.data(), response.size());
            (void)ignored;
            close(c);
        }
    }
    // The value of a header (name in lower case) of a request, "" when it has none.
    static std::string header(const std::string& request, const std::string& name) {
        size_t line = request.find("\r\n");
        while (line != std::string::npos && line + 2 < request.size()) {
            const size_t begin = line + 2;
            const size_t end = request.find("\r\n", begin);
            if (end == std::string::npos || end == begin) break;
            const std::string text = request.substr(begin, end - begin);
            const size_t colon = text.find(':');
            std::string key = text.substr(0, colon);
            for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (colon != std::string::npos && key == name) {
                const size_t value = text.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? std::string() : text.substr(value);
            }
            line = end;
        }
        return std::string();
    }
    std::string body_, extra_;
    mutable std::mutex mutex_;
    std::string realm_, authorization_, denied_;  // guarded by mutex_
    std::vector<std::string> authorizations_;     // guarded by mutex_
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A port that was free a moment ago on 127.0.0.1.
inline int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Whether something listens on 127.0.0.1:port.
inline bool listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// An https server on 127.0.0.1 (openssl s_server: check available() first) with a certificate and
// key given as PEM, written into dir. port() is 0 when it could not be started; it listens a moment
// after the start (wait for listening(port())).
class TlsServer {
public:
    static bool available() { return system("command -v openssl >/dev/null 2>&1") == 0; }
    TlsServer(const std::string& dir, const std::string& certPem, const std::string& keyPem) {
        const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
        for (const auto& file : {std::make_pair(key, keyPem), std::make_pair(cert, certPem)}) {
            std::ofstream out(file.first);
            out << file.second;
            if (!out.flush().good()) return;
        }
        const int port = freePort();
        if (port == 0) return;
        pid_ = fork();
        if (pid_ < 0) return;
        if (pid_ == 0) {
            const std::string accept = "127.0.0.1:" + std::to_string(port);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
                   key.c_str(), "-www", "-quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        port_ = port;
    }
    ~TlsServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace chromiumtest
