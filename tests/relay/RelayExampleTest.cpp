// The example host run in-process and through the relays: the frames it writes are identical.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Returns "" when the host exits with status 0 and otherwise whatever it printed, so a caller that
// compares with "" shows the host's own messages on failure. A popen that fails gives a text too,
// which fails the same comparison.
std::string run(const std::string& arguments, const std::string& dir) {
    // The arguments reach the shell unquoted, so one string can hold several words with their own
    // quotes; only the directory is quoted here.
    const std::string command = std::string(EXAMPLE_HOST) + " " + arguments + " '" + dir + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string output;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) output += line;
    const int status = pclose(pipe);
    return status == 0 ? std::string() : output;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(ExampleHostThroughRelays, FramesAreIdenticalToTheInProcessOne) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/kq-example-relay-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    ASSERT_EQ(run(std::string("'") + KQPAGEHOST_PATH + "'", base + "/in-process"), "");
    const std::string inProcess = contents(base + "/in-process/frame.png");
    ASSERT_FALSE(inProcess.empty());
    for (const char* relay : RELAY_PATHS) {
        // A relay path contains slashes; its hash, written as a decimal number, is a single
        // directory name.
        const std::string out = base + "/" + std::to_string(std::hash<std::string>()(relay));
        ASSERT_EQ(run(std::string("--child='") + KQBROWSER_PATH + "' '" + relay + "'", out), "") << relay;
        const std::string relayed = contents(out + "/frame.png");
        // The PNG bytes themselves would flood the output.
        EXPECT_TRUE(relayed == inProcess) << relay << ": " << relayed.size() << " bytes against " << inProcess.size()
                                          << " in-process";
    }
    const std::string cleanup = "rm -rf '" + base + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

}  // namespace
