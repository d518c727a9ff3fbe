#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QString>

namespace tarnwick {

// What choosing a suggestion does: run the text with a kind of search, select a message's
// thread and search its subject, or search the threads with an address. `Other` stands for a
// query that goes as typed, qualifier and all.
struct SearchValue {
    enum class Kind { Other, Qualifier, Content, Headers, Subject, Message, Address };
    Kind kind = Kind::Other;
    // A message of the main context, with its id read when the row was made.
    platform::ObjectID message;
    QString messageId;
    QString address;
};

// One row of the suggestion list: a blank spacer, a separator line, a section header or a
// suggestion. `height` is the row's own height, in points, without the spacing between rows.
struct SearchRow {
    enum class Kind { Spacer, Separator, Header, Suggestion };
    Kind kind = Kind::Spacer;
    int height = 0;
    QString text;
    SearchValue value;
};

} // namespace tarnwick
