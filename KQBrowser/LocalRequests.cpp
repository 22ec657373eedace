/*
 * Turns the host's asynchronous answers into a blocking call: begin sleeps on a condition variable
 * until setHeaders and setData, in either order, have filled the request's entry in pending. A
 * complete answer's body then moves to answered, where takeBody collects it by the id begin
 * returned. One mutex guards both maps, the bound and the id counter. It is free while announce
 * runs and while begin sleeps, so answers can get in.
 */
#include "LocalRequests.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace KQBrowser {

void LocalRequests::setBound(std::chrono::milliseconds b) {
    std::lock_guard<std::mutex> guard(lock);
    bound = b;
}

// The first Content-Type line decides: "Content-Type : text/html; charset=utf-8" gives
// "text/html".
std::string LocalRequests::mimeTypeOf(const std::string& headers) {
    size_t start = 0;
    while (start <= headers.size()) {
        size_t end = headers.find('\n', start);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (name == "content-type") {
                std::string value = line.substr(colon + 1);
                const size_t semicolon = value.find(';');
                if (semicolon != std::string::npos) value.resize(semicolon);
                const size_t first = value.find_first_not_of(" \t");
                if (first == std::string::npos) return std::string();
                const size_t last = value.find_last_not_of(" \t");
                return value.substr(first, last - first + 1);
            }
        }
        start = end + 1;
    }
    return std::string();
}

int LocalRequests::begin(const std::string& url, char* mimeType, int mimeSize, int* size, int* status) {
    int id;
    std::chrono::milliseconds wait;
    {
        std::lock_guard<std::mutex> guard(lock);
        id = nextId++;
        // The entry must exist before the announcement, since setHeaders and setData drop answers
        // for ids not in pending.
        pending[id];
        wait = bound;
    }
    announce(id, url);

    std::unique_lock<std::mutex> guard(lock);
    Pending& request = pending[id];
    // The condition is tested before sleeping, so an answer that came during announce is not
    // missed.
    const bool complete = changed.wait_for(guard, wait, [&] {
        return request.cancelled || (request.haveHeaders && request.haveData);
    });
    // A cancelled request counts as unanswered even if both parts have arrived.
    if (complete && !request.cancelled) {
        *status = request.status;
        *size = static_cast<int>(std::min<size_t>(request.body.size(), 0x7fffffff));
        // One byte is kept for the NUL: a mimeSize of 16 copies at most 15 characters.
        const size_t n = std::min<size_t>(request.mimeType.size(), size_t(std::max(mimeSize - 1, 0)));
        std::memcpy(mimeType, request.mimeType.data(), n);
        if (mimeSize > 0) mimeType[n] = '\0';
        answered[id] = std::move(request.body);
    } else {
        *status = timeoutStatus;
        *size = 0;
        if (mimeSize > 0) mimeType[0] = '\0';
    }
    // From here a late answer finds no entry and is dropped.
    pending.erase(id);
    return id;
}

void LocalRequests::takeBody(int requestId, void* buffer, int size) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = answered.find(requestId);
    if (it == answered.end()) return;
    const size_t n = std::min<size_t>(size_t(std::max(size, 0)), it->second.size());
    if (buffer && n > 0) std::memcpy(buffer, it->second.data(), n);
    // The body goes even if buffer was null or too small, so a second call copies nothing.
    answered.erase(it);
}

void LocalRequests::setHeaders(int requestId, int status, const std::string& headers) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = pending.find(requestId);
    if (it == pending.end()) return;
    it->second.haveHeaders = true;
    it->second.status = status;
    it->second.mimeType = mimeTypeOf(headers);
    changed.notify_all();
}

void LocalRequests::setData(int requestId, std::vector<uint8_t>&& body) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = pending.find(requestId);
    if (it == pending.end()) return;
    it->second.haveData = true;
    it->second.body = std::move(body);
    changed.notify_all();
}

void LocalRequests::cancelAll() {
    std::lock_guard<std::mutex> guard(lock);
    // Requests begun later are not affected; each cancelled entry is erased by its own begin.
    for (auto& entry : pending) entry.second.cancelled = true;
    changed.notify_all();
}

}  // namespace KQBrowser
