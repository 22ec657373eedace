// Each relay shows a host exactly the operations of its interface header, nothing of its insides.
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Collects each kqb_ name directly followed by "(" anywhere in the text, comments included; the
// set folds repeats. An unreadable header yields an empty set.
std::set<std::string> operationsOf(const std::string& header) {
    std::ifstream in(header);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::set<std::string> names;
    const std::regex call("\\b(kqb_[A-Za-z0-9]+)\\(");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), call); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

// nm prints address, kind and name, so a line such as "1a40 T kqb_tick" yields kqb_tick. If the
// command fails the set stays empty.
std::set<std::string> exportsOf(const std::string& library) {
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::set<std::string> names;
    char line[512];
    while (pipe && fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) names.insert(name);
    }
    if (pipe) pclose(pipe);
    return names;
}

// Comparing whole sets catches a missing operation as well as an extra export. The fixed counts
// keep two empty sets from passing as equal, and must change with the headers.
TEST(RelayExports, EachLibraryShowsExactlyItsOperations) {
    const std::set<std::string> newer = operationsOf(RELAY_HEADER);
    EXPECT_EQ(newer.size(), 52u);
    EXPECT_EQ(exportsOf(PAGE_RELAY), newer);
    const std::set<std::string> older = operationsOf(HOST_HEADER);
    EXPECT_EQ(older.size(), 49u);
    EXPECT_EQ(exportsOf(STUDIO_RELAY), older);
}

}  // namespace
