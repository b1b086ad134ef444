#pragma once
// The player controller: one process-wide object reached through Instance().
// For now it holds what opening an archive and the data accessor need: the
// archive and its extraction directory, and the metadata record of the
// fragment being played. Playback, windows and verification join it later.
#include "Database/DbVideoMetaData.h"

#include <filesystem>
#include <memory>

class Fl_Widget;

class VlcQvPlayer {
public:
    static VlcQvPlayer* Instance();

    virtual ~VlcQvPlayer();
    VlcQvPlayer(const VlcQvPlayer&) = delete;
    VlcQvPlayer& operator=(const VlcQvPlayer&) = delete;

    // Extracts the archive into a fresh directory that replaces the current
    // one. True on success; otherwise an alert is posted to the GUI thread.
    // Runs on the GUI thread.
    bool extractAndPlayArchive(const std::filesystem::path& archive);

    const std::filesystem::path& getTmpPath() const { return tmpPath; }
    // Removes the current extraction directory, if any, and keeps `dir`.
    void setTmpPath(const std::filesystem::path& dir);
    // Removes the current extraction directory, if any; no archive is open then.
    void clearTmpDir();

    // Archive last given to extractAndPlayArchive, also when it failed.
    std::filesystem::path archivePath;
    // Directory into which the current archive was extracted; empty when none.
    std::filesystem::path tmpPath;
    // Metadata of the fragment being played; null when none. Written on
    // libvlc's event thread and read by the verification: use
    // std::atomic_load / std::atomic_store.
    std::shared_ptr<DbVideoMetaData> currentMetaData;

private:
    VlcQvPlayer();
    void removeTmpDir();
};

// Toolkit callback of the open-file command: asks for a ZIP file and opens it.
// Its arguments are ignored.
void openFileCb(Fl_Widget* widget, void* data);
