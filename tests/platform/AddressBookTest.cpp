/*
 * Checks how vCards are read and written, and the address book that is made from a folder of them.
 * The reader tests hand bytes straight to VCardReader, from common forms through groups and older
 * encodings to damaged input, and then send written cards back through it. The book tests put
 * files into a temporary folder of their own and open a VCardAddressBook on that folder or on a
 * path below it. Most of those files are put together by the fixture's helpers, so reading is
 * tested apart from the writer. The last test works out the folder's path from the settings and
 * the environment.
 */
#include "platform/UserDefaults.h"
#include "platform/VCard.h"
#include "platform/VCardAddressBook.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick::platform {
namespace {

// vCard lines end in CR and LF, while the literals here use a bare newline. Text that already has
// CRLF must not go through this, or its CR would be doubled.
QByteArray crlf(const char *text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

// Sixteen bytes are enough, since the tests compare a photo byte for byte and do not draw it. Some
// of them are zero, so this has to stay a byte array with a length and not become a C string.
const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

TEST(VCardReaderTest, ReadsTheCommonForms)
{
    // The photo is folded by hand. Its first 6 bytes make 8 base64 characters without padding and
    // the other 10 make 16, so the two lines joined are the base64 of the whole. The note after it
    // is folded as well, and must not run into the fields around it.
    const QByteArray text = crlf("BEGIN:VCARD\n"
                                 "VERSION:3.0\n"
                                 "UID:1234-abcd\n"
                                 "N:O\\,Brien;Ann\\;Marie;;;\n"
                                 "FN:Ann O'Brien\n"
                                 "item1.EMAIL;TYPE=\"work,pref\":ann@example.test\n"
                                 "EMAIL;type=HOME:mailto:ann@home.test\n"
                                 "EMAIL:\n"
                                 "CATEGORIES:Friends,Book\\, Club\n"
                                 "PHOTO;ENCODING=b;TYPE=PNG:") +
                            kPng.left(6).toBase64() + "\r\n " + kPng.mid(6).toBase64() + "\r\n" +
                            crlf("NOTE:a long note\n"
                                 "  that was folded\n"
                                 "END:VCARD\n");
    const QList<VCard> cards = VCardReader::read(text);
    ASSERT_EQ(cards.size(), 1);
    const VCard &card = cards[0];
    EXPECT_EQ(card.uid, "1234-abcd");
    // An escaped comma or semicolon belongs to the value. If "\;" were taken as a separator, the
    // given name would end at "Ann".
    EXPECT_EQ(card.familyName, "O,Brien");
    EXPECT_EQ(card.givenName, "Ann;Marie");
    EXPECT_EQ(card.formattedName, "Ann O'Brien");
    // Three EMAIL lines give two addresses: the empty one is dropped. The "item1." prefix and the
    // comma inside the quoted parameter do not get in the way, and "mailto:" is taken off.
    EXPECT_EQ(card.emails, QStringList({"ann@example.test", "ann@home.test"}));
    // The plain comma separates two categories, and the escaped one stays inside "Book, Club".
    EXPECT_EQ(card.categories, QStringList({"Friends", "Book, Club"}));
    EXPECT_EQ(card.photo, kPng);
    EXPECT_FALSE(card.isGroup);
}

TEST(VCardReaderTest, ReadsVersion4GroupsAndVersion21Encodings)
{
    // Four cards in one text: a version 4 group, a photo given as a data URI, a 2.1 card with
    // another card nested in its AGENT, and a group marked with the older X- fields.
    const QByteArray text = crlf("BEGIN:VCARD\n"
                                 "VERSION:4.0\n"
                                 "KIND:group\n"
                                 "FN:Team\n"
                                 "MEMBER:urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af\n"
                                 "MEMBER:mailto:someone@example.test\n"
                                 "END:VCARD\n"
                                 "BEGIN:VCARD\n"
                                 "VERSION:4.0\n"
                                 "FN:Bo\n"
                                 "PHOTO:data:image/png;base64,") +
                            kPng.toBase64() +
                            crlf("\n"
                                 "END:VCARD\n"
                                 "BEGIN:VCARD\n"
                                 "VERSION:2.1\n"
                                 "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=\n"
                                 "=C3=BCrgen\n"
                                 "EMAIL;INTERNET:jm@example.test\n"
                                 "PHOTO;JPEG;BASE64:/9j/4AAQ\n"
                                 "AGENT:\n"
                                 "BEGIN:VCARD\n"
                                 "EMAIL:agent@example.test\n"
                                 "END:VCARD\n"
                                 "END:VCARD\n"
                                 "BEGIN:VCARD\n"
                                 "VERSION:3.0\n"
                                 "X-ADDRESSBOOKSERVER-KIND:group\n"
                                 "N:Old Style\n"
                                 "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:A1\n"
                                 "END:VCARD\n");
    const QList<VCard> cards = VCardReader::read(text);
    // The text has five BEGIN lines, but the card nested under AGENT is part of its owner and is
    // not counted.
    ASSERT_EQ(cards.size(), 4);
    EXPECT_TRUE(cards[0].isGroup);
    EXPECT_EQ(cards[0].formattedName, "Team");
    // Members come out as written, with their prefixes. Matching them to people is left to the
    // book.
    EXPECT_EQ(cards[0].members, QStringList({"urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af",
                                             "mailto:someone@example.test"}));
    EXPECT_EQ(cards[1].photo, kPng);
    // In quoted-printable a "=" at the end of a line joins it to the next, which has no leading
    // space as a folded line would. The bytes C3 BC then make one letter.
    EXPECT_EQ(cards[2].familyName, QStringLiteral("Müller"));
    EXPECT_EQ(cards[2].givenName, QStringLiteral("Jürgen"));
    EXPECT_EQ(cards[2].emails, QStringList({"jm@example.test"})); // not the agent's
    // The eight base64 characters decode to these six bytes.
    EXPECT_EQ(cards[2].photo, QByteArray::fromHex("ffd8ffe00010"));
    EXPECT_TRUE(cards[3].isGroup);
    // A name without semicolons goes into the family name as a whole.
    EXPECT_EQ(cards[3].familyName, "Old Style");
    EXPECT_EQ(cards[3].members, QStringList({"urn:uuid:A1"}));
}

TEST(VCardReaderTest, NeverFollowsPictureReferencesAndSurvivesGarbage)
{
    const QList<VCard> cards = VCardReader::read(crlf("BEGIN:VCARD\n"
                                                      "PHOTO;VALUE=uri:file:///etc/passwd\n"
                                                      "EMAIL:a@example.test\n"
                                                      "END:VCARD\n"
                                                      "BEGIN:VCARD\n"
                                                      "PHOTO:https://tracker.example/p.png\n"
                                                      "PHOTO;ENCODING=b:!!!not base64!!!\n"
                                                      "END:VCARD\n"));
    // A picture that cannot be used costs the card its photo, not its place in the list.
    ASSERT_EQ(cards.size(), 2);
    EXPECT_TRUE(cards[0].photo.isEmpty());
    EXPECT_TRUE(cards[1].photo.isEmpty());

    // Every prefix and a pile of hostile lines: no crash, no card out of thin air.
    const QByteArray sample = crlf("BEGIN:VCARD\nN:\"a;b\":;\\\nFN:\\\nEMAIL;\"=:x\n"
                                   "PHOTO:data:,%zz\nPHOTO:data:;base64,====\n:\n;;;\nEND:VCARD\n");
    // From the empty text up to the whole sample, so the input breaks off at each possible byte.
    // The results are dropped, since it is enough that the reader returns.
    for (qsizetype n = 0; n <= sample.size(); ++n)
        VCardReader::read(sample.left(n));
    EXPECT_TRUE(VCardReader::read(QByteArray(100000, '\\')).isEmpty());
    // Random damage to a real card, reproducibly.
    const QByteArray card = VCardReader::write("u", "Ann", "Lee", {"a@x.test"}, kPng);
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    QRandomGenerator random(42);
    for (int round = 0; round < 2000; ++round) {
        // Each round starts from a new copy, so the damage does not pile up from round to round.
        QByteArray damaged = card;
        // The upper bound is exclusive, so 1 to 7 bytes are written. Two writes may hit the same
        // place.
        for (int n = random.bounded(1, 8); n > 0; --n)
            damaged[random.bounded(damaged.size())] = char(random.bounded(256));
        VCardReader::read(damaged);
    }
    // A card needs both its ends: an END without a BEGIN gives nothing, and neither does a BEGIN
    // that is not closed.
    EXPECT_TRUE(VCardReader::read("END:VCARD\nEND:VCARD\nBEGIN:VCARD\n").isEmpty());
}

TEST(VCardReaderTest, WrittenCardsReadBack)
{
    // Holds what the format gives a meaning to: a comma, quotes, a semicolon and a backslash as
    // the very last character, where it could swallow the separator behind it.
    const QString given = QStringLiteral("Änne, \"the\"; first\\");
    // Forty letters of two bytes each take 80 bytes in UTF-8, more than one line may hold, so the
    // writer has to fold among them. The line break inside the name has to be escaped, or it would
    // end the field.
    const QString family = QString(40, QChar(0x00e9)) + QStringLiteral("\nline");
    const QByteArray card = VCardReader::write(QStringLiteral("urn:uuid:1"), given, family,
                                               {QStringLiteral("anne@example.test")}, kPng);
    for (const QByteArray &line : card.split('\n'))
        EXPECT_LE(line.size(), 76); // 75 octets and the CR
    // Folding never splits a UTF-8 sequence.
    EXPECT_TRUE(QString::fromUtf8(card).indexOf(QChar::ReplacementCharacter) < 0);
    const QList<VCard> cards = VCardReader::read(card);
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].uid, "urn:uuid:1");
    EXPECT_EQ(cards[0].givenName, given.trimmed());
    EXPECT_EQ(cards[0].familyName, family);
    EXPECT_EQ(cards[0].emails, QStringList({"anne@example.test"}));
    EXPECT_EQ(cards[0].photo, kPng);
}

