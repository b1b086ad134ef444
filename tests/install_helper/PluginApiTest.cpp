/*
 * Checks the plugin library's binary interface and its stack-based calling convention.
 * readDynamicTable parses the shared object's ELF image directly to collect its defined exported
 * symbols and its NODELETE flag. The remaining tests call exports in-process with callExport, out
 * of process with runHost or callThroughHost, or through PluginHost, which holds the installer's
 * string stack and variable block. Together they fix how exports answer missing or oversized
 * arguments, a small string size, an absent stack or variable block, and variable indexes outside
 * the block.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "ExportCalls.h"
#include "support/TestEnv.h"

using namespace ihtest;

namespace {

// definedSymbols collects the names of global or weak symbols the library defines; nodelete turns
// true when a DT_FLAGS_1 entry carries DF_1_NODELETE.
struct DynamicTable {
    std::set<std::string> definedSymbols;
    bool nodelete = false;
};

// The defined global symbols of the library's dynamic symbol table and its
// NODELETE flag, read from the ELF file.
DynamicTable readDynamicTable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DynamicTable table;
    // A file shorter than the ELF header, including a missing file that reads as empty, yields an
    // empty table and an unset flag.
    if (image.size() < sizeof(Elf64_Ehdr)) return table;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr& section = sections[i];
        if (section.sh_type == SHT_DYNSYM) {
            // For a dynamic symbol section, sh_link is the index of its string table, so each
            // st_name is an offset into that table's bytes.
            const char* names = image.data() + sections[section.sh_link].sh_offset;
            const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + section.sh_offset);
            for (size_t s = 0; s < section.sh_size / sizeof(Elf64_Sym); ++s) {
                const Elf64_Sym& symbol = symbols[s];
                const int binding = ELF64_ST_BIND(symbol.st_info);
                // Skips symbols the library imports (undefined section) and local ones, so only
                // what it offers to the dynamic loader is counted.
                if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
                table.definedSymbols.insert(names + symbol.st_name);
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            const auto* entries = reinterpret_cast<const Elf64_Dyn*>(image.data() + section.sh_offset);
            // Scans every dynamic entry; DF_1_NODELETE tells the dynamic loader to keep the object
            // mapped after dlclose.
            for (size_t e = 0; e < section.sh_size / sizeof(Elf64_Dyn); ++e)
                if (entries[e].d_tag == DT_FLAGS_1 && (entries[e].d_un.d_val & DF_1_NODELETE))
                    table.nodelete = true;
        }
    }
    return table;
}

}  // namespace

TEST(PluginLibrary, ExportsExactlyTheEightFunctionsAndStaysLoaded) {
    DynamicTable table = readDynamicTable(INSTALL_HELPER_LIBRARY);
    // Comparing whole sets fails on any extra exported symbol as well as on a missing one, so
    // every helper function must stay hidden.
    EXPECT_EQ(table.definedSymbols,
              (std::set<std::string>{"StartLogging", "StopLogging", "CheckCryptorov", "IsIeRunning",
                                     "CheckYandexBrowser", "Kill_server", "StopService", "FailedInstall"}));
    EXPECT_TRUE(table.nodelete);
}

TEST(PluginLibrary, HostRefusesAMissingExportAndLibrary) {
    int code = 0;
    // Exit status 2 is expected both for a name the library does not export and, below, for a
    // library file that does not exist.
    runHost({INSTALL_HELPER_LIBRARY, "DllMain"}, &code);
    EXPECT_EQ(code, 2);
    runHost({(qvtest::root() / "none.so").string(), "StartLogging"}, &code);
    EXPECT_EQ(code, 2);
}

// Exports that take arguments, called with too few.
struct MissingArgumentCase {
    const char* name;
    // The in-process test calls function, while name selects the same export when it is called
    // through the host.
    installer_export_t function;
    std::vector<std::string> arguments;
};

// Makes gtest print only the export name for a failing row instead of dumping the struct's bytes.
void PrintTo(const MissingArgumentCase& row, std::ostream* out) { *out << row.name; }

class MissingArguments : public ::testing::TestWithParam<MissingArgumentCase> {};

TEST_P(MissingArguments, AnswerInvalidParamAndConsumeWhatWasThere) {
    const auto& row = GetParam();
    // Starts non-zero so that the zero checked below proves callExport stored how many stack
    // entries remained.
    std::size_t left = 99;
    EXPECT_EQ(callExport(row.function, row.arguments, &left), "INVALID_PARAM");
    // The export pops whatever arguments were present before answering, which leaves the stack
    // empty.
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(callThroughHost(row.name, row.arguments), "INVALID_PARAM");
}

INSTANTIATE_TEST_SUITE_P(Exports, MissingArguments,
                         ::testing::Values(MissingArgumentCase{"Kill_server", Kill_server, {}},
                                           MissingArgumentCase{"Kill_server", Kill_server, {"qv_absent.exe"}},
                                           MissingArgumentCase{"StopService", StopService, {}},
                                           MissingArgumentCase{"FailedInstall", FailedInstall, {}},
                                           MissingArgumentCase{"FailedInstall", FailedInstall, {"suffix"}}),
                         [](const auto& info) {
                             // Test names join the export name with the argument count, for
                             // example Kill_server_1Arguments, which keeps two rows of the same
                             // export apart.
                             return std::string(info.param.name) + "_" +
                                    std::to_string(info.param.arguments.size()) + "Arguments";
                         });

// Exports without arguments must not pop anything: both pushed entries stay, and the answer is
// written to variable 0.
TEST(PluginCall, ExportsWithoutArgumentsLeaveTheStackAlone) {
    for (installer_export_t function :
         {CheckCryptorov, IsIeRunning, CheckYandexBrowser, StartLogging, StopLogging}) {
        PluginHost host;
        host.pushArguments({"first", "second"});
        host.call(function);
        EXPECT_EQ(host.stackDepth(), 2u);
        EXPECT_FALSE(host.variable(0).empty());
    }
}

TEST(PluginCall, ArgumentLongerThanTheBufferIsRefused) {
    // The installer's string size allows more than the export's 1024-byte buffer.
    const std::string longName(1024, 'x');
    std::size_t left = 99;
    // 1024 characters plus a terminator need 1025 bytes, one more than the buffer holds, so the
    // call refuses; one of the two entries is still on the stack afterwards.
    EXPECT_EQ(callExport(Kill_server, {longName, "qv_absent.exe"}, &left, 4096), "INVALID_PARAM");
    EXPECT_EQ(left, 1u);
    // 1023 characters fit together with the terminator, so both entries are consumed and the
    // answer is OK.
    EXPECT_EQ(callExport(Kill_server, {std::string(1023, 'x'), "qv_absent.exe"}, &left, 4096), "OK");
    EXPECT_EQ(left, 0u);
}

TEST(PluginCall, EntryWithoutTerminatorWithinTheStringSizeIsRefused) {
    // The top entry filled to its capacity without a zero.
    auto* entry = static_cast<installer_stack_t*>(std::malloc(installerStackEntrySize(16)));
    entry->next = nullptr;
    std::memset(reinterpret_cast<char*>(entry) + offsetof(installer_stack_t, text), 'y', 16);
    installer_stack_t* top = entry;
    // Sets the string size to 16 with no variable block and makes top the stack that popstring
    // reads.
    storeCallGlobals(16, nullptr, &top);
    char buffer[1024];
    // popstring refuses the entry but still unlinks it, so top becomes null and the next pop
    // reports an empty stack.
    EXPECT_EQ(popstring(buffer, sizeof(buffer)), POP_TOO_LONG);
    EXPECT_EQ(top, nullptr);
    EXPECT_EQ(popstring(buffer, sizeof(buffer)), POP_EMPTY);
}

TEST(PluginCall, AnswerIsCutToASmallStringSize) {
    // String size 8 leaves room for 7 characters and a terminator, so YANDEX_NOT_INSTALLED becomes
    // YANDEX_; with size 4, INVALID_PARAM becomes INV.
    EXPECT_EQ(callExport(CheckYandexBrowser, {}, nullptr, 8), "YANDEX_");
    EXPECT_EQ(callExport(Kill_server, {}, nullptr, 4), "INV");
}

TEST(PluginCall, ExportsWithoutStackOrVariablesDoNotCrash) {
    // With a null stack pointer and a null variable block, the call has nowhere to read or write
    // and must simply return.
    Kill_server(nullptr, 1024, nullptr, nullptr, nullptr);
    installer_stack_t* empty = nullptr;
    // Room for every variable at string size 16. FailedInstall answers in variable 0, and
    // StopService gets a block shifted by one variable, so its answer lands at offset 16.
    char variables[INSTALLER_VARIABLE_COUNT * 16] = {};
    // A pointer to a null top is an empty stack, which FailedInstall treats as missing arguments.
    FailedInstall(nullptr, 16, variables, &empty, nullptr);
    EXPECT_STREQ(variables, "INVALID_PARAM");
    StopService(nullptr, 16, variables + 16, nullptr, nullptr);
    EXPECT_STREQ(variables + 16, "INVALID_PARAM");
}

TEST(PluginCall, SetUserVariableIgnoresIndexesOutsideTheBlock) {
    // Block for INSTALLER_VARIABLE_COUNT variables of 8 bytes each plus 8 guard bytes, all filled
    // with '#'.
    char variables[INSTALLER_VARIABLE_COUNT * 8 + 8];
    std::memset(variables, '#', sizeof(variables));
    storeCallGlobals(8, variables, nullptr);
    // Index 25 and index -1 must be ignored, while index 24 is accepted below as the last slot.
    setuservariable(25, "overrun");
    setuservariable(-1, "overrun");
    setuservariable(24, nullptr);
    // The 16 bytes checked are slot 24 and the guard; they stay '#' after the out-of-range writes
    // and the null text.
    EXPECT_EQ(std::string(variables + 24 * 8, 16), std::string(16, '#'));
    setuservariable(24, "last");
    // "last" plus its terminator takes 5 of the slot's 8 bytes.
    EXPECT_STREQ(variables + 24 * 8, "last");
}
