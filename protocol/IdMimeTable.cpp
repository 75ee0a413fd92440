// The MIME type table and the reader of the system's mime.types files.
#include "protocol/IdMimeTable.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/IdException.h"
#include "platform/SysUtils.h"

namespace bw {

namespace {

// The built-in pairs in their order; a repeated extension keeps its first
// type when the list is loaded.
const char* const kBuiltin[] = {
    ".nml=animation/narrative",
    ".aac=audio/mp4",
    ".aif=audio/x-aiff",
    ".aifc=audio/x-aiff",
    ".aiff=audio/x-aiff",
    ".au=audio/basic",
    ".gsm=audio/x-gsm",
    ".kar=audio/midi",
    ".m3u=audio/mpegurl",
    ".m4a=audio/mp4",
    ".mid=audio/midi",
    ".midi=audio/midi",
    ".mpega=audio/x-mpg",
    ".mp2=audio/x-mpg",
    ".mp3=audio/x-mpg",
    ".mpga=audio/x-mpg",
    ".m3u=audio/x-mpegurl",
    ".pls=audio/x-scpls",
    ".qcp=audio/vnd.qcelp",
    ".ra=audio/x-realaudio",
    ".ram=audio/x-pn-realaudio",
    ".rm=audio/x-pn-realaudio",
    ".sd2=audio/x-sd2",
    ".sid=audio/prs.sid",
    ".snd=audio/basic",
    ".wav=audio/x-wav",
    ".wax=audio/x-ms-wax",
    ".wma=audio/x-ms-wma",
    ".mjf=audio/x-vnd.audioexplosion.mjuicemediafile",
    ".art=image/x-jg",
    ".bmp=image/bmp",
    ".cdr=image/x-coreldraw",
    ".cdt=image/x-coreldrawtemplate",
    ".cpt=image/x-corelphotopaint",
    ".djv=image/vnd.djvu",
    ".djvu=image/vnd.djvu",
    ".gif=image/gif",
    ".ief=image/ief",
    ".ico=image/x-icon",
    ".jng=image/x-jng",
    ".jpg=image/jpeg",
    ".jpeg=image/jpeg",
    ".jpe=image/jpeg",
    ".pat=image/x-coreldrawpattern",
    ".pcx=image/pcx",
    ".pbm=image/x-portable-bitmap",
    ".pgm=image/x-portable-graymap",
    ".pict=image/x-pict",
    ".png=image/x-png",
    ".pnm=image/x-portable-anymap",
    ".pntg=image/x-macpaint",
    ".ppm=image/x-portable-pixmap",
    ".psd=image/x-psd",
    ".qtif=image/x-quicktime",
    ".ras=image/x-cmu-raster",
    ".rf=image/vnd.rn-realflash",
    ".rgb=image/x-rgb",
    ".rp=image/vnd.rn-realpix",
    ".sgi=image/x-sgi",
    ".svg=image/svg+xml",
    ".svgz=image/svg+xml",
    ".targa=image/x-targa",
    ".tif=image/tiff",
    ".wbmp=image/vnd.wap.wbmp",
    ".webp=image/webp",
    ".xbm=image/xbm",
    ".xbm=image/x-xbitmap",
    ".xpm=image/x-xpixmap",
    ".xwd=image/x-xwindowdump",
    ".323=text/h323",
    ".xml=text/xml",
    ".uls=text/iuls",
    ".txt=text/plain",
    ".rtx=text/richtext",
    ".wsc=text/scriptlet",
    ".rt=text/vnd.rn-realtext",
    ".htt=text/webviewhtml",
    ".htc=text/x-component",
    ".vcf=text/x-vcard",
    ".asf=video/x-ms-asf",
    ".asx=video/x-ms-asf",
    ".avi=video/x-msvideo",
    ".dl=video/dl",
    ".dv=video/dv",
    ".flc=video/flc",
    ".fli=video/fli",
    ".gl=video/gl",
    ".lsf=video/x-la-asf",
    ".lsx=video/x-la-asf",
    ".mng=video/x-mng",
    ".mp2=video/mpeg",
    ".mp3=video/mpeg",
    ".mp4=video/mpeg",
    ".mpeg=video/mpeg",
    ".mpa=video/mpeg",
    ".mpe=video/mpeg",
    ".mpg=video/mpeg",
    ".ogv=video/ogg",
    ".moov=video/quicktime",
    ".mov=video/quicktime",
    ".mxu=video/vnd.mpegurl",
    ".qt=video/quicktime",
    ".qtc=video/x-qtc",
    ".rv=video/vnd.rn-realvideo",
    ".ivf=video/x-ivf",
    ".webm=video/webm",
    ".wm=video/x-ms-wm",
    ".wmp=video/x-ms-wmp",
    ".wmv=video/x-ms-wmv",
    ".wmx=video/x-ms-wmx",
    ".wvx=video/x-ms-wvx",
    ".rms=video/vnd.rn-realvideo-secure",
    ".asx=video/x-ms-asf-plugin",
    ".asf=video/x-ms-asf-plugin",
    ".movie=video/x-sgi-movie",
    ".7z=application/x-7z-compressed",
    ".a=application/x-archive",
    ".aab=application/x-authorware-bin",
    ".aam=application/x-authorware-map",
    ".aas=application/x-authorware-seg",
    ".abw=application/x-abiword",
    ".ace=application/x-ace-compressed",
    ".ai=application/postscript",
    ".alz=application/x-alz-compressed",
    ".ani=application/x-navi-animation",
    ".arj=application/x-arj",
    ".bat=application/x-bat",
    ".bcpio=application/x-bcpio",
    ".boz=application/x-bzip2",
    ".bz=application/x-bzip",
    ".bz2=application/x-bzip2",
    ".cab=application/vnd.ms-cab-compressed",
    ".cat=application/vnd.ms-pki.seccat",
    ".ccn=application/x-cnc",
    ".cco=application/x-cocoa",
    ".cdf=application/x-cdf",
    ".cer=application/x-x509-ca-cert",
    ".chm=application/vnd.ms-htmlhelp",
    ".chrt=application/vnd.kde.kchart",
    ".cil=application/vnd.ms-artgalry",
    ".class=application/java-vm",
    ".com=application/x-msdos-program",
    ".clp=application/x-msclip",
    ".cpio=application/x-cpio",
    ".cpt=application/mac-compactpro",
    ".cqk=application/x-calquick",
    ".crd=application/x-mscardfile",
    ".crl=application/pkix-crl",
    ".csh=application/x-csh",
    ".dar=application/x-dar",
    ".dbf=application/x-dbase",
    ".dcr=application/x-director",
    ".deb=application/x-debian-package",
    ".dir=application/x-director",
    ".dist=application/vnd.apple.installer+xml",
    ".distz=application/vnd.apple.installer+xml",
    ".dll=application/x-msdos-program",
    ".dmg=application/x-apple-diskimage",
    ".doc=application/msword",
    ".dot=application/msword",
    ".dvi=application/x-dvi",
    ".dxr=application/x-director",
    ".ebk=application/x-expandedbook",
    ".eps=application/postscript",
    ".evy=application/envoy",
    ".exe=application/x-msdos-program",
    ".fdf=application/vnd.fdf",
    ".fif=application/fractals",
    ".flm=application/vnd.kde.kivio",
    ".fml=application/x-file-mirror-list",
    ".gzip=application/x-gzip",
    ".gnumeric=application/x-gnumeric",
    ".gtar=application/x-gtar",
    ".gz=application/x-gzip",
    ".hdf=application/x-hdf",
    ".hlp=application/winhlp",
    ".hpf=application/x-icq-hpf",
    ".hqx=application/mac-binhex40",
    ".hta=application/hta",
    ".ims=application/vnd.ms-ims",
    ".ins=application/x-internet-signup",
    ".iii=application/x-iphone",
    ".iso=application/x-iso9660-image",
    ".jar=application/java-archive",
    ".karbon=application/vnd.kde.karbon",
    ".kfo=application/vnd.kde.kformula",
    ".kon=application/vnd.kde.kontour",
    ".kpr=application/vnd.kde.kpresenter",
    ".kpt=application/vnd.kde.kpresenter",
    ".kwd=application/vnd.kde.kword",
    ".kwt=application/vnd.kde.kword",
    ".latex=application/x-latex",
    ".lha=application/x-lzh",
    ".lcc=application/fastman",
    ".lrm=application/vnd.ms-lrm",
    ".lz=application/x-lzip",
    ".lzh=application/x-lzh",
    ".lzma=application/x-lzma",
    ".lzo=application/x-lzop",
    ".lzx=application/x-lzx",
    ".m13=application/x-msmediaview",
    ".m14=application/x-msmediaview",
    ".mpp=application/vnd.ms-project",
    ".mvb=application/x-msmediaview",
    ".man=application/x-troff-man",
    ".mdb=application/x-msaccess",
    ".me=application/x-troff-me",
    ".ms=application/x-troff-ms",
    ".msi=application/x-msi",
    ".mpkg=application/vnd.apple.installer+xml",
    ".mny=application/x-msmoney",
    ".nix=application/x-mix-transfer",
    ".o=application/x-object",
    ".oda=application/oda",
    ".odb=application/vnd.oasis.opendocument.database",
    ".odc=application/vnd.oasis.opendocument.chart",
    ".odf=application/vnd.oasis.opendocument.formula",
    ".odg=application/vnd.oasis.opendocument.graphics",
    ".odi=application/vnd.oasis.opendocument.image",
    ".odm=application/vnd.oasis.opendocument.text-master",
    ".odp=application/vnd.oasis.opendocument.presentation",
    ".ods=application/vnd.oasis.opendocument.spreadsheet",
    ".ogg=application/ogg",
    ".odt=application/vnd.oasis.opendocument.text",
    ".otg=application/vnd.oasis.opendocument.graphics-template",
    ".oth=application/vnd.oasis.opendocument.text-web",
    ".otp=application/vnd.oasis.opendocument.presentation-template",
    ".ots=application/vnd.oasis.opendocument.spreadsheet-template",
    ".ott=application/vnd.oasis.opendocument.text-template",
    ".p10=application/pkcs10",
    ".p12=application/x-pkcs12",
    ".p7b=application/x-pkcs7-certificates",
    ".p7m=application/pkcs7-mime",
    ".p7r=application/x-pkcs7-certreqresp",
    ".p7s=application/pkcs7-signature",
    ".package=application/vnd.autopackage",
    ".pfr=application/font-tdpfr",
    ".pkg=application/vnd.apple.installer+xml",
    ".pdf=application/pdf",
    ".pko=application/vnd.ms-pki.pko",
    ".pl=application/x-perl",
    ".pnq=application/x-icq-pnq",
    ".pot=application/mspowerpoint",
    ".pps=application/mspowerpoint",
    ".ppt=application/mspowerpoint",
    ".ppz=application/mspowerpoint",
    ".ps=application/postscript",
    ".pub=application/x-mspublisher",
    ".qpw=application/x-quattropro",
    ".qtl=application/x-quicktimeplayer",
    ".rar=application/rar",
    ".rdf=application/rdf+xml",
    ".rjs=application/vnd.rn-realsystem-rjs",
    ".rm=application/vnd.rn-realmedia",
    ".rmf=application/vnd.rmf",
    ".rmp=application/vnd.rn-rn_music_package",
    ".rmx=application/vnd.rn-realsystem-rmx",
    ".rnx=application/vnd.rn-realplayer",
    ".rpm=application/x-redhat-package-manager",
    ".rsml=application/vnd.rn-rsml",
    ".rtsp=application/x-rtsp",
    ".rss=application/rss+xml",
    ".scm=application/x-icq-scm",
    ".ser=application/java-serialized-object",
    ".scd=application/x-msschedule",
    ".sda=application/vnd.stardivision.draw",
    ".sdc=application/vnd.stardivision.calc",
    ".sdd=application/vnd.stardivision.impress",
    ".sdp=application/x-sdp",
    ".setpay=application/set-payment-initiation",
    ".setreg=application/set-registration-initiation",
    ".sh=application/x-sh",
    ".shar=application/x-shar",
    ".shw=application/presentations",
    ".sit=application/x-stuffit",
    ".sitx=application/x-stuffitx",
    ".skd=application/x-koan",
    ".skm=application/x-koan",
    ".skp=application/x-koan",
    ".skt=application/x-koan",
    ".smf=application/vnd.stardivision.math",
    ".smi=application/smil",
    ".smil=application/smil",
    ".spl=application/futuresplash",
    ".ssm=application/streamingmedia",
    ".sst=application/vnd.ms-pki.certstore",
    ".stc=application/vnd.sun.xml.calc.template",
    ".std=application/vnd.sun.xml.draw.template",
    ".sti=application/vnd.sun.xml.impress.template",
    ".stl=application/vnd.ms-pki.stl",
    ".stw=application/vnd.sun.xml.writer.template",
    ".svi=application/softvision",
    ".sv4cpio=application/x-sv4cpio",
    ".sv4crc=application/x-sv4crc",
    ".swf=application/x-shockwave-flash",
    ".swf1=application/x-shockwave-flash",
    ".sxc=application/vnd.sun.xml.calc",
    ".sxi=application/vnd.sun.xml.impress",
    ".sxm=application/vnd.sun.xml.math",
    ".sxw=application/vnd.sun.xml.writer",
    ".sxg=application/vnd.sun.xml.writer.global",
    ".t=application/x-troff",
    ".tar=application/x-tar",
    ".tcl=application/x-tcl",
    ".tex=application/x-tex",
    ".texi=application/x-texinfo",
    ".texinfo=application/x-texinfo",
    ".tbz=application/x-bzip-compressed-tar",
    ".tbz2=application/x-bzip-compressed-tar",
    ".tgz=application/x-compressed-tar",
    ".tlz=application/x-lzip-compressed-tar",
    ".tr=application/x-troff",
    ".trm=application/x-msterminal",
    ".troff=application/x-troff",
    ".tsp=application/dsptype",
    ".torrent=application/x-bittorrent",
    ".ttz=application/t-time",
    ".txz=application/x-xz-compressed-tar",
    ".udeb=application/x-debian-package",
    ".uin=application/x-icq",
    ".urls=application/x-url-list",
    ".ustar=application/x-ustar",
    ".vcd=application/x-cdlink",
    ".vor=application/vnd.stardivision.writer",
    ".vsl=application/x-cnet-vsl",
    ".wcm=application/vnd.ms-works",
    ".wb1=application/x-quattropro",
    ".wb2=application/x-quattropro",
    ".wb3=application/x-quattropro",
    ".wdb=application/vnd.ms-works",
    ".wks=application/vnd.ms-works",
    ".wmd=application/x-ms-wmd",
    ".wms=application/x-ms-wms",
    ".wmz=application/x-ms-wmz",
    ".wp5=application/wordperfect5.1",
    ".wpd=application/wordperfect",
    ".wpl=application/vnd.ms-wpl",
    ".wps=application/vnd.ms-works",
    ".wri=application/x-mswrite",
    ".xfdf=application/vnd.adobe.xfdf",
    ".xls=application/x-msexcel",
    ".xlb=application/x-msexcel",
    ".xpi=application/x-xpinstall",
    ".xps=application/vnd.ms-xpsdocument",
    ".xsd=application/vnd.sun.xml.draw",
    ".xul=application/vnd.mozilla.xul+xml",
    ".z=application/x-compress",
    ".zoo=application/x-zoo",
    ".zip=application/x-zip-compressed",
    ".wbmp=image/vnd.wap.wbmp",
    ".wml=text/vnd.wap.wml",
    ".wmlc=application/vnd.wap.wmlc",
    ".wmls=text/vnd.wap.wmlscript",
    ".wmlsc=application/vnd.wap.wmlscriptc",
    ".asm=text/x-asm",
    ".p=text/x-pascal",
    ".pas=text/x-pascal",
    ".cs=text/x-csharp",
    ".c=text/x-csrc",
    ".c++=text/x-c++src",
    ".cpp=text/x-c++src",
    ".cxx=text/x-c++src",
    ".cc=text/x-c++src",
    ".h=text/x-chdr",
    ".h++=text/x-c++hdr",
    ".hpp=text/x-c++hdr",
    ".hxx=text/x-c++hdr",
    ".hh=text/x-c++hdr",
    ".java=text/x-java",
    ".css=text/css",
    ".js=text/javascript",
    ".htm=text/html",
    ".html=text/html",
    ".xhtml=application/xhtml+xml",
    ".xht=application/xhtml+xml",
    ".rdf=application/rdf+xml",
    ".rss=application/rss+xml",
    ".xml=text/xml",
    ".ls=text/javascript",
    ".mocha=text/javascript",
    ".shtml=server-parsed-html",
    ".sgm=text/sgml",
    ".sgml=text/sgml",
    ".mht=message/rfc822",
};

// Treats CR as a blank too, so a line read from a file with CRLF endings does not leave a trailing
// '\r' on its last extension.
bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Gives "jpg" a leading dot (".jpg") and keeps ".jpg" as it is; an empty text becomes ".", so
// callers check for emptiness first.
String WithDot(const String& AExt) { return (!AExt.empty() && AExt[0] == u'.') ? AExt : u"." + AExt; }

// Yields an empty string when HOME is unset or empty, and the constructor then leaves the home
// file off the list; otherwise, for example, "/home/u" gives "/home/u/.mime.types".
String HomeFile(const char* AName) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return String();
  return Str(home) + u"/" + Str(AName);
}

} // namespace

