/*
 * Checks the small orm helpers by value: text, exceptions, an optional holder, a pointer-and-size
 * range with its msgpack form, the choice of temporary directory, thread naming and a dump that
 * mixes text with hex. Several tests walk a local table, so a new edge case is one more row there.
 * Two tests groups depend on process-wide state: the exception tests put a value in errno just
 * before the code that reads it, and the directory test rewrites four environment variables for
 * every row.
 */
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "orm/Exception.h"
#include "orm/Filesystem.h"
#include "orm/HexUtil.h"
#include "orm/Memory.h"
#include "orm/MemoryPack.h"
#include "orm/Nullable.h"
#include "orm/String.h"
#include "orm/ThreadUtil.h"

using Orm::String;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

TEST(OrmString, ConstructionCopyAndText) {
    EXPECT_EQ(String().str(), "");
    EXPECT_EQ(String("abc").str(), "abc");
    // The explicit length carries the embedded zero byte through; taken as a C string the literal
    // would end after "x".
    EXPECT_EQ(String(std::string("x\0y", 3)).size(), 3u);
    EXPECT_EQ(String(static_cast<const char*>(nullptr)).str(), "");

    String original("copy me");
    String copy(original);
    String assigned;
    assigned = original;
    // Changing the source after both copies shows that neither one follows it, as they would if
    // they shared changeable text.
    original = String("changed");
    EXPECT_EQ(copy.str(), "copy me");
    EXPECT_EQ(assigned.str(), "copy me");

    std::ostringstream out;
    out << String("a") + "b" + std::string("c");
    EXPECT_EQ(out.str(), "abc");
}

