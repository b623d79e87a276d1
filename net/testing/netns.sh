#!/usr/bin/env bash
# Network namespaces for the tests of network play that need several hosts.
#   netns.sh up PREFIX COUNT   hosts PREFIX-0 .. PREFIX-(COUNT-1), host i at 10.201.0.(i+1)/24,
#                              each joined by a veth pair to a bridge in PREFIX-hub
#   netns.sh down PREFIX       removes them
# Where the system does not let it (no iproute2, not root, no veth or bridge support), `up` says
# why, leaves nothing behind and succeeds: the tests that need the hosts then skip. Everything
# lives inside the namespaces, so the machine's own interfaces are never touched, and build trees
# with other prefixes never meet.
set -euo pipefail

usage() { echo "usage: $0 up PREFIX COUNT | down PREFIX" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1 prefix=$2
[[ $prefix =~ ^[A-Za-z0-9_]+$ ]] || { echo "netns: bad prefix '$prefix'" >&2; exit 2; }

ours() {
  ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${prefix}-(hub|[0-9]+)\$" || true
}

down() {
  for ns in $(ours); do ip netns del "$ns"; done
}

# Runs one step of `up`; when the system refuses it (no root, no veth or bridge support), removes
# what was made, says why and ends successfully: the tests that need the hosts then skip.
step() {
  local err
  if ! err=$("$@" 2>&1); then
    down
    echo "netns: cannot make the test hosts: '$*' failed: $err"
    echo "netns: multi-host tests will skip (they need root, iproute2, veth and bridge support)"
    exit 0
  fi
}

up() {
  local count=$1
  [[ $count =~ ^[0-9]+$ ]] && [ "$count" -ge 1 ] && [ "$count" -le 200 ] || usage
  if ! command -v ip >/dev/null; then
    echo "netns: iproute2 is missing (scripts/setup installs it); multi-host tests will skip"
    exit 0
  fi
  down  # what a run that crashed left behind
  local hub="$prefix-hub"
  step ip netns add "$hub"
  step ip -n "$hub" link add br0 type bridge
  step ip -n "$hub" link set br0 up
  for ((i = 0; i < count; ++i)); do
    local host="$prefix-$i"
    step ip netns add "$host"
    step ip -n "$hub" link add "v$i" type veth peer name eth0 netns "$host"
    step ip -n "$hub" link set "v$i" master br0 up
    step ip -n "$host" addr add "10.201.0.$((i + 1))/24" dev eth0
    step ip -n "$host" link set eth0 up
    step ip -n "$host" link set lo up
  done
  echo "netns: $count hosts $prefix-0..$((count - 1)) on 10.201.0.0/24"
}

case $cmd in
  up) [ $# -eq 3 ] || usage; up "$3" ;;
  down) down ;;
  *) usage ;;
esac
