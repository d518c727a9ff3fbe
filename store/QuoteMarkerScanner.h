#pragma once

#include <QStringView>

namespace tarnwick {

// Finds where the quoted conversation begins in the working text of a body (lines end at '\n'),
// at the markers with which mail programs introduce a quotation: an address after "From:", a
// "> From: ..." or "> On ... wrote:" line, an address in angle brackets, "<address> wrote:",
// an "-----Original Message-----" or "From:" line ending the text. Each marker is found from a
// plain search for its anchor ('@', '>', the end of the text) and checked around it, each
// character is looked at a bounded number of times: linear in the text whatever it holds.
// Pure text work, safe on any thread.
class QuoteMarkerScanner final {
public:
    // The index where the quotation starts (just after the '>' that closes the tag before a
    // quoted "From:" or "On" line); text.size() when there is none.
    static qsizetype quotationStart(QStringView text);

    QuoteMarkerScanner() = delete;
};

} // namespace tarnwick