TEST(OrmString, Contains) {
    struct Case {
        const char* text;
        const char* other;
        bool expected;
    };
    // A match must be contiguous ("ac" is not in "abc") and in the same case, and an empty search
    // text is found everywhere, even in an empty string.
    const Case cases[] = {
        {"kqb_mouseMove", "kqb_mouseMove", true}, {"[kqb_mouseMove,1]", "mouseMove", true},
        {"abc", "", true},                        {"", "", true},
        {"ab", "abc", false},                     {"abc", "ac", false},
        {"abc", "C", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(String(c.text).contains(String(c.other)), c.expected) << c.text << " / " << c.other;
}

TEST(OrmException, MessageAndCopy) {
    try {
        throw Orm::Exception(String("something failed"));
    } catch (const Orm::Exception& caught) {
        Orm::Exception copy(caught);  // the family is copyable: callers keep it by value
        EXPECT_STREQ(copy.what(), "something failed");
        EXPECT_EQ(copy.message.str(), "something failed");
    }
    // Binding the temporary to a const reference keeps it alive to the end of the test, so what()
    // is still valid on the next line.
    const std::exception& base = Orm::Exception("from a C string");
    EXPECT_STREQ(base.what(), "from a C string");
}

TEST(OrmException, ClosedQueueException) {
    Orm::ClosedQueueException closed;
    const Orm::Exception& asBase = closed;
    EXPECT_STREQ(asBase.what(), "Queue is closed");
    Orm::ClosedQueueException copy(closed);
    EXPECT_STREQ(copy.what(), "Queue is closed");
}

TEST(OrmException, LastErrorWithErrnoZero) {
    errno = 0;
    EXPECT_EQ(Orm::SystemException::lastError().str(), "errno == 0");
    // Set again because the calls since the first assignment may have changed errno, and the
    // constructor below puts its current value into the message.
    errno = 0;
    Orm::SystemException error("Failed to open pipe");
    EXPECT_STREQ(error.what(), "Failed to open pipe errno == 0");
}

TEST(OrmException, LastErrorDescribesTheNumber) {
    // 4095 is not an assigned errno on Linux, so it covers the text strerror makes up for unknown
    // numbers; the expected string comes from strerror too and so fits the C library in use.
    for (int number : {EEXIST, ENOENT, EPIPE, 4095}) {
        errno = number;
        const std::string expected = "errno == " + std::to_string(number) + " " + std::strerror(number);
        EXPECT_EQ(Orm::SystemException::lastError().str(), expected);
    }
}

TEST(OrmException, SystemExceptionFromAFailedCall) {
    OrmTest::TempDir dir;
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The second call fails with EEXIST because the path is taken. The exception must be built
    // straight after it, before another call can overwrite errno.
    ASSERT_NE(mkfifo(path.c_str(), 0600), 0);
    Orm::SystemException error("Failed to create FIFO");
    EXPECT_EQ(std::string(error.what()),
              "Failed to create FIFO errno == " + std::to_string(EEXIST) + " " + std::strerror(EEXIST));
    const Orm::Exception& asBase = error;
    EXPECT_STREQ(asBase.what(), error.what());
}

// Both ways of reaching the value, * and ->, must throw when there is none, while the has and
// value fields stay readable without a throw. FAIL() returns from the test, so it is reached only
// if the access let the call through.
TEST(OrmNullable, EmptyRaisesNoValue) {
    Orm::Nullable<std::vector<uint8_t>> empty(nullptr);
    EXPECT_FALSE(empty);
    EXPECT_FALSE(empty.has);
    EXPECT_TRUE(empty.value.empty());
    try {
        (void)*empty;
        FAIL() << "no exception";
    } catch (const Orm::Exception& e) {
        EXPECT_STREQ(e.what(), "No value");
    }
    try {
        (void)empty->size();
        FAIL() << "no exception";
    } catch (const Orm::Exception& e) {
        EXPECT_STREQ(e.what(), "No value");
    }
}

TEST(OrmNullable, HoldsAMovedInValue) {
    std::vector<uint8_t> source(1000, 7);
    // Moving a vector hands over its heap block, so an equal address later proves the move; a copy
    // would have its own block while the source still holds this one.
    const uint8_t* buffer = source.data();
    Orm::Nullable<std::vector<uint8_t>> full(std::move(source));
    EXPECT_TRUE(full);
    EXPECT_EQ(full->size(), 1000u);
    EXPECT_EQ((*full).data(), buffer);  // moved, not copied
    // Goes through the const form of ->, which must also reach the last of the 1000 elements.
    const auto& constant = full;
    EXPECT_EQ(constant->at(999), 7);
}

TEST(OrmMemory, TruthAndConversion) {
    uint8_t bytes[4] = {1, 2, 3, 4};
    Orm::Memory<uint8_t> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0u);
    // A range is true only with both a non-null pointer and a size above zero; this line and the
    // next each take one of them away.
    EXPECT_FALSE((Orm::Memory<uint8_t>(bytes, 0)));
    EXPECT_FALSE((Orm::Memory<uint8_t>(nullptr, 4)));

    Orm::Memory<uint8_t> range(bytes, 4);
    EXPECT_TRUE(range);
    uint8_t* pointer = range;
    EXPECT_EQ(pointer, bytes);

    Orm::Memory<uint8_t> other;
    other = range;
    // Assignment copies the pointer and not the bytes, so both ranges view the same array, which
    // has to outlive them.
    EXPECT_EQ(other.data, bytes);
    EXPECT_EQ(other.size, 4u);
    other = nullptr;
    EXPECT_EQ(other.data, nullptr);
    EXPECT_EQ(other.size, 0u);
}

TEST(OrmMemory, PacksAsOneBinObject) {
    std::vector<uint8_t> body(300);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
    struct Case {
        Orm::Memory<uint8_t> range;
        std::vector<uint8_t> header;
    };
    // The header grows with the length: up to 255 bytes it is C4 and one length byte, then C5 and
    // two bytes, high byte first, so 300 is 01 2C. An empty range still packs as a bin object of
    // length zero, not as nil.
    const Case cases[] = {
        {Orm::Memory<uint8_t>(body.data(), 3), {0xC4, 0x03}},
        {Orm::Memory<uint8_t>(body.data(), 300), {0xC5, 0x01, 0x2C}},
        {Orm::Memory<uint8_t>(), {0xC4, 0x00}},
    };
    for (const Case& c : cases) {
        msgpack::sbuffer buffer;
        msgpack::packer<msgpack::sbuffer> packer(buffer);
        packer.pack_array(2);
        packer.pack(std::string("kqb_sendRequestData"));
        packer.pack(c.range);

        // The range is packed last, so its header and bytes must end the buffer. For the 3-byte
        // case the tail is C4 03 00 01 02.
        std::vector<uint8_t> expectedTail = c.header;
        expectedTail.insert(expectedTail.end(), body.begin(), body.begin() + c.range.size);
        // Must stop the test here if the buffer is too short, or the subtraction below would point
        // before its start.
        ASSERT_GE(buffer.size(), expectedTail.size());
        const std::vector<uint8_t> tail(buffer.data() + buffer.size() - expectedTail.size(),
                                        buffer.data() + buffer.size());
        EXPECT_EQ(tail, expectedTail) << c.range.size;

        // The handle owns the unpacked objects, so it must stay in scope as long as message and
        // bin are used.
        msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size());
        const msgpack::object& message = handle.get();
        ASSERT_EQ(message.type, msgpack::type::ARRAY);
        ASSERT_EQ(message.via.array.size, 2u);
        const msgpack::object& bin = message.via.array.ptr[1];
        ASSERT_EQ(bin.type, msgpack::type::BIN);
        ASSERT_EQ(bin.via.bin.size, c.range.size);
        // The empty range has a null pointer, which memcmp must not be given even for zero bytes.
        if (c.range.size > 0) {
            EXPECT_EQ(std::memcmp(bin.via.bin.ptr, c.range.data, c.range.size), 0);
        }
    }
}

