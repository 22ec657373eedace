#pragma once
// Local content in the child: the engine asks on its IO thread; the host answers later, by
// request id, with the headers and the body. The engine thread waits for both with a bound.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KQBrowser {

class LocalRequests {
public:
    // Tells the host of a new request (sends the message).
    using Announce = std::function<void(int requestId, const std::string& url)>;

    // Status and body of a request the host did not answer in time.
    static constexpr int timeoutStatus = 504;
    // Status of a request whose body the channel cannot carry (the body stays empty).
    static constexpr int tooLargeStatus = 502;

    explicit LocalRequests(Announce announce) : announce(std::move(announce)) {}

    void setBound(std::chrono::milliseconds b);

    // On the engine's IO thread: announces the request and waits until the host has sent both
    // headers and data, the bound passes, or the request is cancelled. Fills the MIME type
    // (mimeSize bytes, NUL-terminated), size and status; returns the request id.
    int begin(const std::string& url, char* mimeType, int mimeSize, int* size, int* status);
    // Copies the body of the request into buffer (at most size bytes) and forgets it.
    void takeBody(int requestId, void* buffer, int size);

    void setHeaders(int requestId, int status, const std::string& headers);
    void setData(int requestId, std::vector<uint8_t>&& body);
    // Every request still waiting ends at once (504, empty body).
    void cancelAll();

    // "Content-Type" of header lines "Name: value" (separated by "\r\n" or "\n"), without its
    // parameters; empty when there is none.
    static std::string mimeTypeOf(const std::string& headers);

private:
    struct Pending {
        bool haveHeaders = false;
        bool haveData = false;
        bool cancelled = false;
        int status = 0;
        std::string mimeType;
        std::vector<uint8_t> body;
    };

    Announce announce;
    std::mutex lock;
    std::condition_variable changed;
    std::map<int, Pending> pending;
    std::map<int, std::vector<uint8_t>> answered;  // bodies waiting for the engine's read
    int nextId = 1;
    std::chrono::milliseconds bound{30000};
};

}  // namespace KQBrowser
