/*
 * Archives every file that file_list returns for a folder, naming each entry by its path relative
 * to the folder with forward slashes. Each failure goes through fail, which logs, deletes the
 * partial archive and throws, so code after a failed step never runs.
 */
#include "Utils/zip/ZipFolder.h"

#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "platform/zip/ZipArchive.h"

namespace fs = std::filesystem;

void zipFolder(const fs::path& zipFile, const fs::path& folder) {
    static const char* const kCannotCreate = "Невозможно создать архив в выбранной папке";
    auto fail = [&](const std::string& detail) {
        LOG_ERROR("Невозможно создать архив в выбранной папке");
        if (!detail.empty()) LOG_ERROR("%s", detail.c_str());
        std::error_code ec;
        fs::remove(zipFile, ec);
        // The thrown message is the logged text converted from UTF-8 to the ANSI code page.
        throw std::runtime_error(convertFromUtf8(kCannotCreate));
    };
    std::unique_ptr<qv::zip::ZipWriter> zip = qv::zip::ZipWriter::create(zipFile);
    if (!zip) fail("");
    const std::set<fs::path> files = file_list<true>(folder, std::regex(".*"));
    if (files.empty()) {
        // Destroys the writer before the file is rewritten as a bare end record.
        zip.reset();
        // An archive without entries is only its end-of-central-directory record.
        static const unsigned char kEmptyZip[22] = {0x50, 0x4B, 0x05, 0x06};
        try {
            writeFileContents(zipFile, std::vector<unsigned char>(kEmptyZip, kEmptyZip + sizeof kEmptyZip));
        } catch (const std::exception& e) {
            fail(e.what());
        }
        return;
    }
    for (const fs::path& file : files) {
        const std::string name = fs::relative(file, folder).generic_string();
        if (!zip->addFile(name, file))
            fail(composeString("Cannot add '%s' to the archive", ansiPath(file).c_str()));
    }
    if (!zip->close()) fail(composeString("Cannot write the archive '%s'", ansiPath(zipFile).c_str()));
}
