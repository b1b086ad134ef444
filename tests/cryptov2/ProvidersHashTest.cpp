/*
 * Tests of provider detection and hashing. Most cases first write a providers.json into the crypto
 * home directory, then check what CryptoV2 reports: whether ViPNet, CryptoPro and GOST crypto are
 * present, the CryptoPro version string, and how hashData behaves. Known-answer tables fix the
 * 256-bit and 512-bit Streebog output. The providers file and the G_useRezer global are shared
 * across tests, so each test must leave them in a state the next one can use.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "CryptoTestUtil.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoException.h"
#include "support/TestEnv.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CryptoTypes.h"
#include "platform/crypto/Providers.h"

using cryptotest::ansi;
using cryptotest::u8;
using qv::crypto::NTE_BAD_ALGID;
using qv::crypto::NTE_PROV_TYPE_NOT_DEF;

namespace {

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// before the next call reads it; each call replaces the whole file.
void writeProviders(const std::string& json) {
    std::ofstream(qv::crypto::cryptoHomeDir() / "providers.json") << json;
}

// For example, provider(78) gives {"name":"Test provider","type":78}; the name is pasted in as it
// is.
std::string provider(int type, const std::string& name = "Test provider") {
    return "{\"name\":\"" + name + "\",\"type\":" + std::to_string(type) + "}";
}

// One row of the detection table: the file to write, the value given to G_useRezer, and the three
// answers expected from the have* calls.
struct ProviderCase {
    const char* name;
    std::string json;  // empty: no providers.json
    bool useRezer;
    bool vipnet, cryptopro, gost;
};

class ProviderDetection : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(ProviderDetection, FollowsTheProviderList) {
    const ProviderCase& c = GetParam();
    if (!c.json.empty()) writeProviders(c.json);
    G_useRezer = c.useRezer;
    EXPECT_EQ(CryptoV2::haveVipnet(), c.vipnet);
    EXPECT_EQ(CryptoV2::haveCryptopro(), c.cryptopro);
    EXPECT_EQ(CryptoV2::haveGostCrypto(), c.gost);
    // EXPECT_EQ does not return on failure, so this reset runs in every case.
    G_useRezer = false;
}

const std::string kLongName(1024, 'n');  // 1025 UTF-16 units with the terminator: more than 2048 bytes

// How to read the rows: types 77 and 81 with G_useRezer set give all three true, while 77 alone
// gives only ViPNet. A 1023-character name is 1024 UTF-16 units with its terminator, exactly 2048
// bytes, so the type-80 entry after it is still found. A 1024-character name ends the enumeration
// before that entry, and all three answers are false.
INSTANTIATE_TEST_SUITE_P(
    Lists, ProviderDetection,
    ::testing::Values(
        ProviderCase{"DefaultEnginePair", "", false, false, true, true},
        ProviderCase{"Empty", "{\"providers\":[]}", false, false, false, false},
        ProviderCase{"OnlyType78", "{\"providers\":[" + provider(78) + "]}", false, true, false, true},
        ProviderCase{"OnlyType77WithRezer", "{\"providers\":[" + provider(77) + "]}", true, true, false,
                     false},
        ProviderCase{"Type81AndRezer", "{\"providers\":[" + provider(77) + "," + provider(81) + "]}", true,
                     true, true, true},
        ProviderCase{"OtherTypesOnly", "{\"providers\":[" + provider(1) + "," + provider(24) + "]}", false,
                     false, false, false},
        ProviderCase{"LongNameEndsEnumeration",
                     "{\"providers\":[" + provider(1, kLongName) + "," + provider(80) + "]}", false, false,
                     false, false},
        ProviderCase{"NameJustFits",
                     "{\"providers\":[" + provider(1, std::string(1023, 'n')) + "," + provider(80) + "]}",
                     false, false, true, true},
        ProviderCase{"BrokenJson", "{\"providers\":[", false, false, false, false}),
    [](const ::testing::TestParamInfo<ProviderCase>& info) { return info.param.name; });

// The version string renders the version 1280 as 0x500, architecture 4 as VER_ARCH_AMD64 and os 3
// as VER_OS_LINUX.
TEST(CryptoProVersion, PrintsVersionRecordOfType80) {
    writeProviders(
        "{\"providers\":[{\"name\":\"p\",\"type\":80,\"version\":1280,\"pkzi_build\":12000,\"skzi_build\":"
        "12001,"
        "\"type_deb_rel\":1,\"architecture\":4,\"os\":3}]}");
    EXPECT_EQ(CryptoV2::cryptoProVersion(),
              "VER=0x500, PKZI_Build=12000, SKZI_Build=12001, TypeDebRel=1, Architecture=VER_ARCH_AMD64, "
              "OS=VER_OS_LINUX");
}

// Unknown architecture and os codes print as Unknown. Absent fields print as 0, and 0 for
// architecture and os prints as VER_ARCH_IA32 and VER_OS_WINDOWS.
TEST(CryptoProVersion, UnknownArchitectureAndOsAndMissingFields) {
    writeProviders("{\"providers\":[{\"name\":\"p\",\"type\":80,\"architecture\":9,\"os\":7}]}");
    EXPECT_EQ(CryptoV2::cryptoProVersion(),
              "VER=0x0, PKZI_Build=0, SKZI_Build=0, TypeDebRel=0, Architecture=Unknown, OS=Unknown");
    writeProviders("{\"providers\":[{\"name\":\"p\",\"type\":80}]}");
    EXPECT_EQ(
        CryptoV2::cryptoProVersion(),
        "VER=0x0, PKZI_Build=0, SKZI_Build=0, TypeDebRel=0, Architecture=VER_ARCH_IA32, OS=VER_OS_WINDOWS");
}

// Types 81 and 77 do not count here; only a type-80 record yields a version string.
TEST(CryptoProVersion, NoType80Provider) {
    writeProviders("{\"providers\":[" + provider(81) + "," + provider(77) + "]}");
    EXPECT_EQ(CryptoV2::cryptoProVersion(), "No CryptoPro found");
}

TEST(ProviderDetection, EngineThatDoesNotLoadMeansNoProviders) {
    // The engine is loaded once per process; this process never finds it.
    setenv("OPENSSL_ENGINES", qvtest::freshDir("engines").c_str(), 1);
    EXPECT_FALSE(CryptoV2::haveGostCrypto());
    EXPECT_FALSE(CryptoV2::haveCryptopro());
    EXPECT_EQ(CryptoV2::cryptoProVersion(), "No CryptoPro found");
    binary_data_t hash;
    try {
        CryptoV2::hashData({1, 2, 3}, hash, qv::crypto::CALG_GR3411_2012_256);
        // This line is reached only if hashData returned instead of throwing.
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.errorCode, NTE_PROV_TYPE_NOT_DEF);
        // The code 0x80090017 at the end of the message is NTE_PROV_TYPE_NOT_DEF, the same value
        // checked in errorCode.
        EXPECT_EQ(u8(e.what()),
                  "Крипто: Ошибка CryptAcquireContext: Тип поставщика не определен. (0x80090017)");
    }
}

// Known answers of GOST R 34.11-2012, in the byte order CMS and the engine use
// (RFC 6986 prints each hash code as a number, last byte first); each row
// names its source.
struct HashCase {
    // The name becomes the test name.
    const char* name;
    std::string message;
    // The expected hash as uppercase hex, in the byte order BufferToHex prints.
    const char* hex;
};

class StreebogKnownAnswer : public ::testing::TestWithParam<HashCase> {};

TEST_P(StreebogKnownAnswer, HashData0x8021) {
    const HashCase& c = GetParam();
    binary_data_t hash;
    // The message bytes are hashed as they are; M2 has already been converted to CP1251 by ansi.
    CryptoV2::hashData(binary_data_t(c.message.begin(), c.message.end()), hash,
                       qv::crypto::CALG_GR3411_2012_256);
    EXPECT_EQ(BufferToHex(hash), c.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc6986, StreebogKnownAnswer,
    ::testing::Values(
        // No published example: the engine's answer for no input
        // (openssl dgst -engine gost -md_gost12_256 /dev/null).
        HashCase{"Empty", "", "3F539A213E97C802CC229D474C6AA32A825A360B2A933A949FD925208D9CE1BB"},
        // RFC 6986, section 10.1.2: example 1 (M1), 256-bit hash code.
        HashCase{"M1", "012345678901234567890123456789012345678901234567890123456789012",
                 "9D151EEFD8590B89DAA6BA6CB74AF9275DD051026BB149A452FD84E5E57B5500"},
        // RFC 6986, section 10.2.2: example 2 (M2, in CP1251), 256-bit hash code.
        HashCase{"M2", ansi("Се ветри, Стрибожи внуци, веютъ с моря стрелами на храбрыя плъкы Игоревы"),
                 "9DD2FE4E90409E5DA87F53976D7405B0C0CAC628FC669A741D50063C557E8F50"}),
    [](const ::testing::TestParamInfo<HashCase>& info) { return info.param.name; });

// The 512-bit function, which signing with 512-bit keys uses.
class Streebog512KnownAnswer : public ::testing::TestWithParam<HashCase> {};

TEST_P(Streebog512KnownAnswer, HashData512) {
    const HashCase& c = GetParam();
    binary_data_t hash;
    CryptoV2::hashData(binary_data_t(c.message.begin(), c.message.end()), hash,
                       qv::crypto::CALG_GR3411_2012_512);
    // Checking the length first shows a truncated result apart from wrong bytes.
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(BufferToHex(hash), c.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc6986, Streebog512KnownAnswer,
    ::testing::Values(
        // RFC 6986, section 10.1.1: example 1 (M1, 63 bytes), 512-bit hash code.
        HashCase{"M1_Section10_1_1", "012345678901234567890123456789012345678901234567890123456789012",
                 "1B54D01A4AF5B9D5CC3D86D68D285462B19ABC2475222F35C085122BE4BA1FFA"
                 "00AD30F8767B3A82384C6574F024C311E2A481332B08EF7F41797891C1646F48"},
        // RFC 6986, section 10.2.1: example 2 (M2, 72 bytes in CP1251), 512-bit hash code.
        HashCase{"M2_Section10_2_1", ansi("Се ветри, Стрибожи внуци, веютъ с моря стрелами на храбрыя плъкы Игоревы"),
                 "1E88E62226BFCA6F9994F1F2D51569E0DAF8475A3B0FE61A5300EEE46D961376"
                 "035FE83549ADA2B8620FCD7C496CE5B33F0CB9DDDC2B6460143B03DABAC9FB28"}),
    [](const ::testing::TestParamInfo<HashCase>& info) { return info.param.name; });

// The buffer is prefilled with 100 bytes; a size of 32 afterwards shows the hash replaced the
// content, since appending would have given 132.
TEST(HashData, ReplacesPreviousContentWith32Bytes) {
    binary_data_t hash(100, 0xEE);
    CryptoV2::hashData(binary_data_t(10, 'a'), hash, qv::crypto::CALG_GR3411_2012_256);
    EXPECT_EQ(hash.size(), 32u);
}

// A lone type-77 entry is enough for hashData to work.
TEST(HashData, Type77ProviderAloneCanHash) {
    writeProviders("{\"providers\":[" + provider(77) + "]}");
    binary_data_t hash;
    CryptoV2::hashData({}, hash, qv::crypto::CALG_GR3411_2012_256);
    EXPECT_EQ(hash.size(), 32u);
}

// Without a type-77 entry, types 81 and 78 together still make hashData throw.
TEST(HashData, OnlyType81Or78CannotHash) {
    writeProviders("{\"providers\":[" + provider(81) + "," + provider(78) + "]}");
    binary_data_t hash;
    EXPECT_THROW(CryptoV2::hashData({}, hash, qv::crypto::CALG_GR3411_2012_256), CryptoException);
}

TEST(HashData, UnsupportedAlgorithmThrowsWithProviderCode) {
    binary_data_t hash;
    try {
        // The provider rejects this algorithm id, and the error carries NTE_BAD_ALGID, shown as
        // 0x80090008 in the message.
        CryptoV2::hashData({1}, hash, 0x801e);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.errorCode, NTE_BAD_ALGID);
        EXPECT_EQ(u8(e.what()),
                  "Крипто: Ошибка подсчета значения хеша: Указан неправильный алгоритм. (0x80090008)");
    }
}

// The same 1 MiB buffer, at the same address and size, is hashed three times: once as it is, once
// with bit 0 of byte 12345 flipped, and once with that bit restored. The second hash must differ
// and the third must equal the first, so any result reused by buffer address or size would fail
// this test.
TEST(HashData, ChangedBufferOfSameAddressIsHashedAgain) {
    binary_data_t data(1 << 20, 'x');
    binary_data_t first, second;
    CryptoV2::hashData(data, first, qv::crypto::CALG_GR3411_2012_256);
    data[12345] ^= 1;
    CryptoV2::hashData(data, second, qv::crypto::CALG_GR3411_2012_256);
    EXPECT_NE(first, second);
    data[12345] ^= 1;
    binary_data_t third;
    CryptoV2::hashData(data, third, qv::crypto::CALG_GR3411_2012_256);
    EXPECT_EQ(first, third);
}

}  // namespace
