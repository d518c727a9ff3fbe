// The JSON text of the value lists that IN questions hand to SQLite.
#include "PredicatePrivate.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarnwick::platform;

namespace {

// What the general writer of JSON makes of the list, as the values it reads back.
QJsonArray expectedOf(const QVariantList &list)
{
    QJsonArray array;
    for (const QVariant &v : list) {
        // Whatever is not a QString goes through toLongLong, so a double in a case would be
        // expected as an integer. A null QString becomes the empty JSON string, so QString() and
        // "" are expected to read back alike.
        if (v.typeId() == QMetaType::QString)
            array.append(v.toString());
        else
            array.append(QJsonValue(qint64(v.toLongLong())));
    }
    return array;
}

TEST(JsonList, ReadsBackAsTheValuesItWasMadeOf)
{
    const QVariantList cases[] = {
        {},
        {1, 2, -3, qlonglong(1) << 40},
        {QStringLiteral("ann@example.com"), QStringLiteral("<m1@bench.example>")},
        {QString(), QStringLiteral("")},
        {QStringLiteral("\"quoted\""), QStringLiteral("\\"), QStringLiteral("\\\\\"\"")},
        {QStringLiteral("a\\b\"c"), QStringLiteral("end\\"), QStringLiteral("\"start")},
        {QStringLiteral("\t\n\x01\x1f"), QStringLiteral("tab\there"), QStringLiteral("x\ry")},
        {QStringLiteral("Résumé Straße ü"), QStringLiteral("日本語")},
        {QStringLiteral("emoji 😀 end"), QStringLiteral("plain")},
        {QString(300, u'x') + u'"' + QString(300, u'y'), 7},
    };
    for (const QVariantList &list : cases) {
        const QString text = jsonArray(list);
        QJsonParseError error;
        const QJsonDocument read = QJsonDocument::fromJson(text.toUtf8(), &error);
        // The asserts matter most for the empty list: a failed parse gives a null document whose
        // array() is empty, which would equal that case's expectation.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
        ASSERT_TRUE(read.isArray()) << text.toStdString();
        EXPECT_EQ(read.array(), expectedOf(list)) << text.toStdString();
    }
}

} // namespace
