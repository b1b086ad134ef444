#pragma once
#include "signlog_viewer/SignLogParser.h"

#include <array>
#include <cstdint>
#include <string>

// What the navigation row shows for the current page.
struct NavigationView {
    bool nextActive = false;        // "<<"
    bool next10Active = false;      // "<< 10"
    bool previousActive = false;    // ">>"
    bool previous10Active = false;  // "10 >>"
    std::array<bool, 10> pageActive{};
    std::array<std::string, 10> pageCaptions;
    int boldPage = -1;  // index of the current page's button, -1 for none
};

// Paging state of the viewer: the block of pages in memory, the page shown (counted from 1 at
// the newest page of the log, 0 for none) and the direction the parser moved last. The window's
// buttons call these operations; nothing here needs a display.
class SignLogNavigator {
public:
    explicit SignLogNavigator(SignLogParser& parser) : parser(parser) {}

    // Reads the newest block; page 1 when it holds a page.
    void start();

    // Checks that the log is still readable (else falls back to no page) and gives the page to
    // show, or null.
    const SignLogPage* pageToShow();
    NavigationView view() const;

    void page(unsigned int index);    // page button index 0..9
    void previous();                  // ">>": one page older
    void next();                      // "<<": one page newer
    void previous10(bool keepPlace);  // "10 >>" (keepPlace) or from ">>"
    void next10(bool keepPlace);      // "<< 10" (keepPlace) or from "<<"
    void refresh();                   // "Обновить"

    uint32_t currentPageNumber() const { return CurrentPageNumber; }
    const SignLogBlock& entries() const { return LogEntries; }
    bool backwardDirection() const { return BackwardDirection; }
    int firstPageButtonNumber() const;

private:
    int blockBase() const;           // ((p - 1) div 10) * 10, signed division
    unsigned int pageIndex() const;  // (p - 1) mod 10
    // Pages of the block that can be shown: an empty last page (the read that
    // found only lines that are no entries before the start of the log) is
    // not offered, unless it is the log's only page.
    unsigned int pagesToOffer() const;
    // After a backward block read: whether an entry lies before the block.
    void lookForOlderEntries();

    SignLogParser& parser;
    SignLogBlock LogEntries;
    uint32_t CurrentPageNumber = 0;
    bool BackwardDirection = true;
    bool OlderEntries = false;  // an entry lies older than the block's oldest page
};
