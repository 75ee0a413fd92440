// Loading system libraries and finding their symbols.
#include "platform/Modules.h"

#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace bw;

namespace {

// Opens shared objects by soname, casts the symbols from GetProcAddress to their real C
// signatures, and calls them to prove they are the named functions. A missing symbol gives null,
// and LastModuleError names that symbol.
TEST(ModulesTest, LoadsSystemLibrariesAndFindsSymbols) {
  HMODULE libc = LoadLibrary(u"libc.so.6");
  ASSERT_NE(libc, nullptr) << Utf8(LastModuleError());
  auto strlenFn = reinterpret_cast<size_t (*)(const char*)>(GetProcAddress(libc, "strlen"));
  ASSERT_NE(strlenFn, nullptr);
  EXPECT_EQ(strlenFn("four"), 4u);

  HMODULE libm = SafeLoadLibrary(u"libm.so.6");
  ASSERT_NE(libm, nullptr) << Utf8(LastModuleError());
  auto cosFn = reinterpret_cast<double (*)(double)>(GetProcAddress(libm, "cos"));
  ASSERT_NE(cosFn, nullptr);
  EXPECT_DOUBLE_EQ(cosFn(0.0), 1.0);

  EXPECT_EQ(GetProcAddress(libm, "bw_no_such_symbol"), nullptr);
  EXPECT_NE(LastModuleError().find(u"bw_no_such_symbol"), String::npos);

  EXPECT_TRUE(FreeLibrary(libm));
  EXPECT_TRUE(FreeLibrary(libc));
}

// Failures return null or false instead of throwing, and the error text names the missing library.
// A name with an embedded NUL is refused rather than cut at the NUL, which would load libc.so.6.
TEST(ModulesTest, FailuresGiveNullAndAReason) {
  EXPECT_EQ(LoadLibrary(u"libbw-no-such-library.so.9"), nullptr);
  EXPECT_NE(LastModuleError().find(u"libbw-no-such-library.so.9"), String::npos);
  EXPECT_EQ(LoadLibrary(u"/nonexistent/dir/libx.so"), nullptr);

  // An empty name would otherwise hand out the program itself.
  EXPECT_EQ(LoadLibrary(u""), nullptr);
  EXPECT_EQ(LoadLibrary(String(u"libc.so.6") + u'\0' + u"x"), nullptr);
  EXPECT_FALSE(LastModuleError().empty());

  EXPECT_EQ(GetProcAddress(nullptr, "strlen"), nullptr);
  HMODULE libc = LoadLibrary(u"libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_EQ(GetProcAddress(libc, nullptr), nullptr);
  EXPECT_TRUE(FreeLibrary(libc));
  EXPECT_FALSE(FreeLibrary(nullptr));
}

} // namespace
