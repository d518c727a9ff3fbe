// The compose window's content rules without a page: the sanitiser, the attachment list, the
// inline pictures and the page text.

#include "compose/ComposeAttachments.h"
#include "compose/ComposePageText.h"
#include "compose/ComposeSchemes.h"
#include "compose/HtmlSanitizer.h"
#include "compose/InlineImages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick {
namespace {

// ---- Sanitiser

struct SanitizeCase {
    // Becomes the test's name suffix once the generator below has turned spaces and punctuation
    // into underscores, so two cases must differ in more than punctuation: gtest refuses duplicate
    // names.
    const char *name;
    const char *input;
    // The exact serialised output, not merely equivalent markup: a change of quoting or entity
    // style fails the case.
    const char *expected;
};

// An empty fixture that only carries the parameter. The table runs under Cases/Sanitize, while the
// plain TESTs further down take the bare suite name and do not use this class.
class Sanitize : public testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitize, KeepsContentAndDropsWhatRuns)
{
    // Both sides are compared as UTF-8 std::string so that a mismatch prints as readable text.
    EXPECT_EQ(HtmlSanitizer::sanitize(QString::fromUtf8(GetParam().input)).toStdString(),
              GetParam().expected);
}

// Three outcomes recur in the table. A script, frame or foreign element goes with its contents, so
// a<script>alert(1)</script>b gives ab. A form or input loses only its tag, and the text and
// button around it stay. A bad URL costs the element just that attribute, so " JaVa\tScript:x"
// leaves a bare <a>. Output is also normalised: title='a"b&#39;c' is decoded to a"b'c and written
// again in double quotes as a&quot;b&#39;c.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sanitize,
    testing::Values(
        SanitizeCase{"plain", "<p>Hi <b>there</b></p>", "<p>Hi <b>there</b></p>"},
        SanitizeCase{"apostrophe", "Bob&#39;s and Ann's", "Bob&#39;s and Ann&#39;s"},
        SanitizeCase{"onerror", "<img src=x onerror=\"window.flag=1\">", "<img src=\"x\">"},
        SanitizeCase{"script", "a<script>alert(1)</script>b", "ab"},
        SanitizeCase{"frames and plugins",
                     "<iframe src=\"http://e.test\"></iframe><object data=\"x\">o</object>"
                     "<embed src=\"y\">z",
                     "z"},
        SanitizeCase{
            "form keeps its text, not its controls",
            "<form action=\"http://e.test\">Name <input name=\"n\"><button>Go</button></form>",
            "Name <button>Go</button>"},
        SanitizeCase{"document parts",
                     "<html><head><base href=\"http://e.test/\"><meta http-equiv=\"refresh\" "
                     "content=\"0;url=http://e.test\"><style>body{}</style><title>T</title></head>"
                     "<body><div>x</div></body></html>",
                     "<div>x</div>"},
        SanitizeCase{"script URLs in any dress",
                     "<a href=\"javascript:alert(1)\">a</a><a href=\" JaVa\tScript:x\">b</a>"
                     "<a href=\"vbscript:x\">c</a>",
                     "<a>a</a><a>b</a><a>c</a>"},
        SanitizeCase{
            "links that open outside stay",
            "<a href=\"https://e.test/?a=1&amp;b=2\">w</a><a href=\"mailto:bob@e.test\">m</a>",
            "<a href=\"https://e.test/?a=1&amp;b=2\">w</a><a href=\"mailto:bob@e.test\">m</a>"},
        SanitizeCase{"data only for pictures",
                     "<a href=\"data:text/html,<script>x</script>\">d</a>"
                     "<img src=\"data:image/png;base64,AAAA\">"
                     "<img src=\"data:image/svg+xml;base64,AAAA\">",
                     "<a>d</a><img src=\"data:image/png;base64,AAAA\"><img>"},
        SanitizeCase{"file and other schemes in URLs",
                     "<img src=\"file:///etc/passwd\"><a href=\"ftp://x\">f</a>", "<img><a>f</a>"},
        SanitizeCase{"foreign markup",
                     "<svg><script>x</script><a xlink:href=\"javascript:x\">s</a></svg>t", "t"},
        SanitizeCase{"comments and raw text", "<!-- c --><xmp><b>x</b></xmp>",
                     "<pre>&lt;b&gt;x&lt;/b&gt;</pre>"},
        SanitizeCase{"attribute quoting", "<p title='a\"b&#39;c'>t</p>",
                     "<p title=\"a&quot;b&#39;c\">t</p>"},
        SanitizeCase{"style attribute stays", "<span style=\"color: red\">r</span>",
                     "<span style=\"color: red\">r</span>"},
        SanitizeCase{"names that would stand in for the page's own operations",
                     "<img name=\"getElementById\" src=\"cid:a@e.test\"><img id=\"execCommand\">"
                     "<a name=\"createElement\">c</a><a name=\"ch-1\" id=\"GetElementById\">k</a>",
                     "<img src=\"cid:a@e.test\"><img><a>c</a>"
                     "<a name=\"ch-1\" id=\"GetElementById\">k</a>"},
        SanitizeCase{"empty", "", ""}),
    [](const testing::TestParamInfo<SanitizeCase> &info) {
        // Parameter names may hold only letters, digits and underscores, so "form keeps its text,
        // not its controls" becomes form_keeps_its_text__not_its_controls, with two underscores
        // for the comma and the space.
        std::string name = info.param.name;
        for (char &c : name) {
            // The cast matters because std::isalnum is undefined for a negative char, which a
            // non-ASCII byte can be.
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(Sanitize, OnlyAReopenedBodyKeepsThePageBlocks)
{
    // A reply to our own mail quotes its signature block; it must not pass for ours.
    const QString html =
        QStringLiteral("<div id=\"tw-signature\">s</div><div id=\"Tw-quote\">q</div>"
                       "<p id=\"note\">n</p>");
    // By default the page's own ids are dropped whatever their case, as Tw-quote shows, while the
    // elements and their text remain. An unrelated id such as note is untouched.
    EXPECT_EQ(HtmlSanitizer::sanitize(html),
              QStringLiteral("<div>s</div><div>q</div><p id=\"note\">n</p>"));
    // The input is already written the way the sanitiser writes markup, so Keep can be checked by
    // plain equality with it.
    EXPECT_EQ(HtmlSanitizer::sanitize(html, HtmlSanitizer::PageIds::Keep), html);
}

TEST(Sanitize, DeepNestingFinishes)
{
    // Each start tag is checked against every open element: these would take the parser
    // hours. Only "finishes" is asserted; the text must survive.
    for (const char *unit :
         {"<div>", "<div></span>", "<b><i>", "<table><tr><td>", "<div title='>'>", "<ul><li>"}) {
        // The units stress different paths: "<b><i>" leaves 200000 elements open, "<div></span>"
        // adds an end tag that matches nothing open, and title='>' hides a tag end inside a quoted
        // value.
        QString html;
        for (int i = 0; i < 100000; ++i)
            html += QLatin1String(unit);
        // No unit closes what it opened, so this text sits at the deepest level and would be the
        // first thing lost if nesting were cut off together with its contents.
        html += QStringLiteral("deep");
        EXPECT_TRUE(HtmlSanitizer::sanitize(html).contains(QStringLiteral("deep"))) << unit;
    }
}

// ---- Attachment list

TEST(ComposeAttachments, PathsThatNameOneFileAreOneAttachment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("b.txt"));
    const QString b = dir.filePath(QStringLiteral("b-1txt"));
    const QString spaced = dir.filePath(QStringLiteral("a b.txt"));
    for (const QString &path : {a, b, spaced}) {
        // The files must really exist, because a link can only be followed to a real target. Paths
        // without a file are covered by the next test.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(a, link));
    // The folder sub is never created, so the system could not open this spelling as it stands. It
    // matches b.txt only once the dots have been cleaned away.
    const QString roundabout = dir.path() + QStringLiteral("/./sub/../b.txt");

    ComposeAttachments list;
    // Punctuation does not make two files one.
    EXPECT_TRUE(list.addFiles({a, b}));
    EXPECT_EQ(list.attachedFiles(), (QStringList{a, b}));

    // The same file by another name: first of one call counts, a later call replaces in place.
    EXPECT_TRUE(list.addFiles({spaced, roundabout, link}));
    // Both roundabout and link name the file already held as a. The first of them, roundabout,
    // takes over a's slot at index 0, link is ignored, and spaced is new and goes to the end.
    EXPECT_EQ(list.attachedFiles(), (QStringList{roundabout, b, spaced}));
    // The result tells whether the list changed, and adding a spelling that is already held
    // changes nothing.
    EXPECT_FALSE(list.addFiles({roundabout}));

    // The strip reports the unescaped path; an unknown one removes nothing.
    EXPECT_FALSE(list.removeFileItem(QStringLiteral("file:///nowhere/x")));
    EXPECT_TRUE(list.removeFileItem(QStringLiteral("file://") + spaced));
    EXPECT_EQ(list.stripFiles(),
              (QStringList{QStringLiteral("file://") + roundabout, QStringLiteral("file://") + b}));
}

TEST(ComposeAttachments, MissingFilesAreToldApartByTheirCleanPath)
{
    ComposeAttachments list;
    // Nothing exists at these paths, so there is no link to resolve and the cleaned path decides.
    // The second cleans to /gone/a.txt, which came first and keeps its place, and the null string
    // adds no entry.
    list.addFiles({QStringLiteral("/gone/a.txt"), QStringLiteral("/gone/x/../a.txt"),
                   QStringLiteral("/gone/a-1txt"), QString()});
    EXPECT_EQ(list.attachedFiles(),
              (QStringList{QStringLiteral("/gone/a.txt"), QStringLiteral("/gone/a-1txt")}));
}

// ---- Inline pictures

QString pngBase64(QColor colour)
{
    // RGB32 has no transparency and PNG is lossless, so the fill colour can be read back exactly
    // from the file written by the conversion.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// The second argument lands directly behind the closing quote of src, so extra attributes must
// bring their own leading space.
QString dataImage(const QString &base64, const QString &after = {})
{
    return QStringLiteral("<img src=\"data:image/png;base64,%1\"%2>").arg(base64, after);
}

TEST(InlineImages, DataPicturesBecomeDistinctPartsAndOrdinaryTagsStay)
{
    QTemporaryDir files;
    InlineImages images(files.path());
    const QString ordinary = QStringLiteral("<img src=\"https://e.test/logo.png\" alt=\"logo\">");
    // The alt value Zm9v is itself valid base64, so a reader that ran past the end of src could
    // take it for picture data. Red and blue let the two parts be told apart by a pixel.
    const QString html =
        QStringLiteral("<p>a</p>") + ordinary +
        dataImage(pngBase64(Qt::red), QStringLiteral(" width=\"40\" alt=\"Zm9v\"")) +
        QStringLiteral("<p>b</p>") + dataImage(pngBase64(Qt::blue)) + QStringLiteral("<p>c</p>");

    const ConvertedBody sent = images.convertInlineAttachments(html);
    ASSERT_EQ(sent.inlineAttachments.size(), 2);
    const InlineAttachment &first = sent.inlineAttachments.at(0);
    const InlineAttachment &second = sent.inlineAttachments.at(1);
    EXPECT_NE(first.contentId, second.contentId);
    EXPECT_NE(first.filePath, second.filePath);
    // The whole data tag is replaced, so the width and alt of the first picture are gone, while
    // the ordinary tag and the text between come through unchanged.
    EXPECT_EQ(sent.html, QStringLiteral("<p>a</p>") + ordinary + QStringLiteral("<img src=\"cid:") +
                             first.contentId + QStringLiteral("\"><p>b</p><img src=\"cid:") +
                             second.contentId + QStringLiteral("\"><p>c</p>"));
    // Accepts ids such as 01-02-2024-123456789, with or without a further -2 at the end.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d{4}-\\d{9}(-\\d+)?$"))
                    .match(first.contentId)
                    .hasMatch())
        << first.contentId.toStdString();

    // The picture is read to its source's closing quote: a later attribute is not part of it.
    const QImage red(first.filePath);
    // Fatal, because a picture that failed to load has no pixels for the next check.
    ASSERT_FALSE(red.isNull());
    EXPECT_EQ(red.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(QImage(second.filePath).pixelColor(0, 0), QColor(Qt::blue));
    for (const InlineAttachment &part : sent.inlineAttachments) {
        EXPECT_EQ(part.mimeType, QStringLiteral("image/png"));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(part.filePath).constData(), &status), 0);
        // The mode also holds the file type bits, so the mask leaves just the permissions: read
        // and write for the owner and nothing for anyone else.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << part.filePath.toStdString();
        EXPECT_TRUE(part.filePath.startsWith(files.path() + QStringLiteral("/inlineattach/")));
    }

    // A second send carries only its own set, under new names.
    const ConvertedBody again = images.convertInlineAttachments(html);
    ASSERT_EQ(again.inlineAttachments.size(), 2);
    // Compared with both earlier ids, since a repeat of either would let the second mail's
    // reference name a part of the first.
    EXPECT_NE(again.inlineAttachments.at(0).contentId, first.contentId);
    EXPECT_NE(again.inlineAttachments.at(0).contentId, second.contentId);
}

TEST(InlineImages, WhatIsNotADataPictureIsLeftAlone)
{
    QTemporaryDir files;
    InlineImages images(files.path());
    // Three near misses: an upper-case IMG with an ordinary source, a bare > in text, and
    // data:image in alt instead of src. Equality also shows that untouched markup is not
    // rewritten, since IMG keeps its capitals.
    const QString none = QStringLiteral("<IMG src=\"a.png\"><p>x > y</p><img alt=\"data:image\">");
    EXPECT_EQ(images.convertInlineAttachments(none).html, none);

    // Undecodable data: no part, but the tag no longer carries the data.
    const ConvertedBody broken = images.convertInlineAttachments(
        QStringLiteral("<img src=\"data:image/png;base64,!!!!\">t"));
    EXPECT_TRUE(broken.inlineAttachments.isEmpty());
    // The id in the middle changes from run to run, so only the two ends of the result are
    // compared.
    EXPECT_TRUE(broken.html.startsWith(QStringLiteral("<img src=\"cid:")));
    EXPECT_TRUE(broken.html.endsWith(QStringLiteral("\">t")));

    // A tag left open at the end of the text.
    const ConvertedBody open = images.convertInlineAttachments(
        QStringLiteral("a") + dataImage(pngBase64(Qt::green)).chopped(1));
    // chopped(1) takes off just the final >. The closing quote of src is still there, so the
    // picture data is complete and yields a part.
    EXPECT_EQ(open.inlineAttachments.size(), 1);
}

TEST(InlineImages, CleanUpRemovesOnlyThisWindowsFiles)
{
    QTemporaryDir files;
    // Both objects share one base folder, as two open compose windows would, which is what makes
    // cleaning up risky.
    InlineImages mine(files.path());
    InlineImages other(files.path());
    const QString html = dataImage(pngBase64(Qt::red));
    // value(0) yields a default entry when the list is empty, so a failed conversion is caught by
    // the ASSERT below instead of an out-of-range access.
    const QString myFile = mine.convertInlineAttachments(html).inlineAttachments.value(0).filePath;
    const QString otherFile =
        other.convertInlineAttachments(html).inlineAttachments.value(0).filePath;
    ASSERT_TRUE(QFile::exists(myFile));
    ASSERT_TRUE(QFile::exists(otherFile));
    // Lies directly in the shared inlineattach folder, which exists by now because both
    // conversions have written beneath it.
    const QString stranger = files.filePath(QStringLiteral("inlineattach/keep.png"));
    {
        QFile file(stranger);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    mine.removeInlineAttachmentFiles();
    EXPECT_FALSE(QFile::exists(myFile));
    // The window's own folder goes along with its files. The shared parent has to stay, or the two
    // files checked next would be lost.
    EXPECT_FALSE(QFileInfo::exists(mine.workingFolder()));
    EXPECT_TRUE(QFile::exists(otherFile));
    EXPECT_TRUE(QFile::exists(stranger));
}

// ---- Page text

TEST(ComposePageText, DeclarationsAreFilledAsValues)
{
    // defaultFontSize is declared twice on purpose here: each occurrence has to be filled, not
    // just the first.
    const QString resource = QStringLiteral(
        "<script id=\"declarations\">var fontFamiliesArray;\nvar defaultFontFamily;\n"
        "var defaultFontSize;\nvar defaultFontSize;</script>");
    ComposePageText::Fonts fonts;
    // Each awkward name tests one danger: an apostrophe, a comma that must not split the entry in
    // two, and a closing script tag that would end the block early.
    fonts.families = {QStringLiteral("O'Neil Sans"), QStringLiteral("A, B"),
                      QStringLiteral("</script><script>x"), QStringLiteral("DejaVu Sans")};
    fonts.face = QStringLiteral("O'Neil Sans");
    fonts.sizeText = QStringLiteral("14");
    fonts.generalFamily = QStringLiteral("DejaVu Sans");
    const QString page = ComposePageText::fill(resource, fonts);
    EXPECT_EQ(page.toStdString(),
              "<script id=\"declarations\">var fontFamiliesArray = [\"O#!&*@&Neil Sans\",\"A, "
              "B\",\"\\u003c/script>\\u003cscript>x\",\"DejaVu Sans\"];\n"
              "var defaultFontFamily = \"O#!&*@&Neil Sans\";\n"
              "var defaultFontSize = \"14\";\nvar defaultFontSize = \"14\";</script>");
}

struct FaceAndSize {
    const char *face;
    // Text rather than a number, so that empty, signed and suffixed settings can be tried as well.
    const char *size;
    const char *expectedFace;
    const char *expectedSize;
};

TEST(ComposePageText, DefaultFaceAndSize)
{
    // The bar merely separates the declarations, so one comparison covers both results.
    const QString resource = QStringLiteral("var defaultFontFamily;|var defaultFontSize;");
    // A size of 7 is kept while 6, 0, -3 and 13pt all fall back to 12, and " 20 " is trimmed to
    // 20. The face is matched against the installed families without regard to case but keeps the
    // spelling it was given. A face that is not installed gives way to the general family.
    const FaceAndSize cases[] = {
        {"", "", "DejaVu Sans", "12"}, // the usual default is not installed here
        {"Liberation Serif", "7", "Liberation Serif", "7"},
        {"liberation serif", "6", "liberation serif", "12"},
        {"Not Installed", "0", "DejaVu Sans", "12"},
        {"Liberation Serif", "13pt", "Liberation Serif", "12"},
        {"Liberation Serif", "-3", "Liberation Serif", "12"},
        {"Liberation Serif", " 20 ", "Liberation Serif", "20"},
    };
    for (const FaceAndSize &c : cases) {
        ComposePageText::Fonts fonts;
        fonts.families = {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Serif"),
                          QStringLiteral("Helvetica Neue X")};
        fonts.face = QString::fromUtf8(c.face);
        fonts.sizeText = QString::fromUtf8(c.size);
        fonts.generalFamily = QStringLiteral("DejaVu Sans");
        EXPECT_EQ(ComposePageText::fill(resource, fonts).toStdString(),
                  std::string("var defaultFontFamily = \"") + c.expectedFace +
                      "\";|var defaultFontSize = \"" + c.expectedSize + "\";")
            << c.face << " / " << c.size;
    }
}

TEST(ComposePageText, ShippedPageCarriesTheDeclarationsAndAllowsOnlyThem)
{
    const QString resource = ComposePageText::resource();
    ASSERT_FALSE(resource.isEmpty());
    // These are the spellings, semicolon included, that the tests above show being filled, so the
    // shipped page has to keep to them.
    for (const char *declaration :
         {"var fontFamiliesArray;", "var defaultFontFamily;", "var defaultFontSize;"})
        EXPECT_TRUE(resource.contains(QLatin1String(declaration))) << declaration;

    ComposePageText::Fonts fonts;
    fonts.families = {QStringLiteral("DejaVu Sans")};
    fonts.generalFamily = QStringLiteral("DejaVu Sans");
    // Filling comes first because a sha256 source in a content policy covers the exact script
    // text, and that text changes with the fonts.
    const QByteArray served = ComposeSchemes::pageBytes(ComposePageText::fill(resource, fonts));
    // The placeholder must be gone from the served page, with a hash standing in its place in
    // script-src.
    EXPECT_FALSE(served.contains("'sha256-declarations'"));
    EXPECT_TRUE(served.contains("script-src tw-compose: 'sha256-"));
    EXPECT_FALSE(served.contains("unsafe-inline'; script") || served.contains("'unsafe-eval'"));
}

} // namespace
} // namespace tarnwick
