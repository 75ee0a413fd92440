// The MIME type table: built-in lookups both ways, the duplicate rules of
// AddMimeType, the fill handler, and system mime.types files overriding the
// built-in list (local files, and the machine's own /etc/mime.types).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/IdException.h"
#include "protocol/IdMimeTable.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

using namespace bw;

namespace {

// A table of the built-in list alone.
struct BuiltinTable : TIdMimeTable {
  // Turning off the system files before BuildCache leaves only the built-in list in the cache, so
  // the count and lookups below do not depend on what the machine has installed.
  BuiltinTable() {
    SetLoadTypesFromOS(false);
    BuildCache();
  }
};

// mkstemp replaces the XXXXXX in the buffer with a unique name and creates the file. The
// descriptor is closed at once and the text is written through a new binary ofstream, so line ends
// go out unchanged. The caller gets the path and must remove the file itself.
std::string WriteTemp(const std::string& AContent) {
  char name[] = "/tmp/bw-mimetypes-XXXXXX";
  const int fd = ::mkstemp(name);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_GE(fd, 0);
  ::close(fd);
  std::ofstream(name, std::ios::binary) << AContent;
  return name;
}

} // namespace

TEST(IdMimeTable, BuiltinLookups) {
  BuiltinTable table;
  // The built-in list alone holds 372 entries; the count in the file-override test below builds on
  // this number.
  EXPECT_EQ(table.Count(), 372);
  const struct {
    const char* File;
    const char* Type;
  } cases[] = {
      {"index.HTML", "text/html"},
      {"a.htm", "text/html"},
      {"notes.txt", "text/plain"},
      {"photo.jpeg", "image/jpeg"},
      {"logo.png", "image/x-png"},
      {"song.mp3", "audio/x-mpg"},
      {"clip.mp4", "video/mpeg"},
      {"doc.pdf", "application/pdf"},
      {"a.tar.gz", "application/x-gzip"},
      {"page.shtml", "server-parsed-html"},
      {"x.asf", "video/x-ms-asf"},
      {"first.nml", "animation/narrative"},
      {"last.mht", "message/rfc822"},
      {"README", "application/octet-stream"},
      {"a.unknownext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
  };
  // Extensions match without regard to case ("index.HTML"), and only the text after the last dot
  // counts ("a.tar.gz" gives the gzip type). A name with no extension, an unknown one, or a dot
  // only in the directory part all fall back to application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(Utf8(table.GetFileMIMEType(Str(c.File))), c.Type) << c.File;
  // The type is matched without regard to case, and the extension comes back with its leading dot;
  // a type that is not listed gives an empty string.
  EXPECT_EQ(Utf8(table.GetDefaultFileExt(u"TEXT/HTML")), ".htm");
  EXPECT_EQ(Utf8(table.GetDefaultFileExt(u"image/jpeg")), ".jpg");
  EXPECT_EQ(Utf8(table.GetDefaultFileExt(u"no/such-type")), "");
}

TEST(IdMimeTable, AddMimeTypeRules) {
  BuiltinTable table;
  try {
    // ".TXT" clashes with the built-in ".txt" even though the case differs, and by default a
    // duplicate raises.
    table.AddMimeType(u".TXT", u"text/other");
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(Utf8(e.Message()), "Extension already exits");
  }
  // With false as the third argument, the duplicate is dropped silently and the first mapping
  // stays.
  table.AddMimeType(u".txt", u"text/other", false);
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"a.txt")), "text/plain");

  // A missing dot is added and both halves are lowered, so "FooBar" becomes ".foobar" with the
  // type "application/x-foobar", and the lookup works both ways.
  table.AddMimeType(u"FooBar", u"Application/X-FooBar");
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"x.foobar")), "application/x-foobar");
  EXPECT_EQ(Utf8(table.GetDefaultFileExt(u"application/x-foobar")), ".foobar");

  EXPECT_THROW(table.AddMimeType(u"", u"a/b"), EIdException);
  EXPECT_THROW(table.AddMimeType(u".q", u""), EIdException);
  // An empty extension or an empty type raises by default. With false, neither adds an entry,
  // which the unchanged Count shows.
  const int32_t before = table.Count();
  table.AddMimeType(u"", u"a/b", false);
  table.AddMimeType(u".q", u"", false);
  EXPECT_EQ(table.Count(), before);
}

