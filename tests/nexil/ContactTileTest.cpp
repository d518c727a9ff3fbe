// The Nexil contact tiles and their round pictures: initials, the disc and the mask, the
// picture found for the address (a late one for an earlier contact is dropped), the cleaned
// name and the first name shown, the hover look, and the compose and search buttons. The
// pictures come from a fake lookup, and from the real coordinator with a vCard folder and a
// local https avatar service.
#include "app/SearchFieldController.h"
#include "nexil/ContactImage.h"
#include "nexil/ContactImageView.h"
#include "nexil/ContactThumb.h"
#include "platform/AvatarFetcher.h"
#include "rules/Avatar.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/sync/ContactsFixture.h"
#include "widgets/AlertNumberLabel.h"
#include "widgets/RoundedImageView.h"

#include <QBuffer>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// One flat colour means a single sampled pixel can tell which picture is drawn, whatever size the
// 8 by 8 square is scaled to.
QImage filled(QColor colour, int side = 8)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The PNG is encoded in memory, and since the format is lossless, the colour a test passes in can
// be compared exactly after decoding. The buffer has to be open for writing before the image is
// saved into it.
QByteArray png(QColor colour)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    filled(colour).save(&buffer, "PNG");
    return bytes;
}

// A point inside the circle, above where the initials are drawn.
QColor discColour(QWidget *view)
{
    // In a 40 by 40 view this is the pixel (20, 8), 12 above the centre and so well within the
    // radius of 20.
    return view->grab().toImage().pixelColor(view->width() / 2, view->height() / 5);
}

// Holds each lookup until the test answers it.
struct HeldLookups {
    struct Pending {
        QString email;
        std::function<void(std::optional<QImage>)> done;
    };
    // The returned function keeps a pointer to this object, so the object must stay in place and
    // outlive whatever holds the lookup.
    ContactImage::PictureLookup lookup()
    {
        return [this](const QString &email, std::function<void(std::optional<QImage>)> done) {
            // Entries are kept after they are answered. An index therefore always means the same
            // request, in the order asked, and the size counts all lookups made so far.
            pending.append({email, std::move(done)});
        };
    }
    QList<Pending> pending;
};

class ContactPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The radius and pixel checks below count on this size.
        picture.view()->resize(40, 40);
        picture.view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picture.view()));
    }
    QString initials() const { return picture.initialsLabel()->text(); }
    // Looks at the image the view holds, not at its pixels; a null image is the state in which the
    // disc and initials show.
    bool showsPicture() const { return !picture.imageView()->image().isNull(); }

    // Must stay above the picture: members are built in order of declaration, and the picture's
    // initializer already calls this one. It is also destroyed after the picture.
    HeldLookups held;
    ContactImage picture{held.lookup()};
};

TEST_F(ContactPictureTest, InitialsAreWholeCharactersOfTheFirstTwoWords)
{
    struct Case {
        // Optional, so that the table can tell a contact with no name from one whose name is there
        // but has nothing in it.
        std::optional<QString> name;
        const char *email;
        QString initials;
    };
    // The emoji and its skin tone are two code points, four UTF-16 units, yet count as one
    // initial. Two blanks in a row give only Z for "zoë  roe": the second word counts as empty and
    // roe is not reached.
    const Case cases[] = {
        {"anna maria lopez", "", "AM"},
        {"cher", "", "C"},
        // A letter and its combining accent are one character, composed once upper-cased.
        {QString("e\u0301lodie dupont"), "", QString("\u00c9D")},
        {QString("\U0001F44D\U0001F3FD fan"), "", QString("\U0001F44D\U0001F3FDF")},
        {"zoë  roe", "", "Z"},
        {"", "mo@x.test", "M"},
        {std::nullopt, "mo@x.test", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.value_or("(none)").toStdString());
        // Each row is checked twice, on the static function alone and then on the label that
        // setDetails fills.
        EXPECT_EQ(ContactImage::initialsFor(c.name, c.email), c.initials);
        picture.setDetails(ContactImage::Details{c.name, c.email});
        EXPECT_EQ(initials(), c.initials);
    }
    // Initials need not be letters here: the first word starts with "<". The label must be fixed
    // to plain text so that such a character is never read as markup.
    picture.setDetails(ContactImage::Details{"<b>x</b> y", "x@x.test"});
    EXPECT_EQ(initials(), "<Y");
    EXPECT_EQ(picture.initialsLabel()->textFormat(), Qt::PlainText);
}

