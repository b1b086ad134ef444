/*
 * Turns a platform error code, or the last error, into its system message text with CRLF pairs
 * removed and converted from UTF-8, or empty when there is no message.
 */
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoException.h"
#include "platform/crypto/ErrorTexts.h"
#include "platform/crypto/LastError.h"

std::string ErrorString(unsigned int code) {
    std::string text = qv::crypto::systemMessageUtf8(code);
    if (text.empty()) return std::string();
    text = ReplaceAll(text, "\r\n", "");
    return convertFromUtf8(text);
}

std::string LastErrorString() { return ErrorString(qv::crypto::GetLastError()); }