// Works in a temporary folder that is deleted together with the fixture, so no test sees another's
// files.
class VCardAddressBookTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    // Creates the folders on the way, so a name such as "work/d.vcard" makes its collection too.
    // The file is closed on return, so a book read afterwards finds it complete.
    void write(const QString &name, const QByteArray &text) const
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Builds one card. The name is in vCard order, family name first, and the addresses are
    // separated by commas. An empty uid leaves the UID line out, and extra has to consist of whole
    // lines with their CRLF.
    static QByteArray person(const char *uid, const char *n, const char *emails,
                             const char *extra = "")
    {
        QByteArray card = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
        if (*uid)
            card += QByteArray("UID:") + uid + "\r\n";
        card += QByteArray("N:") + n + "\r\n";
        for (const QByteArray &email : QByteArray(emails).split(',')) {
            // Splitting an empty string still gives one empty part, which would otherwise become
            // an EMAIL line without an address.
            if (!email.isEmpty())
                card += "EMAIL:" + email + "\r\n";
        }
        return card + extra + "END:VCARD\r\n";
    }

    QTemporaryDir dir;
};

TEST_F(VCardAddressBookTest, MissingFolderIsAnEmptyBook)
{
    VCardAddressBook book(path("absent"));
    EXPECT_TRUE(book.people().isEmpty());
    EXPECT_TRUE(book.groups().isEmpty());
    EXPECT_TRUE(book.peopleWithEmail("a@example.test").isEmpty());
    // To QDir an empty path means the current folder, but here too the book has to be empty.
    EXPECT_TRUE(VCardAddressBook(QString()).people().isEmpty());
}

