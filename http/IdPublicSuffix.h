// The public-suffix list: the domains under which anyone may register a name
// ("com", "co.uk", "github.io"), below which one owner's names begin. The
// cookie store asks it so that no site can set a cookie for a whole suffix
// and have it sent to every other site registered under it.
//
// The list is the maintained one that the system's public-suffix library
// loads (the newest of the installed list file and the library's own copy),
// read once per process on first use and shared by every thread. A host whose
// list cannot be loaded fails closed: every domain counts as a public suffix,
// so cookies stay with the host that set them.
#pragma once

#include "platform/System.h"

namespace bw {

// Whether ADomain (case ignored, one trailing '.' ignored) is a public suffix,
// including the suffixes that private registries run ("github.io") and the
// implicit rule that an unlisted top-level label is one ("test", "localhost").
// An empty domain counts as one.
bool IsPublicSuffix(const String& ADomain);

// The domain one label below the public suffix of AHost, lower case
// ("www.example.co.uk" gives "example.co.uk"); AHost itself in lower case when
// it has no such domain (a suffix itself, an IP address, a single label).
String RegistrableDomain(const String& AHost);

// Whether a list could be loaded; without one IsPublicSuffix answers true.
bool PublicSuffixListLoaded();

} // namespace bw
