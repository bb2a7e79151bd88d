/*
 * Checks that the JSON offered for an assistant's configuration stays valid and keeps the command
 * intact for awkward paths, and that the path offered is the command-line program in the running
 * program's own folder.
 */
#include "app/dialogs/dialogs_snippet.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vexa {
namespace {

// Quotes, backslashes and control characters need escaping in JSON, so each path is parsed back
// and compared with the original.
TEST(McpSnippet, AnyFolderNameGivesValidJsonNamingTheCommand) {
    const std::vector<std::string> commands = {
        "/opt/VexaGrove/VexaGroveCLI",
        "/home/a \"quoted\" user/VexaGroveCLI",
        "C:\\Program Files\\VexaGrove\\VexaGroveCLI",
        std::string("/tmp/tab\there/line\nbreak/bell\x07/VexaGroveCLI"),
        "/home/zoë/ünïcode/VexaGroveCLI",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::string snippet = mcpConfigSnippet(command);
        const nlohmann::json parsed = nlohmann::json::parse(snippet);
        EXPECT_EQ(parsed["mcpServers"]["vexagrove"]["command"], command);
        EXPECT_EQ(parsed["mcpServers"]["vexagrove"]["args"], nlohmann::json::array({"mcp"}));
        // The fourth path holds a line feed itself; written raw, it would make the count eight.
        EXPECT_EQ(std::count(snippet.begin(), snippet.end(), '\n'), 7) << "eight lines, no final line feed";
    }
}

TEST(McpSnippet, LayoutOfThePlainCase) {
    EXPECT_EQ(mcpConfigSnippet("/opt/v/VexaGroveCLI"),
              "{\n  \"mcpServers\": {\n    \"vexagrove\": {\n      \"command\": \"/opt/v/VexaGroveCLI\",\n"
              "      \"args\": [\"mcp\"]\n    }\n  }\n}");
}

TEST(McpSnippet, NamesTheProgramBesideThisOne) {
    const std::string path = cliProgramPath();
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "VexaGroveCLI");
    // On Linux this link leads to the running executable, here the test program.
    EXPECT_EQ(path.substr(0, path.rfind('/')), std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

}  // namespace
}  // namespace vexa
