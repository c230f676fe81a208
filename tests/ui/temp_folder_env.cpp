/*
 * A global test environment makes a private temporary folder before any test runs and points the
 * temporary path at it through SetTempPathOverride. It removes both after all tests end.
 * ScopedTempFolder swaps in its own folder and, on destruction, goes back to ProgramTempFolder.
 */
#include "temp_folder_env.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class TempFolderEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        SetTempPathOverride(m_dir->path());
    }
    void TearDown() override
    {
        // Clears the override before the folder is deleted, so the path never names a removed
        // folder.
        SetTempPathOverride(QString());
        m_dir.reset();
    }
    QString path() const { return m_dir ? m_dir->path() : QString(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Registered during static initialization, so it is in place before RUN_ALL_TESTS; gtest owns the
// object.
TempFolderEnvironment* const g_environment =
    static_cast<TempFolderEnvironment*>(testing::AddGlobalTestEnvironment(new TempFolderEnvironment));

}  // namespace

QString ProgramTempFolder()
{
    return g_environment->path();
}

ScopedTempFolder::ScopedTempFolder()
{
    if (m_dir.isValid())
        SetTempPathOverride(m_dir.path());
}

ScopedTempFolder::~ScopedTempFolder()
{
    SetTempPathOverride(ProgramTempFolder());
}
