// The count tabs as the list registers them: which identifiers make a tab, what an unregistered
// tab shows, and that a click only reports the tab's index, the list choosing the selection.
#include "nexil/NMCountTabProtocol.h"
#include "nexil/NexilMessageList.h"
#include "nexil/NexilMessagesCountTab.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class RecordingTabDelegate final : public NMCountTabProtocol {
public:
    void countTabSelected(std::optional<qint64> ident) override { reported.append(ident); }
    QList<std::optional<qint64>> reported;
};

TEST(NexilCountTabTest, AnUnregisteredTabShowsADashAndReportsNoIndex)
{
    NexilMessagesCountTab tab;
    EXPECT_EQ(tab.category(), 0);
    EXPECT_EQ(tab.descriptionLabel()->text(), "msgs");
    NexilFacade::TabCounts counts;
    counts.counts[0] = 7;
    tab.showCount(counts);
    EXPECT_EQ(tab.numberLabel()->text(), "-");

    RecordingTabDelegate delegate;
    tab.setDelegate(&delegate);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    QTest::mouseClick(&tab, Qt::LeftButton);
    ASSERT_EQ(delegate.reported.size(), 1);
    EXPECT_FALSE(delegate.reported.first());
    // Selection belongs to the list: a click does not highlight.
    EXPECT_FALSE(tab.highlightBar()->isVisible());
}

TEST(NexilCountTabTest, OnlyADecimalTabIndexRegistersATab)
{
    NexilFacade facade(nullptr);
    NexilMessageList list(facade, {});
    const struct {
        const char *identifier;
        qint64 category; // 0: not registered
        const char *label;
    } cases[] = {{"0", 1, "new msgs"}, {"1", 3, "completed"}, {"4", 11, "past due"},
                 {"5", 0, "msgs"},     {"-1", 0, "msgs"},     {"x", 0, "msgs"},
                 {"", 0, "msgs"}};
    for (const auto &c : cases) {
        auto *tab = new NexilMessagesCountTab(&list);
        list.registerCountTab(QString::fromLatin1(c.identifier), tab);
        EXPECT_EQ(tab->category(), c.category) << c.identifier;
        EXPECT_EQ(tab->label(), QString::fromLatin1(c.label)) << c.identifier;
        EXPECT_EQ(tab->delegate() != nullptr, c.category != 0) << c.identifier;
    }
    NexilMessagesCountTab pastDue;
    list.registerCountTab(QStringLiteral("4"), &pastDue);
    NexilFacade::TabCounts counts;
    counts.counts[int(NexilFacade::Tab::PastDue)] = 198;
    counts.counts[int(NexilFacade::Tab::Completed)] = 2;
    pastDue.showCount(counts);
    EXPECT_EQ(pastDue.numberLabel()->text(), "198");

    // A click selects through the list: the old tab's bar goes, the new one's shows.
    NexilMessagesCountTab first;
    list.registerCountTab(QStringLiteral("0"), &first);
    list.setSelectedIndex(0);
    EXPECT_TRUE(first.isSelected());
    pastDue.selected();
    EXPECT_EQ(list.selectedIndex(), 4);
    EXPECT_FALSE(first.isSelected());
    EXPECT_TRUE(pastDue.isSelected());
    list.countTabSelected(std::nullopt);
    EXPECT_EQ(list.selectedIndex(), 4);
}

} // namespace
