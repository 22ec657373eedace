// Runs the real memsticks against fake devices (umockdev) and a mount table of its
// own (a private mount namespace in which the fake device nodes are mounted).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string script = std::string(MEMSTICKS_TEST_DIR) + "/run_in_testbed.sh";
const std::string fixtures = std::string(MEMSTICKS_TEST_DIR) + "/fixtures/";

std::string shell_quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// mkdir -p
bool make_directories(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome run_testbed(const std::string& arguments, const std::string& scratch)
{
    const std::string out = scratch + "/stdout";
    const std::string err = scratch + "/stderr";
    const std::string command = "bash " + shell_quoted(script) + " " + arguments + " >" + shell_quoted(out) + " 2>" + shell_quoted(err);
    Outcome result;
    const int status = std::system(command.c_str());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Six levels of 200 characters, nearly all blanks: over 1200 characters that the mount
// table writes in more than 4800 bytes, since each blank becomes "\040" there.
std::string long_directory()
{
    std::string path = "long";
    for (int level = 0; level < 6; ++level)
        path += "/" + std::string(199, ' ') + char('a' + level);
    return path;
}
const std::string long_dir = long_directory();
const std::string long_dir_line = "BACKUP;{dir}/" + long_dir + ";60A44C413A8CF1A0B9990F2B;60437492\n";

struct Case {
    const char* title;
    std::vector<const char*> devices;                     // fixture files
    std::vector<std::pair<const char*, const char*>> mounts; // device node, directory under {dir}
    const char* expected;                                  // {dir} stands for the scratch directory
    bool hide_mtab = false;
    std::vector<std::pair<const char*, const char*>> edits = {}; // replacements in the fixtures' text
};

// Fixtures, one USB port (or SATA port) each, all mounted as whole disks unless said:
//   labelled      sdb, filesystem label BACKUP
//   unlabelled    sdc, no label; vendor and model padded with blanks as SCSI reports them
//   partitions    sdd, partitions sdd1 (BOOT) and sdd2 (DATA), no label on the disk
//   sata          sda and sda1 behind an ATA port, no USB ancestor
//   bare          sde without "size", without "device/vendor", USB device without "serial"
//   no-model      sdf without "device/model"
//   no-node       sdg without a device node
//   no-scsi-disk  sdh without a scsi_disk child
const Case cases[] = {
    {"LabelledStickListedUnderItsLabel",
     {"labelled"}, {{"/dev/sdb", "b"}},
     "BACKUP;{dir}/b;60A44C413A8CF1A0B9990F2B;60437492\n"},
    {"UnlabelledStickListedAsVendorThenModel",
     {"unlabelled"}, {{"/dev/sdc", "USB stick"}},
     "SanDisk Cruzer Blade    ;{dir}/USB stick;4C530001230117116372;31266816\n"},
    // The disk comes before its partitions and matches their mounts by prefix:
    // one line, the disk's name and size, the first matching mount-table entry.
    {"StickWithTwoMountedPartitionsListedOnce",
     {"partitions"}, {{"/dev/sdd2", "data"}, {"/dev/sdd1", "boot"}},
     "Generic Flash Disk      ;{dir}/data;CCYYMMDDHHmmSS000001;15728640\n"},
    {"SticksListedInEnumerationOrder",
     {"unlabelled", "labelled"}, {{"/dev/sdc", "c"}, {"/dev/sdb", "b"}},
     "BACKUP;{dir}/b;60A44C413A8CF1A0B9990F2B;60437492\n"
     "SanDisk Cruzer Blade    ;{dir}/c;4C530001230117116372;31266816\n"},
    {"DiskWithoutUsbAncestorNotListed",
     {"sata", "labelled"}, {{"/dev/sda1", "root"}, {"/dev/sdb", "b"}},
     "BACKUP;{dir}/b;60A44C413A8CF1A0B9990F2B;60437492\n"},
    {"UnmountedStickNotListed",
     {"unlabelled", "labelled"}, {{"/dev/sdb", "b"}},
     "BACKUP;{dir}/b;60A44C413A8CF1A0B9990F2B;60437492\n"},
    {"NoDevicesNoOutput",
     {}, {{"/dev/sdb", "b"}},
     ""},
    {"MissingSizeVendorAndSerialPrintedEmpty",
     {"bare"}, {{"/dev/sde", "e"}},
     "USB DISK 2.0    ;{dir}/e;;\n"},
    {"MissingModelLeavesVendorAlone",
     {"no-model"}, {{"/dev/sdf", "f"}},
     "Verbatim;{dir}/f;070B2A1C3D4E5F60;15633408\n"},
    {"StickWithoutDeviceNodeNotListed",
     {"no-node", "labelled"}, {{"/dev/sdg", "g"}, {"/dev/sdb", "b"}},
     "BACKUP;{dir}/b;60A44C413A8CF1A0B9990F2B;60437492\n"},
    {"StickWithoutScsiDiskNotListed",
     {"no-scsi-disk", "labelled"}, {{"/dev/sdh", "h"}, {"/dev/sdb", "b"}},
     "BACKUP;{dir}/b;60A44C413A8CF1A0B9990F2B;60437492\n"},
    {"MountTableLinesOfAnyLength",
     {"labelled"}, {{"/dev/sdb", long_dir.c_str()}},
     long_dir_line.c_str()},
    // Only the node itself or the node and a partition number is a mount of it.
    {"DiskWhoseNameBeginsWithTheStickNodeIsNotTheStick",
     {"labelled"}, {{"/dev/sdbq", "q"}},
     ""},
    {"PartitionSuffixIsDigits",
     {"labelled"}, {{"/dev/sdbq", "q"}, {"/dev/sdbp1", "p1"}, {"/dev/sdb12", "12"}},
     "BACKUP;{dir}/12;60A44C413A8CF1A0B9990F2B;60437492\n"},
    {"PartitionSuffixAfterADigitIsPAndDigits",
     {"labelled"}, {{"/dev/mmcblk01", "01"}, {"/dev/mmcblk0p", "p"}, {"/dev/mmcblk0p2", "p2"}},
     "BACKUP;{dir}/p2;60A44C413A8CF1A0B9990F2B;60437492\n",
     false, {{"N: sdb\n", "N: mmcblk0\n"}, {"=/dev/sdb\n", "=/dev/mmcblk0\n"}}},
    // A ";", line break or backslash inside a field is written as the mount table
    // writes it, so that each device stays one line of four fields.
    {"MountDirectoryCannotForgeALine",
     {"labelled"}, {{"/dev/sdb", "a;b\nFAKE;/etc;SERIAL;1"}},
     "BACKUP;{dir}/a\\073b\\012FAKE\\073/etc\\073SERIAL\\0731;60A44C413A8CF1A0B9990F2B;60437492\n"},
    {"EveryFieldEscaped",
     {"labelled"}, {{"/dev/sdb", "back\\slash"}},
     "BA\\073C\\134KUP;{dir}/back\\134slash;S\\073E\\012R\\134IAL;604\\07337492\n",
     false,
     // umockdev reads "\n" and "\\" in an attribute as a line break and a backslash.
     {{"ID_FS_LABEL=BACKUP", "ID_FS_LABEL=BA;C\\KUP"},
      {"serial=60A44C413A8CF1A0B9990F2B", "serial=S;E\\nR\\\\IAL"},
      {"size=60437492", "size=604;37492"}}},
    {"UnreadableMountTableListsNothing",
     {"labelled"}, {{"/dev/sdb", "b"}},
     "", true},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.title;
}

// Whether this machine can run the testbed; the reason when not.
const std::pair<bool, std::string>& testbed()
{
    static const std::pair<bool, std::string> result = [] {
        char scratch[] = "/tmp/memsticks-probe-XXXXXX";
        if (!mkdtemp(scratch))
            return std::make_pair(false, std::string("cannot make a scratch directory"));
        const Outcome probe = run_testbed("--probe", scratch);
        std::remove((std::string(scratch) + "/stdout").c_str());
        std::remove((std::string(scratch) + "/stderr").c_str());
        rmdir(scratch);
        if (probe.status == 0)
            return std::make_pair(true, std::string());
        if (probe.status == 77)
            return std::make_pair(false, probe.err);
        ADD_FAILURE() << "testbed probe failed (" << probe.status << "): " << probe.err;
        return std::make_pair(false, probe.err);
    }();
    return result;
}

class Memsticks : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!testbed().first)
            GTEST_SKIP() << "needs umockdev and a private mount namespace: " << testbed().second;
        char path[] = "/tmp/memsticks-test-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        scratch = path;
    }

    void TearDown() override
    {
        if (!scratch.empty())
            std::system(("rm -rf " + shell_quoted(scratch)).c_str());
    }

    std::string scratch;
};

TEST_P(Memsticks, PrintsMountedUsbSticks)
{
    const Case& c = GetParam();
    std::string arguments;
    for (const char* device : c.devices) {
        std::string path = fixtures + device + ".umockdev";
        if (!c.edits.empty()) {
            std::string text = read_file(path);
            for (const auto& [from, to] : c.edits)
                text = replace_all(text, from, to);
            path = scratch + "/" + device + ".umockdev";
            std::ofstream(path) << text;
        }
        arguments += " --device " + shell_quoted(path);
    }
    for (const auto& [node, dir] : c.mounts) {
        const std::string path = scratch + "/" + dir;
        ASSERT_TRUE(make_directories(path)) << path;
        arguments += " --mount " + shell_quoted(node) + " " + shell_quoted(path);
    }
    if (c.hide_mtab) {
        const std::string path = scratch + "/etc";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        arguments += " --hide-mtab " + shell_quoted(path);
    }
    arguments += " -- " + shell_quoted(MEMSTICKS_BINARY);

    const Outcome result = run_testbed(arguments, scratch);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, replace_all(c.expected, "{dir}", scratch)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Devices, Memsticks, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.title); });

} // namespace