TEST_F(ContactPictureTest, AFortyPointViewIsACircleOnAGrayDisc)
{
    EXPECT_EQ(picture.imageView()->size(), QSize(40, 40));
    EXPECT_TRUE(picture.imageView()->enableRoundedCorner());
    // Half the side of 40, so the four rounded corners meet in a full circle.
    EXPECT_EQ(picture.imageView()->cornerRadius(), 20);
    EXPECT_TRUE(picture.view()->drawsBackground());
    // No contact has been set yet, so the disc is there from the start and does not depend on
    // details.
    EXPECT_EQ(discColour(picture.view()), QColor(0xDE, 0xDE, 0xDE));
    // The corners lie outside the disc.
    EXPECT_NE(picture.view()->grab().toImage().pixelColor(0, 0), QColor(0xDE, 0xDE, 0xDE));
}

TEST_F(ContactPictureTest, EachContactStartsFromTheEmptyStateAndLateAnswersAreDropped)
{
    picture.setDetails(ContactImage::Details{"Ann Lee", "ann@x.test"});
    // Stops the test here if the lookup was not made, since reading entry 0 of an empty list would
    // be invalid.
    ASSERT_EQ(held.pending.size(), 1);
    EXPECT_EQ(held.pending.at(0).email, "ann@x.test");
    // The answer is a direct call, so its effect can be checked on the next line without waiting.
    held.pending.at(0).done(filled(Qt::red));
    EXPECT_TRUE(showsPicture());
    EXPECT_FALSE(picture.view()->drawsBackground());
    EXPECT_EQ(discColour(picture.view()), QColor(Qt::red));

    // A contact without a picture shows its initials, nothing of the one before.
    picture.setDetails(ContactImage::Details{"Bo Cy", "bo@x.test"});
    // Checked before Bo's lookup is answered: setDetails itself has to clear the red picture, not
    // the later answer.
    EXPECT_FALSE(showsPicture());
    EXPECT_EQ(initials(), "BC");
    EXPECT_TRUE(picture.view()->drawsBackground());
    held.pending.at(1).done(std::nullopt);
    EXPECT_FALSE(showsPicture());
    EXPECT_EQ(discColour(picture.view()), QColor(0xDE, 0xDE, 0xDE));

    // Answers for an earlier contact, or an earlier assignment of the same one, come too late.
    picture.setDetails(ContactImage::Details{"Dee", "dee@x.test"});
    picture.setDetails(ContactImage::Details{"Eve", "eve@x.test"});
    picture.setDetails(ContactImage::Details{"Eve", "eve@x.test"});
    // Ann, Bo, Dee and Eve twice make five: setting equal details again still starts a new lookup.
    ASSERT_EQ(held.pending.size(), 5);
    held.pending.at(2).done(filled(Qt::blue));
    // This answer carries the same address as the contact now shown, so comparing addresses would
    // not be enough to drop it. Only entry 4, from the latest assignment, may set the picture.
    held.pending.at(3).done(filled(Qt::blue));
    EXPECT_FALSE(showsPicture());
    EXPECT_EQ(initials(), "E");
    held.pending.at(4).done(filled(Qt::green));
    EXPECT_TRUE(showsPicture());

    // No contact: the bare disc, and no lookup.
    picture.setDetails(std::nullopt);
    EXPECT_FALSE(showsPicture());
    EXPECT_EQ(initials(), "");
    EXPECT_TRUE(picture.view()->drawsBackground());
    EXPECT_EQ(held.pending.size(), 5);
}

