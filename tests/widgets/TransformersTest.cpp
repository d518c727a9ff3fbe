/*
 * Looks up value converters by name and runs them on QVariants of fitting and unfitting types. The
 * forward and reverse helpers do the lookup and fail the test when a name or a direction is
 * missing, and the tests go through them or inspect the converter's declared kind directly. Most
 * checks concern input of the wrong type, where the answer is a defined empty, false, black or
 * invalid value.
 */
#include "widgets/ValueTransformer.h"

#include <QColor>
#include <QTextCursor>
#include <QUrl>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// An unknown name is reported but does not end the test: the caller gets an invalid QVariant and
// carries on.
QVariant forward(const char *name, const QVariant &value)
{
    const ValueTransformer *transformer = ValueTransformer::named(QString::fromLatin1(name));
    EXPECT_NE(transformer, nullptr) << name;
    return transformer ? transformer->forward(value) : QVariant();
}

QVariant reverse(const char *name, const QVariant &value)
{
    const ValueTransformer *transformer = ValueTransformer::named(QString::fromLatin1(name));
    // The pointer is tested before its reverse function, which is itself optional, so neither a
    // missing converter nor a one-way one is called.
    EXPECT_TRUE(transformer && transformer->reverse) << name;
    return transformer && transformer->reverse ? transformer->reverse(value) : QVariant();
}

AttributedText document(const QString &plain)
{
    // The document is held by a shared pointer, so a QVariant made from it keeps it alive.
    auto text = std::make_shared<QTextDocument>();
    text->setPlainText(plain);
    return text;
}

TEST(TransformersTest, BindingNamesDeclareTheirKindAndReversibility)
{
    struct Case {
        const char *name;
        ValueTransformer::ResultKind kind;
        bool reversible;
    };
    const Case cases[] = {
        {"StringToAttributedStringTransformer", ValueTransformer::ResultKind::Text, true},
        {"BoolToStringTransformer", ValueTransformer::ResultKind::Text, true},
        {"AttributedStringToHtmlStringTransformer", ValueTransformer::ResultKind::Text, true},
        {"TransformIsReadToColor", ValueTransformer::ResultKind::Color, false},
        {"TransformNSStringToNSURL", ValueTransformer::ResultKind::Url, false},
    };
    for (const auto &c : cases) {
        const ValueTransformer *transformer = ValueTransformer::named(QString::fromLatin1(c.name));
        ASSERT_NE(transformer, nullptr) << c.name;
        EXPECT_EQ(transformer->resultKind, c.kind) << c.name;
        EXPECT_EQ(transformer->reversible, c.reversible) << c.name;
        // The flag and the function must agree: a reverse function exists exactly where the
        // converter says it is reversible.
        EXPECT_EQ(transformer->reverse != nullptr, c.reversible) << c.name;
    }
    // A name that is not registered gives null rather than a default converter.
    EXPECT_EQ(ValueTransformer::named(QStringLiteral("NSNegateBoolean")), nullptr);
}

TEST(TransformersTest, BoolToStringReadsOnlyYesAndWritesYesOrNo)
{
    // Only the exact text YES counts. Lower case, a trailing space and the number 1 all read as
    // false.
    const std::pair<QVariant, bool> forwardCases[] = {
        {QStringLiteral("YES"), true}, {QStringLiteral("yes"), false},
        {QStringLiteral(""), false},   {QVariant(), false},
        {QVariant(1), false},          {QStringLiteral("YES "), false},
    };
    for (const auto &[value, expected] : forwardCases) {
        const QVariant result = forward("BoolToStringTransformer", value);
        // Input that is not understood still gives a real bool, not an invalid variant.
        EXPECT_EQ(result.typeId(), QMetaType::Bool);
        EXPECT_EQ(result.toBool(), expected) << value.toString().toStdString();
    }
    // Numbers go by being non-zero and a missing value counts as false. The text NO must stay NO,
    // although QVariant::toBool() would call it true, since that takes only empty text, 0 and
    // false as false.
    const std::pair<QVariant, QString> reverseCases[] = {
        {QVariant(false), QStringLiteral("NO")},
        {QVariant(true), QStringLiteral("YES")},
        {QVariant(), QStringLiteral("NO")},
        {QVariant(0), QStringLiteral("NO")},
        {QVariant(2), QStringLiteral("YES")},
        {QStringLiteral("NO"), QStringLiteral("NO")},
        {QStringLiteral("yes"), QStringLiteral("YES")},
    };
    for (const auto &[value, expected] : reverseCases)
        EXPECT_EQ(reverse("BoolToStringTransformer", value).toString(), expected)
            << value.toString().toStdString();
}