TEST_F(VCardAddressBookTest, PeopleGroupsAndMembers)
{
    write("a.vcf", person("urn:uuid:AAA", "Brook;Ada;;;", "Ada@Example.test,ada@home.test",
                          "CATEGORIES:Family,Team\r\n"));
    write("b.vcf", person("", ";;;;", "noname@example.test", "FN:Formatted Only\r\n"));
    // One file, two cards; a sub-folder is a collection of its own.
    write("c.vcf", person("urn:uuid:ccc", "Carr;Cy;;;", "cy@example.test") +
                       "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\n"
                       "MEMBER:urn:uuid:CCC\r\nMEMBER:mailto:guest@example.test\r\n"
                       "MEMBER:mailto:ADA@example.test\r\nMEMBER:urn:uuid:missing\r\n"
                       "END:VCARD\r\n");
    write("work/d.vcard",
          person("d-1", "Dee;;;;", "", "PHOTO:data:image/png;base64," + kPng.toBase64() + "\r\n"));
    write("notes.txt", person("x", "Nobody;;;;", "x@example.test"));
    write("work/e.vcf", person("e", "Echo;;;;", "ADA@example.test")); // a second owner

    // The files are there before the book is opened. notes.txt holds a valid card, but its ending
    // keeps it out.
    VCardAddressBook book(dir.path());
    const QList<AddressBookPerson> people = book.people();
    // Ada, the one with just a formatted name, Cy, Dee and Echo. The group card in c.vcf is not a
    // person, and Dee counts although she has no address.
    ASSERT_EQ(people.size(), 5);
    EXPECT_EQ(people[0].firstName, "Ada");
    EXPECT_EQ(people[0].lastName, "Brook");
    EXPECT_EQ(people[0].emails, QStringList({"Ada@Example.test", "ada@home.test"}));
    EXPECT_EQ(people[1].firstName, "Formatted Only"); // no N: the formatted name
    EXPECT_TRUE(people[1].lastName.isEmpty());
    EXPECT_EQ(people[2].id, "urn:uuid:ccc");
    EXPECT_EQ(people[3].lastName, "Dee");
    EXPECT_EQ(people[3].imageData, kPng);

    const QList<AddressBookGroup> groups = book.groups();
    // The card named Team and the category Team become one group. Family exists as a category
    // alone, and comes second although Ada's card names it first.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].name, "Team");
    EXPECT_EQ(groups[1].name, "Family");
    // "CCC" finds Cy although his card has "ccc", the guest has no card and comes out with the
    // address alone, and the unknown id is left out. Ada is both a listed member and in the
    // category, but appears once, with the address as her own card spells it.
    QStringList teamAddresses;
    for (const AddressBookPerson &member : book.members(groups[0]))
        teamAddresses.append(member.emails.value(0));
    // Its own members in order, then the people filed under the category of that name.
    EXPECT_EQ(teamAddresses,
              QStringList({"cy@example.test", "guest@example.test", "Ada@Example.test"}));
    ASSERT_EQ(book.members(groups[1]).size(), 1);
    EXPECT_EQ(book.members(groups[1])[0].firstName, "Ada");

    // Both owners, in the book's order; a group member by address is the first of them.
    ASSERT_EQ(book.peopleWithEmail("ada@example.TEST").size(), 2);
    EXPECT_EQ(book.peopleWithEmail("ada@example.TEST")[0].firstName, "Ada");
    EXPECT_EQ(book.peopleWithEmail("ada@example.TEST")[1].lastName, "Echo");
    // The case of the letters does not matter, but the whole address has to match, not just its
    // beginning.
    EXPECT_TRUE(book.peopleWithEmail("ada@example").isEmpty());
}

