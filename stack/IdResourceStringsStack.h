// The socket stack's own message texts.
#pragma once

#include "platform/System.h"

namespace bw {

// Two printf-style slots, in this order: an integer socket error number, then its text, separated
// by a carriage return and line feed. Declaring each array inline constexpr gives every file that
// includes this header the same single definition.
inline constexpr Char RSStackError[] = u"Socket Error # %d\r\n%s";
inline constexpr Char RSStackAlreadyCreated[] = u"Stack already created.";
inline constexpr Char RSStackClassUndefined[] = u"Stack Class is undefined.";
inline constexpr Char RSIPVersionUnsupported[] =
    u"The requested IPVersion / Address family is not supported.";
// The one slot takes the rejected service name, which is placed in front of the sentence.
inline constexpr Char RSInvalidServiceName[] = u"%s is not a valid service.";
inline constexpr Char RSPackageSizeTooBig[] = u"Package Size Too Big.";
inline constexpr Char RSNotAllBytesSent[] = u"Not all bytes sent.";

// From here on there is one text per socket error, and each constant is named by the error's usual
// symbolic code after the RSStack prefix. The last one is the message for a host lookup that found
// nothing, not for a failed socket call.
inline constexpr Char RSStackEINTR[] = u"Interrupted system call.";
inline constexpr Char RSStackEBADF[] = u"Bad file number.";
inline constexpr Char RSStackEACCES[] = u"Access denied.";
inline constexpr Char RSStackEFAULT[] = u"Buffer fault.";
inline constexpr Char RSStackEINVAL[] = u"Invalid argument.";
inline constexpr Char RSStackEMFILE[] = u"Too many open files.";
inline constexpr Char RSStackEWOULDBLOCK[] = u"Operation would block.";
inline constexpr Char RSStackEINPROGRESS[] = u"Operation now in progress.";
inline constexpr Char RSStackEALREADY[] = u"Operation already in progress.";
inline constexpr Char RSStackENOTSOCK[] = u"Socket operation on non-socket.";
inline constexpr Char RSStackEDESTADDRREQ[] = u"Destination address required.";
inline constexpr Char RSStackEMSGSIZE[] = u"Message too long.";
inline constexpr Char RSStackEPROTOTYPE[] = u"Protocol wrong type for socket.";
inline constexpr Char RSStackENOPROTOOPT[] = u"Bad protocol option.";
inline constexpr Char RSStackEPROTONOSUPPORT[] = u"Protocol not supported.";
inline constexpr Char RSStackESOCKTNOSUPPORT[] = u"Socket type not supported.";
inline constexpr Char RSStackEOPNOTSUPP[] = u"Operation not supported on socket.";
inline constexpr Char RSStackEPFNOSUPPORT[] = u"Protocol family not supported.";
inline constexpr Char RSStackEAFNOSUPPORT[] = u"Address family not supported by protocol family.";
inline constexpr Char RSStackEADDRINUSE[] = u"Address already in use.";
inline constexpr Char RSStackEADDRNOTAVAIL[] = u"Cannot assign requested address.";
inline constexpr Char RSStackENETDOWN[] = u"Network is down.";
inline constexpr Char RSStackENETUNREACH[] = u"Network is unreachable.";
inline constexpr Char RSStackENETRESET[] = u"Net dropped connection or reset.";
inline constexpr Char RSStackECONNABORTED[] = u"Software caused connection abort.";
inline constexpr Char RSStackECONNRESET[] = u"Connection reset by peer.";
inline constexpr Char RSStackENOBUFS[] = u"No buffer space available.";
inline constexpr Char RSStackEISCONN[] = u"Socket is already connected.";
inline constexpr Char RSStackENOTCONN[] = u"Socket is not connected.";
inline constexpr Char RSStackESHUTDOWN[] = u"Cannot send or receive after socket is closed.";
inline constexpr Char RSStackETOOMANYREFS[] = u"Too many references, cannot splice.";
inline constexpr Char RSStackETIMEDOUT[] = u"Connection timed out.";
inline constexpr Char RSStackECONNREFUSED[] = u"Connection refused.";
inline constexpr Char RSStackELOOP[] = u"Too many levels of symbolic links.";
inline constexpr Char RSStackENAMETOOLONG[] = u"File name too long.";
inline constexpr Char RSStackEHOSTDOWN[] = u"Host is down.";
inline constexpr Char RSStackEHOSTUNREACH[] = u"No route to host.";
inline constexpr Char RSStackENOTEMPTY[] = u"Directory not empty";
inline constexpr Char RSStackHOST_NOT_FOUND[] = u"Host not found.";

} // namespace bw
