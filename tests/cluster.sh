# The cluster of tests/cluster-run and bench/cluster-run, sourced by them
# after they set $nodup (the binary) and $me (their name for messages): a
# head node and three hosts as network namespaces on a bridge of their own
# (the bridge sits in a namespace too, so this machine gets no new address
# or route), each host with its own sshd, in a mount namespace of its own
# whose /root is an empty tmpfs (nodup is not installed there: it reaches
# them with --basefile or from a shared directory).  The keys are made here,
# ssh never asks anything.  Slurm: a controller on the head node, a slurmd
# on each host, one munged.  Traffic goes only between these namespaces.
# Everything started is stopped by its process id when the script ends,
# whatever happens.  Where namespaces cannot be made: "skipped", status 0.
# Sets $work (a fresh directory), $tag, hosts, addr, $head_ns, $ssh_config,
# PARALLEL_SSH, SLURM_CONF, and the functions on, wait_for, start_sshd.

skip() {
    echo "$me: skipped: $*"
    exit 0
}

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "no ip command (Debian: iproute2)"
probe=nodup-probe-$$
ip netns add "$probe" 2>/dev/null || skip "network namespaces cannot be made here"
ip netns del "$probe"

need=()
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v ssh >/dev/null || need+=(openssh-client)
command -v parallel >/dev/null || need+=(parallel)
command -v rsync >/dev/null || need+=(rsync)
command -v slurmctld >/dev/null || need+=(slurm-wlm)
command -v munged >/dev/null || need+=(munge)
if [ ${#need[@]} -gt 0 ]; then
    echo "$me: installing ${need[*]}"
    apt-get update -qq
    # The packages' own services (a system sshd, munged, slurmd) are not
    # wanted: a policy-rc.d that refuses every start keeps them off while
    # they are installed, unless the machine has one of its own.
    policy=
    [ -e /usr/sbin/policy-rc.d ] || { printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d &&
        chmod 0755 /usr/sbin/policy-rc.d && policy=/usr/sbin/policy-rc.d; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
    installed=$?
    [ -z "$policy" ] || rm -f "$policy"
    [ $installed -eq 0 ] || { echo "$me: could not install ${need[*]}" >&2; exit 1; }
fi

work=$(mktemp -d /tmp/nodup-cluster.XXXXXX)
tag=nd$$
head_ns=$tag-head
switch_ns=$tag-sw
hosts=(h1 h2 h3)
declare -A addr=([head]=192.0.2.10 [h1]=192.0.2.11 [h2]=192.0.2.12 [h3]=192.0.2.13)
ns_of() { if [ "$1" = head ]; then echo "$head_ns"; else echo "$tag-$1"; fi; }

cleanup() {
    local ns pid i
    for ns in "$head_ns" "${hosts[@]/#/$tag-}"; do
        [ -e "/run/netns/$ns" ] || continue
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    done
    [ -n "${munged_pid:-}" ] && kill -KILL "$munged_pid" 2>/dev/null
    # A killed process leaves its namespace only once it is gone.
    for ns in "$head_ns" "${hosts[@]/#/$tag-}"; do
        for ((i = 0; i < 100; i++)); do
            [ -e "/run/netns/$ns" ] && [ -n "$(ip netns pids "$ns" 2>/dev/null)" ] || break
            sleep 0.05
        done
    done
    for ns in "$head_ns" "${hosts[@]/#/$tag-}" "$switch_ns"; do
        [ -e "/run/netns/$ns" ] && ip netns del "$ns"
    done
    if [ "${keep_work:-0}" = 1 ]; then echo "$me: logs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail_setup() {
    echo "$me: $*" >&2
    keep_work=1
    exit 1
}

# on NODE COMMAND...: runs COMMAND in NODE's network namespace.
on() {
    local ns
    ns=$(ns_of "$1")
    shift
    nsenter --net="/run/netns/$ns" "$@"
}

# wait_for WHAT COMMAND...: retries COMMAND until it succeeds, 20 s at most.
wait_for() {
    local what=$1 i
    shift
    for ((i = 0; i < 400; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    fail_setup "gave up waiting for $what"
}

# --- the network ----------------------------------------------------------
ip netns add "$switch_ns" || fail_setup "cannot make namespace $switch_ns"
ip -n "$switch_ns" link add br0 type bridge
ip -n "$switch_ns" link set br0 up
for node in head "${hosts[@]}"; do
    ns=$(ns_of "$node")
    ip netns add "$ns" || fail_setup "cannot make namespace $ns"
    ip -n "$switch_ns" link add "p-$node" type veth peer name eth0 netns "$ns"
    ip -n "$switch_ns" link set "p-$node" master br0 up
    ip -n "$ns" addr add "${addr[$node]}/24" dev eth0
    ip -n "$ns" link set lo up
    ip -n "$ns" link set eth0 up
done

# --- ssh: keys made here, one sshd per host --------------------------------
mkdir -p "$work/ssh" "$work/head" "$work/out" /run/sshd
chmod 0755 /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/id" || fail_setup "ssh-keygen failed"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key" || fail_setup "ssh-keygen failed"
cp "$work/ssh/id.pub" "$work/ssh/authorized_keys"
ssh_config=$work/ssh/config
{
    for node in "${hosts[@]}"; do printf 'Host %s\n    HostName %s\n' "$node" "${addr[$node]}"; done
    # ServerAlive: a host that stops answering ends its connection in two or
    # three seconds, so its jobs fail and are sent again.
    printf '%s\n' 'Host *' "    IdentityFile $work/ssh/id" '    IdentitiesOnly yes' '    User root' \
        '    BatchMode yes' '    StrictHostKeyChecking no' '    UserKnownHostsFile /dev/null' \
        '    LogLevel ERROR' '    ConnectTimeout 2' '    ServerAliveInterval 1' '    ServerAliveCountMax 2'
} >"$ssh_config"
for node in "${hosts[@]}"; do
    cat >"$work/ssh/sshd-$node" <<EOF
ListenAddress ${addr[$node]}
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
EOF
done
# start_sshd HOST: its sshd, in a mount namespace of its own whose /root is
# an empty tmpfs; exec all the way down, so that $! is the sshd itself.
start_sshd() {
    on "$1" unshare --mount --propagation private sh -c \
        "mount -t tmpfs -o size=256m,mode=0700 home /root && exec /usr/sbin/sshd -D -e -f $work/ssh/sshd-$1" \
        2>>"$work/ssh/sshd-$1.log" &
    echo $! >"$work/ssh/sshd-$1.pid"
    disown $!
}
for node in "${hosts[@]}"; do start_sshd "$node"; done
export PARALLEL_SSH="ssh -F $ssh_config"
for node in "${hosts[@]}"; do
    wait_for "sshd on $node" on head ssh -F "$ssh_config" "$node" true
done

# --- Slurm: one munged, a controller on the head node, a slurmd per host ---
mkdir -p "$work/munge" "$work/slurm/state"
chmod 0755 "$work" "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/key"
chmod 0400 "$work/munge/key"
munge_socket=$work/munge/socket
munged --foreground --force --socket="$munge_socket" --key-file="$work/munge/key" \
    --pid-file="$work/munge/pid" --log-file="$work/munge/log" --seed-file="$work/munge/seed" 2>>"$work/munge/log" &
munged_pid=$!
disown $munged_pid
wait_for munged test -S "$munge_socket"
export SLURM_CONF=$work/slurm/slurm.conf
{
    cat <<EOF
ClusterName=nodup
SlurmctldHost=$(hostname -s)(${addr[head]})
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$munge_socket
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool-%n
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd-%n.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/linear
MpiDefault=none
ReturnToService=2
SlurmdTimeout=3
MessageTimeout=2
InactiveLimit=0
KillWait=2
MinJobAge=2
EOF
    for node in "${hosts[@]}"; do echo "NodeName=$node NodeAddr=${addr[$node]} CPUs=1 State=UNKNOWN"; done
    echo "PartitionName=all Nodes=$(IFS=,; echo "${hosts[*]}") Default=YES MaxTime=INFINITE State=UP"
} >"$SLURM_CONF"
on head slurmctld -D -c -f "$SLURM_CONF" 2>>"$work/slurm/slurmctld.log" &
disown $!
for node in "${hosts[@]}"; do
    on "$node" slurmd -D -N "$node" -f "$SLURM_CONF" 2>>"$work/slurm/slurmd-$node.log" &
    disown $!
done
all_idle() { [ "$(on head sinfo -h -o '%D %t' 2>/dev/null)" = "${#hosts[@]} idle" ]; }
wait_for "the Slurm hosts" all_idle

