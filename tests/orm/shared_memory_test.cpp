/*
 * Runs Orm::SharedMemory against POSIX shared memory objects that the tests make themselves, and
 * checks what connecting and closing do to the mapping, the object's name and the log. An object
 * is an 8-byte data size, low byte first, followed by the data area. A test makes one with a
 * chosen header and real size, connects by name, and compares the process's own mapping list and
 * the existence of the name before and after. Log lines are read last, because reading them closes
 * the log.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "orm/Exception.h"
#include "orm/LogSystem.h"
#include "orm/SharedMemory.h"

namespace {

// Plays the creator: makes "/" + name, sizes it and writes the size header.
class Creator {
public:
    // dataSize is only what the header claims and objectSize is what the object really gets, so a
    // test can make the two disagree, for example 4096 promised in an object of 100 bytes.
    Creator(const std::string& name, uint64_t dataSize, uint64_t objectSize) : path_("/" + name) {
        // O_EXCL makes shm_open fail when the name exists, so an object left by an earlier run has
        // to go first.
        shm_unlink(path_.c_str());
        fd_ = shm_open(path_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(objectSize)) != 0) std::abort();
        size_ = objectSize;
        // mmap refuses a length of zero. An empty object therefore stays unmapped with base_ null,
        // which the destructor checks before it unmaps.
        if (size_ > 0) {
            base_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
            if (base_ == MAP_FAILED) std::abort();
            uint8_t header[8];
            // Low byte first: a data size of 1028 (0x0404) becomes the bytes 4, 4 and then six
            // zeros.
            for (int i = 0; i < 8; ++i) header[i] = static_cast<uint8_t>(dataSize >> (8 * i));
            // The copy ends with the object: at an objectSize of 4 just the lower half of the
            // header is stored.
            std::memcpy(base_, header, std::min<uint64_t>(8, size_));
        }
    }
    Creator(const std::string& name, uint64_t dataSize) : Creator(name, dataSize, dataSize + 8) {}
    ~Creator() {
        if (base_) munmap(base_, size_);
        ::close(fd_);
        // The name may already be gone, because closing an Orm::SharedMemory unlinks it. The call
        // then simply fails and its result is ignored.
        shm_unlink(path_.c_str());
    }
    // Holds only for an object that was mapped; for an empty one base_ is null.
    uint8_t* data() const { return base_ + 8; }

private:
    std::string path_;
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    uint64_t size_ = 0;
};

// Tests the name, not the memory: without O_CREAT the open fails once the object is unlinked, even
// while mappings of it live on.
bool exists(const std::string& name) {
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// The process id keeps test processes that run side by side from meeting each other's objects.
std::string uniqueName(const char* what) { return std::string("ormtest-") + what + "-" + std::to_string(getpid()); }

class OrmSharedMemory : public ::testing::Test {
protected:
    void SetUp() override { Orm::LogSystem::instance().openFile(logPath, "shell"); }
    void TearDown() override { Orm::LogSystem::instance().close(); }
    // The texts of the SHM logger's lines so far.
    std::vector<std::string> logTexts() {
        // Closing comes before reading, so call this after the last connect or close whose line
        // matters. TearDown then closes a second time.
        Orm::LogSystem::instance().close();
        std::vector<std::string> texts;
        for (const std::string& text : OrmTest::readLines(logPath)) {
            OrmTest::LogLine line;
            EXPECT_TRUE(OrmTest::parseLogLine(text, line, true)) << text;
            EXPECT_EQ(line.system, "shell");
            EXPECT_EQ(line.level, "Debug");
            EXPECT_EQ(line.logger, "SHM");
            texts.push_back(line.text);
        }
        return texts;
    }
    // Must stay above logPath: members are initialised in order of declaration, and logPath asks
    // dir for its file.
    OrmTest::TempDir dir;
    std::string logPath = dir.file("log");
};

// Only the start of the text is compared, since the errno and what follows it vary. A refused
// connect must also leave an empty view, whatever the object held before. If connect succeeds,
// FAIL() returns at once and the checks at the end are skipped.
void expectRefused(Orm::SharedMemory& memory, const std::string& name, const std::string& message) {
    try {
        memory.connect(name);
        FAIL() << "connected to " << name;
    } catch (const Orm::SystemException& e) {
        EXPECT_EQ(std::string(e.what()).rfind(message + " errno == ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(memory.memory());
    EXPECT_EQ(memory.memory().data, nullptr);
}

// How many mappings of the object this process holds (the test's creator has its own).
int mappingsOf(const std::string& name) {
    int count = 0;
    for (const std::string& line : OrmTest::readLines("/proc/self/maps")) {
        const size_t at = line.find("/dev/shm/" + name);
        if (at == std::string::npos) continue;
        // 9 is the length of "/dev/shm/". What follows the name must be nothing or the kernel's
        // mark for an unlinked file; otherwise a name ending in process id 12 would also match one
        // ending in 123.
        const std::string rest = line.substr(at + 9 + name.size());
        if (rest.empty() || rest == " (deleted)") ++count;
    }
    return count;
}

// Sanitizer builds skip the one test that calls this, hence maybe_unused.
[[maybe_unused]] uint64_t addressSpaceInUse() {
    for (const std::string& line : OrmTest::readLines("/proc/self/status"))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;  // in kB
    return 0;
}

// "Unlink SHM <path> error <result> errno <n>"; the errno is logged whatever the result.
void expectUnlinkLine(const std::string& text, const std::string& path, const std::string& result) {
    const std::string head = "Unlink SHM " + path + " error " + result + " errno ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_TRUE(OrmTest::isInteger(text.substr(head.size()))) << text;
}

}  // namespace

TEST_F(OrmSharedMemory, MapsTheDataAreaBothWays) {
    const std::string name = uniqueName("map");
    // 4 * 16 * 16 + 4 is 1028 data bytes, so the object itself is 1036 bytes long. The log line
    // checked below names the 1028.
    Creator creator(name, 4 * 16 * 16 + 4);
    Orm::SharedMemory memory;
    EXPECT_FALSE(memory.memory());
    const int creatorMappings = mappingsOf(name);
    memory.connect(name);
    EXPECT_EQ(mappingsOf(name), creatorMappings + 1) << "one mapping of the whole object";
    Orm::Memory<uint8_t> area = memory.memory();
    ASSERT_TRUE(area);
    EXPECT_EQ(area.size, 4u * 16 * 16 + 4);

    creator.data()[0] = 0x5A;
    // The last byte, index 1027, shows that the area starts after the header and reaches the
    // object's end.
    creator.data()[area.size - 1] = 0xA5;
    EXPECT_EQ(area.data[0], 0x5A);
    EXPECT_EQ(area.data[area.size - 1], 0xA5);
    area.data[1] = 0x77;
    EXPECT_EQ(creator.data()[1], 0x77);

    memory.close();
    EXPECT_FALSE(memory.memory());
    EXPECT_EQ(mappingsOf(name), creatorMappings);
    // Closing removes the name although the creator still has the object mapped; the creator's
    // mapping is not affected.
    EXPECT_FALSE(exists(name));
    expectRefused(memory, name, "Failed to open shared memory");

    const auto texts = logTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Opened SHM named /" + name + " of size 1028");
    expectUnlinkLine(texts[1], "/" + name, "0");
}

TEST_F(OrmSharedMemory, MissingObject) {
    Orm::SharedMemory memory;
    expectRefused(memory, uniqueName("missing"), "Failed to open shared memory");
    memory.close();  // nothing was open: nothing to unlink
    EXPECT_TRUE(logTexts().empty());
}

TEST_F(OrmSharedMemory, ZeroSizedDataArea) {
    const std::string name = uniqueName("zero");
    // The object is the 8 header bytes and nothing else.
    Creator creator(name, 0);
    Orm::SharedMemory memory;
    const int creatorMappings = mappingsOf(name);
    memory.connect(name);
    // An empty area looks the same as no connection at all, so the mapping count below is what
    // proves that connect took hold.
    EXPECT_FALSE(memory.memory());
    EXPECT_EQ(memory.memory().size, 0u);
    EXPECT_EQ(mappingsOf(name), creatorMappings + 1);
    memory.close();
    EXPECT_EQ(mappingsOf(name), creatorMappings) << "the 8-byte mapping is released";
    EXPECT_FALSE(exists(name));
    const auto texts = logTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Opened SHM named /" + name + " of size 0");
}

TEST_F(OrmSharedMemory, SecondConnectReleasesTheFirst) {
    const std::string first = uniqueName("first");
    const std::string second = uniqueName("second");
    Creator a(first, 64);
    Creator b(second, 128);
    // A new object reads as zeros, so this mark shows that the view later belongs to the second
    // object.
    b.data()[0] = 2;
    Orm::SharedMemory memory;
    const int firstMappings = mappingsOf(first);
    memory.connect(first);
    memory.connect(second);
    EXPECT_EQ(mappingsOf(first), firstMappings) << "the first object is unmapped";
    EXPECT_FALSE(exists(first));
    EXPECT_TRUE(exists(second));
    EXPECT_EQ(memory.memory().size, 128u);
    EXPECT_EQ(memory.memory().data[0], 2);
    {
        // The outer memory is connected to the same object at this time. Unlinking takes the name
        // away but leaves that mapping in place.
        Orm::SharedMemory scoped;
        scoped.connect(second);
    }  // the destructor closes and unlinks
    EXPECT_FALSE(exists(second));
}

TEST_F(OrmSharedMemory, RefusesObjectsSmallerThanTheirHeader) {
    struct Case {
        const char* label;
        uint64_t dataSize;
        uint64_t objectSize;
    };
    // A data size of 100 needs 108 bytes, so 107 is the nearest miss. In the last case the sum
    // wraps: 2^64 - 5 plus 8 gives 3, which would seem to fit into 4096 bytes if the header were
    // added without care.
    const Case cases[] = {
        {"shorter than the size header", 0, 4},
        {"empty object", 0, 0},
        {"header promises more than there is", 4096, 100},
        {"one byte short", 100, 107},
        {"size that overflows", ~uint64_t{0} - 4, 4096},
    };
    for (const Case& c : cases) {
        const std::string name = uniqueName("small");
        Creator creator(name, c.dataSize, c.objectSize);
        Orm::SharedMemory memory;
        SCOPED_TRACE(c.label);
        const int creatorMappings = mappingsOf(name);
        expectRefused(memory, name, "Shared memory smaller than its size header");
        EXPECT_EQ(mappingsOf(name), creatorMappings) << "nothing stays mapped";
        // Half open: the next close releases the descriptor and unlinks "/" alone.
        memory.close();
        EXPECT_TRUE(exists(name));
    }
    const auto texts = logTexts();
    // One line for each case also shows that a refused connect logs no "Opened" line.
    ASSERT_EQ(texts.size(), std::size(cases));
    for (const std::string& text : texts)
        expectUnlinkLine(text, "/", "-1");
}

TEST_F(OrmSharedMemory, ExactlySizedObjectIsAccepted) {
    const std::string name = uniqueName("exact");
    // 100 + 8 = 108 is the smallest size that fits, the counterpart of the refused 107.
    Creator creator(name, 100, 108);
    Orm::SharedMemory memory;
    memory.connect(name);
    EXPECT_EQ(memory.memory().size, 100u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORM_SANITIZED 1
#endif

TEST_F(OrmSharedMemory, FailedMappingLeavesOnlyTheDescriptor) {
#ifdef ORM_SANITIZED
    GTEST_SKIP() << "a limit on the address space breaks the sanitizer runtime";
#else
    const std::string name = uniqueName("unmappable");
    const uint64_t dataSize = uint64_t{1} << 30;  // sparse: no memory is used
    // The creator maps its whole gigabyte before the limit is lowered, so that mapping is already
    // part of the address space measured below.
    Creator creator(name, dataSize, dataSize + 8);
    Orm::SharedMemory memory;
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    // Room for the small header mapping, not for the whole object.
    rlimit tight = saved;
    // 256 MiB above the present use leaves room for a mapping of a few bytes but not for another 1
    // GiB.
    tight.rlim_cur = addressSpaceInUse() + (uint64_t{256} << 20);
    std::string error;
    bool connected = false;
    // The limit only applies while the process is still below it.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    // The outcome is only noted here and judged after the old limit is back. An assertion that
    // returned earlier would leave later tests in this process under the tight limit.
    try {
        memory.connect(name);
        connected = true;
    } catch (const Orm::SystemException& e) {
        error = e.what();
    }
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    ASSERT_FALSE(connected) << "the address space limit did not hold";
    // ENOMEM is what mmap reports when a mapping would exceed RLIMIT_AS.
    EXPECT_EQ(error.rfind("Failed to map file errno == " + std::to_string(ENOMEM) + " ", 0), 0u) << error;
    EXPECT_FALSE(memory.memory());
    memory.close();
    EXPECT_TRUE(exists(name));  // its name was never stored, so "/" alone was unlinked
    const auto texts = logTexts();
    ASSERT_EQ(texts.size(), 1u);
    expectUnlinkLine(texts[0], "/", "-1");
#endif
}