TEST_F(VCardAddressBookTest, ReadsOnlyRegularFilesInsideTheFolder)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    QFile secret(QDir(outside.path()).filePath("secret.vcf"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write(person("s", "Secret;;;;", "secret@example.test"));
    secret.close();
    // Following either link would bring the Secret card into the book, the first as a file and the
    // second as a collection.
    ASSERT_TRUE(QFile::link(secret.fileName(), path("link.vcf")));
    ASSERT_TRUE(QFile::link(outside.path(), path("linked-collection")));
    // Opening a pipe to read waits until something writes to it, so a book that tried to read this
    // one would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.vcf")).constData(), 0600), 0);
    // The card at the front is complete, so size is the one reason to leave the file out: the
    // padding alone reaches the limit, and the card takes it over.
    write("big.vcf", person("big", "Big;;;;", "big@example.test") +
                         QByteArray(VCardAddressBook::maximumFileSize, ' '));
    write("ok.vcf", person("ok", "Ok;;;;", "ok@example.test"));

    VCardAddressBook book(dir.path());
    const QList<AddressBookPerson> people = book.people();
    // The entries that are passed over do not stop the scan, so the plain file is still found.
    ASSERT_EQ(people.size(), 1);
    EXPECT_EQ(people[0].lastName, "Ok");
}

TEST_F(VCardAddressBookTest, SeesChangesAndAddsPeople)
{
    // The folder does not exist yet. It reads as an empty book, and adding the first person
    // creates it.
    VCardAddressBook book(path("book"));
    EXPECT_TRUE(book.people().isEmpty());

    AddressBookPerson added;
    // An id that would lead out of the folder if it were used as a file name. It is still kept as
    // data: addPerson() returns it unchanged, and it is read back from the card.
    added.id = "../../escape";
    added.firstName = "Eve";
    added.lastName = "Ng";
    added.emails = {"eve@example.test"};
    const Result<QString> id = book.addPerson(added);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.value(), "../../escape");
    // The file is named by the book, never by the person's id.
    const QStringList files = QDir(path("book")).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(".vcf"));
    EXPECT_FALSE(files[0].contains("escape"));

    ASSERT_EQ(book.people().size(), 1);
    EXPECT_EQ(book.people()[0].firstName, "Eve");
    EXPECT_EQ(book.people()[0].id, "../../escape");

    // Written behind the back of the open book, which has to notice both the new file and its
    // removal on the next call.
    write("book/zed.vcf", person("z", "Zed;;;;", "zed@example.test"));
    EXPECT_EQ(book.people().size(), 2);
    QFile::remove(path("book/zed.vcf"));
    EXPECT_EQ(book.people().size(), 1);
}

TEST_F(VCardAddressBookTest, FolderComesFromTheSettings)
{
    UserDefaults defaults{QString()};
    // The environment belongs to the whole process, so the old value is put back as soon as the
    // default path has been checked.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    // Without a setting the folder is "contacts" in the user's data folder.
    EXPECT_EQ(AddressBook::folderPath(&defaults), path("contacts"));
    qputenv("XDG_DATA_HOME", previous);
    defaults.setValue(AddressBook::folderKey, "~/cards/");
    // The tilde becomes the home folder and the slash at the end is dropped.
    EXPECT_EQ(AddressBook::folderPath(&defaults), QDir::homePath() + "/cards");
    defaults.setValue(AddressBook::folderKey, dir.path());
    EXPECT_EQ(AddressBook::folderPath(&defaults), dir.path());
}

} // namespace
} // namespace tarnwick::platform
