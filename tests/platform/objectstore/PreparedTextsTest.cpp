// Texts whose stored form was made ahead of the file writer: the file holds what the records
// hold, whether the writer took a prepared form or found none that was made from the same
// string data.
#include "platform/objectstore/PreparedTexts.h"

#include "TestModel.h"
#include "platform/objectstore/CoordinatorPrivate.h"

#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

// Varied enough that the frame of a long one stays well above a megabyte's worth of text.
QString words(int count, QChar mark)
{
    static const char *const pool[] = {"über",   "meeting", "日本語",  "résumé",
                                       "agenda", "Grüße",   "release", "naïve",
                                       "budget", "→",       "Straße",  "update"};
    QString text;
    quint32 state = mark.unicode();
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        text += QString::fromUtf8(pool[(state >> 16) % std::size(pool)]) + mark;
    }
    return text;
}

struct Case {
    const char *name;
    // Makes the text the record stores, preparing what the case prepares on the way.
    std::function<QString()> make;
    bool writerTakes; // the prepared form is of the record's text: the writer binds it
    const char *storedAs;
};

TEST(PreparedTexts, TheFileHoldsTheRecordsTextWhateverWasPrepared)
{
    const Case cases[] = {
        {"prepared, stored as UTF-8",
         [] {
             const QString text = words(300, u' ').left(2000);
             PreparedTexts::prepare(text);
             return text;
         },
         true, "text"},
        {"prepared, stored compressed",
         [] {
             const QString text = words(2000, u' ');
             PreparedTexts::prepare(text);
             return text;
         },
         true, "blob"},
        {"prepared, long enough for the writer's lookahead thread",
         [] {
             const QString text = words(200000, u'\n');
             PreparedTexts::prepare(text);
             return text;
         },
         true, "blob"},
        // A copy changed after its original was prepared has string data of its own.
        {"a copy changed after the original was prepared",
         [] {
             static const QString original = words(2000, u' ');
             PreparedTexts::prepare(original);
             QString changed = original;
             changed[0] = u'X';
             return changed;
         },
         false, "blob"},
        // Its memory freed, the prepared text's place may go to a text of the same size: its
        // prepared form must not be taken for that one.
        {"a prepared text let go, then one of the same size",
         [] {
             const QString content = words(2000, u'\t');
             {
                 const QString gone(content.size(), u'x');
                 PreparedTexts::prepare(gone);
             }
             // One allocation of the same size, as freed memory is handed out again.
             QString later(content.size(), Qt::Uninitialized);
             std::copy(content.cbegin(), content.cend(), later.begin());
             return later;
         },
         false, "blob"},
        {"too short to prepare",
         [] {
             const QString text = words(20, u' ');
             PreparedTexts::prepare(text);
             return text;
         },
         false, "text"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prepared.sqlite"));
    QList<ObjectID> ids;
    QList<QString> texts;
    {
        Stack s = Stack::open(path);
        qsizetype taken = 0;
        s.main->performAndWait([&] {
            for (const Case &c : cases) {
                texts.append(c.make());
                if (c.writerTakes)
                    taken += texts.last().size() * qsizetype(sizeof(QChar));
                ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("preview"), texts.last());
                ids.append(m->objectID());
            }
        });
        const qsizetype held = PreparedTexts::heldBytes();
        ASSERT_EQ(s.writeMainToFile(), std::nullopt);
        // What the writer took leaves the entries with the string each entry kept.
        EXPECT_GE(held - PreparedTexts::heldBytes(), taken);
        for (const QString &text : std::as_const(texts))
            EXPECT_TRUE(PreparedTexts::take(text).isNull());
    }
    Stack s = Stack::open(path);
    CoordinatorPrivate &d = s.coordinator->d();
    const EntityDescription &entity = *d.model->entityNamed(QStringLiteral("Message"));
    const QString column =
        d.store(entity.index(), entity.property(QStringLiteral("preview"))->index).column;
    auto db = d.connect().value();
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto st = db->prepare(QStringLiteral("SELECT typeof(%1) FROM %2 WHERE id = ?1")
                                  .arg(column, CoordinatorPrivate::table(entity)))
                      .value();
        st->bind(1, ids[i].rowID());
        ASSERT_TRUE(st->next());
        EXPECT_EQ(st->column(0).toString().toStdString(), cases[i].storedAs);
        reader->performAndWait([&] {
            ManagedObject *m = reader->existingObject(ids[i]);
            ASSERT_NE(m, nullptr);
            EXPECT_TRUE(m->value(QStringLiteral("preview")).toString() == texts[i]);
        });
    }
}

} // namespace