// The vector is built from kBuiltin once, on the first call, and later calls return the same
// object, repeated extensions included and in their listed order.
const std::vector<const char*>& BuiltinMimeTypes() {
  static const std::vector<const char*> list(std::begin(kBuiltin), std::end(kBuiltin));
  return list;
}

// Each extension on a line is passed to AAdd separately, so what a repeated extension does is left
// to the callback; BuildCache's callback lets it replace the earlier type.
void ReadMimeTypesFile(const String& AFileName,
                       const std::function<void(const String&, const String&)>& AAdd) {
  // An empty name opens nothing and adds nothing, which lets callers pass unset entries through.
  if (AFileName.empty()) return;
  // Binary mode keeps line endings untouched; the CR of a CRLF line is then stripped as a blank by
  // the tokenizer.
  std::ifstream in(Utf8(AFileName), std::ios::binary);
  std::string line;
  // The stream test ends the loop at once for a file that could not be opened, so a missing file
  // simply adds nothing.
  while (in && std::getline(in, line)) {
    const size_t hash = line.find('#');
    // Everything from the first '#' on is dropped, whether the comment fills the line or follows
    // the entries.
    if (hash != std::string::npos) line.resize(hash);
    size_t pos = 0;
    // Skips blanks, then returns the run of non-blank characters up to the next blank; at the end
    // of the line it returns an empty string, which ends the extension loop.
    auto nextToken = [&]() {
      while (pos < line.size() && IsBlank(line[pos])) ++pos;
      const size_t start = pos;
      while (pos < line.size() && !IsBlank(line[pos])) ++pos;
      return line.substr(start, pos - start);
    };
    const std::string type = nextToken();
    // Blank lines, comment lines and lines whose first word has no '/' (so is not a type) are
    // skipped whole.
    if (type.empty() || type.find('/') == std::string::npos) continue;
    for (std::string ext = nextToken(); !ext.empty(); ext = nextToken()) {
      // An entry such as "image/JPEG jpg JPE" gives AAdd(".jpg", "image/jpeg") and then
      // AAdd(".jpe", "image/jpeg").
      AAdd(LowerCase(WithDot(Str(ext))), LowerCase(Str(type)));
    }
  }
}