TEST(TransformersTest, PlainTextBecomesAttributedTextAndBack)
{
    // The tag-like part must survive as literal characters, which shows that the text is not
    // parsed as HTML.
    const QVariant made = forward("StringToAttributedStringTransformer", QStringLiteral("a <b> c"));
    const auto text = ValueTransformer::attributedText(made);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("a <b> c"));

    // Values that are not text give an empty document, not a null one, so a view bound to the
    // result always has something to show.
    for (const QVariant &other : {QVariant(), QVariant(7)}) {
        const auto empty =
            ValueTransformer::attributedText(forward("StringToAttributedStringTransformer", other));
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->isEmpty());
    }

    EXPECT_EQ(reverse("StringToAttributedStringTransformer",
                      QVariant::fromValue(document(QStringLiteral("kept"))))
                  .toString(),
              QStringLiteral("kept"));
    // A plain pointer is accepted besides the shared one. This document lives on the stack, so the
    // converter must not take ownership of it.
    QTextDocument owned;
    owned.setPlainText(QStringLiteral("by pointer"));
    EXPECT_EQ(reverse("StringToAttributedStringTransformer", QVariant::fromValue(&owned)),
              QStringLiteral("by pointer"));
    // Plain text is not attributed text and is not passed through. The result is an empty string
    // of type QString, which the type check tells apart from an invalid variant.
    const QVariant fromPlain =
        reverse("StringToAttributedStringTransformer", QStringLiteral("not attributed"));
    EXPECT_EQ(fromPlain.typeId(), QMetaType::QString);
    EXPECT_EQ(fromPlain.toString(), QString());
}

TEST(TransformersTest, HtmlIsReadAndLinksAreWrittenToOpenOutside)
{
    const QVariant read = forward("AttributedStringToHtmlStringTransformer",
                                  QStringLiteral("<p>Caf\u00e9 <b>bold</b></p>"));
    const auto text = ValueTransformer::attributedText(read);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Caf\u00e9 bold"));
    // QTextCursor wants a document it may change; this one only moves and reads.
    QTextCursor cursor(const_cast<QTextDocument *>(text.get()));
    // charFormat() describes the character before the cursor. The b stands at index 5, so position
    // 6 is the first that reports its weight.
    cursor.setPosition(text->toPlainText().indexOf(u"bold") + 1);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);

    // Two links, so that rewriting just the first would be noticed.
    auto links = std::make_shared<QTextDocument>();
    links->setHtml(QStringLiteral("<p><a href=\"https://one.example/\">one</a> and "
                                  "<a href=\"https://two.example/\">two</a></p>"));
    const QString html =
        reverse("AttributedStringToHtmlStringTransformer", QVariant::fromValue(links)).toString();
    // The target goes in front of the href, once for each link. The check below then finds no link
    // left in its plain form.
    EXPECT_EQ(html.count(QStringLiteral("<a target=\"_blank\" href=\"https://one.example/\"")), 1);
    EXPECT_EQ(html.count(QStringLiteral("<a target=\"_blank\" href=\"https://two.example/\"")), 1);
    EXPECT_FALSE(html.contains(QStringLiteral("<a href=")));

    EXPECT_EQ(ValueTransformer::attributedText(
                  forward("AttributedStringToHtmlStringTransformer", QVariant(3)))
                  ->isEmpty(),
              true);
    // Markup in a plain string is not a document either, so it comes back as empty text.
    EXPECT_EQ(reverse("AttributedStringToHtmlStringTransformer", QStringLiteral("<b>x</b>")),
              QString());
}

TEST(TransformersTest, ReadMarkGivesGrayOnlyForANonZeroNumber)
{
    // Built from fractions on purpose: QColor stores 16 bits per channel and compares them all.
    // 0.5 is stored as 0x8000, while QColor(128, 128, 128) would store 0x8080 and compare unequal,
    // although red() is 128 for both.
    const QColor gray = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    // Any numeric type will do as long as the value is not zero. The text 1 is not a number here
    // and stays black.
    const std::pair<QVariant, QColor> cases[] = {
        {QVariant(2), gray},
        {QVariant(qint64(1)), gray},
        {QVariant(1.0), gray},
        {QVariant(0), Qt::black},
        {QStringLiteral("x"), Qt::black},
        {QStringLiteral("1"), Qt::black},
        {QVariant(), Qt::black},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(forward("TransformIsReadToColor", value).value<QColor>(), expected)
            << value.toString().toStdString();
    EXPECT_EQ(gray.red(), 128);
}

TEST(TransformersTest, TextBecomesAUrlOrNothing)
{
    EXPECT_EQ(
        forward("TransformNSStringToNSURL", QStringLiteral("https://example.org/a?b=c")).toUrl(),
        QUrl(QStringLiteral("https://example.org/a?b=c")));
    // A number, a missing value and text with a space in the host all give nothing. isValid() is
    // asked of the QVariant, so a malformed QUrl wrapped in a variant would fail.
    for (const QVariant &none :
         {QVariant(42), QVariant(), QVariant(QStringLiteral("http://exa mple.org/%zz"))})
        EXPECT_FALSE(forward("TransformNSStringToNSURL", none).isValid())
            << none.toString().toStdString();
}

} // namespace
} // namespace tarnwick
