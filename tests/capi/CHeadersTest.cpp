// The public headers seen from C (c_host.c) and from C++ must describe the same records, and a C host
// must link against the library.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "kqb/kqb_api.h"

extern "C" {
// C linkage carries no parameter types, so these declarations must be matched by hand to the
// definitions in c_host.c; the linker would accept a mismatch.
int cHostOperationCount(void);
int cHostAllOperationsResolved(void);
const char* cHostVersion(void);
size_t cHostLayout(int which);
KQBImage cHostImageOf(int id);
}

TEST(CHeaders, CAndCxxAgreeOnRecordLayouts) {
    // The index is the argument to cHostLayout: entry 4 here, the offset of secure, is compared
    // with case 4 there. Append to both in the same order.
    const size_t cxx[] = {sizeof(KQBInitSettings),           sizeof(KQBBrowserSettings), sizeof(KQBImage),
                          sizeof(BrowserCookie),             offsetof(BrowserCookie, secure),
                          offsetof(BrowserCookie, httpOnly), offsetof(KQBInitSettings, multiThreaded)};
    for (int i = 0; i < int(sizeof(cxx) / sizeof(cxx[0])); ++i) EXPECT_EQ(cHostLayout(i), cxx[i]) << "entry " << i;
    EXPECT_EQ(sizeof(BrowserCookie), 64u);
    EXPECT_EQ(sizeof(KQBInitSettings), 48u);
}

TEST(CHeaders, CHostLinksEveryOperation) {
    EXPECT_EQ(cHostOperationCount(), 49);
    EXPECT_EQ(cHostAllOperationsResolved(), 1);
    ASSERT_NE(cHostVersion(), nullptr);
    EXPECT_STREQ(cHostVersion(), "62.0.3202.94");
}

TEST(CHeaders, CHostGetsEmptyImageForUnknownBrowser) {
    // No browser is created in this test, so 77 names none, and the null pixels and zero sizes are
    // the whole expected answer.
    KQBImage image = cHostImageOf(77);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
}