// The coordinator's own lookup over a vCard folder and a local https avatar service.
class ContactPictureServiceTest : public ContactsFixture {
protected:
    void SetUp() override
    {
        // The base comes first because the lines below use the defaults and the coordinator it
        // provides.
        ContactsFixture::SetUp();
        // Skipping here also skips the test body, but TearDown still runs, with the picture
        // pointer still null.
        if (!server.ok())
            GTEST_SKIP() << "no openssl tool to make a test certificate";
        defaults.setValue(Avatar::serviceBaseKey, server.url().toString());
        platform::AvatarFetcher::Options options;
        options.timeout = std::chrono::seconds(5);
        // The test server's certificate is one made for the test, so the fetcher is told to accept
        // it in addition to its usual ones.
        options.extraCaCertificates = {server.certificate()};
        coordinator->setAvatarFetcher(std::make_shared<platform::AvatarFetcher>(options));
        picture = std::make_unique<ContactImage>(
            [this](const QString &email, std::function<void(std::optional<QImage>)> done) {
                coordinator->getImageFromContactsOrGravatarForEmail(
                    email, [this, done](std::optional<QImage> image) {
                        // Counts each answer before the picture sees it, so tests can also wait
                        // for answers that the picture then drops.
                        answers.append(image.has_value());
                        done(image);
                    });
            });
        picture->view()->resize(40, 40);
        picture->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picture->view()));
    }
    void TearDown() override
    {
        // The picture's lookup calls into the coordinator, so it goes before the base takes its
        // own parts down.
        picture.reset();
        ContactsFixture::TearDown();
    }
    // A test calls this before it sets the contact, so that the response is in place when the
    // request comes. A delay holds the answer back by that many milliseconds.
    void serveAvatar(const QString &email, QColor colour, int delayMs = 0)
    {
        HttpsTestServer::Response response{200, png(colour), false};
        response.delayMs = delayMs;
        server.setResponse(Avatar::getGravatarURL(email, server.url()).path(), response);
    }
    bool showsPicture() const { return !picture->imageView()->image().isNull(); }

    HttpsTestServer server;
    std::unique_ptr<ContactImage> picture;
    // One entry per answer in order of arrival, true if it brought a picture.
    QList<bool> answers;
};

TEST_F(ContactPictureServiceTest, AnAddressBookPhotoReplacesTheDiscUntilTheContactChanges)
{
    // No avatar is set on the server in this test, so red can only come from the card's photo.
    writeCard("p.vcf", personCard("p", "Pia", "Holt", {"pia@example.test"}, png(Qt::red)));
    picture->setDetails(ContactImage::Details{"Pia Holt", "pia@example.test"});
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    ASSERT_TRUE(showsPicture());
    EXPECT_FALSE(picture->view()->drawsBackground());
    EXPECT_EQ(discColour(picture->view()), QColor(Qt::red));

    picture->setDetails(ContactImage::Details{"Noa Ash", "noa@example.test"});
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_FALSE(showsPicture());
    EXPECT_EQ(picture->initialsLabel()->text(), "NA");
    EXPECT_EQ(discColour(picture->view()), QColor(0xDE, 0xDE, 0xDE));
}

TEST_F(ContactPictureServiceTest, ALateAvatarForAnEarlierAddressIsDropped)
{
    // The 400 ms keep this answer open while the next lines change the contact. The two answers
    // may come in either order, so the test looks for a true among them and not at a fixed place.
    serveAvatar("old@example.test", Qt::blue, 400);
    picture->setDetails(ContactImage::Details{"Old Friend", "old@example.test"});
    picture->setDetails(ContactImage::Details{"New Friend", "new@example.test"});
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    // The service did answer the earlier address with a picture; the tile shows the later one.
    EXPECT_TRUE(answers.contains(true));
    EXPECT_FALSE(showsPicture());
    EXPECT_EQ(picture->initialsLabel()->text(), "NF");

    // Dropping an answer must not stop the same picture from taking the next one.
    serveAvatar("later@example.test", Qt::green);
    picture->setDetails(ContactImage::Details{"Later Friend", "later@example.test"});
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    EXPECT_TRUE(showsPicture());
}

TEST_F(ContactPictureServiceTest, NoServiceSetMeansNoAvatarAndNoRequest)
{
    // The avatar is ready on the server, so its absence below comes from the setting and not from
    // a missing response.
    serveAvatar("zoe@example.test", Qt::green);
    // Replaces the address SetUp stored, after the fetcher was already installed: the setting must
    // take effect without setting up the coordinator again.
    defaults.setValue(Avatar::serviceBaseKey, QString());
    picture->setDetails(ContactImage::Details{"Zoe", "zoe@example.test"});
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    EXPECT_FALSE(showsPicture());
    EXPECT_EQ(picture->initialsLabel()->text(), "Z");
    // Shows that the service was not contacted at all, which a missing picture alone would not
    // prove.
    EXPECT_EQ(server.totalRequests(), 0);
}

