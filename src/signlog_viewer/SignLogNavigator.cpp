/*
 * Keeps a block of up to ten pages read around the parser's file position and maps the page
 * number, counted from the newest page, onto it. Moves inside a block only change
 * CurrentPageNumber. Crossing a block edge reads a new block, first skipping the parser over the
 * old block's entries when the reading direction flips.
 */
#include "signlog_viewer/SignLogNavigator.h"

#include "Utils/StringUtils.h"

#include <algorithm>

void SignLogNavigator::start() {
    parser.parse10EntriesBackward(LogEntries);
    lookForOlderEntries();
    if (!LogEntries.empty()) CurrentPageNumber = 1;
}

void SignLogNavigator::lookForOlderEntries() {
    OlderEntries = false;
    // Offset 0 or no position means nothing lies before the block.
    if (parser.getLowFilePosition() == 0 || parser.getLowFilePosition() == SignLogParser::NO_POSITION) return;
    // A copy reads on from where the block ends, so that the block's positions stay.
    SignLogParser probe = parser;
    std::vector<SignLogEntry> older;
    OlderEntries = probe.parseBackward(older, 1) && !older.empty();
}

unsigned int SignLogNavigator::pagesToOffer() const {
    const size_t pages = LogEntries.size();
    // A three-page block ending in an empty page offers two pages; a lone empty page is still
    // offered.
    return static_cast<unsigned int>(pages > 1 && LogEntries.back().empty() ? pages - 1 : pages);
}

// Page 23: base 20, index 2, first button 21.
int SignLogNavigator::blockBase() const { return ((static_cast<int>(CurrentPageNumber) - 1) / 10) * 10; }

unsigned int SignLogNavigator::pageIndex() const { return (CurrentPageNumber - 1u) % 10u; }

int SignLogNavigator::firstPageButtonNumber() const { return blockBase() + 1; }

const SignLogPage* SignLogNavigator::pageToShow() {
    if (!parser.fileExists()) {
        parser.reset();
        LogEntries.clear();
        OlderEntries = false;
        CurrentPageNumber = 0;
        return nullptr;
    }
    if (CurrentPageNumber == 0) return nullptr;
    const unsigned int index = pageIndex();
    return index < LogEntries.size() ? &LogEntries[index] : nullptr;
}

NavigationView SignLogNavigator::view() const {
    NavigationView v;
    const uint32_t p = CurrentPageNumber;
    const size_t pages = pagesToOffer();
    v.nextActive = p > 1;
    v.next10Active = p > 10;
    // Only towards a page that holds an entry.
    v.previousActive = p != 0 && !(pageIndex() >= pages - 1 && !OlderEntries);
    v.previous10Active = OlderEntries && p != 0;
    for (unsigned int i = 0; i < 10; ++i) {
        v.pageActive[i] = i < pages && p != 0;
        const int number = p != 0 ? blockBase() + static_cast<int>(i) + 1 : static_cast<int>(i);
        v.pageCaptions[i] = composeString("%d", number);
    }
    v.boldPage = p != 0 ? static_cast<int>(pageIndex()) : -1;
    return v;
}

void SignLogNavigator::page(unsigned int index) {
    CurrentPageNumber = static_cast<uint32_t>(blockBase() + 1 + static_cast<int>(index));
}

void SignLogNavigator::previous() {
    // Older pages have larger numbers. From a block's tenth page (10, 20, ...) the older block is
    // read and its first page shown, e.g. 10 becomes 11.
    if (CurrentPageNumber % 10 == 0)
        previous10(false);
    else
        ++CurrentPageNumber;
}

void SignLogNavigator::next() {
    // From a block's first page the newer block is read; next10(false) then takes blockBase(),
    // e.g. 11 becomes 10.
    if (CurrentPageNumber % 10 == 1)
        next10(false);
    else
        --CurrentPageNumber;
}

void SignLogNavigator::previous10(bool keepPlace) {
    if (!BackwardDirection) {
        for (size_t i = 0; i + 1 < LogEntries.size(); ++i)
            parser.skipBackward(static_cast<int>(LogEntries[i].size()));
        BackwardDirection = true;
    }
    if (parser.getLowFilePosition() == 0) return;
    parser.parse10EntriesBackward(LogEntries);
    lookForOlderEntries();
    const unsigned int pages = pagesToOffer();
    // keepPlace keeps the button where the older block has it: from page 14 into a three-page
    // block gives page 23.
    const unsigned int k = keepPlace ? std::min(pageIndex(), pages - 1u) : 0u;
    CurrentPageNumber = static_cast<uint32_t>(blockBase() + 11 + static_cast<int>(k));
}

void SignLogNavigator::next10(bool keepPlace) {
    if (BackwardDirection) {
        for (size_t i = 0; i + 1 < LogEntries.size(); ++i)
            parser.skipForward(static_cast<int>(LogEntries[i].size()));
        BackwardDirection = false;
    }
    // initialFileSize is fixed by the last read from the file's end, so entries appended since
    // then stay out until refresh.
    if (!(parser.getHighFilePosition() < parser.getInitialFileSize())) return;
    parser.parse10EntriesForward(LogEntries);
    // The block left behind lies older.
    OlderEntries = true;
    if (keepPlace)
        CurrentPageNumber -= 10;
    else
        CurrentPageNumber = static_cast<uint32_t>(blockBase());
}

void SignLogNavigator::refresh() {
    // The reset drops both positions, so the read starts over at the file's current end.
    BackwardDirection = true;
    parser.reset();
    parser.parse10EntriesBackward(LogEntries);
    lookForOlderEntries();
    CurrentPageNumber = LogEntries.empty() ? 0 : 1;
}
