/*
 * Checks that a project folder locked by one process is refused to a second one and is free again
 * after release. The parent locks before forking, the child tries the same folder and answers
 * through its exit code.
 */
#include "project/project_lock.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_folder.h"

namespace vexa {
namespace {

using test::TempFolder;

// Another process holding the folder refuses the run by the project's name;
// the lock ends with its holder.
TEST(ProjectLock, OneRunAtATime) {
    TempFolder dir;
    const std::string folder = dir.path().string();
    // The optional lets the test end the lock midway, at reset().
    std::optional<ProjectLock> held;
    held.emplace(folder, "Garden");

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            ProjectLock second(folder, "Garden");
            // _exit skips the destructors of objects inherited from the parent. Code 1 means the
            // lock was granted, 2 a different message.
            _exit(1);
        } catch (const std::runtime_error& e) {
            const std::string expected = "The project Garden (" + folder +
                                         ") is in use by another VexaGrove run; wait for it to finish and try again.";
            _exit(e.what() == expected ? 0 : 2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    held.reset();
    EXPECT_NO_THROW(ProjectLock(folder, "Garden"));
    // A folder that does not exist is no error either.
    EXPECT_NO_THROW(ProjectLock((dir / "missing").string(), "Gone"));
}

}  // namespace
}  // namespace vexa