TEST(IdMimeTable, BuildCacheHandlerReplacesFilling) {
  TIdMimeTable table;
  int calls = 0;
  // Once a fill handler is set, it alone fills the table. The built-in list is not added, so
  // "a.html" is unknown and the table ends with the handler's single entry.
  table.SetOnBuildCache([&](TObject* ASender) {
    ++calls;
    static_cast<TIdMimeTable*>(ASender)->AddMimeType(u".only", u"x/only", false);
  });
  // No BuildCache call is made; the first lookup fills the table on its own.
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"a.html")), "application/octet-stream");
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"a.only")), "x/only");
  EXPECT_EQ(table.Count(), 1);
  // The test only asks that the handler ran at least once and does not fix how often.
  EXPECT_GE(calls, 1);
}

TEST(IdMimeTable, SystemFilesOverrideInOrder) {
  const std::string system = WriteTemp("# comment line\n"
                                       "image/png\t\tpng\n"
                                       "Text/X-Foo foo BAR   # trailing comment\n"
                                       "notatype ext\n"
                                       "\n"
                                       "application/x-lonely\n");
  const std::string user = WriteTemp("image/x-mine png\n");
  TIdMimeTable table;
  // The files are applied in the order listed, on top of the built-in list, so the user file's png
  // beats the system file's, which beats the built-in one. A file that does not exist is skipped.
  table.SetOSTypesFiles({Str(system), Str(user), u"/nonexistent/mime.types"});
  table.BuildCache();
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"a.png")), "image/x-mine");
  // A parsed line lowers the type and maps each extension on it, so "foo" and "BAR" both give
  // "text/x-foo". A trailing "#" comment is cut off, a type without a '/' is skipped, and a type
  // with no extensions adds nothing.
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"a.foo")), "text/x-foo");
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"a.bar")), "text/x-foo");
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"a.ext")), "application/octet-stream");
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"a.html")), "text/html");
  // 372 built-in entries plus the new extensions .foo and .bar make 374; png only replaces an
  // existing entry.
  EXPECT_EQ(table.Count(), 374);

  // The list round-trips through strings.
  TStringList saved;
  table.SaveToStrings(&saved, u'|');
  // Each saved line is the extension, the separator given, then the type; the first line is the
  // first built-in entry.
  EXPECT_EQ(Utf8(saved[0]), ".nml|animation/narrative");
  TIdMimeTable copy;
  copy.LoadFromStrings(&saved, u'|');
  EXPECT_EQ(copy.Count(), table.Count());
  // The copy is filled from the saved lines, so it keeps the overrides read from the files.
  EXPECT_EQ(Utf8(copy.GetFileMIMEType(u"a.png")), "image/x-mine");
  std::remove(system.c_str());
  std::remove(user.c_str());
}

TEST(IdMimeTable, MachineMimeTypesFile) {
  if (::access("/etc/mime.types", R_OK) != 0) GTEST_SKIP() << "/etc/mime.types is not installed";
  TIdMimeTable table;
  table.SetOSTypesFiles({u"/etc/mime.types"});
  // The machine's own file overrides built-in entries such as png and adds types such as json.
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"logo.png")), "image/png");
  EXPECT_EQ(Utf8(table.GetFileMIMEType(u"data.json")), "application/json");
  EXPECT_GT(table.Count(), 372);
  EXPECT_EQ(Utf8(GetMIMETypeFromFile(u"page.html")), "text/html");
}
