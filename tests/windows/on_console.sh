#!/usr/bin/env bash
# Runs a command on a fresh 80 x 25 pseudo-terminal (script from util-linux),
# which a Windows program under Wine takes as its console; ends with the
# command's status.
set -euo pipefail
command=$(printf '%q ' "$@")
exec script --quiet --return --command "stty rows 25 cols 80; exec $command" /dev/null </dev/null
