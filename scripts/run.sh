#!/usr/bin/env bash
# Builds the program folder (the console, the programs and libraries it
# starts, no tests or benchmarks), starts the controller simulator on
# 127.0.0.1 with live values, points the console's connection settings at it
# and opens the console. Click Connect in the dialog; closing the console
# ends the simulator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
BUILD_TARGET=program_folder bash scripts/build.sh build
program="$root/build/program"
host=127.0.0.1

/usr/bin/python3 tools/cncsim/cncsim --host "$host" --demo &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT

# The connection dialog opens on the network tab with the simulator's address;
# the coordinate dock shows two columns of the simulator's moving axes.
/usr/bin/python3 - "$program" "$host" <<'PY'
import configparser, os, sys
program, host = sys.argv[1], sys.argv[2]

def update(path, sections, only_missing=False):
    ini = configparser.RawConfigParser()
    ini.optionxform = str
    if os.path.exists(path):
        ini.read(path, encoding="utf-8")
    for section, values in sections.items():
        if only_missing and ini.has_section(section):
            continue
        if not ini.has_section(section):
            ini.add_section(section)
        for key, value in values.items():
            ini.set(section, key, value)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        ini.write(f, space_around_delimiters=False)

update(os.path.join(program, "dialogProtocol.ini"),
       {"Protocol": {"modeSel": "1", "IPAddress": host, "tcpPortBox": "60000"}})
groups = {"Module": {"GroupSize": "2"}}
for g in range(2):
    groups["Group%d" % g] = {"ItemSize": "7"}
    for i in range(7):
        item = {"type": "1" if i == 0 else "0", "axisID": str(max(0, i - 1))}
        for k in range(3):
            item["pointNum%d" % k] = "3"
            item["coorID%d" % k] = str(k if g == 0 else 2 - k)
        groups["Group%d-item%d" % (g, i)] = item
update(os.path.join(program, "OptionSettingIni", "displaySettings.ini"), groups, only_missing=True)
PY

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; set DISPLAY (or run under xvfb-run) to see the console" >&2
fi
echo "run: simulator on $host (pid $sim); starting the console"
cd "$program"
./relaydesk
