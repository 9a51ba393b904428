#!/usr/bin/env bash
# Runs the how-tos of a documentation page, so that the page cannot drift from the programs.
#
#   run_howtos.sh PAGE.md PROGRAM_DIR...
#
# A how-to step is a fenced block directly after a marker line:
#
#   <!-- howto NAME [background] [exit=N] [ready=TEXT] -->
#
# Steps of one NAME run in order, in a scratch folder of their own, with the PROGRAM_DIRs first
# on PATH. A step is run by bash -e -o pipefail and must end with status N (default 0) within a
# minute; a background step is a server left running until the how-to's last step has ended (its
# output waited for until it holds TEXT, "_" for a space, when given). After a step, a block marked
#
#   <!-- output NAME -->
#
# gives lines that its output (standard output and error) must hold, each somewhere; a line with
# "..." in it is left out (a time, a port).
#
# The page's addresses stand for what the run starts: 127.0.0.1:5020 is a vantrel-sim it starts
# on a free port, /dev/ttyUSB0 one on a pseudo-terminal, 127.0.0.1:1883 a mosquitto broker;
# the ports 1502, 8080 and 8443 are replaced by free ones. Addresses are replaced as text: a
# command gives them whole (mosquitto_sub -L mqtt://127.0.0.1:1883/..., not -h and -p).
set -uo pipefail

page=$1
shift
for dir in "$@"; do PATH="$(cd "$dir" && pwd):$PATH"; done
export PATH

