// The configuration an MCP client needs to start this program's server.
#pragma once

#include <string>

namespace vexa {

// The command-line program beside the running one.
std::string cliProgramPath();

// Eight lines naming `command` as the "vexagrove" server; the command is
// written as a JSON string, so any folder name gives valid JSON.
std::string mcpConfigSnippet(const std::string& command);

}  // namespace vexa
