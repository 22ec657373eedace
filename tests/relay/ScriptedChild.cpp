// A stand-in for the browser child that plays its side of the channel from a script the test
// wrote (file named by KQB_SCRIPT), and records every message it receives (file named by
// KQB_RECORD, one line "name hex" per message). Commands, one a line:
//   open                      open the FIFOs as the child does
//   send HEX                  send these bytes as one frame
//   recv NAME                 receive (and record) messages until one named NAME
//   drain                     receive and record until the channel ends, then exit 0
//   sleep MS | exit CODE | hang
//   holder PATH               start a process that keeps this one's descriptors (the channel's
//                             FIFOs) for up to 120 s, its id written to PATH
//   shm NAME DATASIZE PIXELBYTES COUNTER   make frame memory: data size header, counter, pixels
//   counter NAME VALUE        set the frame counter of memory made before
//   flagshm NAME SIZE FLAG    make frame memory of the queue layout: SIZE bytes, byte 0 the flag
//   flag NAME VALUE           set the new-frame flag of such memory
// With KQB_SCRIPT_QUEUES set, "open" opens the message queues of the channel instead.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proxy/BoostQueueTransport.h"
#include "proxy/FifoTransport.h"
#include "proxy/Message.h"

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    signal(SIGPIPE, SIG_IGN);
    const std::string channel = argv[2];
    const char* scriptPath = std::getenv("KQB_SCRIPT");
    const char* recordPath = std::getenv("KQB_RECORD");
    if (!scriptPath || !recordPath) return 2;
    std::ifstream script(scriptPath);
    std::ofstream record(recordPath, std::ios::app);
    const bool queues = std::getenv("KQB_SCRIPT_QUEUES") != nullptr;
    std::unique_ptr<KQBrowserProxy::Transport> channelPtr;
    auto fifo = std::make_unique<KQBrowserProxy::FifoPeerTransport>();
    KQBrowserProxy::FifoPeerTransport* fifoEnd = fifo.get();
    channelPtr = std::move(fifo);
    std::map<std::string, uint8_t*> memories;

    // Records one frame; returns its name ("?" when it does not decode).
    auto receiveOne = [&](std::string& name) {
        return channelPtr->receive(true, [&](const uint8_t* data, size_t size) {
            try {
                name = KQBrowserProxy::unpackMessage(data, size)->name;
            } catch (...) {
                name = "?";
            }
            record << name << ' ' << toHex(data, size) << std::endl;
        });
    };

    std::string line;
    while (std::getline(script, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "open") {
            if (queues) {
                std::unique_ptr<KQBrowserProxy::BoostQueueTransport> q;
                try {
                    q = KQBrowserProxy::BoostQueueTransport::open(channel);
                } catch (...) {
                    return 3;
                }
                const pid_t host = getppid();
                q->setPeerCheck([host] { return getppid() == host; });
                q->setWaitBound(std::chrono::milliseconds(5));
                channelPtr = std::move(q);
            } else if (!fifoEnd->open(channel, std::chrono::seconds(10))) {
                return 3;
            }
        } else if (command == "send") {
            std::string hex;
            in >> hex;
            channelPtr->send(fromHex(hex), nullptr);
        } else if (command == "recv") {
            std::string wanted, name;
            in >> wanted;
            do {
                if (!receiveOne(name)) {
                    if (!channelPtr->connected()) return 4;
                    name.clear();
                }
            } while (name != wanted);
        } else if (command == "drain") {
            std::string name;
            while (channelPtr->connected()) {
                if (receiveOne(name) && queues && name == "end") return 0;
            }
            return 0;
        } else if (command == "sleep") {
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (command == "exit") {
            int code = 0;
            in >> code;
            return code;
        } else if (command == "holder") {
            std::string path;
            in >> path;
            const pid_t holder = fork();
            if (holder < 0) return 6;
            if (holder == 0) {
                for (int i = 0; i < 120; ++i) sleep(1);
                _exit(0);
            }
            std::ofstream(path) << holder << std::endl;
        } else if (command == "hang") {
            for (;;) pause();
        } else if (command == "shm") {
            std::string name;
            uint64_t dataSize = 0, pixelBytes = 0;
            int32_t counter = 0;
            in >> name >> dataSize >> pixelBytes >> counter;
            const size_t total = 12 + pixelBytes;
            const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0600);
            if (fd < 0 || ftruncate(fd, off_t(total)) != 0) return 5;
            auto* base = static_cast<uint8_t*>(mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            close(fd);
            if (base == MAP_FAILED) return 5;
            std::memcpy(base, &dataSize, 8);
            std::memcpy(base + 8, &counter, 4);
            for (uint64_t i = 0; i < pixelBytes; ++i) base[12 + i] = uint8_t(i);
            memories[name] = base;
        } else if (command == "flagshm") {
            std::string name;
            size_t size = 0;
            int flag = 0;
            in >> name >> size >> flag;
            const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0600);
            if (fd < 0 || ftruncate(fd, off_t(size)) != 0) return 5;
            auto* base = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            close(fd);
            if (base == MAP_FAILED) return 5;
            for (size_t i = 4; i < size; ++i) base[i] = uint8_t(i);
            base[0] = uint8_t(flag);
            memories[name] = base;
        } else if (command == "flag") {
            std::string name;
            int value = 0;
            in >> name >> value;
            if (memories.count(name)) memories[name][0] = uint8_t(value);
        } else if (command == "counter") {
            std::string name;
            int32_t value = 0;
            in >> name >> value;
            if (memories.count(name)) std::memcpy(memories[name] + 8, &value, 4);
        }
    }
    return 0;
}
