# Process helpers the server scripts source: every process they start is
# ended by its PID, never by name.

# True while PID runs (a zombie nobody reaps counts as ended).
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# stop_pid PID [MARK [TENTHS]]: ends PID, if its command line still holds
# MARK (when given), with TERM; waits TENTHS tenths of a second (30 by
# default) for it to end, then kills it.
stop_pid() {
  local pid=$1 mark=${2:-} tenths=${3:-30} i
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [ -r "/proc/$pid/cmdline" ] || return 0
  if [ -n "$mark" ]; then
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$mark" || return 0
  fi
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq "$tenths"); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}
