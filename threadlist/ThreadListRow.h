#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

// One row of the thread list: a day header, a section title, the summary of a collapsed
// section, the empty-trash row, the search-on-server row, a draft or a thread. Records are
// held by id and looked up again in the main context when used, so a record deleted under
// its row is skipped, never dereferenced. Rows compare by value (records by identity), which
// is what a rebuild diffs on. A plain value.
struct ThreadListRow {
    enum class Kind { DayHeader, SectionTitle, Summary, EmptyTrash, SearchOnServer, Draft, Thread };

    Kind kind = Kind::Thread;
    QDateTime date;            // DayHeader: midnight of the day
    QString title;             // SectionTitle; Summary: the collapsed section's title
    qint64 count = 0;          // Summary: threads in the collapsed section
    platform::ObjectID record; // Draft, Thread

    static ThreadListRow dayHeader(const QDateTime &day)
    {
        return {Kind::DayHeader, day, {}, 0, {}};
    }
    static ThreadListRow sectionTitle(const QString &text)
    {
        return {Kind::SectionTitle, {}, text, 0, {}};
    }
    static ThreadListRow summary(const QString &section, qint64 count)
    {
        return {Kind::Summary, {}, section, count, {}};
    }
    static ThreadListRow emptyTrash() { return {Kind::EmptyTrash, {}, {}, 0, {}}; }
    static ThreadListRow searchOnServer() { return {Kind::SearchOnServer, {}, {}, 0, {}}; }
    static ThreadListRow draft(platform::ObjectID id) { return {Kind::Draft, {}, {}, 0, id}; }
    static ThreadListRow thread(platform::ObjectID id) { return {Kind::Thread, {}, {}, 0, id}; }

    bool isHeader() const { return kind == Kind::DayHeader || kind == Kind::SectionTitle; }
    bool operator==(const ThreadListRow &other) const
    {
        return kind == other.kind && date == other.date && title == other.title &&
               count == other.count && record == other.record;
    }
};

using ThreadListRows = QList<ThreadListRow>;

} // namespace tarnwick