// With AAutoFill the table is filled here, before any setter can run, so SetLoadTypesFromOS,
// SetOSTypesFiles or SetOnBuildCache called afterwards no longer change its contents.
TIdMimeTable::TIdMimeTable(bool AAutoFill) {
  const String home = HomeFile(".mime.types");
  // /etc/mime.types is listed before the home file, so the user's file is read last and its types
  // replace the system ones.
  FOSTypesFiles = {u"/etc/mime.types"};
  if (!home.empty()) FOSTypesFiles.push_back(home);
  if (AAutoFill) BuildCache();
}

// The two vectors and the index map always change together; FExtIndex maps an extension to the
// position of its pair in FFileExt and FMIMEList.
void TIdMimeTable::Clear() {
  FMIMEList.clear();
  FFileExt.clear();
  FExtIndex.clear();
}

// An exact lookup: the key must already be lower case and dotted, as AddMimeType stores it; -1
// means absent.
int32_t TIdMimeTable::IndexOfExt(const String& AExt) const {
  const auto it = FExtIndex.find(AExt);
  return it == FExtIndex.end() ? -1 : it->second;
}

// GetFileMIMEType and GetDefaultFileExt call this on every miss. Without a handler, a miss on a
// filled table returns at once; with a handler, the handler runs on every miss.
void TIdMimeTable::BuildCache() {
  if (FOnBuildCache) {
    // The handler receives this table and is wholly responsible for filling it; neither the
    // built-in list nor the system files are read.
    FOnBuildCache(this);
    return;
  }
  // Any pair at all, including one added through AddMimeType before the first fill, counts as a
  // filled table and stops the built-in list and the system files from being loaded.
  if (!FFileExt.empty()) return;
  // The working list: the first entry of an extension is the one that counts,
  // and a system entry replaces it in place or is added at the end.
  TStringList list;
  // first maps an extension to the index of its first line in list; that line is the one
  // LoadFromStrings will keep.
  std::unordered_map<String, int32_t> first;
  auto put = [&](const String& AExt, const String& AType) {
    const auto it = first.find(AExt);
    if (it != first.end()) {
      list.SetStrings(it->second, AExt + u"=" + AType);
    } else {
      // A new extension is appended, and the index that Add returns is recorded, so a later file
      // that names it again also replaces it in place.
      first.emplace(AExt, list.Add(AExt + u"=" + AType));
    }
  };
  for (const char* entry : BuiltinMimeTypes()) {
    const String text = Str(entry);
    const String ext = LowerCase(text.substr(0, text.find(u'=')));
    // Count() taken before Add is the index the new line gets; a repeated built-in extension keeps
    // the index of its first occurrence.
    if (first.find(ext) == first.end()) first.emplace(ext, list.Count());
    // Repeated built-in lines are still added; AddMimeType rejects them when the list is loaded,
    // so each extension ends with its first type.
    list.Add(text);
  }
  if (FLoadTypesFromOS) {
    for (const String& file : FOSTypesFiles) ReadMimeTypesFile(file, put);
  }
  // Clears the table and re-adds the lines in order, without raising, so duplicates and lines with
  // an empty side are dropped silently.
  LoadFromStrings(&list, u'=');
}

