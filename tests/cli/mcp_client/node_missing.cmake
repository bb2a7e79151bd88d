# Stands in for each MCP client test when node was not found at configure time.
message(FATAL_ERROR "node not found: the MCP client tests need Node.js; run scripts/install-deps, then configure again.")
