/*
 * Pins which cid: references in HTML count as a match for a given Content-ID and what replacing
 * them yields. Each table row runs through replaceCidReferences, containsCidReference and
 * referencedContentIds, which must agree: a reference that is replaced must also be reported and
 * listed. A second test feeds a very long input through replacing and listing, which both have to
 * get through it in reasonable time.
 */
#include "maillib/mime/CidReferences.h"

#include <gtest/gtest.h>

using namespace tarnwick::maillib;

TEST(CidReferences, OnlyWholeReferencesAreFoundAndReplaced)
{
    const struct {
        const char *html;
        const char *contentId;
        const char *replaced; // "U" stands for the URL
    } cases[] = {
        {"<img src=\"cid:a\">", "a", "<img src=\"U\">"},
        {"<img src='cid:a'>", "a", "<img src='U'>"},
        {"<img src=cid:a>", "a", "<img src=U>"},
        {"<img src=CID:a>", "a", "<img src=U>"},
        {"cId:a Cid:a", "a", "U U"},
        {"a:b::c:cid:a", "a", "a:b::c:U"},
        {"ci:cid:a", "a", "ci:U"},
        {"cid:cid:a", "a", "cid:cid:a"},
        {"style=\"a:b;background:url(cid:a)\"", "a", "style=\"a:b;background:url(U)\""},
        {"url(cid:a) cid:a#part cid:a?x", "a", "url(U) U#part U?x"},
        {"cid:a", "a", "U"},
        {"<img src=\"cid:ab\">", "a", "<img src=\"cid:ab\">"},
        {"cid:a.b cid:a@b cid:a%40 cid:a&amp;b", "a", "cid:a.b cid:a@b cid:a%40 cid:a&amp;b"},
        {"acid:a x-cid:a", "a", "acid:a x-cid:a"},
        {"cid:A", "a", "cid:A"},
        {"cid:ab cid:a", "a", "cid:ab U"},
        {"cid:", "a", "cid:"},
        {"cid:a", "", "cid:a"},
        {"no reference", "a", "no reference"},
        // RFC 2392 percent-encodes the id; some senders copy the Content-ID's brackets in.
        {"<img src=\"cid:a%40b\">", "a@b", "<img src=\"U\">"},
        {"<img src=\"cid:a%40b\">", "a%40b", "<img src=\"U\">"},
        {"<img src=\"cid:<a@b>\">", "a@b", "<img src=\"U\">"},
        {"cid:%3Ca%40b%3E cid:<a@b", "a@b", "U cid:<a@b"},
        {"cid:<a b>", "a", "cid:<a b>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        const QString html = QString::fromUtf8(c.html);
        const QString id = QString::fromUtf8(c.contentId);
        const QString replaced = replaceCidReferences(html, id, QStringLiteral("U"));
        EXPECT_EQ(replaced, QString::fromUtf8(c.replaced));
        // A changed string stands for a match, which works because no row's matching reference is
        // itself U. For the id a%40b the listed ids must hold that spelling as well, though a@b
        // matches the same reference.
        EXPECT_EQ(containsCidReference(html, id), replaced != html);
        EXPECT_EQ(referencedContentIds(html).contains(id), replaced != html);
    }
}

TEST(CidReferences, ManyReferencesFinish)
{
    QString html;
    // The angle bracket of the next tag ends cid:ab, so the near miss cannot run on into the
    // following reference.
    for (int i = 0; i < 100000; ++i)
        html += QStringLiteral("<img src=cid:a>cid:ab");
    const QString replaced = replaceCidReferences(html, QStringLiteral("a"), QStringLiteral("U"));
    EXPECT_EQ(replaced.count(QStringLiteral("src=U>")), 100000);
    EXPECT_EQ(replaced.count(QStringLiteral("cid:ab")), 100000);
    EXPECT_EQ(referencedContentIds(html),
              (QSet<QString>{QStringLiteral("a"), QStringLiteral("ab")}));
}
