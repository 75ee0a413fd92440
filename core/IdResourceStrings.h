// The message table: every fixed text the stack shows, in one place.
#pragma once

#include "platform/System.h"

namespace bw {

// Status texts of the component base.
inline constexpr Char RSStatusResolving[] = u"Resolving hostname %s.";
inline constexpr Char RSStatusConnecting[] = u"Connecting to %s.";
inline constexpr Char RSStatusConnected[] = u"Connected.";
inline constexpr Char RSStatusDisconnecting[] = u"Disconnecting.";
inline constexpr Char RSStatusDisconnected[] = u"Disconnected.";
inline constexpr Char RSStatusText[] = u"%s";

inline constexpr Char RSOnlyOneAntiFreeze[] = u"Only one TIdAntiFreeze can exist per application.";

} // namespace bw
