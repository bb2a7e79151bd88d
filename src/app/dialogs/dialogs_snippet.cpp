/*
 * Locates the command-line program in the running executable's folder and wraps a given command in
 * the client configuration.
 */
#include "app/dialogs/dialogs_snippet.h"

#include <nlohmann/json.hpp>

#include "base/platform_paths.h"
#include "project/project_layout.h"

namespace vexa {

std::string cliProgramPath() { return joinPath(executableDir(), "VexaGroveCLI"); }

std::string mcpConfigSnippet(const std::string& command) {
    // Invalid UTF-8 in a path is replaced, where the default handler would throw; indent -1 keeps
    // the string on one line.
    const std::string quoted = nlohmann::json(command).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"vexagrove\": {\n"
           "      \"command\": " +
           quoted +
           ",\n"
           "      \"args\": [\"mcp\"]\n"
           "    }\n"
           "  }\n"
           "}";
}

}  // namespace vexa