class RecordingSearch final : public SearchFieldController {
public:
    void externallyTriggerSearchForQuery(const QString &query) override { queries.append(query); }
    QStringList queries;
};

class ContactTileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ContactThumb::Neighbours neighbours;
        neighbours.compose = [this](const QString &to) { composed.append(to); };
        neighbours.search = search;
        // No test of this fixture answers these lookups, so its tiles stay with their initials.
        neighbours.pictures = held.lookup();
        tile = std::make_unique<ContactThumb>(neighbours);
        tile->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.get()));
    }
    // Sends the events straight to the tile, so the real mouse position does not matter and the
    // new look can be checked as soon as the call returns. The tile is its own window, hence the
    // same point for the local and the window position.
    void hover(bool in)
    {
        if (in) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), tile->mapToGlobal(QPointF(5, 5)));
            QCoreApplication::sendEvent(tile.get(), &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(tile.get(), &leave);
        }
    }
    static ContactThumb::Details contact(std::optional<QString> name, const QString &email)
    {
        ContactThumb::Details details;
        details.name = std::move(name);
        details.email = email;
        return details;
    }

    HeldLookups held;
    std::shared_ptr<RecordingSearch> search = std::make_shared<RecordingSearch>();
    QStringList composed;
    // Declared last so that it is destroyed first, before the lookups, search and list that its
    // callbacks use.
    std::unique_ptr<ContactThumb> tile;
};

