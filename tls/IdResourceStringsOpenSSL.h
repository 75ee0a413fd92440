// The message texts of the OpenSSL binding, the TLS context and session, the
// TLS I/O handler and the OpenSSL-backed digests: every fixed text those units
// show, in one place.
#pragma once

#include "platform/System.h"

namespace bw {

// --- Loading the libraries ------------------------------------------------------------
// One entry of MissingOpenSslFunctions for a library file that would not open;
// the placeholder is the directory prefix and the file name.
inline constexpr Char RSOSSFailedToLoad[] = u"Failed to load %s.";
inline constexpr Char RSOSSLCryptoLibraryMismatch[] = u"%s uses another crypto library than %s.";
inline constexpr Char RSOSSLCouldNotLoadSSLLibrary[] = u"Could not load SSL library.";
// A call through a table entry that is not bound (an optional function the
// library lacks, or any function after the libraries were unloaded).
inline constexpr Char RSOSSLFunctionNotBound[] = u"The OpenSSL function %s is not loaded.";

// --- Error rendering -----------------------------------------------------------------
inline constexpr Char RSSSLEOFViolation[] = u"EOF was observed that violates the protocol";

// --- TLS context, session and handler --------------------------------------------------
inline constexpr Char RSOSSLModeNotSet[] = u"Mode has not been set.";
inline constexpr Char RSOSSLStatusString[] = u"SSL status: \"%s\"";
inline constexpr Char RSSSLGetMethodError[] = u"Error getting SSL method.";
inline constexpr Char RSSSLCreatingContextError[] = u"Error creating SSL context.";
inline constexpr Char RSSSLCreatingSessionError[] = u"Error creating SSL session.";
inline constexpr Char RSSSLSettingCipherError[] = u"SetCipher failed.";
inline constexpr Char RSSSLLoadingRootCertError[] = u"Could not load root certificate.";
inline constexpr Char RSSSLLoadingCertError[] = u"Could not load certificate.";
inline constexpr Char RSSSLLoadingKeyError[] = u"Could not load key, check password.";
inline constexpr Char RSSSLLoadingDHParamsError[] = u"Could not load DH Parameters.";
inline constexpr Char RSSSLFDSetError[] = u"Error setting File Descriptor for SSL";
inline constexpr Char RSSSLDataBindingError[] = u"Error binding data to SSL socket.";
inline constexpr Char RSSSLConnectError[] = u"Error connecting with SSL.";
inline constexpr Char RSSSLAcceptError[] = u"Error accepting connection with SSL.";
// The second line when the library cannot check the peer's certificate
// against the host the connection is for.
inline constexpr Char RSOSSLHostCheckRefused[] = u"Cannot check the certificate against the host name %s.";

// The type texts of the extended status event, by where the state changed.
inline constexpr Char RSOSSLAlert[] = u"%s Alert";
inline constexpr Char RSOSSLReadAlert[] = u"%s Read Alert";
inline constexpr Char RSOSSLWriteAlert[] = u"%s Write Alert";
inline constexpr Char RSOSSLAcceptLoop[] = u"Accept Loop";
inline constexpr Char RSOSSLAcceptError[] = u"Accept Error";
inline constexpr Char RSOSSLAcceptFailed[] = u"Accept Failed";
inline constexpr Char RSOSSLAcceptExit[] = u"Accept Exit";
inline constexpr Char RSOSSLConnectLoop[] = u"Connect Loop";
inline constexpr Char RSOSSLConnectError[] = u"Connect Error";
inline constexpr Char RSOSSLConnectFailed[] = u"Connect Failed";
inline constexpr Char RSOSSLConnectExit[] = u"Connect Exit";
inline constexpr Char RSOSSLHandshakeStart[] = u"Handshake Start";
inline constexpr Char RSOSSLHandshakeDone[] = u"Handshake Done";

// --- Digests and HMAC --------------------------------------------------------------------
inline constexpr Char RSOSSLEVPDigestInitExError[] = u"EVP_DigestInit_ex error";
inline constexpr Char RSOSSLEVPDigestUpdateError[] = u"EVP_DigestUpdate error";
inline constexpr Char RSOSSLEVPDigestFinalExError[] = u"EVP_DigestFinal_ex error";
inline constexpr Char RSOSSLHMACInitExError[] = u"HMAC_Init_ex error";
inline constexpr Char RSOSSLHMACUpdateError[] = u"HMAC_Update error";
inline constexpr Char RSOSSLHMACFinalError[] = u"HMAC_Final error";
inline constexpr Char RSOSSLHMACKeyTooLong[] = u"The HMAC key is too long.";

} // namespace bw