// Extension and type are lowercased before any check, so "PDF" and ".pdf" name the same entry, and
// types are stored and compared in lower case.
void TIdMimeTable::AddMimeType(const String& Ext, const String& MIMEType, bool ARaiseOnError) {
  const String ext = LowerCase(Ext);
  const String type = LowerCase(MIMEType);
  String error;
  // The checks run in a fixed order (empty extension, then empty type, then duplicate), and only
  // the first failure is reported.
  if (ext.empty()) {
    error = u"Extension is empty";
  } else if (type.empty()) {
    error = u"Mimetype is empty";
  }
  // The dot is added only to a non-empty extension, because WithDot would turn an empty one into
  // "." and let it slip past the duplicate check.
  const String dotted = ext.empty() ? ext : WithDot(ext);
  if (error.empty() && IndexOfExt(dotted) >= 0) error = u"Extension already exits";
  if (!error.empty()) {
    if (ARaiseOnError) EIdException::Toss(error);
    return;
  }
  // Count() is read before the two pushes, so the index stored equals the new pair's position. For
  // example, with three pairs present, ".pdf" gets index 3.
  FExtIndex.emplace(dotted, Count());
  FFileExt.push_back(dotted);
  FMIMEList.push_back(type);
}

String TIdMimeTable::GetFileMIMEType(const String& AFileName) {
  // The extension of the last path component only: a dot in a folder name
  // is not the file's extension.
  const size_t slash = AFileName.find_last_of(u"/\\");
  // Both slash kinds end a folder name, so "C:\docs\Photo.JPG" and "/a/Photo.JPG" both give
  // ".jpg".
  const size_t nameStart = slash == String::npos ? 0 : slash + 1;
  const size_t dot = AFileName.rfind(u'.');
  // "/a.b/readme" has its last dot at 2, before the name start 5, so it counts as having no
  // extension; a name with no dot at all goes the same way.
  if (dot == String::npos || dot < nameStart) return u"application/octet-stream";
  // Only the part from the last dot is used, so "backup.tar.gz" looks up ".gz".
  const String ext = LowerCase(AFileName.substr(dot));
  int32_t index = IndexOfExt(ext);
  if (index < 0) {
    // The first miss on an unfilled table fills it and tries again; this is what lets a table made
    // without AAutoFill still answer.
    BuildCache();
    index = IndexOfExt(ext);
  }
  return index < 0 ? String(u"application/octet-stream") : FMIMEList[index];
}

