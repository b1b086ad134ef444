// The controller's list of fragments ticked for an export.
#include "qv_player/app/VlcQvPlayer.h"

#include "qv_player/app/MainWindowView.h"
#include "qv_player/logic/PlayerServerRequests.h"

#include "Database/DbVideoMetaData.h"
#include "qv_player/widgets/Helpers.h"
#include "qv_player/widgets/PlaylistTable.h"

// Collects the file names of the current media list's entries whose playlist check box is ticked.
// Each item's title is parsed with DbVideoMetaData::fromExtInf, and entries with no item, no
// parsed record or no table are skipped. With no list the set is empty, and duplicate names count
// once.
std::set<std::string> VlcQvPlayer::getMediaListFileNames() {
    std::set<std::string> names;
    std::shared_ptr<VLC::MediaList> list = mediaList;
    for (int i = 0; list && i < list->count(); ++i) {
        std::shared_ptr<VLC::Media> item = list->itemAtIndex(i);
        if (!item) continue;
        std::string guid;
        std::unique_ptr<DbVideoMetaData> record(
            DbVideoMetaData::fromExtInf(item->meta(VLC::Meta::Title), guid));
        if (record && view.playlistTable && view.playlistTable->isButtonChecked(i))
            names.insert(record->fileName);
    }
    return names;
}
