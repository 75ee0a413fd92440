// The message table: every fixed text the stack shows, in one place.
#pragma once

#include "platform/System.h"

namespace bw {

// Status texts of the component base.
inline constexpr Char RSStatusResolving[] = u"Resolving hostname %s.";
// The %s receives the first ReportStatus argument; ReportStatus without arguments passes one empty
// string, which here gives "Connecting to .".
inline constexpr Char RSStatusConnecting[] = u"Connecting to %s.";
inline constexpr Char RSStatusConnected[] = u"Connected.";
inline constexpr Char RSStatusDisconnecting[] = u"Disconnecting.";
inline constexpr Char RSStatusDisconnected[] = u"Disconnected.";
// StatusTexts maps hsStatusText, the three ftp statuses and any value past ftpAborted to this
// text, so the caller's argument is shown as it stands.
inline constexpr Char RSStatusText[] = u"%s";

// Takes no format arguments; like every text here it is a UTF-16 constant array that becomes a
// String where it is used.
inline constexpr Char RSOnlyOneAntiFreeze[] = u"Only one TIdAntiFreeze can exist per application.";

// Text encodings: the argument checks raise the run-time library's argument
// exception with these texts; an unknown code page raises EIdException.
inline constexpr Char RSCharIndexOutOfBounds[] = u"Character index out of bounds (%d)";
// The %d in these argument texts receives the offending value, e.g. a count of -1 gives "Invalid
// count (-1)".
inline constexpr Char RSInvalidCharCount[] = u"Invalid count (%d)";
inline constexpr Char RSInvalidDestinationIndex[] = u"Invalid destination index (%d)";
inline constexpr Char RSInvalidDestinationArray[] = u"Invalid destination array";
inline constexpr Char RSInvalidSourceArray[] = u"Invalid source array";
// The code page conversions raise this text as EIdException when the system cannot open a
// conversion.
inline constexpr Char RSInvalidCodePage[] = u"Invalid codepage (%d)";

// Byte arrays, text routines, stream routines and the clock.
inline constexpr Char RSInvalidByteIndex[] = u"Invalid AIndex";
inline constexpr Char RSInvalidCharPos[] = u"Invalid ACharPos";
// Takes three integers in this order: start index, byte count, array size; e.g. index 8, count 4,
// size 10 for a range that runs two bytes past the end.
inline constexpr Char RSByteRangeOutside[] = u"Byte range outside the array (index %d, count %d, size %d)";
inline constexpr Char RSNullMemoryBlock[] = u"No memory block for a size of %d";
// ReadLnFromStream, when asked to raise at the end, fills %s with its own name and %d with the
// stream position, e.g. "End of stream: Class ReadLnFromStream at 1024".
inline constexpr Char RSEndOfStream[] = u"End of stream: Class %s at %d";
inline constexpr Char RSFailedTimeZoneInfo[] = u"Failed attempting to retrieve time zone information.";
// CheckStream raises EArgumentException with this text for a null stream, before any stream
// routine reads, writes or allocates.
inline constexpr Char RSStreamRequired[] = u"A stream is required";
inline constexpr Char RSInvalidOffset[] = u"Invalid offset (%d)";
inline constexpr Char RSListRequired[] = u"A string list is required";
inline constexpr Char RSSplitPositionsOwnedList[] =
    u"Positions cannot be stored in a list that owns its objects";

// Worker threads.
inline constexpr Char RSThreadTerminateAndWaitFor[] =
    u"Cannot call TerminateAndWaitFor on FreeAndTerminate threads";
inline constexpr Char RSUnassignedThreadName[] = u"IdThread (unknown)";

// Address texts.
inline constexpr Char RSInvalidIPv6Address[] = u"%s is not a valid IPv6 address";

// Socket handles and socket lists.
inline constexpr Char RSCouldNotBindSocket[] = u"Could not bind socket. Address and port are already in use.";
// The two %d take the ends of the port range, printed as given, the first before the dash.
inline constexpr Char RSCannotBindRange[] = u"Can not bind in port range (%d - %d)";
inline constexpr Char RSInvalidPortRange[] = u"Invalid Port Range (%d - %d)";
inline constexpr Char RSCannotSetIPVersionWhenConnected[] = u"Cannot change IPVersion when connected";
inline constexpr Char RSSetSizeExceeded[] = u"Set Size Exceeded.";
inline constexpr Char RSConnectionClosedGracefully[] = u"Connection Closed Gracefully.";
inline constexpr Char RSSocketStackNotInUse[] = u"The socket stack is not in use.";

// The byte buffer.
inline constexpr Char RSNotEnoughDataInBuffer[] = u"Not enough data in buffer. (%d/%d)";
inline constexpr Char RSTooMuchDataInBuffer[] = u"Too much data in buffer.";
inline constexpr Char RSCapacityTooSmall[] = u"Capacity cannot be smaller than Size";
inline constexpr Char RSBufferMissingTerminator[] = u"Buffer terminator must be specified.";
inline constexpr Char RSBufferInvalidStartPos[] = u"Buffer start position is invalid.";
inline constexpr Char RSNoBytesInBuffer[] = u"No bytes in buffer.";
inline constexpr Char RSBufferIndexOutOfBounds[] = u"Index out of bounds.";
// The first %d receives the position asked for, the second the count of unread bytes it must stay
// within.
inline constexpr Char RSBufferPositionOutside[] = u"Buffer position %d is outside the unread data (%d bytes)";
inline constexpr Char RSBufferInvalidCount[] = u"Invalid byte count (%d)";
inline constexpr Char RSBufferInvalidGrowthFactor[] = u"Invalid growth factor (%d)";
// The first %d is the commit size, the second the reserved size; e.g. committing 12 after
// reserving 8 gives "Cannot commit 12 bytes: 8 were reserved".
inline constexpr Char RSBufferCommitTooLarge[] = u"Cannot commit %d bytes: %d were reserved";

// The socket I/O handler's connect and the transparent proxies.
inline constexpr Char RSConnectTimeout[] = u"Connect timed out.";
inline constexpr Char RSTransparentProxyCannotBind[] = u"Transparent proxy cannot bind.";
inline constexpr Char RSTransparentProxyCanNotSupportUDP[] = u"UDP Not supported by this proxy.";
// Same text as RSInterceptCircularLink but a separate constant, so editing one leaves the other
// unchanged; the %s leads the message before the colon.
inline constexpr Char RSTransparentProxyCircularLink[] = u"%s: Circular links are not allowed";

// The I/O handler base, its class registry and the connection intercepts.
inline constexpr Char RSNotConnected[] = u"Not Connected";
// Same words as RSStatusDisconnected but a separate constant; changing one does not change the
// other.
inline constexpr Char RSClosedSocket[] = u"Disconnected.";
inline constexpr Char RSReadTimeout[] = u"Read timed out.";
inline constexpr Char RSReadLnMaxLineLengthExceeded[] = u"Max line length exceeded.";
inline constexpr Char RSReadLnWaitMaxAttemptsExceeded[] = u"Max line read attempts exceeded.";
inline constexpr Char RSMaximumNumberOfCaptureLineExceeded[] = u"Maximum number of line allowed exceeded";
inline constexpr Char RSObjectTypeNotSupported[] = u"Object type not supported.";
inline constexpr Char RSNoDataToRead[] = u"No data to read.";
// The %s receives the file name, printed between double quotes.
inline constexpr Char RSFileNotFound[] = u"File \"%s\" not found";
inline constexpr Char RSRequiresLargeStream[] = u"Set LargeStream to True to send streams greater than 2GB";
inline constexpr Char RSDataTooLarge[] = u"Data is too large for stream";
inline constexpr Char RSIOHandlerTypeNotInstalled[] = u"No IOHandler of type %s is installed.";
inline constexpr Char RSInterceptCircularLink[] = u"%s: Circular links are not allowed";
inline constexpr Char RSWaitForEmptyText[] = u"WaitFor needs a text that gives at least one byte";

// Replies and the TCP connection and client.
inline constexpr Char RSReplyInvalidCode[] = u"Reply Code is not valid: %s";
// The %s receives the reply code as text, e.g. "Reply Code already exists: 250".
inline constexpr Char RSReplyCodeAlreadyExists[] = u"Reply Code already exists: %s";
inline constexpr Char RSReplyClassRequired[] = u"A reply class is required";
inline constexpr Char RSReplyMaxLinesExceeded[] = u"Max reply lines exceeded (%d).";
inline constexpr Char RSTCPInterceptIsDifferent[] =
    u"The IOHandler already has a different Intercept assigned";
inline constexpr Char RSTCPIOHandlerCannotChange[] = u"Cannot change a connected IOHandler.";
inline constexpr Char RSTCPAlreadyConnected[] = u"Already connected.";
inline constexpr Char RSTCPHostRequired[] = u"A Host is required";
inline constexpr Char RSTCPPortRequired[] = u"A Port is required";

} // namespace bw
