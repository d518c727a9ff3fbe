#pragma once

#include "platform/ApplicationFiles.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/StoreModel.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

namespace tarnwick::test {

// Gives each test its own user data folder, so that the application files folder and the
// store file in it are the test's own.
class DataHomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_previousHome = qgetenv("XDG_DATA_HOME");
        // Not made yet: the store stack must create it, parents included.
        qputenv("XDG_DATA_HOME", QDir(m_home.path()).filePath("user/share").toUtf8());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previousHome); }

    QString filesFolder() const { return platform::applicationFilesDirectory(); }
    QString storePath() const { return QDir(filesFolder()).filePath("TarnwickMac5.storedata"); }

private:
    QTemporaryDir m_home;
    QByteArray m_previousHome;
};

// Another connection on the store file: what a second process reading the file would see.
class FileReader {
public:
    explicit FileReader(const QString &path)
    {
        auto opened = platform::PersistentStoreCoordinator::open(path, StoreModel::shared());
        if (opened)
            m_coordinator = opened.value();
    }
    bool isOpen() const { return m_coordinator != nullptr; }

    // Records of the entity in the file now; -1 when the question failed.
    qint64 count(const QString &entity, const platform::Predicate &where = {}) const
    {
        if (!m_coordinator)
            return -1;
        auto context = platform::ManagedObjectContext::create(
            platform::ConcurrencyType::PrivateQueue, m_coordinator);
        qint64 answer = -1;
        context->performAndWait([&] {
            auto counted = context->count(platform::FetchRequest(entity, where));
            if (counted)
                answer = counted.value();
        });
        return answer;
    }

private:
    std::shared_ptr<platform::PersistentStoreCoordinator> m_coordinator;
};

// Makes the file itself refuse new records of one entity, so that the commit that carries
// them fails, until lifted. Knows the object store's table naming ("e_" and the entity).
class InsertRefusal {
public:
    InsertRefusal(const QString &path, const QString &entity)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            return;
        sqlite3_busy_timeout(m_db, 10000);
        const QByteArray sql =
            QStringLiteral("CREATE TRIGGER tw_test_refuse BEFORE INSERT ON \"e_%1\" "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                .arg(entity)
                .toUtf8();
        m_active = sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~InsertRefusal()
    {
        lift();
        sqlite3_close(m_db);
    }
    InsertRefusal(const InsertRefusal &) = delete;
    InsertRefusal &operator=(const InsertRefusal &) = delete;

    bool isActive() const { return m_active; }
    void lift()
    {
        if (m_active)
            m_active = sqlite3_exec(m_db, "DROP TRIGGER tw_test_refuse", nullptr, nullptr,
                                    nullptr) != SQLITE_OK;
    }

private:
    sqlite3 *m_db = nullptr;
    bool m_active = false;
};

} // namespace tarnwick::test
