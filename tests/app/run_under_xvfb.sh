#!/bin/sh
# Runs a test program on a private virtual X screen (1280 x 800, 24 bits)
# that does not reset when its last client disconnects.
# Usage: run_under_xvfb.sh PROGRAM [ARGS...]
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" "$@"
