// The table of file extensions and MIME types: a built-in list, extended and
// overridden by the types the system registers. On Linux those are the files
// /etc/mime.types and ~/.mime.types (a type followed by its extensions on each
// line), read in that order so that the user's file wins.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/StringList.h"
#include "platform/System.h"

namespace bw {

class TIdMimeTable : public TObject {
public:
  explicit TIdMimeTable(bool AAutoFill = false);

  // Fills the table: through OnBuildCache when it is assigned (nothing else
  // then), otherwise from the built-in list and the system when it is empty.
  void BuildCache();
  // Adds one pair. Failures ("Extension is empty", "Mimetype is empty",
  // "Extension already exits") raise EIdException when ARaiseOnError is set
  // and leave the table unchanged otherwise.
  void AddMimeType(const String& Ext, const String& MIMEType, bool ARaiseOnError = true);
  // The type for a file name's extension; "application/octet-stream" when
  // the table has none.
  String GetFileMIMEType(const String& AFileName);
  // The extension of the first pair with the type; empty when there is none.
  String GetDefaultFileExt(const String& MIMEType);
  // Replaces the table with the entries "ext<separator>type"; entries without
  // the separator are skipped, repeated extensions keep their first type.
  void LoadFromStrings(const TStrings* AStrings, Char MimeSeparator = u'=');
  void SaveToStrings(TStrings* AStrings, Char MimeSeparator = u'=') const;

  bool LoadTypesFromOS() const { return FLoadTypesFromOS; }
  void SetLoadTypesFromOS(bool AValue) { FLoadTypesFromOS = AValue; }
  const std::function<void(TObject*)>& OnBuildCache() const { return FOnBuildCache; }
  void SetOnBuildCache(std::function<void(TObject*)> AValue) { FOnBuildCache = std::move(AValue); }
  // The files of system types read when the table is filled, in order, a
  // later one overriding an earlier one. By default /etc/mime.types and
  // .mime.types in the home folder ($HOME).
  const std::vector<String>& OSTypesFiles() const { return FOSTypesFiles; }
  void SetOSTypesFiles(std::vector<String> AValue) { FOSTypesFiles = std::move(AValue); }

  int32_t Count() const { return static_cast<int32_t>(FFileExt.size()); }

private:
  void Clear();
  int32_t IndexOfExt(const String& AExt) const;

  bool FLoadTypesFromOS = true;
  std::function<void(TObject*)> FOnBuildCache;
  std::vector<String> FMIMEList;
  std::vector<String> FFileExt;
  std::unordered_map<String, int32_t> FExtIndex;
  std::vector<String> FOSTypesFiles;
};

// The built-in pairs "ext=type" in their order (repeated extensions included).
const std::vector<const char*>& BuiltinMimeTypes();
// Reads a mime.types file: for each line "type ext ext ...", calls AAdd with
// each extension (lower case, with a leading ".") and the type (lower case).
// Comments start with "#". A missing or unreadable file adds nothing.
void ReadMimeTypesFile(const String& AFileName,
                       const std::function<void(const String&, const String&)>& AAdd);
// A filled table's answer for the file name (a table made for the call).
String GetMIMETypeFromFile(const String& AFileName);

} // namespace bw
