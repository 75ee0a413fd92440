// Brackwater: one include for the whole stack.
#pragma once

// Run-time library
#include "platform/Classes.h"
#include "platform/Collections.h"
#include "platform/DateUtils.h"
#include "platform/EnumSet.h"
#include "platform/Format.h"
#include "platform/Modules.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "platform/SyncObjs.h"
#include "platform/SysUtils.h"
#include "platform/System.h"
#include "platform/Threads.h"
#include "platform/Utf8.h"

// Foundation
#include "core/IdAntiFreezeBase.h"
#include "core/IdBytes.h"
#include "core/IdCodePages.h"
#include "core/IdComponent.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"
#include "core/IdStreamRoutines.h"
#include "core/IdStreamVCL.h"
#include "core/IdTextEncoding.h"
#include "core/IdTextRoutines.h"
#include "core/IdTime.h"

// Socket stack
#include "stack/IdIPAddress.h"
#include "stack/IdResourceStringsStack.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdSocketList.h"
#include "stack/IdStack.h"
#include "stack/IdStackBSDBase.h"
#include "stack/IdStackConsts.h"
#include "stack/IdStackLinux.h"
#include "stack/IdTask.h"
#include "stack/IdThread.h"
#include "stack/IdThreadSafe.h"
#include "stack/IdYarn.h"

// TLS and digests
#include "tls/IdFIPS.h"
#include "tls/IdHash.h"
#include "tls/IdHashMessageDigest.h"
#include "tls/IdResourceStringsOpenSSL.h"
#include "tls/IdSSLOpenSSLErrors.h"
#include "tls/IdSSLOpenSSLFunctions.h"
#include "tls/IdSSLOpenSSLHeaders.h"

// Connection and I/O
#include "io/IdBuffer.h"
#include "io/IdCustomTransparentProxy.h"
#include "io/IdIOHandler.h"
#include "io/IdIOHandlerSocket.h"
#include "io/IdIOHandlerStack.h"
#include "io/IdIntercept.h"
#include "io/IdReply.h"
#include "io/IdReplyRFC.h"
#include "io/IdSocks.h"
#include "io/IdSocksMessages.h"
#include "io/IdTCPClient.h"
#include "io/IdTCPConnection.h"

// HTTP
#include "http/IdInternetDates.h"
#include "http/IdURI.h"