// The type is lowercased to match the stored form, and the scan is linear, in table order.
String TIdMimeTable::GetDefaultFileExt(const String& MIMEType) {
  const String type = LowerCase(MIMEType);
  auto find = [&]() -> int32_t {
    for (size_t i = 0; i < FMIMEList.size(); ++i) {
      // The first position with the type wins. From the built-in list alone, "image/jpeg" gives
      // ".jpg", since it comes before ".jpeg" and ".jpe".
      if (FMIMEList[i] == type) return static_cast<int32_t>(i);
    }
    return -1;
  };
  int32_t index = find();
  if (index < 0) {
    BuildCache();
    index = find();
  }
  // Returns an empty string, not a default extension, when no pair has the type even after
  // filling.
  return index < 0 ? String() : FFileExt[index];
}

void TIdMimeTable::LoadFromStrings(const TStrings* AStrings, Char MimeSeparator) {
  // The table is emptied even when AStrings is null, so a null list leaves an empty table that the
  // next lookup will refill.
  Clear();
  if (!AStrings) return;
  for (int32_t i = 0; i < AStrings->Count(); ++i) {
    const String entry = AStrings->Strings(i);
    // The split is at the first separator, so in "txt=a=b" the type is "a=b".
    const size_t sep = entry.find(MimeSeparator);
    if (sep == String::npos) continue;
    // Errors are not raised here: an empty side or a repeated extension drops the entry, and the
    // first entry for each extension is kept.
    AddMimeType(LowerCase(entry.substr(0, sep)), entry.substr(sep + 1), false);
  }
}

// Writes one "ext<separator>type" line per pair, in table order, with extensions dotted and both
// sides in lower case, after clearing the target list.
void TIdMimeTable::SaveToStrings(TStrings* AStrings, Char MimeSeparator) const {
  if (!AStrings) return;
  AStrings->Clear();
  for (size_t i = 0; i < FFileExt.size(); ++i) AStrings->Add(FFileExt[i] + MimeSeparator + FMIMEList[i]);
}

// Builds and fills a new table on each call, reading the system files every time; callers with
// many lookups can keep their own TIdMimeTable.
String GetMIMETypeFromFile(const String& AFileName) {
  TIdMimeTable table(true);
  return table.GetFileMIMEType(AFileName);
}

} // namespace bw
