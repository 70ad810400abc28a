/*
 * Takes the lock that keeps a second copy of the application from starting and checks its three
 * outcomes. Each test builds the lock's path from a temporary folder, constructs an InstanceLock
 * on it and reads the outcome. The lock is held for as long as its object lives, so the scopes in
 * the tests decide when it is free again.
 */
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.hpp"

namespace razuvod::app::shell {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, LivesInTheRuntimeFolderElseTheDataFolder) {
    EXPECT_EQ(instance_lock_path(fs::path("/run/user/1"), "/data"),
              "/run/user/1/razuvod/instance.lock");
    EXPECT_EQ(instance_lock_path(std::nullopt, "/data"), "/data/razuvod/instance.lock");
}

TEST(InstanceLock, SecondHolderSeesTheFirstUntilItEnds) {
    test_support::TempDir dir;
    const auto file = instance_lock_path(dir.path(), dir.path());
    {
        InstanceLock first(file);
        ASSERT_EQ(first.outcome(), InstanceLock::Outcome::Acquired);
        // Both holders are in one process, so the lock must conflict even there; a POSIX record
        // lock, owned by the process, would not.
        InstanceLock second(file);
        EXPECT_EQ(second.outcome(), InstanceLock::Outcome::AnotherRunning);
    }
    InstanceLock after(file);
    EXPECT_EQ(after.outcome(), InstanceLock::Outcome::Acquired);
    // The folder is shared with the LLM worker's sockets, which need it closed to others.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(InstanceLock, AFolderLeftOpenToOthersIsClosedAgain) {
    test_support::TempDir dir;
    const auto file = instance_lock_path(dir.path(), dir.path());
    // The folder exists beforehand with mode 0755, so setting the mode only on creation would not
    // be enough.
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
    InstanceLock lock(file);
    EXPECT_EQ(lock.outcome(), InstanceLock::Outcome::Acquired);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(InstanceLock, LockThatCannotBeMadeLetsTheProcessStart) {
    test_support::TempDir dir;
    // A file where the lock's folder should be.
    std::ofstream(dir.path() / "razuvod") << "x";
    InstanceLock lock(instance_lock_path(dir.path(), dir.path()));
    EXPECT_EQ(lock.outcome(), InstanceLock::Outcome::Unavailable);
}

}  // namespace
}  // namespace razuvod::app::shell
