// Seeds of the fuzz target (a valid message of every row the relay receives), and a driver that
// runs inputs through it without libFuzzer: the seeds, or the files named.
//   relay_fuzz_driver --write DIR     writes the seeds
//   relay_fuzz_driver [FILE...]       runs the seeds, then each file
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScriptSupport.h"

// The fuzz target defines this. The main below calls it directly, taking the place of libFuzzer's
// own loop.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Packs as the single byte c0, which gives the seeds a message whose text is absent rather than
// empty.
const msgpack::type::nil_t nil;

// Returns raw bytes, the form the target takes, where relaytest::message returns hex for a script.
template <typename... T>
std::vector<uint8_t> message(const std::string& name, const T&... values) {
    return relaytest::messageBytes(name, values...);
}

std::vector<std::vector<uint8_t>> seeds() {
    // Has to equal frameName() in FuzzSupport.h, so that the buffer seeds name the same frame
    // memory as the host side.
    const std::string frame = "kqb_proxyChannel-fuzz-frame";
    // A vector of char packs as msgpack binary, not as an array of 16 integers.
    const std::vector<char> bytes(16, 'p');
    // One name can appear with different argument lists: cb_doNewWindowFunc carries two numbers
    // and an address for one library, and a number, an address, a flag and a number for the other.
    return {
        message("ready"),
        message("kqb_numBrowsers", 3),
        message("kqb_getMouseCursor", 1, 2, 3),
        message("kqb_getMouseCustomCursor", bytes, 1, 1),
        message("cb_doMessageFunc", "text"),
        message("cb_doMessageFunc", nil),
        message("cb_doReadyFunc", 1),
        message("cb_doConsoleFunc", 1, "m", "s", 3),
        message("cb_doForwardJSCallFunc", 1, 2, "data", 4),
        message("cb_doChangeFunc", 1, 4, "{}"),
        message("cb_doDisplayDialogFunc", 1, 2, "m", nil, "u"),
        message("cb_doShowContextMenuFunc", 1, "{}", 3, 4, 1),
        message("cb_getCookies", "n", "v", "d", "/", "c", "l", nil, true, false),
        message("cb_getCookies_end"),
        // libKQPageRelay's own
        message("cb_doNewWindowFunc", 1, 2, "http://x/"),
        message("cb_doNavStateFunc", 2, 1, 0, 1, nil),
        message("cb_doNewRequestFunc", 5, "http://kqb.localhost/"),
        message("cb_bufferNew", 1, frame, 2, 2),
        message("cb_bufferNew", 2, frame, 3, 2),
        message("cb_bufferFree", 1, frame),
        // libKQStudioRelay's answered messages
        message("cb_doGetRequestHeadersFunc", "http://kqb.localhost/"),
        message("cb_doGetRequestDataFunc", 1, 22),
        message("cb_doNewWindowFunc", 1, "http://x/", true, 7),
        message("cb_resizeBuffer", 0, frame, 2, 2),
        message("cb_resizeBuffer", 2, frame, 1, 1),
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Writes seed-0, seed-1 and so on without running them. The directory must already exist,
    // since opening a stream does not create it.
    if (argc == 3 && std::string(argv[1]) == "--write") {
        int i = 0;
        for (const std::vector<uint8_t>& seed : seeds()) {
            std::ofstream out(std::string(argv[2]) + "/seed-" + std::to_string(i++), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
        }
        return 0;
    }
    // The seeds run even when files are named, so a replayed file comes after them in the same
    // process.
    for (const std::vector<uint8_t>& seed : seeds()) LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        // The extra parentheres around the first iterator keep this from being parsed as a
        // function declaration. An empty file becomes an input of size 0.
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    // Reached only when no input ended the process; two named files print "ran 25 seeds and 2
    // files".
    std::printf("ran %zu seeds and %d files\n", seeds().size(), argc - 1);
    return 0;
}