TEST(OrmFilesystem, TempDirOrder) {
    struct Case {
        const char* tmpdir;
        const char* tmp;
        const char* temp;
        const char* tempdir;
        const char* expected;
    };
    // The first variable that is set wins, in the order TMPDIR, TMP, TEMP, TEMPDIR, with /tmp when
    // none is. The value is not checked: a relative or nonexistent path comes back unchanged. A
    // null here means unset, which differs from empty.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "/tmp"},
        {"/a", "/b", "/c", "/d", "/a"},
        {nullptr, "/b/", "/c", "/d", "/b/"},  // taken as it is, trailing slash kept
        {nullptr, nullptr, "/c", "/d", "/c"},
        {nullptr, nullptr, nullptr, "relative/d", "relative/d"},
        {"", "/b", nullptr, nullptr, ""},  // set to empty still counts as set
        {nullptr, nullptr, "", "/d", ""},
        {"/does/not/exist", nullptr, nullptr, nullptr, "/does/not/exist"},
    };
    for (const Case& c : cases) {
        const char* names[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
        const char* values[] = {c.tmpdir, c.tmp, c.temp, c.tempdir};
        // Every variable is either set or removed for each row, so nothing from the environment or
        // the previous row can decide the result.
        for (int i = 0; i < 4; ++i) {
            if (values[i]) {
                setenv(names[i], values[i], 1);
            } else {
                unsetenv(names[i]);
            }
        }
        EXPECT_EQ(Orm::Filesystem::getTempDir().str(), c.expected);
    }
}

TEST(OrmThreadUtil, LeavesTheSystemThreadNameAlone) {
    // pthread_getname_np needs room for at least 16 bytes on Linux, the longest thread name there
    // being 15 characters and the terminator.
    char before[64] = {};
    char after[64] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), before, sizeof before), 0);
    Orm::ThreadUtil::setThreadName("Orm::SharedMessageQueue reader");
    ASSERT_EQ(pthread_getname_np(pthread_self(), after, sizeof after), 0);
    EXPECT_STREQ(before, after);
}

TEST(OrmHexUtil, Dumps) {
    std::vector<uint8_t> example = {0x92, 0xAD};
    for (char c : std::string("kqb_mouseMove")) example.push_back(static_cast<uint8_t>(c));
    example.push_back(0x93);
    example.push_back(0x01);

    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        // Shortest run of printable characters written as text; shorter runs come out as hex, byte
        // by byte.
        int minRun;
        const char* separator;
        // Counts input bytes, not output characters; -1 means no limit.
        int maxBytes;
        const char* expected;
    };
    // Printable means 33 to 126, so a blank is written as 20 and splits a run. Run length is
    // measured on the whole input before the limit cuts it: with minRun 3 and limit 3, 01 followed
    // by "abcd" has a run of four, so the two bytes left after 01 still appear as "ab" and not as
    // 61 62.
    const Case cases[] = {
        {"example", example, 3, " ", -1, "92 AD kqb_mouseMove 93 01"},
        {"example within proxy limit", example, 3, " ", 100, "92 AD kqb_mouseMove 93 01"},
        {"other separator", example, 3, "|", -1, "92|AD|kqb_mouseMove|93|01"},
        {"empty separator", {0x01, 0x02}, 3, "", -1, "0102"},
        {"empty input", {}, 3, " ", -1, ""},
        {"limit zero", bytesOf("abcdef"), 3, " ", 0, ""},
        {"printable longer than limit", bytesOf("abcdefgh"), 3, " ", 5, "abcde"},
        {"run cut below minRun at limit", {0x01, 'a', 'b', 'c', 'd'}, 3, " ", 3, "01 ab"},
        {"run counted past the limit", bytesOf("abcd"), 3, " ", 2, "ab"},
        {"hex stops at limit", {0x01, 0x02, 0x03, 0x04}, 3, " ", 2, "01 02"},
        {"short run as hex", {'a', 'b', 0x00}, 3, " ", -1, "61 62 00"},
        {"blank is never printable", bytesOf("a b c"), 1, " ", -1, "a 20 b 20 c"},
        {"range edges", {32, 33, 126, 127, 128, 255}, 1, " ", -1, "20 !~ 7F 80 FF"},
        {"two digits uppercase", {5, 171, 10}, 3, " ", -1, "05 AB 0A"},
        {"run exactly minRun", {0x00, 'x', 'y', 'z', 0x00}, 3, " ", -1, "00 xyz 00"},
        {"runs next to each other keep separator", bytesOf("abc\x01xyz"), 3, " ", -1, "abc 01 xyz"},
        {"minRun zero", {'a', 0x01}, 0, " ", -1, "a 01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Orm::HexUtil::toSemiHex(c.bytes, c.minRun, String(c.separator), c.maxBytes).str(), c.expected)
            << c.label;
}
