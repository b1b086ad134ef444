#pragma once
// Failures of the crypto layer. Texts are Windows-1251, like every narrow
// text of the shared code.
#include <exception>
#include <string>

class CryptoException : public std::exception {
public:
    // Takes the thread's last crypto error as the code: construct it right
    // after the failing call.
    explicit CryptoException(const std::string& message);
    CryptoException(const std::string& message, unsigned int code);
    ~CryptoException() override;
    const char* what() const noexcept override;

    std::string message;
    unsigned int errorCode = 0;

protected:
    struct RawText {};
    CryptoException(RawText, const std::string& text);
};

// One line per trust error bit of a chain; code 0, no prefix.
class CryptoGetChainException : public CryptoException {
public:
    explicit CryptoGetChainException(unsigned int errorStatus);
    ~CryptoGetChainException() override;
};

// Text of a chain policy error; code 0, no prefix.
class CryptoVerifyChainPolicyException : public CryptoException {
public:
    explicit CryptoVerifyChainPolicyException(long policyError);
    ~CryptoVerifyChainPolicyException() override;
};

// System text of a result code without its line breaks (Windows-1251); empty when unknown.
std::string ErrorString(unsigned int code);
std::string LastErrorString();
