#pragma once

#include <string>

namespace vexa {

// Runs the MCP server on standard input and output until end of input.
// Returns the process exit code (0).
int runMcpServer();

// The guidance text for AI assistants: returned by the MCP server's
// initialize reply and printed by the `instructions` command.
const std::string& mcpInstructions();

}  // namespace vexa