scratch=$(mktemp -d)
children=()
# Ends the children from the index given on: a polite signal, then after 5 s a kill.
stop_children() {
  local from=$1 i
  for ((i = from; i < ${#children[@]}; i++)); do kill "${children[i]}" 2>/dev/null; done
  for ((i = from; i < ${#children[@]}; i++)); do
    for _ in $(seq 50); do kill -0 "${children[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${children[i]}" 2>/dev/null
  done
  children=("${children[@]:0:from}")
}
cleanup() {
  stop_children 0
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "$page: $*" >&2
  exit 1
}

# Waits up to 20 s for a file to hold a text.
await() {
  local file=$1 text=$2
  for _ in $(seq 200); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A loopback port nobody listens on (a connection to it is refused), below the kernel's range of
# ephemeral ports: one there may be another test's connection, which a listener cannot bind.
free_port() {
  local port low
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2> /dev/null || low=32768
  ((low > 11000)) || low=32768
  for _ in $(seq 100); do
    port=$((10000 + RANDOM % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  fail "no free port"
}

# The steps: NAME<TAB>FLAGS<TAB>KIND (step or output), each with its text in a file.
steps=()
texts=()
in_block=0
pending=""
text=""
while IFS= read -r line || [[ -n $line ]]; do
  if ((in_block)); then
    if [[ $line =~ ^\`\`\` ]]; then
      in_block=0
      file="$scratch/text.${#texts[@]}"
      printf '%s' "$text" > "$file"
      steps+=("$pending")
      texts+=("$file")
      pending=""
    else
      text+="$line"$'\n'
    fi
    continue
  fi
  if [[ $line =~ ^\<!--\ (howto|output)\ ([A-Za-z0-9_.-]+)(.*)--\>$ ]]; then
    pending="${BASH_REMATCH[2]}"$'\t'"${BASH_REMATCH[3]}"$'\t'"${BASH_REMATCH[1]}"
    continue
  fi
  if [[ -n $pending && $line =~ ^\`\`\` ]]; then
    in_block=1
    text=""
    continue
  fi
  [[ -n $pending && -n ${line// /} ]] && fail "a marker without a block after it: $line"
done < "$page"
((${#steps[@]} > 0)) || fail "no how-to steps"

names=()
for step in "${steps[@]}"; do
  name=${step%%$'\t'*}
  [[ " ${names[*]} " == *" $name "* ]] || names+=("$name")
done

run_howto() {
  local name=$1 dir="$scratch/$1" all="" i first=${#children[@]}
  mkdir -p "$dir"
  for i in "${!steps[@]}"; do
    [[ ${steps[$i]%%$'\t'*} == "$name" ]] && all+=$(cat "${texts[$i]}")$'\n'
  done
  # What the steps' addresses stand for.
  local -a subst=()
  if [[ $all == *127.0.0.1:5020* ]]; then
    vantrel-sim --tcp 127.0.0.1:0 > "$dir/.sim-tcp.out" 2>&1 < /dev/null &
    children+=($!)
    await "$dir/.sim-tcp.out" "listening on tcp" || fail "$name: vantrel-sim did not start"
    subst+=("127.0.0.1:5020" "$(sed -n 's/^listening on tcp //p' "$dir/.sim-tcp.out")")
  fi
  if [[ $all == */dev/ttyUSB0* ]]; then
    vantrel-sim --pty > "$dir/.sim-pty.out" 2>&1 < /dev/null &
    children+=($!)
    await "$dir/.sim-pty.out" "listening on pty" || fail "$name: vantrel-sim did not start"
    subst+=("/dev/ttyUSB0" "$(sed -n 's/^listening on pty //p' "$dir/.sim-pty.out")")
  fi
  if [[ $all == *127.0.0.1:1883* ]]; then
    local broker
    broker=$(free_port)
    printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker" > "$dir/.mosquitto.conf"
    mosquitto -c "$dir/.mosquitto.conf" > "$dir/.mosquitto.out" 2>&1 < /dev/null &
    children+=($!)
    await "$dir/.mosquitto.out" "running" || fail "$name: mosquitto did not start"
    subst+=("127.0.0.1:1883" "127.0.0.1:$broker")
  fi
  local port
  for port in 1502 8080 8443; do
    [[ $all =~ (^|[^0-9])$port([^0-9]|$) ]] && subst+=("$port" "$(free_port)")
  done

  local last="" flags kind text code want ready out
  for i in "${!steps[@]}"; do
    [[ ${steps[$i]%%$'\t'*} == "$name" ]] || continue
    flags=${steps[$i]#*$'\t'}
    kind=${flags##*$'\t'}
    flags=${flags%$'\t'*}
    text=$(cat "${texts[$i]}")
    local k
    for ((k = 0; k < ${#subst[@]}; k += 2)); do text=${text//"${subst[k]}"/"${subst[k + 1]}"}; done
    if [[ $kind == output ]]; then
      [[ -n $last ]] || fail "$name: an output block before any step"
      while IFS= read -r want; do
        [[ -z ${want// /} || $want == *...* ]] && continue
        grep -qF -- "$want" "$last" ||
          fail "$name: the output lacks \"$want\"; it was:"$'\n'"$(cat "$last")"
      done <<< "$text"
      continue
    fi
    out="$dir/.step$i.out"
    if [[ $flags == *background* ]]; then
      (cd "$dir" && exec bash -e -o pipefail -c "$text") > "$out" 2>&1 < /dev/null &
      children+=($!)
      if [[ $flags =~ ready=([^ ]+) ]]; then
        ready=${BASH_REMATCH[1]//_/ }
        await "$out" "$ready" || fail "$name: \"$ready\" did not come:"$'\n'"$text"$'\n'"$(cat "$out")"
      fi
    else
      want=0
      [[ $flags =~ exit=([0-9]+) ]] && want=${BASH_REMATCH[1]}
      (cd "$dir" && timeout 60 bash -e -o pipefail -c "$text") > "$out" 2>&1 < /dev/null
      code=$?
      ((code == want)) ||
        fail "$name: ended with $code, not $want:"$'\n'"$text"$'\n'"$(cat "$out")"
    fi
    last=$out
  done
  stop_children "$first"
  echo "$page: $name: ok"
}

for name in "${names[@]}"; do run_howto "$name"; done
