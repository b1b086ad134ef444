#include "signlog_viewer/SignLogNavigator.h"

#include "Utils/StringUtils.h"

#include <algorithm>

void SignLogNavigator::start() {
    parser.parse10EntriesBackward(LogEntries);
    if (!LogEntries.empty()) CurrentPageNumber = 1;
}

int SignLogNavigator::blockBase() const { return ((static_cast<int>(CurrentPageNumber) - 1) / 10) * 10; }

unsigned int SignLogNavigator::pageIndex() const { return (CurrentPageNumber - 1u) % 10u; }

int SignLogNavigator::firstPageButtonNumber() const { return blockBase() + 1; }

const SignLogPage* SignLogNavigator::pageToShow() {
    if (!parser.fileExists()) {
        parser.reset();
        LogEntries.clear();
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
    const size_t pages = LogEntries.size();
    const uint64_t low = parser.getLowFilePosition();
    v.nextActive = p > 1;
    v.next10Active = p > 10;
    v.previousActive = p != 0 && !(pageIndex() == pages - 1 && low == 0);
    v.previous10Active = low != 0 && p != 0;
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
    if (CurrentPageNumber % 10 == 0)
        previous10(false);
    else
        ++CurrentPageNumber;
}

void SignLogNavigator::next() {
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
    const unsigned int pages = static_cast<unsigned int>(LogEntries.size());
    const unsigned int k = keepPlace ? std::min(pageIndex(), pages - 1u) : 0u;
    CurrentPageNumber = static_cast<uint32_t>(blockBase() + 11 + static_cast<int>(k));
}

void SignLogNavigator::next10(bool keepPlace) {
    if (BackwardDirection) {
        for (size_t i = 0; i + 1 < LogEntries.size(); ++i)
            parser.skipForward(static_cast<int>(LogEntries[i].size()));
        BackwardDirection = false;
    }
    if (!(parser.getHighFilePosition() < parser.getInitialFileSize())) return;
    parser.parse10EntriesForward(LogEntries);
    if (keepPlace)
        CurrentPageNumber -= 10;
    else
        CurrentPageNumber = static_cast<uint32_t>(blockBase());
}

void SignLogNavigator::refresh() {
    BackwardDirection = true;
    parser.reset();
    parser.parse10EntriesBackward(LogEntries);
    CurrentPageNumber = LogEntries.empty() ? 0 : 1;
}
