#pragma once

#include "tests/support/MailServers.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace tarnwick::test {

// Instantiates a suite once per layout, each run named after its layout:
//   INSTANTIATE_TEST_SUITE_P(Layouts, MyTest, allLayouts(), layoutName);
inline auto allLayouts()
{
    return ::testing::Values(NamespaceLayout::Plain, NamespaceLayout::InboxPrefixed);
}

inline std::string layoutName(const ::testing::TestParamInfo<NamespaceLayout> &info)
{
    return info.param == NamespaceLayout::Plain ? "Plain" : "InboxPrefixed";
}

// A test that runs once per namespace layout against private servers of that layout,
// started on first use and kept until the suite ends, so the tests of a suite share them.
class LayoutServerTest : public ::testing::TestWithParam<NamespaceLayout> {
protected:
    static void TearDownTestSuite() { suiteServers().clear(); }

    // Sets `servers`; skips the test when the servers are not installed and fails it when
    // they don't start, leaving `servers` null in both cases.
    void startServers(bool withPostfix = true)
    {
        QString why;
        if (!MailServers::available(&why))
            GTEST_SKIP() << why.toStdString();
        auto &slot = suiteServers()[{GetParam(), withPostfix}];
        if (!slot) {
            QString error;
            MailServerOptions options;
            options.layout = GetParam();
            options.withPostfix = withPostfix;
            slot = MailServers::start(options, &error);
            ASSERT_TRUE(slot) << error.toStdString();
        }
        servers = slot.get();
    }

    MailServers *servers = nullptr;

private:
    static std::map<std::pair<NamespaceLayout, bool>, std::unique_ptr<MailServers>> &suiteServers()
    {
        static std::map<std::pair<NamespaceLayout, bool>, std::unique_ptr<MailServers>> s;
        return s;
    }
};

} // namespace tarnwick::test