TEST_F(ContactTileTest, NamesAreCleanedToLettersAndBlanks)
{
    // Each character that is not kept becomes one blank, and blanks inside are not merged: the
    // comma in "O'Neil, Mary" and the blank after it leave two. Blanks at the ends are cut off.
    // Combining accents stay with their letters.
    const struct {
        const char *name;
        const char *cleaned;
    } cases[] = {
        {"Jean-Luc Martin", "Jean Luc Martin"},
        {"12-34", ""},
        {"  Ann \n", "Ann"},
        {"O'Neil, Mary", "O Neil  Mary"},
        {"Ze\u0301 Ro\u0308e", "Ze\u0301 Ro\u0308e"},
        {"\xe5\xb1\xb1\xe7\x94\xb0\xe3\x83\xbb\xe5\xa4\xaa\xe9\x83\x8e",
         "\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContactThumb::cleanedName(QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.cleaned));
    }
}

TEST_F(ContactTileTest, TheTileShowsTheFirstNameAndGivesThePictureTheWholeOne)
{
    struct Case {
        std::optional<QString> name;
        const char *email;
        const char *nameShown;
        std::optional<QString> pictureName;
        const char *initials;
    };
    // The name is cleaned first, then split: "<i>Ann</i>" becomes "i Ann  i", which shows i and
    // gives IA. "12-34" has no letters, so its initial N comes from the address. With no name at
    // all, the label shows the address instead.
    const Case cases[] = {
        {"Jean-Luc Martin", "jl@x.test", "Jean", "Jean Luc Martin", "JL"},
        {"12-34", "n@x.test", "", "", "N"},
        {std::nullopt, "a@x.test", "a@x.test", std::nullopt, ""},
        {"<i>Ann</i>", "ann@x.test", "i", "i Ann  i", "IA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.email);
        tile->setDetails(contact(c.name, c.email));
        EXPECT_EQ(tile->details()->name, c.pictureName);
        EXPECT_EQ(tile->nameLabel()->text(), c.nameShown);
        EXPECT_EQ(tile->addressLabel()->text(), c.email);
        // The next lines read through this optional, so the test must stop if it is empty.
        ASSERT_TRUE(tile->contactImage()->details());
        EXPECT_EQ(tile->contactImage()->details()->name, c.pictureName);
        EXPECT_EQ(tile->contactImage()->details()->email, c.email);
        EXPECT_EQ(tile->contactImage()->initialsLabel()->text(), c.initials);
        EXPECT_FALSE(tile->alertNumberLabel()->isVisible());
    }
    EXPECT_EQ(tile->nameLabel()->textFormat(), Qt::PlainText);
    // The address is shown as given, without the cleaning that names get, so plain text is what
    // keeps markup in it from being rendered.
    EXPECT_EQ(tile->addressLabel()->textFormat(), Qt::PlainText);

    // No details: the picture is emptied, the labels stay as they were.
    tile->setDetails(std::nullopt);
    EXPECT_FALSE(tile->contactImage()->details());
    EXPECT_EQ(tile->contactImage()->initialsLabel()->text(), "");
    // Left over from the last row of the table above, so a new last row changes this value.
    EXPECT_EQ(tile->nameLabel()->text(), "i");
}

TEST_F(ContactTileTest, RankedContactsWithoutANameHaveNone)
{
    ExtStatsService::ContactRanking ranking;
    ranking.email = "a@x.test";
    ranking.recentMessages = 3;
    ranking.highAlert = true;
    const ContactThumb::Details details = ContactThumb::fromRanking(ranking);
    // A ranking whose name was never set must give no name, as that is what makes the tile show
    // the address in its place.
    EXPECT_FALSE(details.name);
    EXPECT_EQ(details.email, "a@x.test");
    EXPECT_EQ(details.recentMessages, 3);
    EXPECT_TRUE(details.highAlert);
    ranking.name = "Ann";
    EXPECT_EQ(ContactThumb::fromRanking(ranking).name, QString("Ann"));
}

TEST_F(ContactTileTest, HoverShowsTheAddressAndButtonsThatComposeAndSearch)
{
    // Both codes lie in Unicode's private use area, so they show as icons only in the font checked
    // below.
    EXPECT_EQ(tile->composeButton()->text(), QString(QChar(0xf044)));
    EXPECT_EQ(tile->searchButton()->text(), QString(QChar(0xf002)));
    EXPECT_EQ(tile->composeButton()->font().family(), "FontAwesome");

    tile->setDetails(contact("Ann Lee", "a@x.test"));
    EXPECT_TRUE(tile->nameLabel()->isVisible());
    EXPECT_FALSE(tile->addressLabel()->isVisible());
    EXPECT_FALSE(tile->buttonsWrapper()->isVisible());
    hover(true);
    EXPECT_FALSE(tile->nameLabel()->isVisible());
    EXPECT_TRUE(tile->addressLabel()->isVisible());
    // The clicks below need buttons that are on screen, so the test stops here if they are not.
    ASSERT_TRUE(tile->buttonsWrapper()->isVisible());

    QTest::mouseClick(tile->composeButton(), Qt::LeftButton);
    QTest::mouseClick(tile->searchButton(), Qt::LeftButton);
    EXPECT_EQ(composed, QStringList({"a@x.test"}));
    // Compose gets the bare address, while search gets a query with the prefix "with: ".
    EXPECT_EQ(search->queries, QStringList({"with: a@x.test"}));

    hover(false);
    EXPECT_TRUE(tile->nameLabel()->isVisible());
    EXPECT_FALSE(tile->addressLabel()->isVisible());
    EXPECT_FALSE(tile->buttonsWrapper()->isVisible());
}

TEST_F(ContactTileTest, WithoutDetailsComposeHasNoRecipientAndSearchDoesNothing)
{
    hover(true);
    QTest::mouseClick(tile->composeButton(), Qt::LeftButton);
    QTest::mouseClick(tile->searchButton(), Qt::LeftButton);
    // Sets a contact and takes it away again, to check that the buttons do not keep using its
    // address.
    tile->setDetails(contact("Ann", "a@x.test"));
    tile->setDetails(std::nullopt);
    QTest::mouseClick(tile->composeButton(), Qt::LeftButton);
    QTest::mouseClick(tile->searchButton(), Qt::LeftButton);
    // One compose call from before any contact and one from after it was removed; both clicks on
    // search left no query.
    EXPECT_EQ(composed, QStringList({QString(), QString()}));
    EXPECT_TRUE(search->queries.isEmpty());
}

} // namespace
