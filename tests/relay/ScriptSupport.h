/*
 * Writes the command file a scripted child plays and parses the record it leaves. A Script
 * publishes both paths through the environment, so it has to exist before the child is started,
 * and its destructor deletes both files. Outgoing messages go through messageBytes and hexOf into
 * "send" lines; received() turns the recorded hex back into bytes, which Received decodes on
 * demand.
 */
#pragma once
// Writing scripts for the scripted child and reading back what it received.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <msgpack.hpp>

namespace relaytest {

struct Received {
    std::string name;
    std::vector<uint8_t> bytes;
    // The payload, decoded again for a look at its forms.
    msgpack::object_handle decoded() const {
        return msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // The result points into h, so the handle must outlive it; i counts from 0 within the values
    // array, past the name.
    const msgpack::object& arg(const msgpack::object_handle& h, size_t i) const {
        return h.get().via.array.ptr[1].via.array.ptr[i];
    }
};

inline std::string hexOf(const msgpack::sbuffer& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // High digit first, as the child's fromHex expects: [“ready”, []] becomes 92a5726561647990.
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t c = uint8_t(b.data()[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string hexOf(const std::vector<uint8_t>& raw) {
    msgpack::sbuffer b;
    b.write(reinterpret_cast<const char*>(raw.data()), raw.size());
    return hexOf(b);
}

// The bytes of [name, [values...]].
template <typename... T>
std::vector<uint8_t> messageBytes(const std::string& name, const T&... values) {
    msgpack::sbuffer b;
    msgpack::packer<msgpack::sbuffer> pk(b);
    pk.pack_array(2);
    pk.pack(name);
    // The header must equal the number of values the fold then packs, left to right, or the array
    // would not decode.
    pk.pack_array(sizeof...(T));
    (pk.pack(values), ...);
    return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// The same as hex, for a "send" line.
template <typename... T>
std::string message(const std::string& name, const T&... values) {
    return hexOf(messageBytes(name, values...));
}

class Script {
public:
    Script() {
        const std::string base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                 "/kqb-script-" + std::to_string(getpid());
        scriptPath = base + ".txt";
        recordPath = base + ".rec";
        // The child appends to its record, so one left by an earlier process with the same pid
        // would be read as this run's messages.
        std::remove(recordPath.c_str());
        setenv("KQB_SCRIPT", scriptPath.c_str(), 1);
        setenv("KQB_RECORD", recordPath.c_str(), 1);
    }
    ~Script() {
        std::remove(scriptPath.c_str());
        std::remove(recordPath.c_str());
    }
    Script& line(const std::string& text) {
        text_ += text + "\n";
        // Rewrites the whole file each time; the temporary stream closes at the end of the
        // statement, so the text is on disk before line() returns.
        std::ofstream(scriptPath) << text_;
        return *this;
    }
    // open, then "ready", then the kqb_init exchange answered with true.
    Script& started() {
        // The child waits at "recv kqb_init", recording whatever arrives before it, so the answer
        // cannot go out ahead of the request.
        return line("open").line("send " + message("ready")).line("recv kqb_init").line(
            "send " + message("kqb_init", true));
    }
    std::vector<Received> received() const {
        std::vector<Received> out;
        std::ifstream in(recordPath);
        std::string name, hex;
        // A record that does not exist yet gives an empty list. Each two digits make one byte, so
        // "92" becomes 146.
        while (in >> name >> hex) {
            Received r{name, {}};
            for (size_t i = 0; i + 1 < hex.size(); i += 2) r.bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out.push_back(std::move(r));
        }
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Received& r : received()) out.push_back(r.name);
        return out;
    }

private:
    std::string scriptPath;
    std::string recordPath;
    std::string text_;
};

}  // namespace relaytest
