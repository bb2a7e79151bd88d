#!/usr/bin/env bash
# Installs the MCP client tests' node packages (the MCP TypeScript SDK) from
# package-lock.json when they are missing. Quiet and idempotent.
set -euo pipefail
cd "$(dirname "$0")"
if [ -d node_modules/@modelcontextprotocol/sdk ]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "error: npm not found: the MCP client tests (tests/cli/mcp_client) cannot be installed." >&2
  exit 1
fi
echo "Installing the MCP client test packages (npm ci in tests/cli/mcp_client)" >&2
npm ci --no-audit --no-fund --loglevel=error >/dev/null
