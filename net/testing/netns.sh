#!/usr/bin/env bash
# Network namespaces for the tests of network play that need several hosts.
#   netns.sh up PREFIX COUNT   hosts PREFIX-0 .. PREFIX-(COUNT-1), host i at 10.201.0.(i+1)/24,
#                              each joined by a veth pair to a bridge in PREFIX-hub
#   netns.sh down PREFIX       removes them
# Without iproute2 or the right to make namespaces (root), `up` says so, makes nothing and
# succeeds: the tests that need the hosts then skip. Everything lives inside the namespaces, so
# the machine's own interfaces are never touched and build trees with other prefixes never meet.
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

up() {
  local count=$1
  [[ $count =~ ^[0-9]+$ ]] && [ "$count" -ge 1 ] && [ "$count" -le 200 ] || usage
  if ! command -v ip >/dev/null; then
    echo "netns: iproute2 is missing (scripts/setup installs it); multi-host tests will skip"
    exit 0
  fi
  down  # what a run that crashed left behind
  local err
  if ! err=$(ip netns add "$prefix-hub" 2>&1); then
    echo "netns: cannot make network namespaces ($err); multi-host tests need root and will skip"
    exit 0
  fi
  # A failure past this point is a real fault: undo the half-made set and say so.
  trap 'down; echo "netns: setting up the hosts failed" >&2' ERR
  local hub="$prefix-hub"
  ip -n "$hub" link add br0 type bridge
  ip -n "$hub" link set br0 up
  for ((i = 0; i < count; ++i)); do
    local host="$prefix-$i"
    ip netns add "$host"
    ip -n "$hub" link add "v$i" type veth peer name eth0 netns "$host"
    ip -n "$hub" link set "v$i" master br0 up
    ip -n "$host" addr add "10.201.0.$((i + 1))/24" dev eth0
    ip -n "$host" link set eth0 up
    ip -n "$host" link set lo up
  done
  trap - ERR
  echo "netns: $count hosts $prefix-0..$((count - 1)) on 10.201.0.0/24"
}

case $cmd in
  up) [ $# -eq 3 ] || usage; up "$3" ;;
  down) down ;;
  *) usage ;;
esac
